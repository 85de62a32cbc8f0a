// Processes: argument vectors without a shell, descriptors, waits, detached sessions.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/scratch_folder.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

using fixtures::ReadAll;

// Each test gets a temporary folder; detached programs go in started_ so TearDown ends, waits for
// and closes them even when a test stops early.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-process-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (auto& p : started_) {
      TerminateProcess(p);
      WaitForProcess(p, 5000);
      CloseProcess(p);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs a program to its end; its exit code.
  uint32_t Run(const std::vector<std::wstring>& argv, const ProcessOptions& options = {}) {
    // Waits at most 20 seconds; a program still running then fails the test.
    ProcessInfo p;
    EXPECT_EQ(StartProcess(argv, options, p), ERROR_SUCCESS);
    EXPECT_EQ(WaitForProcess(p, 20000), WAIT_OBJECT_0);
    const uint32_t code = p.exitCode;
    CloseProcess(p);
    return code;
  }

  std::wstring W(const std::string& s) { return Utf8ToWide(s); }

  std::string dir_;
  std::vector<ProcessInfo> started_;
};

TEST_F(ProcessTest, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  // Every character a shell would interpret stays part of one argument.
  const std::string name = "a b;touch injected $(touch injected) `touch injected` *";
  ProcessOptions options;
  options.workingFolder = W(dir_);
  // touch gets the whole name as one argument, so exactly one file appears and no command inside
  // the name runs.
  EXPECT_EQ(Run({L"/usr/bin/touch", W(name)}, options), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + name));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/injected"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  EXPECT_EQ(Run({L"/bin/sh", L"-c", L"exit 7"}), 7u);
  EXPECT_EQ(Run({L"/bin/true"}), 0u);
  // A program ended by a signal reports 128 plus the signal's number, as shells do.
  EXPECT_EQ(Run({L"/bin/sh", L"-c", L"kill -TERM $$"}), 128u + SIGTERM);
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateEndsTheProgram) {
  ProcessInfo p;
  ASSERT_EQ(StartProcess({L"/bin/sleep", L"30"}, {}, p), ERROR_SUCCESS);
  const uint64_t start = GetTickCount64();
  // The wait times out only after at least its 100 ms have passed.
  EXPECT_EQ(WaitForProcess(p, 100), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 100u);
  EXPECT_EQ(TerminateProcess(p), ERROR_SUCCESS);
  EXPECT_EQ(WaitForProcess(p, 10000), WAIT_OBJECT_0);
  // TerminateProcess ends the program with SIGKILL, so the code is 128 plus SIGKILL.
  EXPECT_EQ(p.exitCode, 128u + SIGKILL);
  EXPECT_EQ(TerminateProcess(p), ERROR_SUCCESS);  // already ended
  CloseProcess(p);
  // After CloseProcess the info no longer names a process: the wait fails and GetLastError gives
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(WaitForProcess(p, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, NoDescriptorBeyondTheStandardOnesIsInherited) {
  // A descriptor without close-on-exec, as another library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 leaves descriptor 57 without close-on-exec as well, so a low and a high number are both
  // checked.
  ASSERT_EQ(::dup2(leaked, 57), 57);
  const std::string out = dir_ + "/fds";
  // The shell looks in its own /proc/$$/fd for both numbers and writes a line for each it holds;
  // an empty file means neither reached it.
  const std::string script = "for n in " + std::to_string(leaked) +
                             " 57; do if [ -e /proc/$$/fd/$n ]; then echo open $n; fi; done > '" + out + "'";
  EXPECT_EQ(Run({L"/bin/sh", L"-c", W(script)}), 0u);
  ::close(57);
  ::close(leaked);
  EXPECT_EQ(ReadAll(out), "");
}

TEST_F(ProcessTest, EnvironmentEntriesAreAddedAndWorkingFolderSet) {
  ProcessOptions options;
  options.environment = {L"HALVARN_TEST_VALUE=a b", L"HOME=/elsewhere"};
  options.workingFolder = W(dir_);
  // HOME shows that an added entry replaces an inherited one of the same name, and pwd shows the
  // working folder.
  EXPECT_EQ(Run({L"/bin/sh", L"-c", L"printf '%s|%s|%s' \"$HALVARN_TEST_VALUE\" \"$HOME\" \"$(pwd)\" > out"},
                options),
            0u);
  EXPECT_EQ(ReadAll(dir_ + "/out"), "a b|/elsewhere|" + dir_);
}

TEST_F(ProcessTest, DetachedProgramRunsInItsOwnSessionAndIsNotOurChild) {
  ProcessOptions options;
  options.detached = true;
  ProcessInfo p;
  ASSERT_EQ(StartProcess({L"/bin/sleep", L"30"}, options, p), ERROR_SUCCESS);
  started_.push_back(p);
  ASSERT_GT(p.pid, 0);
  std::string stat = ReadAll("/proc/" + std::to_string(p.pid) + "/stat");
  // The program's name in stat is in parentheses and may hold spaces, so fields are read from two
  // characters after the last ')': state, parent, process group, session.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(session, ::getsid(0));  // a session of its own, whose leader has gone
  EXPECT_NE(ppid, ::getpid());
  // A detached program's standard output goes to /dev/null.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/fd/1"), "/dev/null");
  // Although it is not our child, WaitForProcess and TerminateProcess still work on it.
  EXPECT_EQ(WaitForProcess(p, 50), WAIT_TIMEOUT);
  EXPECT_EQ(TerminateProcess(p), ERROR_SUCCESS);
  EXPECT_EQ(WaitForProcess(p, 10000), WAIT_OBJECT_0);
}

TEST_F(ProcessTest, ProgramsThatCannotRunGiveTheirCodes) {
  const std::string text = dir_ + "/text";
  std::ofstream(text) << "no program\n";
  const std::string script = dir_ + "/script";
  std::ofstream(script) << "plain words, no interpreter line\n";
  ::chmod(script.c_str(), 0755);
  // An executable file without an interpreter line is refused with ERROR_BAD_EXE_FORMAT rather
  // than handed to a shell; a file lacking execute permission and a folder both give
  // ERROR_ACCESS_DENIED.
  struct Case {
    std::wstring program;
    uint32_t code;
  } cases[] = {
      {W(dir_ + "/missing"), ERROR_FILE_NOT_FOUND},
      {W(dir_ + "/no/such/folder/program"), ERROR_PATH_NOT_FOUND},
      {W(text), ERROR_ACCESS_DENIED},
      {W(dir_), ERROR_ACCESS_DENIED},
      {W(script), ERROR_BAD_EXE_FORMAT},
      {L"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    ProcessInfo p;
    // The code is both returned and left in GetLastError, and pid stays 0.
    EXPECT_EQ(StartProcess({c.program}, {}, p), c.code) << WideToUtf8(c.program);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_EQ(p.pid, 0);
  }
  ProcessInfo p;
  // An empty argument vector and an environment entry without '=' are both refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(StartProcess({}, {}, p), ERROR_INVALID_PARAMETER);
  ProcessOptions bad;
  bad.environment = {L"NO_EQUALS_SIGN"};
  EXPECT_EQ(StartProcess({L"/bin/true"}, bad, p), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, SearchPathFindsAProgramByName) {
  ProcessOptions options;
  options.searchPath = true;
  EXPECT_EQ(Run({L"true"}, options), 0u);
  ProcessInfo p;
  EXPECT_EQ(StartProcess({L"true"}, {}, p), ERROR_FILE_NOT_FOUND);  // without the search: a relative path
  EXPECT_EQ(StartProcess({L"halvarn-no-such-program"}, options, p), ERROR_FILE_NOT_FOUND);
}

// Spaces and tabs separate words; quotes group words and may open or close inside one; an unclosed
// quote runs to the end; outside quotes a backslash before a quote gives a literal quote, while
// inside quotes a backslash before the closing quote is kept and the quote still closes; a blank
// line gives no words.
TEST(CommandLineToArgv, SplitsAsTheServiceDatabaseStoresCommandLines) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> words;
  } cases[] = {
      {L"\"/opt/a b/Brenvik\"", {L"/opt/a b/Brenvik"}},
      {L"\"/opt/a b/Brenvik\" one \"two three\"", {L"/opt/a b/Brenvik", L"one", L"two three"}},
      {L"/bin/prog  a\tb", {L"/bin/prog", L"a", L"b"}},
      {L"\"C:\\x\\\" y", {L"C:\\x\\", L"y"}},
      {L"p say\\\"hi\\\"", {L"p", L"say\"hi\""}},
      {L"p a\"b c\"d", {L"p", L"ab cd"}},
      {L"\"/unterminated path", {L"/unterminated path"}},
      {L"   ", {}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.words) << WideToUtf8(c.line);
}

TEST(GetModuleFileName, GivesTheProgramsPathOrRefusesASmallBuffer) {
  std::wstring path;
  ASSERT_EQ(GetModuleFileName(path, 4096), ERROR_SUCCESS);
  // The result matches /proc/self/exe, the running test binary.
  EXPECT_EQ(WideToUtf8(path), std::filesystem::read_symlink("/proc/self/exe").string());
  std::wstring untouched = L"unchanged";
  // The size is in characters and must exceed the path's length by one: path.size() is refused and
  // the string left as it was, path.size() + 1 succeeds.
  EXPECT_EQ(GetModuleFileName(untouched, path.size()), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(untouched, L"unchanged");
  EXPECT_EQ(GetModuleFileName(untouched, path.size() + 1), ERROR_SUCCESS);
}

}  // namespace
}  // namespace platform
