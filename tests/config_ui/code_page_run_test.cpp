// The program's run takes the machine's ANSI code page, as the service does:
// string values pass through that page on the way into the registry, so a
// folder named outside code page 1251 survives a save only when the machine
// is set to UTF-8 (65001) and the program reads that setting.
#include "../config_model/config_fixture.h"
#include "config/ui/tallowen_app.h"
#include "platform/text.h"

using namespace tallowen;
using namespace config_tests;

namespace {

struct CodePageCase {
  const char* name;
  const char* setting;  // registry text of the code-page key; "" for none
  const char* storedFolder;
  uint32_t ansiDuringRun;
  friend void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }
};

class CodePageRun : public ConfigFixture, public ::testing::WithParamInterface<CodePageCase> {
 protected:
  void TearDown() override {
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    ConfigFixture::TearDown();
  }
};

TEST_P(CodePageRun, SavesFolderNamesThroughTheMachinesPage) {
  const CodePageCase& c = GetParam();
  Lay(kCryptoProfiles);
  Lay(std::string(c.setting) +
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\demo\\rules\\Rule 0]\n"
      "\"Operation\" = sz \"HASH\"\n"
      "\"Path In\" = sz \"/srv/Z\\u00FCrich/\\u00C5lesund\"\n");
  // A page left over from an earlier run in the process must not count.
  ASSERT_EQ(platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866), 0u);

  uint32_t ansiDuringRun = 0;
  const int exitCode = RunTallowen(boxes_, [&](CTallowenDlg& window) {
    ansiDuringRun = platform::AnsiCodePage();
    window.OnSave();
  });

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ansiDuringRun, c.ansiDuringRun);
  EXPECT_TRUE(boxes_.shown.empty());
  const std::string rules = Export(kServiceKeyFullName + L"\\demo\\rules");
  EXPECT_NE(rules.find(std::string("\"Path In\" = sz \"") + c.storedFolder + "\""), std::string::npos) << rules;
}

constexpr const char* kUtf8Machine =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\n"
    "\"ACP\" = sz \"65001\"\n"
    "\"OEMCP\" = sz \"65001\"\n";

INSTANTIATE_TEST_SUITE_P(
    Machine, CodePageRun,
    ::testing::Values(CodePageCase{"Utf8", kUtf8Machine, "/srv/Z\xC3\xBCrich/\xC3\x85lesund", platform::kCodePageUtf8},
                      CodePageCase{"Default1251", "", "/srv/Z?rich/?lesund", platform::kCodePage1251}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
