/*
 * Drives the main window through its real Qt widgets: texts and enabled states by control id, menu
 * order, opening a profile and filtering its rules, minimum size and resize layout, stored
 * placement, and the questions asked on leaving. Each test lays the fixture's registry, builds the
 * window and calls Start, which opens the first profile. Saves are checked by exporting the
 * registry subtree afterwards. Scripted message boxes record each box shown and answer from a
 * queue, so a test sets its answers before the action that asks.
 */
#include "config/ui/main_window.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "main_window_fixture.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using uikit::Q;

using MainWindowTest = MainWindowFixture;

// Enabled states are those before a profile opens; the start then opens the
// first profile, which enables what needs one.
TEST_F(MainWindowTest, StartShowsEveryTextAndEnabledStateByControlId) {
  // The window is built without Start, so the first checks see the states before any profile
  // opens.
  MakeWindow();
  const ConfigTexts& t = Texts();

  struct Button {
    int id;
    const wchar_t* text;  // null: an icon only
    const wchar_t* tip;   // null: none
    bool enabled;
    bool visible;
  };
  const Button buttons[] = {
      {1021, nullptr, t.saveButton, true, true},
      {1022, nullptr, t.logPath, true, true},
      {1023, nullptr, t.addRule, false, true},
      {1037, nullptr, t.copyRule, false, true},
      {1024, nullptr, t.editRule, false, true},
      {1025, nullptr, t.deleteRule, false, true},
      {1026, nullptr, t.makeFirst, false, true},
      {1027, nullptr, t.moveUp, false, true},
      {1028, nullptr, t.moveDown, false, true},
      {1029, nullptr, t.makeLast, false, true},
      {1031, t.addProfile, t.addProfile, true, true},
      {1032, t.editProfile, t.editProfile, false, true},
      {1033, t.deleteProfile, t.deleteProfile, false, true},
      {1034, t.exportProfileRules, t.exportProfileRules, false, true},
      {1035, t.importProfileRules, t.importProfileRules, false, true},
      {1036, t.configurations, t.configurations, true, false},
      {1053, t.openProfile, nullptr, true, false},
      {1000, t.saveButton, nullptr, true, true},
      {1, t.saveAndExitButton, nullptr, true, true},
      {2, t.exitWithoutSavingButton, nullptr, true, true},
  };
  // Before Start only the commands that need no profile are enabled, as the table's last flag but
  // one says.
  for (const Button& b : buttons) EXPECT_EQ(window_->Control(b.id)->isEnabled(), b.enabled) << b.id;
  // The rules list (1030) stays disabled until a profile is open.
  EXPECT_FALSE(window_->Control(1030)->isEnabled());
  ASSERT_EQ(window_->Start(), 0u);
  EXPECT_EQ(window_->windowTitle(), Q(t.programTitle));
  EXPECT_TRUE(boxes_.shown.empty());
  Show();
  // After Start and Show every button is enabled, including the two hidden ones (1036 and 1053),
  // whose visibility is checked separately.
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.id);
    auto* button = Find<QAbstractButton>(b.id);
    ASSERT_NE(button, nullptr);
    if (b.text != nullptr) {
      EXPECT_EQ(button->text(), Q(b.text));
    } else {
      // An entry without text is an icon-only button, so its icon must be set.
      EXPECT_FALSE(button->icon().isNull());
    }
    // A null tip means the button has no tool tip, which is an empty QString.
    EXPECT_EQ(button->toolTip(), b.tip ? Q(b.tip) : QString());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->isVisible(), b.visible);
  }

  auto* profileField = Find<QLineEdit>(1041);
  auto* csField = Find<QLineEdit>(1042);
  ASSERT_TRUE(profileField && csField);
  // Start fills both read-only fields from the opened first-run profile, "default", with its one
  // CS profile.
  EXPECT_EQ(profileField->text(), QStringLiteral("Profile: default"));
  EXPECT_EQ(csField->text(), QStringLiteral("CS profile's num: 1"));
  EXPECT_TRUE(profileField->isReadOnly() && profileField->isEnabled());
  EXPECT_TRUE(csField->isReadOnly() && csField->isEnabled());
  EXPECT_TRUE(Find<QLineEdit>(1079)->isEnabled());
  EXPECT_EQ(Find<QLabel>(1120)->text(), QStringLiteral("Search by field \"Description\""));

  auto* profiles = Find<QTreeWidget>(1001);
  auto* rules = Find<QTreeWidget>(1030);
  ASSERT_TRUE(profiles && rules);
  EXPECT_EQ(profiles->headerItem()->text(0), Q(t.profilesColumn));
  EXPECT_EQ(profiles->selectionMode(), QAbstractItemView::SingleSelection);
  ASSERT_EQ(rules->columnCount(), 9);
  // Each of the nine headers comes from the matching entry of the texts' rule columns.
  for (int column = 0; column < 9; ++column) EXPECT_EQ(rules->headerItem()->text(column), Q(t.ruleColumns[column]));
  EXPECT_TRUE(rules->isEnabled());
  // The first run's one profile is listed.
  ASSERT_EQ(profiles->topLevelItemCount(), 1);
  EXPECT_EQ(profiles->topLevelItem(0)->text(0), QStringLiteral("default"));

  struct Item {
    int command;
    const wchar_t* text;
    bool enabled;
  };
  // Listed in the menus' order: the File, Profiles and Rules menus, then About.
  const Item items[] = {
      {kCmdSave, t.saveButton, true},           {kCmdLogPath, t.logPath, true},
      {kCmdConfigurations, t.configurations, true}, {kCmdExit, t.exitItem, true},
      {kCmdAddProfile, t.addProfile, true},     {kCmdEditProfile, t.editProfile, false},
      {kCmdDeleteProfile, t.deleteProfile, false}, {kCmdImportRules, t.importProfileRules, false},
      {kCmdExportRules, t.exportProfileRules, false}, {kCmdAddRule, t.addRule, false},
      {kCmdCopyRule, t.copyRule, false},        {kCmdEditRule, t.editRule, false},
      {kCmdDeleteRule, t.deleteRule, false},    {kCmdMakeFirst, t.makeFirst, false},
      {kCmdMoveUp, t.moveUp, false},            {kCmdMoveDown, t.moveDown, false},
      {kCmdMakeLast, t.makeLast, false},        {kCmdAbout, t.aboutItem, true},
  };
  auto* menuBar = window_->findChild<QMenuBar*>();
  ASSERT_NE(menuBar, nullptr);
  QStringList menus;
  for (QAction* action : menuBar->actions()) menus << action->text();
  // The menu bar holds three menus and About as a plain action, so About has no menu of its own.
  EXPECT_EQ(menus, (QStringList{Q(t.fileMenu), Q(t.profilesMenu), Q(t.rulesMenu), Q(t.aboutItem)}));
  // The items in the menus' order.
  QList<QAction*> shown;
  for (QAction* action : menuBar->actions())
    if (action->menu()) shown += action->menu()->actions();
  // The submenus' items are gathered in order and About is added last, so the list lines up with
  // the items table.
  shown += menuBar->actions().last();
  ASSERT_EQ(shown.size(), static_cast<qsizetype>(std::size(items)));
  for (size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE(items[i].command);
    // The menus must hold the same QAction objects that Action returns for each command, not
    // copies with the same text.
    EXPECT_EQ(shown[i], window_->Action(items[i].command));
    EXPECT_EQ(shown[i]->text(), Q(items[i].text));
    EXPECT_TRUE(shown[i]->isEnabled());
  }
}

// Only MakeWindow runs, so no profile is open when these states are read.
TEST_F(MainWindowTest, BeforeAnyProfileOpensItsCommandsAreDisabled) {
  MakeWindow();
  for (int command : {kCmdEditProfile, kCmdDeleteProfile, kCmdImportRules, kCmdExportRules, kCmdAddRule, kCmdCopyRule,
                      kCmdEditRule, kCmdDeleteRule, kCmdMakeFirst, kCmdMoveUp, kCmdMoveDown, kCmdMakeLast})
    EXPECT_FALSE(window_->Action(command)->isEnabled()) << command;
  for (int command : {kCmdSave, kCmdLogPath, kCmdConfigurations, kCmdExit, kCmdAddProfile, kCmdAbout})
    EXPECT_TRUE(window_->Action(command)->isEnabled()) << command;
  // The profile name and CS count fields are disabled until a profile opens.
  EXPECT_FALSE(window_->Control(1041)->isEnabled());
  EXPECT_FALSE(window_->Control(1042)->isEnabled());
}

// Rules 1, 3 and 4 of "work" have an operation; the filter "sign" shows 1 and 4.
const std::string kWorkProfile =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work]\n"
    "\"ZCSProfile\" = multi_sz \"alpha\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 0]\n"
    "\"Operation\" = sz \"SIGN\"\n\"Descryption\" = sz \"Sign daily\"\n\"Is on\" = dword 1\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 1]\n"
    "\"Operation\" = sz \"\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 2]\n"
    "\"Operation\" = sz \"ARCH\"\n\"Descryption\" = sz \"archive\"\n\"Is on\" = dword 1\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 3]\n"
    "\"Operation\" = sz \"RESG\"\n\"Descryption\" = sz \"Re-Sign\"\n\"Is on\" = dword 1\n";

TEST_F(MainWindowTest, OpenedProfileShowsItsRulesAndACheckBoxTakesEffectAtOnce) {
  // The "work" profile is laid next to the first-run one, and Start still opens the first profile.
  MakeWindow(kWorkProfile);
  ASSERT_EQ(window_->Start(), 0u);
  Show();
  auto* profiles = Find<QTreeWidget>(1001);
  auto* rules = Find<QTreeWidget>(1030);
  ASSERT_TRUE(profiles && rules);
  QTreeWidgetItem* work = profiles->findItems(QStringLiteral("work"), Qt::MatchExactly).value(0);
  ASSERT_NE(work, nullptr);
  // Clicking the centre of the "work" row opens that profile, as the field 1041 then shows.
  QTest::mouseClick(profiles->viewport(), Qt::LeftButton, {}, profiles->visualItemRect(work).center());
  EXPECT_EQ(Find<QLineEdit>(1041)->text(), QStringLiteral("Profile: work"));
  EXPECT_EQ(Find<QLineEdit>(1042)->text(), QStringLiteral("CS profile's num: 1"));
  // Key "Rule 1" has an empty operation and is not listed, so keys 0, 2 and 3 give three rows; the
  // number column is the key index plus one, so key "Rule 2" shows as "3".
  ASSERT_EQ(rules->topLevelItemCount(), 3);
  EXPECT_EQ(rules->topLevelItem(1)->text(0), QStringLiteral("3"));
  EXPECT_EQ(rules->topLevelItem(1)->text(2), QStringLiteral("Archivate file"));

  // Each keystroke refilters: "sign" matches "Sign daily" and "Re-Sign" but not "archive", leaving
  // rows 1 and 4.
  QTest::keyClicks(Find<QLineEdit>(1079), QStringLiteral("sign"));
  ASSERT_EQ(rules->topLevelItemCount(), 2);
  EXPECT_EQ(rules->topLevelItem(1)->text(0), QStringLiteral("4"));
  // Filtering only changes what is shown, so it leaves the modified flag at 0.
  EXPECT_EQ(state_.modified, 0);

  // Unchecking the second filtered row turns off rule 4 without leaving the
  // list, and a save from the menu stores it.
  QTreeWidgetItem* row = rules->topLevelItem(1);
  // Changing a check state in code counts as an edit at once, without opening the rule.
  row->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(state_.modified, 1);
  window_->Action(kCmdSave)->trigger();
  EXPECT_TRUE(boxes_.shown.empty());
  // Row "4" is registry key "Rule 3"; key "Rule 2" is read back to show that no other rule was
  // turned off.
  std::string rule3 = Export(kServiceKeyFullName + L"\\work\\rules\\Rule 3");
  std::string rule2 = Export(kServiceKeyFullName + L"\\work\\rules\\Rule 2");
  EXPECT_NE(rule3.find("\"Is on\" = dword 0\n"), std::string::npos) << rule3;
  EXPECT_NE(rule2.find("\"Is on\" = dword 1\n"), std::string::npos) << rule2;
}

TEST_F(MainWindowTest, MinimumSizeHoldsTheIconRowAndOnlyRestoredResizesMoveControls) {
  StartWindow();
  Show();
  auto* ok = Find<QPushButton>(1);
  // The scroll bar extent comes from the window's own style, so the expected size follows the
  // platform theme.
  const int extent = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_.get());
  // Eleven buttons of the design width (80), or the icon row and a margin
  // when the texts of its buttons need more.
  const int toolRowEnd = Find<QToolButton>(1035)->geometry().right() + 1 + 2;
  // Width is the larger of the two rules: with an extent of 16, 880 + 32 = 912 beats 903 + 8 =
  // 911. Height: with 30-pixel buttons, 2 × (150 + 16) = 332.
  const QSize minimum(std::max(11 * 80 + 2 * extent, toolRowEnd + 8), 2 * (5 * ok->height() + extent));
  EXPECT_EQ(window_->minimumSize(), minimum);
  // A resize below the minimum is clamped up to the minimum size.
  window_->resize(10, 10);
  EXPECT_EQ(window_->size(), minimum);

  window_->resize(minimum + QSize(100, 60));
  struct Place {
    QWidget* control;
    QRect geometry;
  };
  std::vector<Place> before;
  // The order fixes the indexes used below: 0–2 are buttons 1, 2 and 1000; 3 is the rules list; 4
  // is the profiles list; 5 and 6 are fields 1042 and 1079; 7 and 8 are field 1041 and button
  // 1021.
  for (int id : {1, 2, 1000, 1030, 1001, 1042, 1079, 1041, 1021}) {
    QWidget* control = window_->Control(id);
    before.push_back({control, control->geometry()});
  }

  // Maximising moves nothing; restoring finds every control where it was.
  window_->showMaximized();
  // QTRY waits, because the window manager applies maximise and restore asynchronously.
  QTRY_VERIFY(window_->isMaximized());
  for (const Place& place : before) EXPECT_EQ(place.control->geometry(), place.geometry) << place.control->objectName().toStdString();
  window_->showNormal();
  QTRY_VERIFY(!window_->isMaximized());
  QTRY_COMPARE(window_->size(), minimum + QSize(100, 60));
  for (const Place& place : before) EXPECT_EQ(place.control->geometry(), place.geometry) << place.control->objectName().toStdString();

  // A restored resize moves and grows by the change.
  const int dx = 70, dy = 40;
  // Only a resize in the restored state moves the controls, by 70 across and 40 down here.
  window_->resize(window_->size() + QSize(dx, dy));
  auto expect = [&](int index, QRect expected) {
    EXPECT_EQ(before[index].control->geometry(), expected) << before[index].control->objectName().toStdString();
  };
  // Buttons 1, 2 and 1000 move by the whole change; the rules list grows both ways, the profiles
  // list only in height, and fields 1042 and 1079 only in width; field 1041 and button 1021 stay
  // put.
  for (int i : {0, 1, 2}) expect(i, before[i].geometry.translated(dx, dy));
  expect(3, before[3].geometry.adjusted(0, 0, dx, dy));
  expect(4, before[4].geometry.adjusted(0, 0, 0, dy));
  expect(5, before[5].geometry.adjusted(0, 0, dx, 0));
  expect(6, before[6].geometry.adjusted(0, 0, dx, 0));
  expect(7, before[7].geometry);
  expect(8, before[8].geometry);
}

TEST_F(MainWindowTest, PlacementIsReappliedAtStartAndStoredBySave) {
  StartWindow(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n"
      "\"Window_top\" = dword 40\n\"Window_left\" = dword 30\n"
      "\"Window_bottom\" = dword 540\n\"Window_right\" = dword 1130\n");
  // The stored edges give left 30 and top 40, a width of 1130 − 30 = 1100 and a height of 540 − 40
  // = 500.
  EXPECT_EQ(window_->geometry(), QRect(30, 40, 1100, 500));
  Show();
  window_->setGeometry(50, 60, 1050, 480);
  QTRY_COMPARE(window_->geometry(), QRect(50, 60, 1050, 480));
  // The flag is set by hand so that the save button actually writes.
  state_.modified = 1;
  QTest::mouseClick(Find<QPushButton>(1000), Qt::LeftButton);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(state_.modified, 0);
  std::string tree = Export();
  // The right and bottom edges are stored exclusive: 50 + 1050 = 1100 and 60 + 480 = 540.
  for (const char* value : {"\"Window_top\" = dword 60\n", "\"Window_left\" = dword 50\n",
                            "\"Window_bottom\" = dword 540\n", "\"Window_right\" = dword 1100\n"})
    EXPECT_NE(tree.find(value), std::string::npos) << value << tree;
}

TEST_F(MainWindowTest, LeavingAsksAboutUnsavedChanges) {
  StartWindow();
  Show();
  const std::wstring question = Texts().exitWithoutSaving;

  // Unchanged: "Exit without saving" closes at once.
  QTest::mouseClick(Find<QPushButton>(2), Qt::LeftButton);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Rejected);

  // Changed: No keeps the window (from the button, Escape and the menu), Yes leaves.
  Show();
  state_.modified = 1;
  // One answer for each way of leaving below: three No answers keep the window, and the fourth,
  // Yes, lets close() finish.
  boxes_.answers = {uikit::IDNO, uikit::IDNO, uikit::IDNO, uikit::IDYES};
  QTest::mouseClick(Find<QPushButton>(2), Qt::LeftButton);
  // Escape asks the same question as the button, as does the Exit menu item on the next line.
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  window_->Action(kCmdExit)->trigger();
  EXPECT_TRUE(window_->isVisible());
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  ASSERT_EQ(boxes_.shown.size(), 4u);
  for (const auto& box : boxes_.shown) {
    EXPECT_EQ(box.text, question);
    EXPECT_EQ(box.caption, Texts().programTitle);
    // A Yes/No question whose default is the second button, so pressing Enter answers No.
    EXPECT_EQ(box.type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  }
  // No box was shown beyond the scripted answers.
  EXPECT_EQ(boxes_.unscripted, 0);
}

TEST_F(MainWindowTest, SaveAndExitStoresTheChangesAndCloses) {
  StartWindow();
  Show();
  // The change is made straight in the state; the raised flag tells OK that there is something to
  // save.
  state_.profiles.at(0).handlerTimeout = 42;
  state_.modified = 1;
  QTest::mouseClick(Find<QPushButton>(1), Qt::LeftButton);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->result(), QDialog::Accepted);
  // Only the "default" profile's subtree is exported to find the stored timeout.
  std::string tree = Export(kServiceKeyFullName + L"\\default");
  EXPECT_NE(tree.find("\"Handler timeout\" = dword 42\n"), std::string::npos) << tree;
}

}  // namespace
