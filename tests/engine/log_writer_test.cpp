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

const std::wstring kOps = L"2026.12.13 sales.txt";
const std::wstring kErrors = L"2026.12.13 sales - errors.txt";

class LogWriter : public LogFolderTest {
 protected:
  // What one record appends to the operations and the errors log.
  struct Appended {
    std::string operations;
    std::string errors;
  };
  Appended Record(LogFileCache& cache, uint32_t code, const std::wstring& message, const std::wstring& description = {},
                  const std::wstring& action = {}, const LogArgs& args = {}, const std::wstring& stack = {}) {
    const std::string ops = Log(kOps), errors = Log(kErrors);
    EXPECT_EQ(WriteLogRecord(logs, &cache, L"sales", code, message, description, action, args, stack), 0u);
    return {Log(kOps).substr(ops.size()), Log(kErrors).substr(errors.size())};
  }
};

TEST_F(LogWriter, LineLayouts) {
  ostl_fake::SetErrorText(0xE0700006, "Certificate not found.\r\n");
  const std::string t = kTime;
  const LogArgs moving = {L"/in/a.txt", L"3", L"/err/a.txt", L"0"};
  const std::string movingText = t + " | Moving file '/in/a.txt' (size: 3) into error folder '/err/a.txt' (size: 0)";
  struct Case {
    const char* what;
    uint32_t code;
    std::wstring message, description, action;
    LogArgs args;
    std::wstring stack;
    std::string operations, errors;
  };
  const Case cases[] = {
      {"start line in both files", 0, kLogServiceStart, L"", L"", {}, L"",
       OpsLine(t, "sales", true, "ZEMRA VO KVAR: service Initialization"),
       t + " | ZEMRA VO KVAR: service Initialization\r\n"},
      {"success", 0, L"Rule 1 (enc). File 'a.txt' encrypted", L"", L"", {}, L"",
       OpsLine(t, "sales", true, "Rule 1 (enc). File 'a.txt' encrypted"), ""},
      {"error with an empty action text", 5, L"Rule 2. File 'b.txt'", L"", L"", {}, L"",
       OpsLine(t, "sales", false, "Rule 2. File 'b.txt'"), t + " | Error 0x5 - Access is denied. \r\n"},
      {"caller's description, action text and error stack", 0xE0700005, L"Rule 3. File 'c.txt'", L"Bad key",
       L"Encrypt file c.txt", {}, L"OSTL stek, error number 1\r\nError: e\r\nFile: f\r\nData: d\r\n",
       OpsLine(t, "sales", false, "Rule 3. File 'c.txt'"),
       t + " | OSTL error 0xE0700005 - Bad key. Encrypt file c.txt\r\n"
           "OSTL stek, error number 1\r\nError: e\r\nFile: f\r\nData: d\r\n"},
      {"the library's description", 0xE0700006, L"Rule 4", L"", L"act", {}, L"", OpsLine(t, "sales", false, "Rule 4"),
       t + " | OSTL error 0xE0700006 - Certificate not found. act\r\n"},
      {"a start message with a code is an ordinary record", 2, kLogServiceStart, L"", L"", {}, L"",
       OpsLine(t, "sales", false, "ZEMRA VO KVAR: service Initialization"),
       t + " | Error 0x2 - The system cannot find the file specified. \r\n"},
      {"stop line in both files", 0, kLogServiceStop, L"", L"", {}, L"",
       OpsLine(t, "sales", true, "ZEMRA VO KVAR: service Uninitialization"),
       t + " | ZEMRA VO KVAR: service Uninitialization\r\n"},
      {"error folder, code 0", 0, kLogMovingToErrorFolder, L"", L"ignored without a code", moving, L"", "",
       movingText + "\r\n"},
      {"error folder, code 183", 183, kLogMovingToErrorFolder, L"",
       L". Renaming file '/err/a.txt' (size: 0) into '/err/a~1f.txt' (size: 3)", moving, L"", "",
       movingText + ". Error 0xB7 - Cannot create a file when that file already exists. . Renaming file "
                    "'/err/a.txt' (size: 0) into '/err/a~1f.txt' (size: 3). \r\n"},
      {"error folder, code 3 without action text", 3, kLogMovingToErrorFolder, L"", L"", moving, L"", "",
       movingText + ". Error 0x3 - The system cannot find the path specified. \r\n"},
      {"error folder, the file remains", 5, kLogMovingFileRemains, L"", L"", {L"/in/a.txt", L"3", L"/err/a.txt", L"0",
       L"/in/a.txt.xtp"}, L"", "",
       movingText + ". File remains in Input directory with name '/in/a.txt.xtp'. Error 0x5 - Access is denied. \r\n"},
  };
  LogFileCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Appended got = Record(cache, c.code, c.message, c.description, c.action, c.args, c.stack);
    EXPECT_EQ(got.operations, c.operations);
    EXPECT_EQ(got.errors, c.errors);
  }
  EXPECT_EQ(cache.operationsLogFile, kOps);
  EXPECT_EQ(cache.errorsLogFile, kErrors);
}

// The words the monitor compares, in the ANSI code page of either edition.
TEST_F(LogWriter, EditionWords) {
#ifdef HALVARN_EDITION_RUSSIAN
  EXPECT_EQ(Ansi(kMsgProfileWord), "\xCF\xF0\xEE\xF4\xE8\xEB\xFC: ");
  EXPECT_EQ(Ansi(kMsgStatusSuccess), "\xD3\xF1\xEF\xE5\xF5");
  EXPECT_EQ(Ansi(kMsgStatusError), "\xCE\xF8\xE8\xE1\xEA\xE0");
#else
  EXPECT_EQ(Ansi(kMsgProfileWord), "Profile: ");
  EXPECT_EQ(Ansi(kMsgStatusSuccess), "Success");
  EXPECT_EQ(Ansi(kMsgStatusError), "Error");
#endif
}

TEST_F(LogWriter, TextsAreData) {
  LogFileCache cache;
  ASSERT_EQ(Start(cache), 0u);
  struct Case {
    const char* what;
    std::wstring message;
    LogArgs args;
    std::wstring description;
    std::string operations, errors;
  };
  const std::string t = kTime;
  const Case cases[] = {
      {"no arguments: written as given", L"Rule 1. File '100%s %d %%.txt'", {}, L"",
       OpsLine(t, "sales", true, "Rule 1. File '100%s %d %%.txt'"), ""},
      {"arguments fill the places by the filler's rule; a '%' in them is data", L"Copy '%s' to '%s' %d%%",
       {L"a%s.txt", L"b%d"}, L"", OpsLine(t, "sales", true, "Copy 'a%s.txt' to 'b%d' %"), ""},
      {"a place beyond the arguments is empty", L"'%s' '%s'", {L"x"}, L"", OpsLine(t, "sales", true, "'x' ''"), ""},
      {"CR and LF of a name cannot start a record", L"File 'a\r\n09:00:00 13/12/2026 | Error 0x2 - forged.txt'", {},
       L"", OpsLine(t, "sales", true, "File 'a??09:00:00 13/12/2026 | Error 0x2 - forged.txt'"), ""},
      {"Cyrillic in 1251, an unmappable character as '?'", L"Файл \u4E2D", {}, L"Файл не найден",
       OpsLine(t, "sales", false, "\xD4\xE0\xE9\xEB ?"), t + " | Error 0x2 - \xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED. \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t code = c.description.empty() ? 0 : 2;
    const Appended got = Record(cache, code, c.message, c.description, L"", c.args);
    EXPECT_EQ(got.operations, c.operations);
    EXPECT_EQ(got.errors, c.errors);
  }
}

TEST_F(LogWriter, FirstRecordsChooseTodaysFiles) {
  LogFileCache cache;
  // The line shows the caller's profile; the names carry the running one.
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"other", 0, L"done"), 0u);
  EXPECT_EQ(cache.operationsLogFile, kOps);
  EXPECT_EQ(cache.errorsLogFile, kErrors);
  EXPECT_EQ(Log(kOps), OpsLine(kTime, "other", true, "done"));
  EXPECT_FALSE(HasLog(kErrors));  // chosen, not created
  ASSERT_EQ(Start(cache), 0u);
  EXPECT_TRUE(HasLog(kErrors));

  // A null cache chooses for the one record.
  ASSERT_EQ(WriteLogRecord(logs, nullptr, L"sales", 0, L"again"), 0u);
  EXPECT_EQ(Log(kOps), OpsLine(kTime, "other", true, "done") +
                           OpsLine(kTime, "sales", true, "ZEMRA VO KVAR: service Initialization") +
                           OpsLine(kTime, "sales", true, "again"));
}

TEST_F(LogWriter, RecordsAfterMidnightStayInTheStartDaysFiles) {
  platform::UseManualClock(logtest::UtcMs(2026, 12, 13, 23, 59, 59));
  LogFileCache cache;
  ASSERT_EQ(Start(cache), 0u);
  platform::AdvanceManualClock(2000);
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"late"), 0u);
  EXPECT_EQ(cache.operationsLogFile, kOps);
  EXPECT_EQ(Log(kOps), OpsLine("23:59:59 13/12/2026", "sales", true, "ZEMRA VO KVAR: service Initialization") +
                           OpsLine("00:00:01 14/12/2026", "sales", true, "late"));
  EXPECT_FALSE(HasLog(L"2026.12.14 sales.txt"));
}

// A cached file that fills up after midnight goes on in the next part of its
// own date, not in a file of the new day.
TEST_F(LogWriter, AFileFullAfterMidnightGoesOnInItsOwnDate) {
  g_logFileSizeLimit = 1;  // 1000 bytes
  LogFileCache cache;
  ASSERT_EQ(Start(cache), 0u);
  platform::UseManualClock(logtest::UtcMs(2026, 12, 14, 0, 0, 1));
  Write(In(kOps), std::string(1001, 'x'));
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"late"), 0u);
  EXPECT_EQ(cache.operationsLogFile, L"2026.12.13.01 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.01 sales.txt"), OpsLine("00:00:01 14/12/2026", "sales", true, "late"));
  EXPECT_FALSE(HasLog(L"2026.12.14 sales.txt"));
}

// ---- the choice of a file ----

TEST_F(LogWriter, NewestFileOfTheDayOrToday) {
  for (const wchar_t* name : {L"2026.12.12 sales.txt", L"2026.12.13 sales.txt", L"2026.12.13.01 sales.txt"})
    Write(In(name), "x\r\n");
  std::wstring chosen;
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.13.01 sales.txt");

  platform::UseManualClock(logtest::UtcMs(2026, 12, 14, 0, 0, 1));
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.14 sales.txt");
  EXPECT_FALSE(HasLog(chosen));

  // A file of a later date than today is written on.
  Write(In(L"2026.12.20 sales.txt"), "");
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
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
    const std::wstring folder = Folder(Ansi(L"case-" + c.logName + std::to_wstring(&c - cases)));
    for (const auto& name : c.files) Write(platform::JoinPath(folder, name), "x\r\n");
    std::wstring chosen;
    ASSERT_EQ(SelectLogFile(folder, c.logName, chosen), 0u);
    EXPECT_EQ(chosen, c.chosen);
  }
  // The writer of "sales" leaves north sales' log alone.
  Write(In(L"2026.12.14 north sales.txt"), "north\r\n");
  LogFileCache cache;
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"mine"), 0u);
  EXPECT_EQ(cache.operationsLogFile, kOps);
  EXPECT_EQ(Log(L"2026.12.14 north sales.txt"), "north\r\n");
}

TEST_F(LogWriter, AFullFileGoesOnInTheNextParts) {
  g_logFileSizeLimit = 1;  // 1000 bytes
  const std::string full(1001, 'x');
  std::wstring chosen;

  Write(In(kOps), std::string(1000, 'x'));  // at the limit, not above it
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
  EXPECT_EQ(chosen, kOps);

  Write(In(kOps), full);
  Write(In(L"2026.12.13.01 sales.txt"), full);
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.13.02 sales.txt");
  EXPECT_TRUE(HasLog(chosen));  // made by the walk

  // A cached file that grows past the limit: the next part of its date.
  LogFileCache cache{kOps, kErrors};
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"one"), 0u);
  EXPECT_EQ(cache.operationsLogFile, L"2026.12.13.02 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.02 sales.txt"), OpsLine(kTime, "sales", true, "one"));
  Write(In(L"2026.12.13.02 sales.txt"), full);
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"two"), 0u);
  EXPECT_EQ(cache.operationsLogFile, L"2026.12.13.03 sales.txt");
  EXPECT_EQ(Log(L"2026.12.13.03 sales.txt"), OpsLine(kTime, "sales", true, "two"));

  // Past part 99.
  Write(In(L"2026.12.13.99 sales.txt"), full);
  cache.operationsLogFile = L"2026.12.13.99 sales.txt";
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 0, L"three"), 0u);
  EXPECT_EQ(cache.operationsLogFile, L"2026.12.13.100 sales.txt");
  ASSERT_EQ(SelectLogFile(logs, L"sales", chosen), 0u);
  EXPECT_EQ(chosen, L"2026.12.13.100 sales.txt");

  // The errors log rotates on its own.
  Write(In(kErrors), full);
  ASSERT_EQ(WriteLogRecord(logs, &cache, L"sales", 5, L"four"), 0u);
  EXPECT_EQ(cache.errorsLogFile, L"2026.12.13.01 sales - errors.txt");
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
    for (const auto& e : entries) texts.push_back(e.strings.empty() ? "" : Ansi(e.strings[0]));
    return texts;
  }
};

TEST_F(LogWriterFailure, AMissingLogFolder) {
  const std::wstring missing = In(L"missing");
  const std::string folder = Ansi(missing);
  LogFileCache cache;
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogRecord(missing, &cache, L"sales", 0, L"lost"), platform::ERROR_PATH_NOT_FOUND);
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string line = OpsLine(kTime, "sales", true, "lost");
  const std::string head = "Write to log path " + folder;
  EXPECT_EQ(console, head + ". Error 0x3 - The system cannot find the path specified. \n" + head +
                         ". Error 0x3 - The system cannot find the path specified. " + line + "\n");
  EXPECT_EQ(Events(), std::vector<std::string>{head + ".\r\nError 0x3 - The system cannot find the path specified.\r\n" +
                                               line + "\r\n"});
  EXPECT_TRUE(cache.operationsLogFile.empty());
}

TEST_F(LogWriterFailure, OpensAndWritesThatFail) {
  LogFileCache cache;
  ASSERT_EQ(Start(cache), 0u);
  const std::string ops = Ansi(In(kOps)), errors = Ansi(In(kErrors));
  const std::string opsLine = OpsLine(kTime, "sales", false, "Rule 1. a.txt");
  const std::string errorLine = std::string(kTime) + " | Error 0x5 - Access is denied. act\r\nstack\r\n";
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
  size_t events = Events().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Log(kOps);
    platform::InjectFileFault(c.op, c.nth, c.win32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WriteLogRecord(logs, &cache, L"sales", 5, L"Rule 1. a.txt", L"", L"act", {}, L"stack\r\n"), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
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
  EXPECT_EQ(cache.operationsLogFile, kOps);
}

// The line of a move into an error folder is appended to an existing errors
// file only; the worker's start line makes it before any such record.
TEST_F(LogWriterFailure, AnErrorFolderRecordNeedsTheErrorsFile) {
  LogFileCache cache;
  const std::string errors = Ansi(In(kErrors));
  const std::string line =
      std::string(kTime) + " | Moving file 'a' (size: 1) into error folder 'b' (size: 0). Error 0x5 - Access is denied. \r\n";
  const std::string cause = "Error 0x2 - The file could not be found";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogRecord(logs, &cache, L"sales", 5, kLogMovingToErrorFolder, L"", L"", {L"a", L"1", L"b", L"0"}),
            static_cast<uint32_t>(platform::FileErrorCause::FileNotFound));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write to log path " + errors + ". " + cause +
                                                        ". \nWrite to log path " + errors + ". " + cause + ". " +
                                                        line + "\n");
  EXPECT_FALSE(HasLog(kErrors));
  EXPECT_EQ(Events(), std::vector<std::string>{"Write to log path " + errors + ".\r\n" + cause + ".\r\n" + line +
                                               "\r\n"});
  // Once the errors file exists, the same record is written.
  ASSERT_EQ(Start(cache), 0u);
  EXPECT_EQ(WriteLogRecord(logs, &cache, L"sales", 5, kLogMovingToErrorFolder, L"", L"", {L"a", L"1", L"b", L"0"}), 0u);
  EXPECT_EQ(Log(kErrors), std::string(kTime) + " | ZEMRA VO KVAR: service Initialization\r\n" + line);
}

}  // namespace
