// Screenshots of the profile editor and the two settings dialogs as a user
// meets them: the editor on a profile with two CS profiles, the second one
// using a TSP server.
#include <QLineEdit>
#include <QListWidget>

#include "../config_model/config_fixture.h"
#include "../fixtures/qt/screenshot.h"
#include "config/ui/profile_editor_dlg.h"
#include "config/ui/settings_dlg.h"
#include "uikit/qt_seams.h"

using namespace tallowen;

namespace {

class ProfileSettingsScreenshot : public config_tests::ConfigFixture {
 protected:
  // The dialogs receive a scripted runner and scripted file dialogs, so building and shooting them
  // never waits for a user.
  uikit::ScriptedDialogRunner runner_;
  uikit::ScriptedFileDialogs files_;
};

}  // namespace

TEST_F(ProfileSettingsScreenshot, ProfileEditor) {
  ConfigState state;
  state.csProfileNames = {L"alpha", L"beta"};
  ProfileConfig profile = NewProfile(L"sales");
  profile.zcsProfile = {L"alpha", L"beta"};
  // Each vector holds one entry per CS profile in zcsProfile order. alpha has no TSP server ("0",
  // flags 0), while beta has the URL with autoUseTsp and autoVerifyTsp set.
  profile.serverTsp = {L"0", L"http://tsp.example:318/"};
  profile.autoUseTsp = {0, 1};
  profile.autoVerifyTsp = {0, 1};
  profile.notUseLdap = {1, 0};
  profile.crlUpdatePeriod = {1, 24};
  profile.verifyFile = 1;
  state.profileNames = {L"sales"};
  state.profiles = {profile};
  CAddProfile editor(nullptr, profile, state, messages_, runner_);
  // The second row of list 1001 is made current before the shot, so the picture shows the editor
  // with that row chosen.
  editor.findChild<QListWidget*>(QStringLiteral("1001"))->setCurrentRow(1);
  QImage image = qt_tests::Screenshot(editor, QStringLiteral("profile_editor"));
  qt_tests::ExpectDrawn(image, editor.minimumSizeHint(), "profile editor");
}

TEST_F(ProfileSettingsScreenshot, ExtensionSettings) {
  CConfigPage page(nullptr, {L"p7s", L"p7d", L"p7e", L"b64", L"hsh", L"vrf", L"zip", L"gz"}, {L"bak", L"xml"},
                   messages_, runner_);
  QImage image = qt_tests::Screenshot(page, QStringLiteral("extension_settings"));
  qt_tests::ExpectDrawn(image, page.minimumSizeHint(), "extension settings");
}

TEST_F(ProfileSettingsScreenshot, LogSettings) {
  // The log dialog is given its folder and the number 4000 directly, with no registry behind it.
  CConflictDlg dialog(nullptr, L"/var/log/halvarn", 4000, messages_, files_);
  QImage image = qt_tests::Screenshot(dialog, QStringLiteral("log_settings"));
  qt_tests::ExpectDrawn(image, dialog.minimumSizeHint(), "log settings");
}
