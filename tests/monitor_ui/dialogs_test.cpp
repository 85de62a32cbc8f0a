// The settings dialog, the about box and the log path dialog, through their
// real widgets, the registry store and scripted boxes and pickers.
#include "monitor/ui/dialogs.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "monitor/model/texts.h"
#include "window_fixture.h"

namespace {

using quessel::Q;

// Controls are addressed by their numeric ids, which ControlName turns into the widgets' object
// names.
class QuesselDialogsTest : public monitortest::WindowTest {
 protected:
  template <typename T>
  static T* Find(QWidget& dialog, int id) {
    auto* control = dialog.findChild<T*>(quessel::ControlName(id));
    // A missing control fails the test with its id in the message and returns null.
    EXPECT_NE(control, nullptr) << id;
    return control;
  }
  static void Click(QWidget& dialog, int id) { QTest::mouseClick(Find<QPushButton>(dialog, id), Qt::LeftButton); }
  static void Type(QWidget& dialog, int id, const QString& text) {
    QLineEdit* edit = Find<QLineEdit>(dialog, id);
    // Clearing first makes keyClicks replace the text rather than append to it; the keys pass
    // through the edit's own filtering.
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // A profile has a stored state exactly when its key opens for reading; the key is closed again
  // at once.
  bool HasSubkey(const std::wstring& profile) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::ProfileKeyPath(profile), platform::KEY_READ,
                               key) != 0)
      return false;
    platform::RegCloseKey(key);
    return true;
  }
};

TEST_F(QuesselDialogsTest, SettingsRefuseZeroStoreAPeriodAndClearTheAcknowledgedStatesOnYes) {
  ServiceStart(L"main", 9, 0, 0);
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(L"main", {}, Report()));
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(L"north", {}, Report()));
  // Storing 7 beforehand shows that the dialog fills edit 1014 from the registry.
  SetDword(quessel::kMonitorTimeoutValue, 7);
  quessel::CQuesselDlg& w = Open();

  dialogs.scripts.push_back([&](QDialog& config) {
    EXPECT_EQ(config.windowTitle(), QStringLiteral("Configurations"));
    EXPECT_EQ(Find<QLabel>(config, 1016)->text(), QStringLiteral("Monitor timeout (sec.):"));
    EXPECT_EQ(Find<QLabel>(config, 1017)->text(), QStringLiteral("Clear registry:"));
    EXPECT_EQ(Find<QPushButton>(config, 1015)->text(), QStringLiteral("Clear"));
    EXPECT_EQ(Find<QPushButton>(config, 1018)->text(), QStringLiteral("Apply"));
    EXPECT_EQ(Find<QPushButton>(config, 2)->text(), QStringLiteral("Exit"));
    EXPECT_EQ(Find<QLineEdit>(config, 1014)->text(), QStringLiteral("7"));

    // Digits only; 0 is refused and nothing is stored.
    Type(config, 1014, QStringLiteral("x0"));
    // The edit takes digits only, so the x is dropped and "0" remains.
    EXPECT_EQ(Find<QLineEdit>(config, 1014)->text(), QStringLiteral("0"));
    // Control 1 is OK; a refused value leaves the dialog visible, its result unset and the
    // registry at 7.
    Click(config, 1);
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, L"Please, choose monitor timeout.");
    EXPECT_EQ(shown.shown[0].caption, quessel::kTitle);
    EXPECT_EQ(shown.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
    EXPECT_EQ(config.result(), QDialog::Rejected);
    EXPECT_TRUE(config.isVisible());
    EXPECT_EQ(Dword(quessel::kMonitorTimeoutValue), 7u);
    // An empty text is no number.
    Type(config, 1014, QString());
    Click(config, 1);
    ASSERT_EQ(shown.shown.size(), 2u);
    EXPECT_EQ(shown.shown[1].text, quessel::kEnterInteger);
    EXPECT_EQ(Dword(quessel::kMonitorTimeoutValue), 7u);

    // Apply stores and stays.
    Type(config, 1014, QStringLiteral("12"));
    Click(config, 1018);
    EXPECT_EQ(Dword(quessel::kMonitorTimeoutValue), 12u);
    EXPECT_TRUE(config.isVisible());

    // Clear answered No changes nothing; Yes deletes every profile's state.
    shown.answers = {uikit::IDNO, uikit::IDYES};
    Click(config, 1015);
    ASSERT_EQ(shown.shown.size(), 3u);
    EXPECT_EQ(shown.shown[2].text, L"Clear registry data about last operations for all users?");
    EXPECT_EQ(shown.shown[2].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
    EXPECT_TRUE(HasSubkey(L"main") && HasSubkey(L"north"));
    Click(config, 1015);
    EXPECT_FALSE(HasSubkey(L"main"));
    EXPECT_FALSE(HasSubkey(L"north"));

    // OK stores and closes.
    Type(config, 1014, QStringLiteral("3"));
    Click(config, 1);
    EXPECT_EQ(config.result(), QDialog::Accepted);
  });
  w.Action(quessel::kCmdConfigurations)->trigger();
  EXPECT_EQ(dialogs.ran, std::vector<QString>({"Config"}));
  EXPECT_EQ(Dword(quessel::kMonitorTimeoutValue), 3u);
  // Four boxes: the zero warning, the empty-text box and the two Clear questions; OK with 3 added
  // none.
  EXPECT_EQ(shown.shown.size(), 4u);
  // The pages of the running monitor keep what they show.
  ASSERT_TRUE(WaitForRows(OpsList(), 1));

  // The about box.
  dialogs.scripts.push_back([&](QDialog& about) {
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About programm..."));
    EXPECT_EQ(Find<QLabel>(about, 1028)->text(), QStringLiteral("ZEMRA VO KVAR Service: monitor (x64) Version 1.0.0453.0"));
    EXPECT_FALSE(Find<QLabel>(about, 1012)->text().isEmpty());
    EXPECT_FALSE(Find<QLabel>(about, 1013)->text().isEmpty());
    Click(about, 1);
    EXPECT_EQ(about.result(), QDialog::Accepted);
  });
  w.Action(quessel::kCmdAbout)->trigger();
  // dialogs.ran lists each dialog that ran, and unscripted stays 0 only if every one of them met a
  // script.
  EXPECT_EQ(dialogs.ran.back(), QStringLiteral("CAboutDlg"));
  EXPECT_EQ(dialogs.unscripted, 0);
}

// The key is deleted after the window opened, so the Configurations command itself hits the
// failure: its box is shown and the dialog never runs.
TEST_F(QuesselDialogsTest, SettingsWithoutTheMonitorKeyShowTheBoxAndDoNotOpen) {
  ServiceStart(L"main", 9, 0, 0);
  quessel::CQuesselDlg& w = Open();
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath), 0u);
  w.Action(quessel::kCmdConfigurations)->trigger();
  EXPECT_TRUE(dialogs.ran.empty());
  ASSERT_EQ(shown.shown.size(), 1u);
  // An rfind at position 0 that returns 0 is a starts-with check; the text goes on with the error
  // line.
  EXPECT_EQ(shown.shown[0].text.rfind(L"Create (open) register key HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch.", 0),
            0u);
}

TEST_F(QuesselDialogsTest, LogPathDialogAcceptsOnlyAnExistingAbsoluteFolder) {
  uikit::ScriptedFileDialogs files;
  quessel::OpenDialog dialog(shown, files);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Log path"));
  EXPECT_EQ(Find<QPushButton>(dialog, 1006)->text(), QStringLiteral("Log path"));
  // Edit 1008 stays hidden in this dialog.
  EXPECT_FALSE(Find<QLineEdit>(dialog, 1008)->isVisible());

  // The picker's folder goes into the edit; a missing one with the box first.
  const std::wstring missing = logs + L"/gone";
  // The picker answers in order: an existing folder goes in silently, a missing one goes in after
  // the box, and nullopt (cancelled) leaves the edit as it was.
  files.answers = {logs, missing, std::nullopt};
  Click(dialog, 1006);
  EXPECT_EQ(Find<QLineEdit>(dialog, 1007)->text(), uikit::ToQString(logs));
  EXPECT_TRUE(shown.shown.empty());
  Click(dialog, 1006);
  EXPECT_EQ(Find<QLineEdit>(dialog, 1007)->text(), uikit::ToQString(missing));
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text, L"Bad Log path.");
  Click(dialog, 1006);
  EXPECT_EQ(Find<QLineEdit>(dialog, 1007)->text(), uikit::ToQString(missing));

  struct Case {
    std::wstring text;
    std::wstring box;  // empty: accepted
  };
  // "." fails when opened, with code 3 and its description, and the same box then adds "Bad Log
  // path."; an empty text and a missing folder get the bare line.
  const Case cases[] = {
      {L"", L"Bad Log path."},
      {missing, L"Bad Log path."},
      {L".", L"Opening file ..\r\nError 0x3 - " + quessel::MonitorErrorDescription(3) + L".\r\nBad Log path."},
      {logs, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(uikit::ToQString(c.text).toStdString());
    // Cleared before each case so that each one counts only its own box.
    shown.shown.clear();
    Type(dialog, 1007, uikit::ToQString(c.text));
    Click(dialog, 1);
    if (c.box.empty()) {
      EXPECT_TRUE(shown.shown.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      // Folder() gives back the accepted path as it was typed.
      EXPECT_EQ(dialog.Folder(), c.text);
    } else {
      ASSERT_EQ(shown.shown.size(), 1u);
      EXPECT_EQ(shown.shown[0].text, c.box);
      EXPECT_TRUE(dialog.isVisible());
    }
  }
}

}  // namespace
