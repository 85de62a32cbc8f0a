// Screenshots of the rule editor for each layout of its option rows (ENCR,
// MOVE, RESG, PACK, EXEC), and of the editor with the chooser that its
// certificate button opens.
#include <QTreeWidget>

#include "../config_ui/chooser_fixture.h"
#include "../fixtures/qt/screenshot.h"
#include "config/ui/rule_editor.h"

using namespace tallowen;

namespace {

class RuleEditorScreenshot : public config_tests::ChooserFixture {
 protected:
  // Each test gets profile work with two CS profiles, alpha and beta, and with notUseLdap and
  // notLoadCrl set for both.
  void SetUp() override {
    ChooserFixture::SetUp();
    profile_ = NewProfile(L"work");
    profile_.zcsProfile = {L"alpha", L"beta"};
    profile_.notUseLdap = {1, 1};
    profile_.notLoadCrl = {1, 1};
  }

  // Fills the folders and the three masks that every shot shares, then lets set change any field.
  // The operation is set first, so set can read it.
  static RuleConfig Rule(const wchar_t* operation, const std::function<void(RuleConfig&)>& set) {
    RuleConfig rule;
    rule.operation = operation;
    rule.pathIn = L"/srv/exchange/in";
    rule.pathOut = L"/srv/exchange/out";
    rule.pathError = L"/srv/exchange/errors";
    rule.masks = {L"*.txt", L"*.doc", L"report-*.xml"};
    set(rule);
    return rule;
  }

  ProfileConfig profile_;
};

}  // namespace

TEST_F(RuleEditorScreenshot, EditorOfEachOptionLayout) {
  // Each rule fills fields that belong to its own operation, next to the common folders and masks.
  const std::pair<const char*, RuleConfig> shots[] = {
      {"ENCR", Rule(L"ENCR",
                    [](RuleConfig& r) {
                      r.description = L"Encrypt outgoing reports";
                      r.recipients = {L"CN=Alice", L"CN=Bob"};
                      r.zipFile = 2;
                      r.zcsProfile = L"beta";
                    })},
      {"MOVE", Rule(L"MOVE",
                    [](RuleConfig& r) {
                      r.pathOut2 = L"/srv/archive/copies";
                      r.delExt = L"p7s";
                      r.addExt = L"done";
                      r.folders = L"%Y\\%m";
                      r.copyFolders = L"%Y-%m-%d";
                    })},
      {"RESG", Rule(L"RESG",
                    [](RuleConfig& r) {
                      r.signerLists = {{L"main", {L"CN=Carol"}}};
                      r.inFormatDet = 1;
                      r.resignProfile = L"beta";
                    })},
      {"PACK", Rule(L"PACK",
                    [](RuleConfig& r) {
                      r.archCount = 100;
                      r.archSize = 4096;
                      r.archTimeout = 15;
                      r.archName = L"batch-%Y%m%d.zip";
                    })},
      {"EXEC", Rule(L"EXEC",
                    [](RuleConfig& r) {
                      r.execName = L"/usr/local/bin/import-report %s";
                      r.execTimeout = 5;
                    })},
  };
  // SCOPED_TRACE adds the layout's name to any failure. Each editor is destroyed at the end of its
  // iteration, before the next one is built.
  for (const auto& [name, stored] : shots) {
    SCOPED_TRACE(name);
    // No hooks are given in this loop; only the chooser test below wires one.
    CAddRule editor(nullptr, profile_, {}, stored, {&messages_, &files_, &runner_, {}});
    const QImage image = qt_tests::Screenshot(editor, QStringLiteral("rule_editor_") + QLatin1String(name));
    qt_tests::ExpectDrawn(image, editor.minimumSize(), name);
  }
}

// The certificate button of an ENCR rule: the chooser over the editor, with
// the local store's certificates listed and one recipient chosen.
TEST_F(RuleEditorScreenshot, EditorWithTheChooserOpenedFromIt) {
  // The reply to the one search the chooser makes when the script below clicks 1002.
  config_tests::Found({"EMAIL=ivan.petrov@test.local,CN=Ivan Petrov,OU=Accounting,O=Test Org,L=Moscow,ST=Moscow,C=RU",
                       "CN=John Smith,OU=Sales,O=Example Ltd,L=London,ST=England,C=GB"});
  const ChooserServices services = Services();
  RuleEditorHooks hooks;
  // Routes the editor's certificate button to the real ChooseRecipients with the fixture's
  // services. The owner arrives as void* and is cast back to a QWidget; csIndex is cast to size_t.
  hooks.chooseRecipients = [&](void* owner, const ProfileConfig& profile, int csIndex,
                               const std::vector<std::wstring>& current) {
    return ChooseRecipients(static_cast<QWidget*>(owner), profile, static_cast<size_t>(csIndex), current, services);
  };
  CAddRule editor(nullptr, profile_, {}, Rule(L"ENCR", [](RuleConfig& r) {
                    r.description = L"Encrypt outgoing reports";
                    r.recipients = {L"CN=Elena Smirnova,OU=Accounting,O=Test Org,C=RU"};
                    r.zcsProfile = L"alpha";
                  }),
                  {&messages_, &files_, &runner_, hooks});
  // Room above and below for the taller chooser, centred on the editor.
  editor.move(100, 150);
  // The editor is shown and exposed before the button click, because the screen grab inside the
  // script needs it drawn under the chooser.
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, qt_tests::kScreenSettleMs));
  bool shot = false;
  // Runs when the chooser's modal loop starts through runner_, while the click on "cert" at the
  // end of the test is still being handled.
  runner_.scripts.push_back([&](QDialog& chooser) {
    // Button 1002 fills the upper list 1001 with the two subjects queued by Found, so two rows are
    // expected.
    QTest::mouseClick(chooser.findChild<QWidget*>(QStringLiteral("1002")), Qt::LeftButton);
    auto* upper = chooser.findChild<QTreeWidget*>(QStringLiteral("1001"));
    ASSERT_EQ(upper->topLevelItemCount(), 2);
    // Checking the first row makes the picture show one recipient chosen.
    upper->topLevelItem(0)->setCheckState(0, Qt::Checked);
    const QImage image = qt_tests::ScreenshotOfScreen(chooser, QStringLiteral("rule_editor_with_chooser"));
    // Both windows are whole on the picture, the chooser over the editor.
    qt_tests::ExpectDrawn(image, editor.size().expandedTo(chooser.size()), "editor with the chooser");
    EXPECT_TRUE(editor.frameGeometry().intersects(chooser.frameGeometry()));
    shot = true;
    // Button 2 closes the chooser without choosing; shot then proves the script ran before the
    // click returned.
    QTest::mouseClick(chooser.findChild<QWidget*>(QStringLiteral("2")), Qt::LeftButton);
  });
  QTest::mouseClick(editor.findChild<QWidget*>(QStringLiteral("cert")), Qt::LeftButton);
  EXPECT_TRUE(shot);
  // Any dialog opened without a script would be counted here.
  EXPECT_EQ(runner_.unscripted, 0);
}
