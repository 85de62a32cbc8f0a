// Lamps and acknowledgement through the real registry store.
#include "monitor/model/acknowledgement.h"

#include <gtest/gtest.h>

#include "monitor/model/texts.h"
#include "monitor_fixture.h"

using quessel::AcknowledgedTimes;
using quessel::ErrorIcon;
using quessel::LinesMode;
using quessel::OperationIcon;

namespace {

// Each test gets a fresh fixture with one operations page, one errors page and one profile's
// lamps, on top of MonitorTest's registry store and report boxes.
class AcknowledgementTest : public monitortest::MonitorTest {
 protected:
  // Builds a four-field line in the shape ParseOperationLine accepts, always for profile "main".
  // The row counts as succeeded only when status is exactly "Success".
  static std::wstring OpsLine(const std::wstring& time, const std::wstring& status, const std::wstring& text) {
    return time + L" | Profile: main | " + status + L" | " + text;
  }

  // "Clear" of one profile: the lamps, the pages, the store.
  AcknowledgedTimes Clear(const std::wstring& profile) {
    // The lamp checks after each Clear expect green lit and red off, and they depend on alert
    // being false here. Then the pages are acknowledged and their four time texts stored under the
    // profile's subkey.
    lamps.alert = false;
    const AcknowledgedTimes times = quessel::AcknowledgePages(ops, errors);
    // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(quessel::StoreAcknowledgedTimes(profile, times, Report()));
    return times;
  }

  quessel::OperationsPage ops;
  quessel::ErrorsPage errors;
  quessel::ProfileLamps lamps;
};

TEST_F(AcknowledgementTest, FirstClearCreatesTheSubkeyWithFourValuesAndASecondStoresTheSame) {
  AcknowledgedTimes times;
  // MonitorTest creates only the monitor key, so no subkey for "main" exists before the first
  // Clear.
  ASSERT_FALSE(Stored(L"main", times));
  quessel::OnOperationsRead(ops,
                            {OpsLine(L"09:00:00 13/12/2026", L"Error", L"a"),
                             OpsLine(L"09:00:01 13/12/2026", L"Success", L"b")},
                            LinesMode::NewFile);
  // With alert set and an Error row on the page, red is lit and green is off.
  lamps.alert = true;
  EXPECT_EQ(lamps.Green(), quessel::LampIcon::Off);
  EXPECT_EQ(lamps.Red(), quessel::LampIcon::RedLit);

  // Clear turns both rows old: the Error row becomes OldFailed and the Success row OldSucceeded.
  // The stored range spans their two times, and the empty errors page gives empty texts.
  Clear(L"main");
  EXPECT_EQ(lamps.Green(), quessel::LampIcon::GreenLit);
  EXPECT_EQ(lamps.Red(), quessel::LampIcon::Off);
  ASSERT_TRUE(Stored(L"main", times));
  EXPECT_EQ(times.firstOper, L"09:00:00 13/12/2026");
  EXPECT_EQ(times.lastOper, L"09:00:01 13/12/2026");
  EXPECT_EQ(times.firstError, L"");  // an empty page
  EXPECT_EQ(times.lastError, L"");
  ASSERT_EQ(ops.rows.size(), 2u);
  EXPECT_EQ(ops.rows[0].icon, OperationIcon::OldFailed);
  EXPECT_EQ(ops.rows[1].icon, OperationIcon::OldSucceeded);

  Clear(L"main");  // nothing new: nothing deleted, the same texts again
  EXPECT_EQ(ops.rows.size(), 2u);
  AcknowledgedTimes again;
  ASSERT_TRUE(Stored(L"main", again));
  EXPECT_EQ(again.firstOper, times.firstOper);
  EXPECT_EQ(again.lastOper, times.lastOper);
  // Neither store raised a report box.
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AcknowledgementTest, ClearDropsTheRowsThatWereAlreadyOld) {
  std::vector<std::wstring> lines;
  // Builds times 09:00:00 to 09:00:04 with texts "0" to "4". The seconds are one appended digit,
  // which holds only while s stays below 10.
  for (int s = 0; s < 5; ++s)
    lines.push_back(OpsLine(L"09:00:0" + std::to_wstring(s) + L" 13/12/2026", L"Success", std::to_wstring(s)));
  quessel::OnOperationsRead(ops, {lines[0], lines[1], lines[2]}, LinesMode::NewFile);
  quessel::OnErrorsRead(errors, {L"09:00:00 13/12/2026 | Error 0x2 - x. "}, LinesMode::NewFile);
  Clear(L"main");  // three old rows
  // Growth appends rows 3 and 4 after the three old rows, so index 3 is the first new row.
  quessel::OnOperationsRead(ops, {lines[3], lines[4]}, LinesMode::Growth);
  EXPECT_EQ(ops.rows[3].icon, OperationIcon::NewSucceeded);

  // The second Clear drops the three rows that were already old and keeps the two that were new,
  // now old. Worked numbers: 5 − 3 = 2 rows, oldRowCount 2, and the range runs 09:00:03 to
  // 09:00:04.
  const AcknowledgedTimes times = Clear(L"main");
  ASSERT_EQ(ops.rows.size(), 2u);
  EXPECT_EQ(ops.rows[0].text, L"3");
  EXPECT_EQ(ops.rows[0].icon, OperationIcon::OldSucceeded);
  EXPECT_EQ(ops.state.oldRowCount, 2u);
  EXPECT_EQ(times.firstOper, L"09:00:03 13/12/2026");
  EXPECT_EQ(times.lastOper, L"09:00:04 13/12/2026");
  // The errors page had only old rows: they stay.
  ASSERT_EQ(errors.rows.size(), 1u);
  EXPECT_EQ(errors.rows[0].icon, ErrorIcon::Old);
  // The kept old error row still sets the stored errors range.
  EXPECT_EQ(times.firstError, L"09:00:00 13/12/2026");
}

TEST_F(AcknowledgementTest, ARestartShowsTheAcknowledgedRowsOldAndNothingBeforeThem) {
  // The service's logs, as a restarted monitor reads them.
  At(9, 0, 0);
  Record(L"main", 2, L"before the range");
  At(9, 0, 1);
  Record(L"main", 2, L"acknowledged");
  At(9, 0, 2);
  Record(L"main", 0, L"acknowledged too");
  At(9, 0, 3);
  Record(L"main", 2, L"new");
  // Stored range: operations 09:00:01 to 09:00:02; errors only 09:00:01.
  AcknowledgedTimes times;
  times.firstOper = L"09:00:01 13/12/2026";
  times.lastOper = L"09:00:02 13/12/2026";
  times.firstError = L"09:00:01 13/12/2026";
  times.lastError = L"09:00:01 13/12/2026";
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(L"main", times, Report()));

  // Loading must come before the reads, because it sets the pages' state that decides which rows
  // are old. A return of 0 means success.
  ASSERT_EQ(quessel::LoadAcknowledgedState(L"main", ops, errors, Report()), 0u);
  const quessel::OperationsReadResult read =
      quessel::OnOperationsRead(ops, Lines(L"2026.12.13 main.txt"), LinesMode::NewFile);
  quessel::OnErrorsRead(errors, Lines(L"2026.12.13 main - errors.txt"), LinesMode::NewFile);
  // The 09:00:00 record lies before firstOper and is not shown. The rows at 01 and 02 are old and
  // the row at 03 is new.
  ASSERT_EQ(ops.rows.size(), 3u);
  EXPECT_EQ(ops.rows[0].icon, OperationIcon::OldFailed);
  EXPECT_EQ(ops.rows[1].icon, OperationIcon::OldSucceeded);
  EXPECT_EQ(ops.rows[2].icon, OperationIcon::NewFailed);
  EXPECT_EQ(ops.state.oldRowCount, 2u);
  EXPECT_EQ(read.alerts, 1u);  // the lamps start green: only the new failure alerts
  ASSERT_EQ(errors.rows.size(), 2u);
  EXPECT_EQ(errors.rows[0].icon, ErrorIcon::Old);
  EXPECT_EQ(errors.rows[1].icon, ErrorIcon::New);
}

// The stored texts pass through the real store and are parsed on load.
TEST_F(AcknowledgementTest, StoredTextsThatAreNoTimesGiveNoRange) {
  AcknowledgedTimes times;
  // "garbage" does not parse. 31/02 below parses but has no calendar day. Either case leaves its
  // page without an acknowledged range.
  times.firstOper = L"garbage";
  times.lastOper = L"09:00:02 13/12/2026";
  times.firstError = L"09:00:00 31/02/2026";
  times.lastError = L"09:00:02 13/12/2026";
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(L"main", times, Report()));
  ASSERT_EQ(quessel::LoadAcknowledgedState(L"main", ops, errors, Report()), 0u);
  EXPECT_FALSE(quessel::LogTimeSet(ops.state.newestShown));
  EXPECT_FALSE(quessel::LogTimeSet(ops.state.acknowledgedUpTo));
  EXPECT_FALSE(quessel::LogTimeSet(errors.state.acknowledgedUpTo));
  // A profile never acknowledged has no subkey and no range either.
  ASSERT_EQ(quessel::LoadAcknowledgedState(L"other", ops, errors, Report()), 0u);
  // Unparseable texts and a missing subkey are both accepted without a report box.
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AcknowledgementTest, ASubkeyThatCannotBeCreatedShowsItsFullName) {
  // A 300-character profile name, for which the store fails to create the subkey.
  const std::wstring longName(300, L'x');
  EXPECT_FALSE(quessel::StoreAcknowledgedTimes(longName, AcknowledgedTimes{}, Report()));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // Only a prefix is compared: the kOpenRegisterKey text with the full key path filled in,
  // followed by ".\r\nError 0x". The code digits after it are not checked.
  const std::wstring expected =
      monitortest::Filled(quessel::kOpenRegisterKey, L"HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch\\" + longName) +
      L".\r\nError 0x";
  EXPECT_EQ(boxes.boxes[0].text.substr(0, expected.size()), expected);
  EXPECT_TRUE(boxes.boxes[0].owned);
  // The box also carries the nonzero failure code.
  EXPECT_NE(boxes.boxes[0].code, 0u);
}

}  // namespace
