// The log record writer on a real log folder with a fixed clock: the line
// layouts byte for byte, texts as data, the choice of the file and its
// rotation, and the report of a record that cannot be written.
#include "service/engine/log_writer.h"

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "platform/eventlog.h"
#include "platform/file_errors.h"
#include "platform/win32_error.h"

namespace {

using logtest::Ansi;
using logtest::LogFolderTest;
using logtest::OpsLine;
using platform::FileOp;

// The names the writer chooses for profile "sales" on the fixture's fixed date: the date, a space
// and the profile for operations, with " - errors" added for the errors log.
const std::wstring kOps = L"2026.12.13 sales.txt";
const std::wstring kErrors = L"2026.12.13 sales - errors.txt";

class LogWriter : public LogFolderTest {
 protected:
  // What one record appends to the operations and the errors log.
  struct Appended {
    std::string operations;
    std::string errors;
  };
  // Snapshots both logs, writes the record (expecting 0), and returns only the bytes each log
  // gained. A log that does not exist reads as empty, so a newly made file counts as wholly
  // appended.
  Appended Record(LogSink& log, const LogRecord& record) {
    const std::string ops = Log(kOps), errors = Log(kErrors);
    EXPECT_EQ(WriteLogRecord(log, record), 0u);
    return {Log(kOps).substr(ops.size()), Log(kErrors).substr(errors.size())};
  }
};

TEST_F(LogWriter, LineLayouts) {
  // The fake library's description of this code ends in CRLF. The expected line shows the CRLF
  // dropped and no second period added before the action text.
  ostl_fake::SetErrorText(0xE0700006, "Certificate not found.\r\n");
  const std::string t = kTime;
  using enum LogRecordKind;
  const std::wstring moving = L"Moving file '/in/a.txt' (size: 3) into error folder '/err/a.txt' (size: 0)";
  // The expected start of every error-folder line: the time, then the message unchanged.
  const std::string movingText = t + " | Moving file '/in/a.txt' (size: 3) into error folder '/err/a.txt' (size: 0)";
  struct Case {
    const char* what;
    LogRecord record;
    std::string operations, errors;
  };
  // A code of 0 writes a success line to operations only, except that start and stop records also
  // write their text to errors. A nonzero code writes an error status plus an errors line of the
  // form "time | Error 0xN - text. action", followed by any stack lines. A caller's description
  // replaces the text. A start record with a code is written like an ordinary one. Error-folder
  // moves write to errors only, and their action text is dropped when the code is 0.
  const Case cases[] = {
      {"start line in both files", {ServiceStart, 0, kLogServiceStart},
       OpsLine(t, "sales", true, "ZEMRA VO KVAR: service Initialization"),
       t + " | ZEMRA VO KVAR: service Initialization\r\n"},
      {"success", {Ordinary, 0, L"Rule 1 (enc). File 'a.txt' encrypted"},
       OpsLine(t, "sales", true, "Rule 1 (enc). File 'a.txt' encrypted"), ""},
      {"error with an empty action text", {Ordinary, 5, L"Rule 2. File 'b.txt'"},
       OpsLine(t, "sales", false, "Rule 2. File 'b.txt'"), t + " | Error 0x5 - Access is denied. \r\n"},
      {"caller's description, action text and error stack",
       {Ordinary, 0xE0700005, L"Rule 3. File 'c.txt'", L"Bad key", L"Encrypt file c.txt",
        L"OSTL stek, error number 1\r\nError: e\r\nFile: f\r\nData: d\r\n"},
       OpsLine(t, "sales", false, "Rule 3. File 'c.txt'"),
       t + " | OSTL error 0xE0700005 - Bad key. Encrypt file c.txt\r\n"
           "OSTL stek, error number 1\r\nError: e\r\nFile: f\r\nData: d\r\n"},
      {"the library's description", {Ordinary, 0xE0700006, L"Rule 4", L"", L"act"}, OpsLine(t, "sales", false, "Rule 4"),
       t + " | OSTL error 0xE0700006 - Certificate not found. act\r\n"},
      {"a start record with a code is an ordinary record", {ServiceStart, 2, kLogServiceStart},
       OpsLine(t, "sales", false, "ZEMRA VO KVAR: service Initialization"),
       t + " | Error 0x2 - The system cannot find the file specified. \r\n"},
      {"stop line in both files", {ServiceStop, 0, kLogServiceStop},
       OpsLine(t, "sales", true, "ZEMRA VO KVAR: service Uninitialization"),
       t + " | ZEMRA VO KVAR: service Uninitialization\r\n"},
      {"error folder, code 0", {ErrorFolderMove, 0, moving, L"", L"ignored without a code"}, "",
       movingText + "\r\n"},
      {"error folder, code 183",
       {ErrorFolderMove, 183, moving, L"", L". Renaming file '/err/a.txt' (size: 0) into '/err/a~1f.txt' (size: 3)"}, "",
       movingText + ". Error 0xB7 - Cannot create a file when that file already exists. . Renaming file "
                    "'/err/a.txt' (size: 0) into '/err/a~1f.txt' (size: 3). \r\n"},
      {"error folder, code 3 without action text", {ErrorFolderMove, 3, moving}, "",
       movingText + ". Error 0x3 - The system cannot find the path specified. \r\n"},
      {"error folder, the file remains",
       {ErrorFolderMove, 5, moving + L". File remains in Input directory with name '/in/a.txt.xtp'"}, "",
       movingText + ". File remains in Input directory with name '/in/a.txt.xtp'. Error 0x5 - Access is denied. \r\n"},
  };
  // One sink serves all cases, so the checks after the loop also show that the cached names stay
  // the same from record to record.
  LogSink sink = Sink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Appended got = Record(sink, c.record);
    EXPECT_EQ(got.operations, c.operations);
    EXPECT_EQ(got.errors, c.errors);
  }
  EXPECT_EQ(sink.files.operationsLogFile, kOps);
  EXPECT_EQ(sink.files.errorsLogFile, kErrors);
}

// The words the monitor compares, in the ANSI code page of either edition.
TEST_F(LogWriter, EditionWords) {
#ifdef HALVARN_EDITION_RUSSIAN
  // The Russian edition's words are checked as exact bytes in code page 1251, which the fixture
  // sets.
  EXPECT_EQ(Ansi(kMsgProfileWord), "\xCF\xF0\xEE\xF4\xE8\xEB\xFC: ");
  EXPECT_EQ(Ansi(kMsgStatusSuccess), "\xD3\xF1\xEF\xE5\xF5");
  EXPECT_EQ(Ansi(kMsgStatusError), "\xCE\xF8\xE8\xE1\xEA\xE0");
#else
  // The English edition's words are plain ASCII.
  EXPECT_EQ(Ansi(kMsgProfileWord), "Profile: ");
  EXPECT_EQ(Ansi(kMsgStatusSuccess), "Success");
  EXPECT_EQ(Ansi(kMsgStatusError), "Error");
#endif
}

TEST_F(LogWriter, TextsAreData) {
  LogSink sink = Sink();
  // The start record makes both files first, so each case below measures only its own appended
  // bytes.
  ASSERT_EQ(Start(sink), 0u);
  struct Case {
    const char* what;
    std::wstring message;
    std::wstring description;
    std::string operations, errors;
  };
  const std::string t = kTime;
  // A message is written as given, so '%' sequences stay literal. CR and LF each become '?', so a
  // name cannot open a line that looks like a record. Cyrillic is converted to 1251 bytes, and a
  // character outside that code page becomes '?'.
  const Case cases[] = {
      {"written as given: '%' sequences are text", L"Rule 1. File '100%s %d %%.txt'", L"",
       OpsLine(t, "sales", true, "Rule 1. File '100%s %d %%.txt'"), ""},
      {"CR and LF of a name cannot start a record", L"File 'a\r\n09:00:00 13/12/2026 | Error 0x2 - forged.txt'", L"",
       OpsLine(t, "sales", true, "File 'a??09:00:00 13/12/2026 | Error 0x2 - forged.txt'"), ""},
      {"Cyrillic in 1251, an unmappable character as '?'", L"Файл \u4E2D", L"Файл не найден",
       OpsLine(t, "sales", false, "\xD4\xE0\xE9\xEB ?"), t + " | Error 0x2 - \xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED. \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A description comes with code 2, so that an errors line is written. Its text replaces the
    // system text for code 2.
    const uint32_t code = c.description.empty() ? 0 : 2;
    const Appended got = Record(sink, {.code = code, .message = c.message, .description = c.description});
    EXPECT_EQ(got.operations, c.operations);
    EXPECT_EQ(got.errors, c.errors);
  }
}

TEST_F(LogWriter, FirstRecordsChooseTodaysFiles) {
  LogSink sink = Sink();
  // The line and the names carry the sink's profile.
  ASSERT_EQ(WriteLogRecord(sink, {.message = L"done"}), 0u);
  // The first record of a new sink chooses both names from the clock's date, even though it writes
  // only to operations.
  EXPECT_EQ(sink.files.operationsLogFile, kOps);
  EXPECT_EQ(sink.files.errorsLogFile, kErrors);
  EXPECT_EQ(Log(kOps), OpsLine(kTime, "sales", true, "done"));
  EXPECT_FALSE(HasLog(kErrors));  // chosen, not created
  // The start record is what creates the errors file.
  ASSERT_EQ(Start(sink), 0u);
  EXPECT_TRUE(HasLog(kErrors));

  // A sink that has chosen nothing yet chooses the same files.
  LogSink fresh = Sink();
  // A second sink, with nothing cached, arrives at the same file. Lines from both sinks end up in
  // it in the order they were written.
  ASSERT_EQ(WriteLogRecord(fresh, {.message = L"again"}), 0u);
  EXPECT_EQ(fresh.files.operationsLogFile, kOps);
  EXPECT_EQ(Log(kOps), OpsLine(kTime, "sales", true, "done") +
                           OpsLine(kTime, "sales", true, "ZEMRA VO KVAR: service Initialization") +
                           OpsLine(kTime, "sales", true, "again"));
}

TEST_F(LogWriter, RecordsAfterMidnightStayInTheStartDaysFiles) {
  // One second before midnight.
  platform::UseManualClock(logtest::UtcMs(2026, 12, 13, 23, 59, 59));
  LogSink sink = Sink();
  ASSERT_EQ(Start(sink), 0u);
  // Two seconds later it is 00:00:01 on the 14th. The line shows the new date, but the record
  // stays in the start day's file, and no file of the 14th is made.
  platform::AdvanceManualClock(2000);
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"late"}), 0u);
  EXPECT_EQ(sink.files.operationsLogFile, kOps);
  EXPECT_EQ(Log(kOps), OpsLine("23:59:59 13/12/2026", "sales", true, "ZEMRA VO KVAR: service Initialization") +
                           OpsLine("00:00:01 14/12/2026", "sales", true, "late"));
  EXPECT_FALSE(HasLog(L"2026.12.14 sales.txt"));
}

// A cached file that fills up after midnight goes on in the next part of its
// own date, not in a file of the new day.
TEST_F(LogWriter, AFileFullAfterMidnightGoesOnInItsOwnDate) {
  sizeLimit = 1;  // 1000 bytes
  LogSink sink = Sink();
  ASSERT_EQ(Start(sink), 0u);
  platform::UseManualClock(logtest::UtcMs(2026, 12, 14, 0, 0, 1));
  // The cached file of the 13th is made to exceed the limit after midnight.
  Write(In(kOps), std::string(1001, 'x'));
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"late"}), 0u);
  // The next part is .01 of the file's own date, the 13th, not a file of the 14th.
  EXPECT_EQ(sink.files.operationsLogFile, L"2026.12.13.01 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.01 sales.txt"), OpsLine("00:00:01 14/12/2026", "sales", true, "late"));
  EXPECT_FALSE(HasLog(L"2026.12.14 sales.txt"));
}

// ---- the choice of a file ----

TEST_F(LogWriter, NewestFileOfTheDayOrToday) {
  for (const wchar_t* name : {L"2026.12.12 sales.txt", L"2026.12.13 sales.txt", L"2026.12.13.01 sales.txt"})
    Write(In(name), "x\r\n");
  std::wstring chosen;
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  // The highest part of the newest date wins over that day's base file and over older days.
  EXPECT_EQ(chosen, L"2026.12.13.01 sales.txt");

  // On the 14th, with no file of that date, the base name of the new day is chosen but not
  // created.
  platform::UseManualClock(logtest::UtcMs(2026, 12, 14, 0, 0, 1));
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.14 sales.txt");
  EXPECT_FALSE(HasLog(chosen));

  // A file of a later date than today is written on.
  Write(In(L"2026.12.20 sales.txt"), "");
  // A later-dated file is chosen over today, so the choice takes the newest date found rather than
  // today's date.
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.20 sales.txt");
}

// The mask of a log also lists other logs whose names end the same way; only
// the log's own files may be chosen.
TEST_F(LogWriter, AnotherProfilesFilesAreNeverChosen) {
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::wstring logName;
    std::wstring chosen;
  };
  // Another profile ending in "sales", errors logs ending in "errors", a misspelled date, a
  // different case or a bad part number are all skipped, leaving today's base name. The log's own
  // part file is still found among the others.
  const Case cases[] = {
      {"north sales beside sales", {L"2026.12.14 north sales.txt", L"2026.12.12 sales.txt"}, L"sales",
       L"2026.12.13 sales.txt"},
      {"every errors log beside a profile named errors", {L"2026.12.14 sales - errors.txt"}, L"errors",
       L"2026.12.13 errors.txt"},
      {"names that are not a date and the log name",
       {L"2026.12.15x sales.txt", L"2026.12.15 Sales.txt", L"2026.1.15 sales.txt", L"abcd.12.15 sales.txt",
        L"2026.12.15.x1 sales.txt"},
       L"sales", L"2026.12.13 sales.txt"},
      {"the own file among them", {L"2026.12.14 north sales.txt", L"2026.12.13.02 sales.txt"}, L"sales",
       L"2026.12.13.02 sales.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, named by log name and index, so the files of one case cannot
    // affect another.
    const std::wstring folder = Folder(Ansi(L"case-" + c.logName + std::to_wstring(&c - cases)));
    for (const auto& name : c.files) Write(platform::JoinPath(folder, name), "x\r\n");
    std::wstring chosen;
    // The sink's profile is always "sales"; the name looked for comes from logName, as the
    // "errors" case shows.
    ASSERT_EQ(SelectLogFile(LogSink{folder, L"sales"}, c.logName, chosen), 0u);
    EXPECT_EQ(chosen, c.chosen);
  }
  // The writer of "sales" leaves north sales' log alone.
  Write(In(L"2026.12.14 north sales.txt"), "north\r\n");
  LogSink sink = Sink();
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"mine"}), 0u);
  // Although another profile has a file dated the 14th, the writer uses its own file of the 13th
  // and leaves the other file unchanged.
  EXPECT_EQ(sink.files.operationsLogFile, kOps);
  EXPECT_EQ(Log(L"2026.12.14 north sales.txt"), "north\r\n");
}

TEST_F(LogWriter, AFullFileGoesOnInTheNextParts) {
  sizeLimit = 1;  // 1000 bytes
  const std::string full(1001, 'x');
  std::wstring chosen;

  Write(In(kOps), std::string(1000, 'x'));  // at the limit, not above it
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  // A file exactly at 1000 bytes is still chosen; only a size above the limit moves on to the next
  // part.
  EXPECT_EQ(chosen, kOps);

  Write(In(kOps), full);
  Write(In(L"2026.12.13.01 sales.txt"), full);
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  // The base file and .01 are both over the limit, so the walk goes on to .02.
  EXPECT_EQ(chosen, L"2026.12.13.02 sales.txt");
  EXPECT_TRUE(HasLog(chosen));  // made by the walk

  // A cached file that grows past the limit: the next part of its date.
  LogSink sink = Sink();
  // The cache is set by hand to the full base files, like a sink that chose them before they
  // filled up.
  sink.files = {kOps, kErrors};
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"one"}), 0u);
  // Before writing, the cached file's size is checked. The base file and .01 are full, so the
  // record goes into .02.
  EXPECT_EQ(sink.files.operationsLogFile, L"2026.12.13.02 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.02 sales.txt"), OpsLine(kTime, "sales", true, "one"));
  Write(In(L"2026.12.13.02 sales.txt"), full);
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"two"}), 0u);
  EXPECT_EQ(sink.files.operationsLogFile, L"2026.12.13.03 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.03 sales.txt"), OpsLine(kTime, "sales", true, "two"));

  // Past part 99.
  Write(In(L"2026.12.13.99 sales.txt"), full);
  // The cache points at part 99, which is full.
  sink.files.operationsLogFile = L"2026.12.13.99 sales.txt";
  ASSERT_EQ(WriteLogRecord(sink, {.code = 0, .message = L"three"}), 0u);
  // Part numbers go past two digits, to .100.
  EXPECT_EQ(sink.files.operationsLogFile, L"2026.12.13.100 sales.txt");
  ASSERT_EQ(SelectLogFile(Sink(), L"sales", chosen), 0u);
  // A fresh choice also picks .100 as the newest, so parts are compared as numbers. Compared as
  // text, "100" would sort before "99".
  EXPECT_EQ(chosen, L"2026.12.13.100 sales.txt");

  // The errors log rotates on its own.
  Write(In(kErrors), full);
  ASSERT_EQ(WriteLogRecord(sink, {.code = 5, .message = L"four"}), 0u);
  // The errors log rotates separately: its full base file leads to .01 errors, while operations
  // stays at .100.
  EXPECT_EQ(sink.files.errorsLogFile, L"2026.12.13.01 sales - errors.txt");
  EXPECT_EQ(Log(L"2026.12.13.01 sales - errors.txt"), std::string(kTime) + " | Error 0x5 - Access is denied. \r\n");
}

// ---- a record that cannot be written ----

class LogWriterFailure : public LogWriter {
 protected:
  // The texts of the event-log entries written so far.
  static std::vector<std::string> Events() {
    std::vector<platform::EventLogEntry> entries;
    platform::ReadEventLog(entries);
    std::vector<std::string> texts;
    // Keeps each entry's first string, or "" when the entry has none.
    for (const auto& e : entries) texts.push_back(e.strings.empty() ? "" : Ansi(e.strings[0]));
    return texts;
  }
};

TEST_F(LogWriterFailure, AMissingLogFolder) {
  const std::wstring missing = In(L"missing");
  const std::string folder = Ansi(missing);
  LogSink sink{missing, L"sales"};
  testing::internal::CaptureStdout();
  // With the folder missing, the record fails with ERROR_PATH_NOT_FOUND, and the message names the
  // folder itself.
  EXPECT_EQ(WriteLogRecord(sink, {.message = L"lost"}), platform::ERROR_PATH_NOT_FOUND);
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string line = OpsLine(kTime, "sales", true, "lost");
  const std::string head = "Write to log path " + folder;
  // The console gets two lines: first the failure, then the same head and cause followed by the
  // lost line. The event log gets a single entry, with head, cause and line separated by CRLF.
  EXPECT_EQ(console, head + ". Error 0x3 - The system cannot find the path specified. \n" + head +
                         ". Error 0x3 - The system cannot find the path specified. " + line + "\n");
  EXPECT_EQ(Events(), std::vector<std::string>{head + ".\r\nError 0x3 - The system cannot find the path specified.\r\n" +
                                               line + "\r\n"});
  // After the failure, no file name is cached.
  EXPECT_TRUE(sink.files.operationsLogFile.empty());
}

TEST_F(LogWriterFailure, OpensAndWritesThatFail) {
  LogSink sink = Sink();
  ASSERT_EQ(Start(sink), 0u);
  const std::string ops = Ansi(In(kOps)), errors = Ansi(In(kErrors));
  const std::string opsLine = OpsLine(kTime, "sales", false, "Rule 1. a.txt");
  const std::string errorLine = std::string(kTime) + " | Error 0x5 - Access is denied. act\r\nstack\r\n";
  // The console shows the causes as hex, 0xB and 0xD, while the results compared below are the
  // same numbers in decimal, 11 and 13.
  const std::string inUse = "Error 0xB - The file is in use by another program";
  const std::string diskFull = "Error 0xD - The disk is full";
  struct Case {
    const char* what;
    FileOp op;
    uint32_t nth;
    uint32_t win32;
    uint32_t result;
    std::string console;
    std::string event;
  };
  // The nth open or write is counted within one record. Failing the first open names the folder
  // and repeats the whole line on the console. A failed append prints one console line; the event
  // then carries what was not written: for operations, its line plus the error details, and for
  // errors, the message plus the errors line.
  const Case cases[] = {
      // Opens: the cached operations file, the cached errors file, then the appends.
      {"choosing the operations file", FileOp::Open, 1, platform::ERROR_SHARING_VIOLATION, 11,
       "Write to log path " + Ansi(logs) + ". " + inUse + ". \nWrite to log path " + Ansi(logs) + ". " + inUse + ". " +
           opsLine + "\n",
       "Write to log path " + Ansi(logs) + ".\r\n" + inUse + ".\r\n" + opsLine + "\r\n"},
      {"opening the operations file", FileOp::Open, 3, platform::ERROR_SHARING_VIOLATION, 11,
       "Write to log path " + ops + ". " + inUse + ". \n",
       "Write to log path " + ops + ".\r\n" + inUse + ".\r\n" + opsLine +
           "Error 0x5 - Access is denied. act\r\nstack\r\n\r\n"},
      {"opening the errors file", FileOp::Open, 4, platform::ERROR_SHARING_VIOLATION, 11,
       "Write to log path " + errors + ". " + inUse + ". \n",
       "Write to log path " + errors + ".\r\n" + inUse + ".\r\nRule 1. a.txt.\r\n" + errorLine + "\r\n"},
      {"writing the operations line", FileOp::Write, 1, platform::ERROR_DISK_FULL, 13,
       "Write to log path " + ops + ". " + diskFull + ". \nWrite to log path " + ops + ". " + diskFull + ". " + opsLine +
           "\n",
       "Write to log path " + ops + ".\r\n" + diskFull + ".\r\n" + opsLine + "\r\n"},
      {"writing the error line", FileOp::Write, 2, platform::ERROR_DISK_FULL, 13,
       "Write to log path " + errors + ". " + diskFull + ". \nWrite to log path " + errors + ". " + diskFull + ". " +
           errorLine + "\n",
       "Write to log path " + errors + ".\r\n" + diskFull + ".\r\n" + errorLine + "\r\n"},
  };
  // Counts the entries already present, so each case checks for exactly one new event.
  size_t events = Events().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Log(kOps);
    // Arms a fault for the nth call of this operation during the next record.
    platform::InjectFileFault(c.op, c.nth, c.win32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WriteLogRecord(sink, {.code = 5, .message = L"Rule 1. a.txt", .action = L"act", .errorStack = L"stack\r\n"}), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    // Cleared right away, so a fault that was not used cannot reach the next case.
    platform::ClearFileFaults();
    const std::vector<std::string> after = Events();
    ASSERT_EQ(after.size(), events + 1);
    EXPECT_EQ(after.back(), c.event);
    events = after.size();
    // A line written before the failure stays.
    if (c.op == FileOp::Write && c.nth == 2) {
      EXPECT_EQ(Log(kOps), before + opsLine);
    }
  }
  // Failed records leave the cached operations name as it was.
  EXPECT_EQ(sink.files.operationsLogFile, kOps);
}

// The line of a move into an error folder is appended to an existing errors
// file only; the worker's start line makes it before any such record.
TEST_F(LogWriterFailure, AnErrorFolderRecordNeedsTheErrorsFile) {
  LogSink sink = Sink();
  const LogRecord moving{LogRecordKind::ErrorFolderMove, 5, L"Moving file 'a' (size: 1) into error folder 'b' (size: 0)"};
  const std::string errors = Ansi(In(kErrors));
  const std::string line =
      std::string(kTime) + " | Moving file 'a' (size: 1) into error folder 'b' (size: 0). Error 0x5 - Access is denied. \r\n";
  const std::string cause = "Error 0x2 - The file could not be found";
  testing::internal::CaptureStdout();
  // Without an errors file, the record fails with FileNotFound and does not create the file. Its
  // line reaches only the console and the event log.
  EXPECT_EQ(WriteLogRecord(sink, moving),
            static_cast<uint32_t>(platform::FileErrorCause::FileNotFound));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write to log path " + errors + ". " + cause +
                                                        ". \nWrite to log path " + errors + ". " + cause + ". " +
                                                        line + "\n");
  EXPECT_FALSE(HasLog(kErrors));
  EXPECT_EQ(Events(), std::vector<std::string>{"Write to log path " + errors + ".\r\n" + cause + ".\r\n" + line +
                                               "\r\n"});
  // Once the errors file exists, the same record is written.
  ASSERT_EQ(Start(sink), 0u);
  // Once the start record has made the errors file, the same record is appended after the start
  // line.
  EXPECT_EQ(WriteLogRecord(sink, moving), 0u);
  EXPECT_EQ(Log(kErrors), std::string(kTime) + " | ZEMRA VO KVAR: service Initialization\r\n" + line);
}

}  // namespace
