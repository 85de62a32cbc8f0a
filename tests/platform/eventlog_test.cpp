/*
 * Tests the event log by pointing its root at a fresh temporary folder through an environment
 * variable, then registering a source, reporting entries and reading them back both through
 * ReadEventLog and as the log file's raw text. Other cases cover line parsing, registration
 * failures, concurrent writers in forked processes and the process user lookup. The fixture sets
 * the variable in SetUp, before any call in the test body, and removes both the variable and the
 * folder in TearDown.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array. A null
    // result means no folder was made, and the ASSERT ends SetUp before the variable is set.
    char pattern[] = "/tmp/eventlog_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(EventLog, EntriesRoundTripThroughTheFile) {
  // The log path is the root followed by a fixed relative path, so each test's entries land inside
  // its own temporary folder.
  EXPECT_EQ(EventLogFilePath(), Utf8ToWide(root_) + L"/var/log/halvarn-platform/events.log");
  EventSourceHandle source = RegisterEventSource(L"Halvarn");
  ASSERT_NE(source, nullptr);
  const EventUser user{1234, L"svc"};
  // The first string mixes CR, LF, tab, backslash, a control byte and a bar. The second holds
  // non-ASCII letters and the third is empty. All of them must come back unchanged after being
  // escaped.
  const std::vector<std::wstring> strings = {
      L"a\r\nb\tc\\d\x01" L"e | f", L"\u0424\u0430\u0439\u043b", L"", L"Process: 0x1F, Thread: 0x2A"};
  // ReportEvent returns 0 on success and a Win32 code otherwise.
  ASSERT_EQ(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xC0020002, &user, strings), 0u);
  ASSERT_EQ(ReportEvent(source, EVENTLOG_INFORMATION_TYPE, 7, 0x1, nullptr, {L"second"}), 0u);
  EXPECT_EQ(DeregisterEventSource(source), 0u);

  std::vector<EventLogEntry> entries;
  ASSERT_EQ(ReadEventLog(entries), 0u);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source, L"Halvarn");
  EXPECT_EQ(entries[0].type, L"Error");
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].eventId, 0xC0020002u);
  EXPECT_EQ(entries[0].user, L"svc (uid 1234)");
  EXPECT_EQ(entries[0].strings, strings);
  // Only the timestamp's length is compared, because its value depends on when the test runs.
  EXPECT_EQ(entries[0].time.size(), 24u);  // 2026-05-01T13:45:07+0200
  EXPECT_EQ(entries[1].type, L"Information");
  EXPECT_EQ(entries[1].category, 7);
  // An entry reported with a null user reads back as "-".
  EXPECT_EQ(entries[1].user, L"-");
  EXPECT_EQ(entries[1].strings, std::vector<std::wstring>{L"second"});

  // One line per entry, readable as it stands.
  std::ifstream in(root_ + "/var/log/halvarn-platform/events.log", std::ios::binary);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  // The search starts at the tab before the source, so the time field is not compared. Tabs
  // separate fields, control characters and backslash become backslash escapes, non-ASCII text is
  // written as UTF-8, and the empty string leaves two adjacent tabs.
  EXPECT_NE(first.find("\tHalvarn\tError\t0\t0xC0020002\tsvc (uid 1234)\ta\\r\\nb\\tc\\\\d\\x01e | f\t"
                       "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB\t\tProcess: 0x1F, Thread: 0x2A"),
            std::string::npos)
      << first;
}

TEST_F(EventLog, MissingFileHasNoEntriesAndBadLinesAreSkipped) {
  // The vector starts with one entry, which proves ReadEventLog clears it when no log file exists.
  std::vector<EventLogEntry> entries{EventLogEntry{}};
  EXPECT_EQ(ReadEventLog(entries), 0u);
  EXPECT_TRUE(entries.empty());

  EventLogEntry entry;
  // The refusals cover an empty line, three fields, a non-numeric category, an event id without
  // 0x, the unknown escape \q and a trailing lone backslash.
  for (const char* line : {"", "too\tfew\tfields", "t\ts\tError\tx\t0x1\tu", "t\ts\tError\t0\t1\tu",
                           "t\ts\tError\t0\t0x1\tu\tbad\\q", "t\ts\tError\t0\t0x1\tu\tcut\\"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseEventLogLine(line, entry));
  }
  // Six fields are enough: time, source, type, category, id and user, with no strings after them.
  // 0xC0020002 must parse as an unsigned value.
  ASSERT_TRUE(ParseEventLogLine("t\ts\tWarning\t3\t0xC0020002\tu", entry));
  EXPECT_EQ(entry.eventId, 0xC0020002u);
  EXPECT_TRUE(entry.strings.empty());
}

TEST_F(EventLog, RegistrationFailures) {
  EXPECT_EQ(RegisterEventSource(L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::filesystem::create_directories(root_ + "/var/log");
  // A regular file at the log folder's path makes registration fail with ERROR_DIRECTORY.
  std::ofstream(root_ + "/var/log/halvarn-platform") << "a file where the folder should be";
  EXPECT_EQ(RegisterEventSource(L"Halvarn"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_EQ(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, {}), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DeregisterEventSource(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(EventLog, EntriesOfSeveralProcessesDoNotMix) {
  constexpr int kProcesses = 4;
  constexpr int kEntries = 40;
  const std::wstring big(6000, L'z');  // long lines: one write each, never interleaved
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child registers its own source and writes kEntries entries. It exits with 1 if
    // registration or any report fails, so the parent's status check catches errors the child
    // cannot report to gtest; _exit skips the atexit handlers copied from the parent.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      EventSourceHandle source = RegisterEventSource(L"Halvarn");
      int failures = source == nullptr ? 1 : 0;
      for (int i = 0; i < kEntries && source != nullptr; ++i)
        failures += ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 0xC0020002, nullptr,
                                {std::to_wstring(p) + L":" + std::to_wstring(i), big}) != 0;
      if (source != nullptr) DeregisterEventSource(source);
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<EventLogEntry> entries;
  ASSERT_EQ(ReadEventLog(entries), 0u);
  // Exactly 4 × 40 = 160 entries, each with both strings intact, show that concurrent appends
  // neither split nor merged a line.
  ASSERT_EQ(entries.size(), static_cast<size_t>(kProcesses * kEntries));
  for (const auto& entry : entries) {
    ASSERT_EQ(entry.strings.size(), 2u);
    EXPECT_EQ(entry.strings[1], big);
  }
}

TEST(EventUserTest, TheProcessUserIsTheEffectiveOne) {
  EventUser user;
  ASSERT_EQ(GetProcessUser(user), 0u);
  // The user is the effective uid. The name is only checked under root, because other accounts'
  // names vary.
  EXPECT_EQ(user.uid, ::geteuid());
  if (::geteuid() == 0) {
    EXPECT_EQ(user.name, L"root");
  }
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(::gettid()));
}

}  // namespace
}  // namespace platform
