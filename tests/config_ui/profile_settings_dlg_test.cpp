// The profile editor and the settings dialogs, driven on their real widgets,
// alone and as the main window opens them.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>

#include "../config_model/config_fixture.h"
#include "config/ui/main_window.h"
#include "config/ui/profile_editor_dlg.h"
#include "config/ui/settings_dlg.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using uikit::Q;

// Finds a child by object name and records a test failure, returning null, when none exists.
template <typename T>
T* Child(const QWidget& parent, const QString& name) {
  auto* child = parent.findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name.toStdString();
  return child;
}
// Controls carry their numeric id as their object name in decimal.
template <typename T>
T* Child(const QWidget& parent, int id) {
  return Child<T>(parent, QString::number(id));
}
// click() emits the button's signals directly, so no mouse event or visible window is needed.
void Click(const QWidget& dialog, const QString& name) { Child<QAbstractButton>(dialog, name)->click(); }
void Click(const QWidget& dialog, int id) { Click(dialog, QString::number(id)); }
// The field is cleared and then typed into key by key, so its typing checks and clamps apply as
// they would for a user, unlike setText.
void Retype(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

// Short names for the editor's and the settings dialogs' text tables.
const ProfileEditorTexts& E() { return Texts().profileSettings.editor; }
const SettingsTexts& S() { return Texts().profileSettings.settings; }

// Every test starts from three CS profile names and one profile, "sales", on CS profile "alpha".
class ProfileSettingsDialogTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    state_.csProfileNames = {L"alpha", L"beta", L"gamma"};
    state_.profileNames = {L"sales"};
    ProfileConfig sales = NewProfile(L"sales");
    sales.zcsProfile = {L"alpha"};
    state_.profiles = {sales};
  }

  // Starts the main window on the first-run configuration (profile "default").
  std::unique_ptr<CTallowenDlg> StartWindow() {
    Lay(kCryptoProfiles);
    // The state from SetUp is dropped, so Start builds the first-run configuration with its one
    // profile, "default".
    state_ = ConfigState{};
    auto window = std::make_unique<CTallowenDlg>(state_, messages_);
    window->UseSeams(files_, runner_);
    EXPECT_EQ(window->Start(), 0u);
    // Cleared after Start, so later checks of the flag see only the test's own changes.
    state_.modified = 0;
    return window;
  }

  ConfigState state_;
  uikit::ScriptedDialogRunner runner_;
  uikit::ScriptedFileDialogs files_;
};

}  // namespace

TEST_F(ProfileSettingsDialogTest, TheEditorShowsItsTextsByControlId) {
  // A profile from NewProfile with an empty name shows the add caption and the default values
  // checked below.
  CAddProfile editor(nullptr, NewProfile(L""), state_, messages_, runner_);
  EXPECT_EQ(editor.windowTitle(), Q(E().addCaption));
  const struct {
    int id;
    const wchar_t* text;
    bool checked;
    bool enabled;
  } boxes[] = {
      {1054, E().notUseLdap, true, true},       {1055, E().notAddCert, false, true},
      {1056, E().notCopyToLocal, false, true},  {1057, E().notLoadCrl, false, true},
      {1058, E().useTsp, false, true},          {1060, E().verifyTsp, false, true},
      {1061, E().noTspIsError, false, false},   {1062, E().useAia, false, true},
      {1076, E().verifyFile, false, true},      {1077, E().verifyXFile, false, true},
      {1078, E().verifyDetFile, false, true},   {1080, E().verifyResignFile, false, true},
      {1093, E().renameConfFiles, false, true},
  };
  for (const auto& b : boxes) {
    auto* box = Child<QCheckBox>(editor, b.id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), Q(b.text)) << b.id;
    EXPECT_EQ(box->isChecked(), b.checked) << b.id;
    EXPECT_EQ(box->isEnabled(), b.enabled) << b.id;
  }
  for (auto [id, text] : {std::pair{1070, E().nameLabel}, {1094, E().frequency}, {1092, E().handlerTimeout}})
    EXPECT_EQ(Child<QLabel>(editor, id)->text(), Q(text)) << id;
  // The group title names the CS profile selected in the list, which is the first one, "alpha".
  EXPECT_EQ(Child<QGroupBox>(editor, 1100)->title(), QStringLiteral("CS profile setting's: alpha"));
  EXPECT_EQ(Child<QPushButton>(editor, 1)->text(), QStringLiteral("OK"));
  EXPECT_EQ(Child<QPushButton>(editor, 2)->text(), QStringLiteral("Exit"));
  EXPECT_EQ(Child<QLineEdit>(editor, 1037)->text(), QString());
  EXPECT_EQ(Child<QLineEdit>(editor, 1079)->text(), QStringLiteral("15"));
  EXPECT_EQ(Child<QLineEdit>(editor, 1064)->text(), QStringLiteral("1"));
  EXPECT_EQ(Child<QLineEdit>(editor, 1059)->text(), QStringLiteral("0"));
  // The server field 1059 stays disabled while box 1058 is unchecked.
  EXPECT_FALSE(Child<QLineEdit>(editor, 1059)->isEnabled());
  auto* list = Child<QListWidget>(editor, 1001);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->currentRow(), 0);

  // A profile that already has a name opens with the edit caption and shows that name.
  CAddProfile existing(nullptr, state_.profiles[0], state_, messages_, runner_);
  EXPECT_EQ(existing.windowTitle(), Q(E().editCaption));
  EXPECT_EQ(Child<QLineEdit>(existing, 1037)->text(), QStringLiteral("sales"));
}

TEST_F(ProfileSettingsDialogTest, TypedNumbersAreClampedAndBoxesDriveTheirDependents) {
  CAddProfile editor(nullptr, NewProfile(L""), state_, messages_, runner_);
  auto* frequency = Child<QLineEdit>(editor, 1064);
  // The frequency field caps typed values at 8760.
  Retype(frequency, QStringLiteral("9000"));
  EXPECT_EQ(frequency->text(), QStringLiteral("8760"));
  // The spin buttons inside widget 1129 step by one: "up" at the cap leaves 8760, and "down" gives
  // 8759.
  Click(*Child<QWidget>(editor, 1129), QStringLiteral("up"));
  EXPECT_EQ(frequency->text(), QStringLiteral("8760"));
  Click(*Child<QWidget>(editor, 1129), QStringLiteral("down"));
  EXPECT_EQ(frequency->text(), QStringLiteral("8759"));
  // A non-digit key leaves the text unchanged.
  QTest::keyClicks(frequency, QStringLiteral("x"));
  EXPECT_EQ(frequency->text(), QStringLiteral("8759"));
  auto* timeout = Child<QLineEdit>(editor, 1079);
  // The timeout field caps typed values at 4294967.
  Retype(timeout, QStringLiteral("99999999"));
  EXPECT_EQ(timeout->text(), QStringLiteral("4294967"));

  auto* tsp = Child<QLineEdit>(editor, 1059);
  // Box 1058 enables the server field; unchecking it puts back "0", and checking it again keeps
  // "0", so the typed server is lost.
  Click(editor, 1058);
  EXPECT_TRUE(tsp->isEnabled());
  Retype(tsp, QStringLiteral("tsp.example"));
  Click(editor, 1058);
  EXPECT_FALSE(tsp->isEnabled());
  EXPECT_EQ(tsp->text(), QStringLiteral("0"));
  Click(editor, 1058);
  EXPECT_EQ(tsp->text(), QStringLiteral("0"));

  // Box 1061 is enabled only while box 1060 is checked, and unchecking 1060 also unchecks 1061.
  auto* dependent = Child<QCheckBox>(editor, 1061);
  Click(editor, 1060);
  EXPECT_TRUE(dependent->isEnabled());
  Click(editor, 1061);
  EXPECT_TRUE(dependent->isChecked());
  Click(editor, 1060);
  EXPECT_FALSE(dependent->isEnabled());
  EXPECT_FALSE(dependent->isChecked());

  Retype(Child<QLineEdit>(editor, 1037), QStringLiteral("east"));
  Click(editor, 1);
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  const ProfileConfig& result = editor.Editor().Result();
  // Each per-CS-profile value is stored as a one-element vector; 1058 ends checked after three
  // clicks with the server at "0", and 1061 was cleared by 1060.
  EXPECT_EQ(result.crlUpdatePeriod, std::vector<int32_t>{8759});
  EXPECT_EQ(result.handlerTimeout, 4294967u);
  EXPECT_EQ(result.serverTsp, std::vector<std::wstring>{L"0"});
  EXPECT_EQ(result.autoUseTsp, std::vector<int32_t>{1});
  EXPECT_EQ(result.noTspIsError, std::vector<int32_t>{0});
}

// A refused OK keeps the editor open with what was typed.
TEST_F(ProfileSettingsDialogTest, RefusedNamesKeepTheEditorOpen) {
  // The third case differs from "sales" only in case, so duplicate names are found without regard
  // to case.
  const struct {
    const char* typed;
    std::wstring message;
  } cases[] = {
      {"", E().typeName},
      {"north-2", E().nameBadCharacters},
      {"SALES", L"Profile 'SALES' allready exists."},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so Shown() holds only this case's message.
    boxes_.shown.clear();
    CAddProfile editor(nullptr, NewProfile(L""), state_, messages_, runner_);
    editor.show();
    Retype(Child<QLineEdit>(editor, 1037), QString::fromUtf8(c.typed));
    Click(editor, 1);
    EXPECT_TRUE(editor.isVisible()) << c.typed;
    EXPECT_EQ(Shown(), std::vector<std::wstring>{c.message}) << c.typed;
    // The message box is owned by the editor, not by the main window.
    EXPECT_EQ(boxes_.shown[0].owner, &editor);
    EXPECT_EQ(Child<QLineEdit>(editor, 1037)->text(), QString::fromUtf8(c.typed));
  }
}

TEST_F(ProfileSettingsDialogTest, TheChooserAddsACsProfileAndDeletingAsks) {
  CAddProfile editor(nullptr, state_.profiles[0], state_, messages_, runner_);
  // The runner calls this script when the editor opens the chooser: it checks the chooser's texts,
  // picks the third name, "gamma", and presses OK.
  runner_.scripts.push_back([](QDialog& chooser) {
    EXPECT_EQ(chooser.windowTitle(), Q(E().chooserCaption));
    EXPECT_EQ(Child<QLabel>(chooser, 1101)->text(), Q(E().chooserLabel));
    EXPECT_EQ(Child<QPushButton>(chooser, 2)->text(), QStringLiteral("Exit"));
    auto* names = Child<QComboBox>(chooser, 1102);
    ASSERT_EQ(names->count(), 3);
    EXPECT_EQ(names->currentIndex(), 0);
    names->setCurrentIndex(2);
    Click(chooser, 1);
  });
  // Box 1062 is checked for "alpha" before "gamma" is added, to show that each CS profile keeps
  // its own settings.
  Child<QCheckBox>(editor, 1062)->setChecked(true);
  Click(editor, 1098);
  // The runner records the class name of each dialog it runs.
  EXPECT_EQ(runner_.ran, std::vector<QString>{QStringLiteral("CAddCSProfDlg")});
  auto* list = Child<QListWidget>(editor, 1001);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("gamma"));
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(Child<QGroupBox>(editor, 1100)->title(), QStringLiteral("CS profile setting's: gamma"));
  // The new "gamma" entry is selected and starts with its own unchecked box.
  EXPECT_FALSE(Child<QCheckBox>(editor, 1062)->isChecked());

  list->setCurrentRow(0);
  EXPECT_TRUE(Child<QCheckBox>(editor, 1062)->isChecked());  // stored when gamma was added
  boxes_.answers = {uikit::IDYES};
  // Deleting asks first; the scripted Yes removes "alpha", leaving "gamma" alone in the list.
  Click(editor, 1099);
  EXPECT_EQ(Shown(), std::vector<std::wstring>{L"Delete CS profile 'alpha' from list?"});
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("gamma"));
  // With one CS profile left, deleting ends in the lastCsProfile message and the list keeps
  // "gamma".
  Click(editor, 1099);
  EXPECT_EQ(Shown().back(), E().lastCsProfile);
  // Only "alpha" is reported removed, so the caller can drop its stored settings.
  EXPECT_EQ(editor.Editor().RemovedCsProfiles(), std::vector<std::wstring>{L"alpha"});
}

TEST_F(ProfileSettingsDialogTest, TheExtensionPageAddsAppliesAndCancelsUnappliedChanges) {
  std::array<std::wstring, 8> extensions = {L"p7s", L"p7d", L"p7e", L"b64", L"hsh", L"vrf", L"zip", L"gz"};
  // The eight extensions fill the named fields in the order of kExtensionValueNames, and "bak"
  // fills the list of additional extensions.
  CConfigPage page(nullptr, extensions, {L"bak"}, messages_, runner_);
  page.show();
  EXPECT_EQ(page.windowTitle(), Q(S().caption));
  EXPECT_EQ(Child<QPushButton>(page, 2)->text(), QStringLiteral("Exit"));
  EXPECT_EQ(Child<QPushButton>(page, QStringLiteral("apply"))->text(), Q(S().applyButton));
  EXPECT_EQ(Child<QGroupBox>(page, QStringLiteral("basic"))->title(), Q(S().basicGroup));
  EXPECT_EQ(Child<QLabel>(page, QStringLiteral("ExtExtLabel"))->text(), Q(S().additionalLabel));
  for (size_t i = 0; i < 8; ++i) {
    const QString name = QString::fromLatin1(kExtensionValueNames[i]);
    EXPECT_EQ(Child<QLabel>(page, name + QStringLiteral("Label"))->text(), Q(S().extensionLabels[i]));
    EXPECT_EQ(Child<QLineEdit>(page, name)->text(), Q(extensions[i]));
  }
  // A field of blanks only is refused silently; " ABC " is trimmed and lowercased before it is
  // added.
  runner_.scripts.push_back([](QDialog& add) {
    EXPECT_EQ(add.windowTitle(), Q(S().addExtension));
    EXPECT_EQ(Child<QLabel>(add, QStringLiteral("label"))->text(), Q(S().addExtension));
    Click(add, 1);  // blanks only: stays open without a message
    EXPECT_TRUE(add.isVisible());
    QTest::keyClicks(Child<QLineEdit>(add, QStringLiteral("extension")), QStringLiteral(" ABC "));
    Click(add, 1);
  });
  Click(page, QStringLiteral("add"));
  auto* list = Child<QListWidget>(page, QStringLiteral("ExtExt"));
  // The new "abc" is placed at row 0, ahead of "bak".
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("abc"));
  EXPECT_TRUE(boxes_.shown.empty());

  // Clearing the hash extension, index 4, makes Apply refuse with the matching chooseExtension
  // message.
  Child<QLineEdit>(page, QStringLiteral("HashExt"))->clear();
  Click(page, QStringLiteral("apply"));
  EXPECT_EQ(Shown(), std::vector<std::wstring>{S().chooseExtension[4]});
  // OK with unapplied changes asks whether to leave: No keeps the page open, and Yes closes it as
  // rejected.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  Click(page, 1);
  EXPECT_TRUE(page.isVisible());
  Click(page, 1);  // "Yes": leave without saving
  EXPECT_FALSE(page.isVisible());
  EXPECT_EQ(page.result(), QDialog::Rejected);
}

TEST_F(ProfileSettingsDialogTest, TheLogDialogShowsTheSizeClampedAndTakesTheBrowsedFolder) {
  const std::wstring logs = (root_ / "logs").wstring();
  std::filesystem::create_directories(root_ / "logs");
  // Starts from the folder "/old" and a size of 4000.
  CConflictDlg dialog(nullptr, L"/old", 4000, messages_, files_);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), Q(S().logCaption));
  EXPECT_EQ(Child<QPushButton>(dialog, QStringLiteral("browse"))->text(), Q(S().logCaption));
  EXPECT_EQ(Child<QLabel>(dialog, QStringLiteral("sizeLabel"))->text(), Q(S().logSizeLabel));
  EXPECT_EQ(Child<QPushButton>(dialog, 2)->text(), QStringLiteral("Exit"));
  auto* folder = Child<QLineEdit>(dialog, QStringLiteral("folder"));
  EXPECT_EQ(folder->text(), QStringLiteral("/old"));
  auto* size = Child<QLineEdit>(dialog, QStringLiteral("size"));
  Retype(size, QStringLiteral("5"));
  // A typed "5" is below the range and is raised to 400.
  EXPECT_EQ(size->text(), QStringLiteral("400"));

  files_.answers = {logs};
  // Browse puts the scripted picker's answer into the folder field without any message.
  Click(dialog, QStringLiteral("browse"));
  EXPECT_EQ(folder->text(), Q(logs));
  EXPECT_TRUE(boxes_.shown.empty());
  Click(dialog, 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // After OK the dialog holds the browsed folder and the clamped size of 400.
  EXPECT_EQ(dialog.Settings().AcceptedFolder(), logs);
  EXPECT_EQ(dialog.Settings().size, 400);
}

// The main window opens the editor for a new profile and for the open one,
// and takes its answer only after OK.
TEST_F(ProfileSettingsDialogTest, TheMainWindowAddsAndEditsProfilesThroughTheEditor) {
  // Starts with one profile, "default", listed.
  auto window = StartWindow();
  auto* profiles = Child<QTreeWidget>(*window, 1001);
  ASSERT_EQ(profiles->topLevelItemCount(), 1);
  // Exit in the editor discards its changes, so the modified flag stays 0.
  runner_.scripts.push_back([](QDialog& editor) { Click(editor, 2); });
  window->Action(kCmdEditProfile)->trigger();
  EXPECT_EQ(state_.modified, 0);

  runner_.scripts.push_back([](QDialog& editor) {
    EXPECT_EQ(editor.windowTitle(), Q(E().addCaption));
    Retype(Child<QLineEdit>(editor, 1037), QStringLiteral("east"));
    Click(editor, 1);
  });
  // Button 1031 adds a profile: the new one is appended to the names and the list, and the open
  // profile stays "default".
  Click(*window, 1031);
  EXPECT_EQ(state_.modified, 1);
  ASSERT_EQ(state_.profileNames, (std::vector<std::wstring>{L"default", L"east"}));
  ASSERT_EQ(profiles->topLevelItemCount(), 2);
  EXPECT_EQ(profiles->topLevelItem(1)->text(0), QStringLiteral("east"));
  EXPECT_EQ(state_.openProfileName, L"default");

  state_.modified = 0;
  runner_.scripts.push_back([](QDialog& editor) {
    EXPECT_EQ(editor.windowTitle(), Q(E().editCaption));
    Retype(Child<QLineEdit>(editor, 1037), QStringLiteral("main"));
    Click(editor, 1);
  });
  // Editing the open profile renames it, and the list, the open name and field 1041 all follow.
  window->Action(kCmdEditProfile)->trigger();
  EXPECT_EQ(state_.modified, 1);
  EXPECT_EQ(state_.openProfileName, L"main");
  EXPECT_EQ(profiles->topLevelItem(0)->text(0), QStringLiteral("main"));
  EXPECT_EQ(Child<QLineEdit>(*window, 1041)->text(), QStringLiteral("Profile: main"));

  // Without a CS profile of the crypto library there is nothing to add a profile on.
  state_.csProfileNames.clear();
  // With no CS profiles the add command only shows the noCsProfiles message, and no third editor
  // runs, so the runner's count stays at 3.
  Click(*window, 1031);
  EXPECT_EQ(Shown(), std::vector<std::wstring>{E().noCsProfiles});
  EXPECT_EQ(runner_.ran.size(), 3u);
  EXPECT_EQ(runner_.unscripted, 0);
}

// The settings commands take the dialogs' values after OK only; "Yes" to
// leaving without saving takes nothing.
TEST_F(ProfileSettingsDialogTest, TheMainWindowTakesTheSettingsOnlyAfterOk) {
  auto window = StartWindow();
  const auto extensions = state_.extensionSettings;
  // The cleared field is not applied before OK, so OK asks the unsavedChanges question.
  runner_.scripts.push_back([](QDialog& page) {
    Child<QLineEdit>(page, QStringLiteral("EncExt"))->setText(QStringLiteral(""));
    Click(page, 1);
  });
  boxes_.answers = {uikit::IDYES};
  // The scripted Yes leaves without saving, so the stored extensions and the modified flag stay as
  // they were.
  window->Action(kCmdConfigurations)->trigger();
  EXPECT_EQ(Shown(), std::vector<std::wstring>{S().unsavedChanges});
  EXPECT_EQ(state_.extensionSettings, extensions);
  EXPECT_EQ(state_.modified, 0);

  runner_.scripts.push_back([](QDialog& page) {
    Child<QLineEdit>(page, QStringLiteral("EncExt"))->setText(QStringLiteral("enc"));
    // Apply before OK hands the changed extension back; "EncExt" is index 2 of the stored
    // settings.
    Click(page, QStringLiteral("apply"));
    Click(page, 1);
  });
  window->Action(kCmdConfigurations)->trigger();
  EXPECT_EQ(state_.extensionSettings[2], L"enc");
  EXPECT_EQ(state_.modified, 1);

  state_.modified = 0;
  const std::wstring logs = (root_ / "logs").wstring();
  std::filesystem::create_directories(root_ / "logs");
  std::ofstream(root_ / "plain") << "x";
  // The folder is set to an existing plain file; OK refuses it and keeps the dialog open, and Exit
  // then leaves without a change.
  runner_.scripts.push_back([&](QDialog& dialog) {
    Child<QLineEdit>(dialog, QStringLiteral("folder"))->setText(Q((root_ / "plain").wstring()));
    Click(dialog, 1);  // a plain file is no log folder
    EXPECT_TRUE(dialog.isVisible());
    Click(dialog, 2);
  });
  window->Action(kCmdLogPath)->trigger();
  // The count includes the earlier unsavedChanges question; the second box is the error shown for
  // the plain file.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_NE(boxes_.shown[1].text.find(L"Error 0x10B - "), std::wstring::npos);
  EXPECT_EQ(state_.modified, 0);

  runner_.scripts.push_back([&](QDialog& dialog) {
    Child<QLineEdit>(dialog, QStringLiteral("folder"))->setText(Q(logs));
    // setText skips the typing clamp, and the window stores 8000 as given.
    Child<QLineEdit>(dialog, QStringLiteral("size"))->setText(QStringLiteral("8000"));  // pasted
    Click(dialog, 1);
  });
  // Button 1022 opens the same log dialog as the log path command.
  Click(*window, 1022);
  EXPECT_EQ(state_.logFolderSetting, logs);
  EXPECT_EQ(state_.logSizeLimit, 8000u);
  EXPECT_EQ(state_.modified, 1);
}
