// Where the monitor takes its log folder from.
#include "monitor/model/log_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/config_records.h"
#include "fixtures/run_as.h"
#include "monitor_fixture.h"
#include "platform/locations.h"

namespace {

// Passed as both user and group id to RunAs, so the lookup runs under an account other than the
// test's.
constexpr uint32_t kNobody = 65534;

class LogFolderTest : public monitortest::MonitorTest {
 protected:
  // Creates or opens the service key under HKEY_LOCAL_MACHINE and writes its log path value. The
  // write helper reports success as 1, while the registry calls return 0.
  void SetServiceLogPath(const std::wstring& folder) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath, platform::KEY_ALL_ACCESS, key),
              0u);
    const quessel::ReportTarget report = Report();
    ASSERT_EQ(WriteRegStringWide(quessel::MonitorRegTarget(key, report), quessel::kLogPathValue, folder, 0), 1);
    platform::RegCloseKey(key);
  }
};

TEST_F(LogFolderTest, AnOrdinaryUserReadsTheServiceKey) {
  SetServiceLogPath(logs);
  // Let another user reach the machine hive, as on a real machine.
  for (std::wstring path = platform::PlatformDataFolder(); path.size() > 1; path = platform::FolderOf(path))
    ::chmod(platform::PathFromWide(path).c_str(), 0755);
  const std::wstring expected = logs;
  // The lambda keeps a BoxList of its own and returns 0 only when the call succeeded, chose the
  // fixture's log folder, asked nothing and showed no box. Any nonzero result fails the check
  // below.
  const uint32_t result = fixtures::RunAs(kNobody, kNobody, [&expected]() -> uint32_t {
    quessel::BoxList boxes;
    quessel::LogFolderChoice choice;
    const uint32_t rc = quessel::FindLogFolder({}, choice, {&boxes, true});
    if (rc != 0) return rc;
    return choice.folder == expected && !choice.askUser && boxes.boxes.empty() ? 0 : 0xBAD;
  });
  EXPECT_EQ(result, 0u);
}

TEST_F(LogFolderTest, AnEmptyLogPathIsTheDefaultFolderCreatedLevelByLevel) {
  // With the service key present but its path empty, the default folder is used and created, and
  // the command-line items are ignored.
  SetServiceLogPath(L"");
  quessel::LogFolderChoice choice;
  ASSERT_EQ(quessel::FindLogFolder({L"'ignored'", L"'x'"}, choice, Report()), 0u);
  const std::wstring expected = platform::CommonAppDataFolder() + L"/ORLANT/Halvarn";
  EXPECT_EQ(choice.folder, expected);
  EXPECT_TRUE(platform::FolderExists(expected));
  EXPECT_FALSE(choice.askUser);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LogFolderTest, WithoutTheServiceKeyTheCommandLineNamesTheFolderOrTheUserIsAsked) {
  quessel::LogFolderChoice choice;
  // Without the service key, the first of two items, its quotes stripped, names the folder. A
  // single item alone leaves the user to be asked.
  ASSERT_EQ(quessel::FindLogFolder({L"'D:\\logs'", L"'main'"}, choice, Report()), 0u);
  EXPECT_EQ(choice.folder, L"D:\\logs");
  EXPECT_FALSE(choice.askUser);
  quessel::LogFolderChoice alone;
  ASSERT_EQ(quessel::FindLogFolder({L"'D:\\logs'"}, alone, Report()), 0u);
  EXPECT_TRUE(alone.askUser);
  // Only a pair of enclosing single quotes is removed: a lone quote stays, and "''" becomes empty.
  EXPECT_EQ(quessel::CommandLineItems({L"'a b'", L"plain", L"'", L"''"}),
            (std::vector<std::wstring>{L"a b", L"plain", L"'", L""}));
}

}  // namespace
