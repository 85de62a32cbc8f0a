// The program's run takes the machine's ANSI code page, as the service does:
// it reads the logs in that page, so a name outside code page 1251 that the
// service wrote under UTF-8 (65001) shows as it was written only when the
// monitor reads the same setting.
#include "monitor/ui/quessel_app.h"

#include "platform/registry_text.h"
#include "platform/text.h"
#include "window_fixture.h"

namespace {

struct CodePageCase {
  const char* name;
  bool utf8Machine;
  const wchar_t* shownName;
  uint32_t ansiDuringRun;
  friend void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }
};

class CodePageRun : public monitortest::WindowTest, public ::testing::WithParamInterface<CodePageCase> {
 protected:
  void TearDown() override {
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    WindowTest::TearDown();
  }
  uikit::ScriptedFileDialogs files;
};

TEST_P(CodePageRun, ShowsTheServicesRecordsInTheMachinesPage) {
  const CodePageCase& c = GetParam();
  // The service wrote its records in UTF-8.
  ASSERT_EQ(platform::SetCodePages(platform::kCodePageUtf8, platform::kCodePageUtf8), 0u);
  ServiceStart(L"main", 9, 0, 0);
  Operation(L"main", 9, 0, 1, true, L"Rule 1 ('hash'). Calculate hash of file /srv/Z\u00FCrich/a.txt");
  // The monitor is a process of its own that starts with the defaults.
  ASSERT_EQ(platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866), 0u);
  if (c.utf8Machine) {
    platform::RegTextError error;
    ASSERT_EQ(platform::ImportRegistryText(std::string(platform::kRegTextHeader) +
                                               "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\n"
                                               "\"ACP\" = sz \"65001\"\n\"OEMCP\" = sz \"65001\"\n",
                                           error),
              0u);
  }

  uint32_t ansiDuringRun = 0;
  QString text;
  const int exitCode = quessel::RunQuessel({logs, L"main"}, {shown, alerts, dialogs, files},
                                           [&](quessel::CQuesselDlg& window) {
                                             ansiDuringRun = platform::AnsiCodePage();
                                             QTableView* list = window.Operations(0)->List();
                                             if (WaitForRows(list, 2)) text = TextOf(list, 1, 3);
                                           });

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ansiDuringRun, c.ansiDuringRun);
  EXPECT_TRUE(shown.shown.empty());
  EXPECT_EQ(text.toStdString(), QString::fromWCharArray(c.shownName).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Machine, CodePageRun,
    ::testing::Values(CodePageCase{"Utf8", true, L"Rule 1 ('hash'). Calculate hash of file /srv/Z\u00FCrich/a.txt",
                                   platform::kCodePageUtf8},
                      // 1251 reads the two bytes of U+00FC as two letters.
                      CodePageCase{"Default1251", false,
                                   L"Rule 1 ('hash'). Calculate hash of file /srv/Z\u0413\u0458rich/a.txt",
                                   platform::kCodePage1251}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
