// Screenshots of the main window on the demonstration's profile, as a user
// meets it after the start, and of a rule's details box.
#include "../config_model/config_fixture.h"
#include "../fixtures/qt/screenshot.h"
#include "config/model/rule_commands.h"
#include "config/ui/main_window.h"
#include "uikit/boxes.h"

using namespace tallowen;

namespace {

// Builds the registry text of rule n in profile demo: the rule is on, its error folder is
// /srv/halvarn/errors, it has one mask M0, and the extra values are appended last. For example,
// Rule(3, "B64E", ...) gives a key ending "\\demo\\rules\\Rule 3" holding "Operation" = sz "B64E".
std::string Rule(int n, const char* operation, const char* description, const char* in, const char* out,
                 const char* mask, const char* extra = "") {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\demo\\rules\\Rule " + std::to_string(n) +
         "]\n\"Operation\" = sz \"" + operation + "\"\n\"Descryption\" = sz \"" + description +
         "\"\n\"Is on\" = dword 1\n\"Path In\" = sz \"" + in + "\"\n\"Path Out\" = sz \"" + out +
         "\"\n\"Path Error\" = sz \"/srv/halvarn/errors\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"" + mask + "\"\n" +
         extra;
}

// The demonstration's profile: ENCR into a folder a DECR rule reads, HASH,
// B64E into a folder a B64D rule reads.
const std::string kDemo =
    "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\p1]\n\"ProfileName\" = sz \"demo-gost\"\n"
    "\"BasePath\" = sz \"/srv/halvarn/pki\"\n";
// The profile's ZCSProfile is "demo-gost", the same name kDemo lays as p1's ProfileName. Rule 0
// also carries two certificate subjects, C0 and C1, counted by "Ext num" = dword 2.
const std::string kDemoMachine =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz \"/srv/halvarn/logs\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\demo]\n\"ZCSProfile\" = multi_sz \"demo-gost\"\n"
    "\"NotUseLDAP\" = multi_sz \"1\"\n\"NotLoadCrl\" = multi_sz \"1\"\n\"Handler timeout\" = dword 1\n" +
    Rule(0, "ENCR", "encrypt", "/srv/halvarn/in/encrypt", "/srv/halvarn/exchange/encrypted", "*",
         "\"ZCSProfile\" = sz \"demo-gost\"\n\"Ext num\" = dword 2\n"
         "\"C0\" = sz \"CN=Demo GOST User,O=Halvarn Test,C=RU\"\n\"C1\" = sz \"CN=Demo RSA User,O=Halvarn Test,C=RU\"\n") +
    Rule(1, "DECR", "decrypt", "/srv/halvarn/exchange/encrypted", "/srv/halvarn/out/decrypted", "*.p7e",
         "\"ZCSProfile\" = sz \"demo-gost\"\n") +
    Rule(2, "HASH", "hash", "/srv/halvarn/in/hash", "/srv/halvarn/out/hashed", "*",
         "\"ZCSProfile\" = sz \"demo-gost\"\n") +
    Rule(3, "B64E", "to Base64", "/srv/halvarn/in/base64", "/srv/halvarn/exchange/base64", "*") +
    Rule(4, "B64D", "from Base64", "/srv/halvarn/exchange/base64", "/srv/halvarn/out/decoded", "*.b64");

class MainWindowScreenshot : public config_tests::ConfigFixture {
 protected:
  // Both texts are laid before every test, so each window starts from the same registry.
  void SetUp() override {
    ConfigFixture::SetUp();
    Lay(kDemo);
    Lay(kDemoMachine);
  }
  ConfigState state_;
};

}  // namespace

TEST_F(MainWindowScreenshot, MainWindowOnTheDemonstrationProfile) {
  CTallowenDlg window(state_, messages_);
  ASSERT_EQ(window.Start(), 0u);
  // Start opens demo, the only profile laid under the service key, so the pictures show its five
  // rules.
  ASSERT_EQ(state_.openProfileName, L"demo");
  QImage image = qt_tests::Screenshot(window, QStringLiteral("main_window"));
  qt_tests::ExpectDrawn(image, window.minimumSize(), "main window");
  // Made as small as it may be.
  window.resize(window.minimumSize());
  // QTRY_COMPARE keeps checking while events run, since the new size may reach the window only
  // through later events.
  QTRY_COMPARE(window.size(), window.minimumSize());
  image = qt_tests::Screenshot(window, QStringLiteral("main_window_smallest"));
  qt_tests::ExpectDrawn(image, window.minimumSize(), "main window at its minimum size");
  // No message box may appear during the start or either screenshot.
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(MainWindowScreenshot, RuleDetails) {
  CTallowenDlg window(state_, messages_);
  ASSERT_EQ(window.Start(), 0u);
  // The box is set up as an information box. It is captioned with the heading of rule column 8 and
  // filled with the details of the demo profile's first rule, the ENCR one.
  uikit::WarningBox box(&window, BoxTextsOf(Texts()), false);
  box.SetText(RuleDetailsText(state_.profiles.at(0).rules.at(0)));
  box.SetCaption(Texts().ruleColumns[8]);
  box.SetInformation(true);
  QImage image = qt_tests::Screenshot(box, QStringLiteral("rule_details"));
  qt_tests::ExpectDrawn(image, box.minimumSize(), "rule details");
}
