// The operations and errors pages fed with logs the service's writer wrote.
#include "monitor/model/pages.h"

#include <gtest/gtest.h>

#include "monitor_fixture.h"
#include "service/engine/messages.h"

using quessel::ErrorIcon;
using quessel::LinesMode;
using quessel::OperationIcon;

namespace {

// Log names the fixture's writer produces for profile main on its default day; the errors log is
// the operations name with " - errors" before the extension, and both are read whole through
// Lines.
const std::wstring kOps = L"2026.12.13 main.txt";
const std::wstring kErrors = L"2026.12.13 main - errors.txt";

// Each test feeds one operations page and one errors page by hand; the pages keep their rows and
// state between calls, so the order of the reads and the mode of each one decide what is shown.
class PagesTest : public monitortest::MonitorTest {
 protected:
  // The lines of a log file after the first `skip` lines: what a later read hands over.
  std::vector<std::wstring> LinesFrom(const std::wstring& name, size_t skip) const {
    std::vector<std::wstring> lines = Lines(name);
    // The count is clamped to the vector's size, so skipping more lines than the file has yields
    // an empty vector instead of erasing past its end; for a 3-line file, skip 5 erases 3.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
    return lines;
  }
  quessel::OperationsPage ops;
  quessel::ErrorsPage errors;
};

// The line is split at its first three separators only, so the " | " in the file name stays in the
// text; only the failed row counts as an alert, and lastStatus, 1, comes from that last, failed
// row.
TEST_F(PagesTest, GreenAndRedRowsWithAlertsAndTheWholeRestInTheText) {
  At(14, 5, 9);
  Record(L"main", 0, L"Rule 1. File 'a | b.txt' (size: 3) encrypted");
  Record(L"main", 2, L"Rule 2. File 'c.txt' not found");
  const quessel::OperationsReadResult read = quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::NewFile);
  EXPECT_EQ(read.rowsAdded, 2u);
  EXPECT_EQ(read.alerts, 1u);
  ASSERT_EQ(read.lastStatus, 1u);
  ASSERT_EQ(ops.rows.size(), 2u);
  EXPECT_EQ(ops.rows[0].icon, OperationIcon::NewSucceeded);
  EXPECT_EQ(ops.rows[0].time, L"14:05:09 13/12/2026");
  EXPECT_EQ(ops.rows[0].profile, L"main");
  EXPECT_EQ(ops.rows[0].text, L"Rule 1. File 'a | b.txt' (size: 3) encrypted");
  EXPECT_EQ(ops.rows[1].icon, OperationIcon::NewFailed);
  EXPECT_EQ(ops.rows[1].text, L"Rule 2. File 'c.txt' not found");
  // A page fed only with new lines has no old block, so oldRowCount stays 0.
  EXPECT_EQ(ops.state.oldRowCount, 0u);
}

// Each rejected line breaks the "time date | Profile: name | status | text" shape in one place: no
// text field, no space between time and date, no space after "Profile:", no separators at all, or
// nothing; only the last line makes a row.
TEST_F(PagesTest, ShortAndMalformedLinesAreNotShown) {
  const std::vector<std::wstring> lines = {
      L"14:05:09 13/12/2026 | Profile: main | Success",
      L"14:05:0913/12/2026 | Profile: main | Success | x",
      L"14:05:09 13/12/2026 | Profile:main | Success | x",
      L"garbage",
      L"",
      L"14:05:09 13/12/2026 | Profile: main | Success | shown",
  };
  const quessel::OperationsReadResult read = quessel::OnOperationsRead(ops, lines, LinesMode::NewFile);
  ASSERT_EQ(ops.rows.size(), 1u);
  EXPECT_EQ(ops.rows[0].text, L"shown");
  EXPECT_EQ(read.lastStatus, 0u);
  // A hand-off without a row changes nothing and reports no status.
  const quessel::OperationsReadResult none = quessel::OnOperationsRead(ops, {}, LinesMode::Growth);
  EXPECT_EQ(none.rowsAdded, 0u);
  // An empty optional, not 0, lets the caller tell a read with no row from one whose last row
  // succeeded.
  EXPECT_FALSE(none.lastStatus.has_value());
}

TEST_F(PagesTest, OneNewLineGivesOneRowAndSameSecondOrEarlierRecordsAreNotLost) {
  Record(L"main", 0, L"first");
  quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::NewFile);
  ASSERT_EQ(ops.rows.size(), 1u);
  Record(L"main", 0, L"same second, later read");
  // Growth hands over only the line written after the first read; a record in the same second as
  // the newest row is still added, so Growth lines are not filtered by time.
  quessel::OnOperationsRead(ops, LinesFrom(kOps, 1), LinesMode::Growth);
  At(9, 0, 0);  // the clock was set back
  Record(L"main", 5, L"after the clock went back");
  const quessel::OperationsReadResult read = quessel::OnOperationsRead(ops, LinesFrom(kOps, 2), LinesMode::Growth);
  ASSERT_EQ(ops.rows.size(), 3u);
  EXPECT_EQ(ops.rows[1].text, L"same second, later read");
  EXPECT_EQ(ops.rows[2].text, L"after the clock went back");
  // The last read's single row raises the alert even though its time is earlier than every row
  // already shown.
  EXPECT_EQ(read.alerts, 1u);
}

TEST_F(PagesTest, AFileReadAgainFromItsStartShowsOnlyLaterRecords) {
  Record(L"main", 0, L"one");
  quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::NewFile);
  At(9, 5, 8);
  Record(L"main", 0, L"two");
  // Reread hands over the whole file again; the page keeps only records later than the newest row
  // shown, so the first reread adds "two" and the second, with nothing later, adds nothing.
  quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::Reread);
  quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::Reread);
  ASSERT_EQ(ops.rows.size(), 2u);
  EXPECT_EQ(ops.rows[1].text, L"two");
}

TEST_F(PagesTest, AnAcknowledgedRangeHidesWhatPrecedesItAndShowsItOldAcrossFiles) {
  // Loaded at start: first_oper 09:05:08, last_oper 09:05:09.
  ASSERT_TRUE(quessel::ParseLogTime(L"09:05:07 13/12/2026", ops.state.newestShown));
  // These fields mirror a loaded acknowledged range: the 09:05:06 row, before hiddenUpTo, is
  // dropped, rows up to acknowledgedUpTo are shown old without alerts, and later ones are new.
  ops.state.hiddenUpTo = ops.state.newestShown;
  ASSERT_TRUE(quessel::ParseLogTime(L"09:05:09 13/12/2026", ops.state.acknowledgedUpTo));
  const std::vector<std::wstring> part0 = {
      L"09:05:06 13/12/2026 | Profile: main | Error | before",
      L"09:05:08 13/12/2026 | Profile: main | Error | acknowledged",
      L"09:05:08 13/12/2026 | Profile: main | Success | acknowledged in the same second",
  };
  const std::vector<std::wstring> part1 = {
      L"09:05:09 13/12/2026 | Profile: main | Success | acknowledged in the next part",
      L"09:05:10 13/12/2026 | Profile: main | Error | new",
      L"09:05:09 13/12/2026 | Profile: main | Success | new, the clock went back",
  };
  EXPECT_EQ(quessel::OnOperationsRead(ops, part0, LinesMode::NewFile).alerts, 0u);
  // The range carries into the second NewFile read: its 09:05:09 row is still old, the 09:05:10
  // failure is new and the only alert, and the closing 09:05:09 row is new too, so once a row past
  // acknowledgedUpTo is taken the old rows stay a leading block, counted by oldRowCount (3).
  EXPECT_EQ(quessel::OnOperationsRead(ops, part1, LinesMode::NewFile).alerts, 1u);
  ASSERT_EQ(ops.rows.size(), 5u);
  EXPECT_EQ(ops.rows[0].icon, OperationIcon::OldFailed);
  EXPECT_EQ(ops.rows[1].icon, OperationIcon::OldSucceeded);
  EXPECT_EQ(ops.rows[2].icon, OperationIcon::OldSucceeded);
  EXPECT_EQ(ops.rows[3].icon, OperationIcon::NewFailed);
  EXPECT_EQ(ops.rows[4].icon, OperationIcon::NewSucceeded);
  EXPECT_EQ(ops.state.oldRowCount, 3u);
}

// The continuation lines of one record join its row with " \r\n" between parts, and the trailing
// CRLF adds no empty part; OnErrorsRead returns the rows it added, one per record.
TEST_F(PagesTest, AMultiLineErrorRecordIsOneRow) {
  At(14, 5, 9);
  Record(L"main", 2, L"Rule 1. File 'a.txt'", L"", L"Bad input.", L"OSTL stek, error number 1\r\nError: x\r\n");
  Record(L"main", 0, kLogServiceStop);
  ASSERT_EQ(quessel::OnErrorsRead(errors, Lines(kErrors), LinesMode::NewFile), 2u);
  ASSERT_EQ(errors.rows.size(), 2u);
  EXPECT_EQ(errors.rows[0].icon, ErrorIcon::New);
  EXPECT_EQ(errors.rows[0].time, L"14:05:09 13/12/2026");
  EXPECT_EQ(errors.rows[0].text,
            L"Error 0x2 - The system cannot find the file specified. Bad input. \r\nOSTL stek, error number 1 \r\n"
            L"Error: x");
  EXPECT_EQ(errors.rows[1].text, L"ZEMRA VO KVAR: service Uninitialization");
}

TEST_F(PagesTest, AnErrorRecordCompletedInALaterReadOfTheSameFileGrowsItsRow) {
  const std::vector<std::wstring> first = {L"14:05:09 13/12/2026 | Error 0x2 - text. "};
  const std::vector<std::wstring> rest = {L"OSTL stek, error number 1", L"14:05:10 13/12/2026 | next"};
  quessel::OnErrorsRead(errors, first, LinesMode::NewFile);
  // The first line of rest has no time, so in Growth it extends the last row rather than starting
  // one, and only "next" counts as added; the two spaces are the record's own trailing space plus
  // the joiner.
  EXPECT_EQ(quessel::OnErrorsRead(errors, rest, LinesMode::Growth), 1u);
  ASSERT_EQ(errors.rows.size(), 2u);
  EXPECT_EQ(errors.rows[0].text, L"Error 0x2 - text.  \r\nOSTL stek, error number 1");
  // Lines at the start of another file never join the last row.
  quessel::OnErrorsRead(errors, {L"stray line", L"14:05:11 13/12/2026 | third"}, LinesMode::NewFile);
  // The stray line is dropped, leaving the two earlier rows and "third".
  ASSERT_EQ(errors.rows.size(), 3u);
  EXPECT_EQ(errors.rows[1].text, L"next");
}

TEST_F(PagesTest, JumpFromAnOperationToItsErrorRecord) {
  Record(L"main", 0, L"ok");
  At(9, 5, 8);
  Record(L"main", 2, L"Rule 1. File 'a.txt'");
  quessel::OnOperationsRead(ops, Lines(kOps), LinesMode::NewFile);
  quessel::OnErrorsRead(errors, Lines(kErrors), LinesMode::NewFile);
  // FindErrorRecord matches the operation row's time string and returns the errors row's index;
  // the failure's time finds row 0.
  EXPECT_EQ(quessel::FindErrorRecord(errors, ops.rows[1].time), std::optional<size_t>(0));
  EXPECT_EQ(quessel::FindErrorRecord(errors, ops.rows[0].time), std::nullopt);  // no error record then
  EXPECT_EQ(quessel::FindErrorRecord(errors, L""), std::nullopt);
}

}  // namespace
