// The main window's profile and rule commands, driven through its real
// buttons, menu items, keys and clicks.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "main_window_fixture.h"
#include "platform/text.h"
#include "uikit/boxes.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// Builds the key header of rule n under the named profile, followed by its values. For example,
// RuleKey("work", 3, v) gives "[...\\Halvarn\\work\\rules\\Rule 3]\n" followed by v.
std::string RuleKey(const char* profile, int n, const std::string& values) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\" + std::string(profile) + "\\rules\\Rule " +
         std::to_string(n) + "]\n" + values;
}

// "spare" with one rule; "work" with five, described so that the filter
// "sign" shows rules 2 and 4.
const std::string kProfiles =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\spare]\n\"ZCSProfile\" = multi_sz \"alpha\"\n" +
    RuleKey("spare", 0, "\"Operation\" = sz \"HASH\"\n") +
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work]\n\"ZCSProfile\" = multi_sz \"alpha\" \"beta\"\n" +
    RuleKey("work", 0, "\"Operation\" = sz \"HASH\"\n\"Descryption\" = sz \"a\"\n") +
    RuleKey("work", 1, "\"Operation\" = sz \"SIGN\"\n\"Descryption\" = sz \"sign b\"\n") +
    RuleKey("work", 2, "\"Operation\" = sz \"B64E\"\n\"Descryption\" = sz \"c\"\n") +
    RuleKey("work", 3,
            "\"Operation\" = sz \"MOVE\"\n\"Descryption\" = sz \"sign d\"\n\"Path Out 2\" = sz \"/o2\"\n"
            "\"DelExt\" = sz \"p7s\"\n\"Mask num\" = dword 2\n\"M0\" = sz \"*.txt\"\n\"M1\" = sz \"*.doc\"\n") +
    RuleKey("work", 4, "\"Operation\" = sz \"B64D\"\n\"Descryption\" = sz \"e\"\n");

class CommandsTest : public MainWindowFixture {
 protected:
  // Every test begins with the window started on kProfiles and shown. The profile tree is control
  // 1001 and the rule tree is 1030.
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartWindow(kProfiles));
    ASSERT_NO_FATAL_FAILURE(Show());
    profiles_ = Find<QTreeWidget>(1001);
    rules_ = Find<QTreeWidget>(1030);
    ASSERT_TRUE(profiles_ && rules_);
  }
  QTreeWidgetItem* ProfileRow(const char* name) const {
    // Returns the first exact match, or null when there is none, since value(0) on an empty list
    // gives a null pointer.
    return profiles_->findItems(QString::fromLatin1(name), Qt::MatchExactly).value(0);
  }
  void OpenWork() {
    QTreeWidgetItem* work = ProfileRow("work");
    ASSERT_NE(work, nullptr);
    // A click at the row's centre opens the profile; the assertion ensures that Order() and Rows()
    // refer to work afterwards.
    QTest::mouseClick(profiles_->viewport(), Qt::LeftButton, {}, profiles_->visualItemRect(work).center());
    ASSERT_EQ(state_.openProfileName, L"work");
  }
  // The descriptions of the open profile's rules, in order.
  std::wstring Order() const {
    std::wstring order;
    // Reads profiles.at(1), the position work holds in state_, and joins the descriptions with
    // commas.
    for (const RuleConfig& rule : state_.profiles.at(1).rules) order += (order.empty() ? L"" : L",") + rule.description;
    return order;
  }
  // The numbers the rows show, the selected ones in brackets.
  QString Rows() const {
    QStringList rows;
    for (int i = 0; i < rules_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = rules_->topLevelItem(i);
      // Column 0 holds the rule's number, so with the filter "sign" the rows read "2 4".
      rows << (row->isSelected() ? "[" + row->text(0) + "]" : row->text(0));
    }
    return rows.join(' ');
  }
  void ClickRow(int index, Qt::KeyboardModifiers modifiers = {}) {
    QTreeWidgetItem* row = rules_->topLevelItem(index);
    // With Qt::ControlModifier the click adds the row to the selection instead of replacing it.
    QTest::mouseClick(rules_->viewport(), Qt::LeftButton, modifiers, rules_->visualItemRect(row).center());
  }
  void Click(int id) { QTest::mouseClick(Find<QAbstractButton>(id), Qt::LeftButton); }
  void RightClick(int row, int column) {
    QRect cell = rules_->visualRect(rules_->model()->index(row, column));
    // The event goes straight to the viewport, with the cell centre in viewport coordinates and
    // the matching global position, as a right click would arrive.
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), rules_->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(rules_->viewport(), &event);
  }

  QTreeWidget* profiles_ = nullptr;
  QTreeWidget* rules_ = nullptr;
};

TEST_F(CommandsTest, FilteredRowsActOnTheRulesTheyShow) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  QTest::keyClicks(Find<QLineEdit>(1079), QStringLiteral("sign"));
  ASSERT_EQ(Rows(), QStringLiteral("2 4"));
  EXPECT_EQ(state_.modified, 0);

  struct Step {
    const char* what;
    std::function<void()> act;
    const wchar_t* order;
    const char* rows;
  };
  // Traced on rules a, sign b, c, sign d, e. Copying rule 4 inserts the copy as rule 5 and selects
  // it, and the copy shows because its description contains "sign". Make first and move down then
  // carry that copy, and make last takes it to 6.
  const Step steps[] = {
      {"select the second row and copy it", [&] { ClickRow(1); Click(1037); },
       L"a,sign b,c,sign d,sign d,e", "2 4 [5]"},
      {"make first from the menu", [&] { window_->Action(kCmdMakeFirst)->trigger(); },
       L"sign d,a,sign b,c,sign d,e", "[1] 3 5"},
      {"move down", [&] { Click(1028); }, L"a,sign d,sign b,c,sign d,e", "[2] 3 5"},
      {"move up twice: the second time on the first rule", [&] { Click(1027); Click(1027); },
       L"sign d,a,sign b,c,sign d,e", "[1] 3 5"},
      {"make last", [&] { Click(1029); }, L"a,sign b,c,sign d,e,sign d", "2 4 [6]"},
      {"the Delete key, answered Yes", [&] {
         // Yes answers the "Delete 1 rule(s)?" question that the key raises for the selected rule
         // 6.
         boxes_.answers = {uikit::IDYES};
         QTest::keyClick(rules_, Qt::Key_Delete);
       }, L"a,sign b,c,sign d,e", "2 4"},
      {"delete rule on the second row, answered Yes", [&] {
         // Row 1 is rule 4, "sign d", so the delete leaves only rule 2 matching the filter.
         ClickRow(1);
         boxes_.answers = {uikit::IDYES};
         window_->Action(kCmdDeleteRule)->trigger();
       }, L"a,sign b,c,e", "2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(Order(), step.order);
    EXPECT_EQ(Rows().toStdString(), step.rows);
  }
  // The reorders and deletions leave modified at 1, and there was one question for each deletion.
  EXPECT_EQ(state_.modified, 1);
  const std::vector<std::wstring> asked = {L"Delete 1 rule(s)?", L"Delete 1 rule(s)?"};
  EXPECT_EQ(Shown(), asked);
  EXPECT_EQ(boxes_.unscripted, 0);
}

TEST_F(CommandsTest, DeletingSelectedRulesAsksWithTheirCount) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  // Rows 0, 2 and 4 are rules 1, 3 and 5, whose descriptions are a, c and e.
  ClickRow(0);
  ClickRow(2, Qt::ControlModifier);
  ClickRow(4, Qt::ControlModifier);
  ASSERT_EQ(Rows(), QStringLiteral("[1] 2 [3] 4 [5]"));
  // The first question is answered No, which keeps rules and modified as they were; the second is
  // answered Yes and deletes all three.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  Click(1025);
  EXPECT_EQ(Order(), L"a,sign b,c,sign d,e");
  EXPECT_EQ(state_.modified, 0);
  Click(1025);
  EXPECT_EQ(Order(), L"sign b,sign d");
  // After the deletion no row is selected, and the two rules left are renumbered 1 and 2.
  EXPECT_EQ(Rows(), QStringLiteral("1 2"));
  const std::vector<std::wstring> asked = {L"Delete 3 rule(s)?", L"Delete 3 rule(s)?"};
  EXPECT_EQ(Shown(), asked);
  for (const auto& box : boxes_.shown)
    EXPECT_EQ(box.type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  // Without a selected row the commands do nothing and ask nothing.
  for (int id : {1025, 1037, 1026, 1027, 1028, 1029}) Click(id);
  EXPECT_EQ(Order(), L"sign b,sign d");
  EXPECT_EQ(boxes_.shown.size(), 2u);
}

// On the first rule "Move up" is no change; "Make first" is one.
TEST_F(CommandsTest, MakeFirstOnTheFirstRuleStillCountsAsAChange) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  ClickRow(0);
  // Move up (1027) on the first rule changes nothing and leaves modified at 0. Make first (1026)
  // sets it to 1 although the order stays the same.
  Click(1027);
  EXPECT_EQ(state_.modified, 0);
  Click(1026);
  EXPECT_EQ(state_.modified, 1);
  EXPECT_EQ(Order(), L"a,sign b,c,sign d,e");
  EXPECT_EQ(Rows(), QStringLiteral("[1] 2 3 4 5"));
  // "Move down" on the last rule changes nothing either.
  state_.modified = 0;
  ClickRow(4);
  window_->Action(kCmdMoveDown)->trigger();
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(Order(), L"a,sign b,c,sign d,e");
}

// What needs an open profile: the controls and the menu items.
const int kProfileControls[] = {1041, 1030, 1023, 1037, 1024, 1025, 1026, 1027, 1028, 1029, 1033, 1034, 1035, 1032, 1042};
// The menu items whose enabled state must follow whether a profile is open.
const int kProfileCommands[] = {kCmdEditProfile, kCmdDeleteProfile, kCmdImportRules, kCmdExportRules,
                                kCmdAddRule,     kCmdCopyRule,      kCmdEditRule,    kCmdDeleteRule,
                                kCmdMakeFirst,   kCmdMoveUp,        kCmdMoveDown,    kCmdMakeLast};

TEST_F(CommandsTest, DeletingAProfileClosesTheOpenOneUntilAnotherOpens) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  ASSERT_EQ(rules_->topLevelItemCount(), 5);
  // Checks both lists against open, and checks the ids that stay enabled either way.
  auto expectOpen = [&](bool open) {
    for (int id : kProfileControls) EXPECT_EQ(window_->Control(id)->isEnabled(), open) << id;
    for (int command : kProfileCommands) EXPECT_EQ(window_->Action(command)->isEnabled(), open) << command;
    for (int id : {1021, 1022, 1031, 1079, 1001, 1000, 1, 2}) EXPECT_TRUE(window_->Control(id)->isEnabled()) << id;
  };
  expectOpen(true);
  // work has two CS profiles, alpha and beta.
  EXPECT_EQ(Find<QLineEdit>(1042)->text(), QStringLiteral("CS profile's num: 2"));

  // The selected row, not the open profile, is deleted; No keeps it.
  profiles_->setCurrentItem(ProfileRow("spare"));
  // setCurrentItem selects spare without a click, so work stays open. The answers are No, then
  // Yes.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  Click(1033);
  EXPECT_EQ(profiles_->topLevelItemCount(), 2);
  EXPECT_EQ(state_.modified, 0);
  // Deleting spare also empties openProfileName, though work was the open one. The rules, the
  // profile field and the CS count clear, and every profile command is disabled.
  window_->Action(kCmdDeleteProfile)->trigger();
  EXPECT_EQ(profiles_->topLevelItemCount(), 1);
  EXPECT_EQ(state_.profileNames, std::vector<std::wstring>{L"work"});
  EXPECT_EQ(state_.openProfileName, L"");
  EXPECT_EQ(state_.modified, 1);
  EXPECT_EQ(rules_->topLevelItemCount(), 0);
  EXPECT_EQ(Find<QLineEdit>(1041)->text(), QStringLiteral("Profile: "));
  EXPECT_EQ(Find<QLineEdit>(1042)->text(), QStringLiteral("CS profile's num: 0"));
  expectOpen(false);

  // Opening the one left enables it all again; deleting it is refused after the question.
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  expectOpen(true);
  // Yes answers the question and OK the refusal that follows, so work stays the open profile.
  boxes_.answers = {uikit::IDYES, uikit::IDOK};
  Click(1033);
  EXPECT_EQ(profiles_->topLevelItemCount(), 1);
  EXPECT_EQ(state_.openProfileName, L"work");
  const std::vector<std::wstring> shown = {L"Delete profile 'spare'?", L"Delete profile 'spare'?",
                                           L"Delete profile 'work'?", L"Last profile cannot be deleted."};
  EXPECT_EQ(Shown(), shown);
  EXPECT_EQ(boxes_.unscripted, 0);
}

TEST_F(CommandsTest, RightClickShowsTheCellOrTheRuleDetails) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  QTest::keyClicks(Find<QLineEdit>(1079), QStringLiteral("sign"));
  // The second row is rule 4: its masks, its description, its details.
  RightClick(1, 6);
  RightClick(1, 1);
  QString detailsText, detailsCaption;
  uikit::BoxIcon icon = uikit::BoxIcon::Warning;
  bool continueHidden = false;
  // The script reads the text, caption, icon and whether "continue" is visible, then presses OK to
  // end the box's loop.
  dialogs_.scripts.push_back([&](QDialog& dialog) {
    auto& box = static_cast<uikit::WarningBox&>(dialog);
    detailsText = box.findChild<QPlainTextEdit*>(QStringLiteral("text"))->toPlainText();
    detailsCaption = box.windowTitle();
    icon = box.IconKind();
    continueHidden = !box.findChild<QPushButton*>(QStringLiteral("continue"))->isVisible();
    QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  });
  RightClick(1, 8);
  ASSERT_EQ(dialogs_.ran, std::vector<QString>{QStringLiteral("WarningBox")});
  // Rule 4's Path Out 2 and DelExt values, each followed by a blank line.
  EXPECT_EQ(detailsText, QStringLiteral("Second Output folder : /o2\n\nDelete extension: p7s\n\n"));
  EXPECT_EQ(detailsCaption, QStringLiteral("Extra"));
  EXPECT_EQ(icon, uikit::BoxIcon::Information);
  EXPECT_TRUE(continueHidden);

  ASSERT_EQ(boxes_.shown.size(), 2u);
  // Each mask is preceded by CRLF, so the text starts with one.
  EXPECT_EQ(boxes_.shown[0].text, L"\r\n*.txt\r\n*.doc");
  EXPECT_EQ(boxes_.shown[0].caption, L"Masks");
  EXPECT_EQ(boxes_.shown[1].text, L"sign d");
  EXPECT_EQ(boxes_.shown[1].caption, L"Description");
  for (const auto& box : boxes_.shown) {
    EXPECT_EQ(box.type, uikit::MB_OK | uikit::MB_ICONINFORMATION);
    EXPECT_EQ(box.owner, window_.get());
  }
  // Below the last row: nothing. None of this is a change.
  QPoint below(5, rules_->visualItemRect(rules_->topLevelItem(1)).bottom() + 20);
  QContextMenuEvent outside(QContextMenuEvent::Mouse, below, rules_->viewport()->mapToGlobal(below));
  QApplication::sendEvent(rules_->viewport(), &outside);
  EXPECT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(dialogs_.ran.size(), 1u);
  EXPECT_EQ(state_.modified, 0);
}

TEST_F(CommandsTest, AboutBoxShowsTheVersionLine) {
  QString caption, version, maker;
  dialogs_.scripts.push_back([&](QDialog& dialog) {
    caption = dialog.windowTitle();
    maker = dialog.findChild<QLabel*>(QStringLiteral("1012"))->text();
    version = dialog.findChild<QLabel*>(QStringLiteral("1028"))->text();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
  });
  // The script reads the texts before clicking 1, which closes the dialog.
  window_->Action(kCmdAbout)->trigger();
  ASSERT_EQ(dialogs_.ran, std::vector<QString>{QStringLiteral("CAboutDlg")});
  EXPECT_EQ(caption, QStringLiteral("About programm..."));
  EXPECT_EQ(maker, QStringLiteral("ORLANT"));
  EXPECT_EQ(version, QStringLiteral("ZEMRA VO KVAR Service - configuration (x64) Version 1.0.0453.0"));
  EXPECT_EQ(dialogs_.unscripted, 0);
  // Other system commands do not open it.
  window_->OnSysCommand(0xF020);
  EXPECT_EQ(dialogs_.ran.size(), 1u);
}

TEST_F(CommandsTest, ExportThenImportThroughTheWindowDoublesTheRows) {
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  const std::wstring path = platform::Utf8ToWide((root_ / "work.prx").string());
  // Both file dialogs get the same path: the export writes work.prx and the import reads it back.
  files_.answers = {path, path};
  Click(1034);
  // An export alone is not a change.
  EXPECT_EQ(state_.modified, 0);
  window_->Action(kCmdImportRules)->trigger();
  // The five imported rules are appended as 6 to 10, and the last one is selected, current and
  // focused.
  EXPECT_EQ(Rows(), QStringLiteral("1 2 3 4 5 6 7 8 9 [10]"));
  EXPECT_EQ(rules_->currentItem(), rules_->topLevelItem(9));
  EXPECT_TRUE(rules_->hasFocus());
  EXPECT_EQ(Order(), L"a,sign b,c,sign d,e,a,sign b,c,sign d,e");
  // Row 8 is rule 9, the imported "sign d"; its column 8 joins Path Out 2 and DelExt with "; ".
  EXPECT_EQ(rules_->topLevelItem(8)->text(8), QStringLiteral("/o2; p7s"));
  EXPECT_EQ(state_.modified, 1);
  EXPECT_TRUE(boxes_.shown.empty());
  ASSERT_EQ(files_.asked.size(), 2u);
  EXPECT_EQ(files_.asked[0].owner, window_.get());
  EXPECT_EQ(files_.asked[0].proposedName, L"work");
}

// Every heading is readable in full, with columns by the rule: column 0
// three scroll-bar widths, the other eight an eighth each of the rest of
// the client width, so no horizontal scroll bar is needed.
TEST_F(CommandsTest, ColumnsFitTheirHeadingsAtEverySize) {
  const int extent = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_.get());
  const int margin = rules_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rules_->header());
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    // Pending events run first, so column widths reflect the latest resize.
    QApplication::processEvents();
    const int client = rules_->viewport()->width();
    EXPECT_EQ(rules_->columnWidth(0), 3 * extent);
    int total = rules_->columnWidth(0);
    for (int column = 1; column < 9; ++column) {
      const int width = rules_->columnWidth(column);
      // For example, with an extent of 16 and a viewport 600 wide, column 0 is 48 and each other
      // column is (600 - 48) / 8 = 69, totalling 600. Integer division can leave up to 7 pixels
      // unused.
      EXPECT_EQ(width, (client - 3 * extent) / 8) << column;
      const QString title = rules_->headerItem()->text(column);
      // The heading's text plus a header margin on each side must fit in the column.
      EXPECT_GE(width, rules_->header()->fontMetrics().horizontalAdvance(title) + 2 * margin) << title.toStdString();
      total += width;
    }
    EXPECT_LE(total, client);
    // The profile tree's single column fills its viewport.
    EXPECT_EQ(profiles_->columnWidth(0), profiles_->viewport()->width());
  };
  check("as shown");
  window_->resize(window_->minimumSize());
  check("at the minimum size");
  ASSERT_NO_FATAL_FAILURE(OpenWork());
  // Thirty copies of the first rule give 35 rows, which here brings a vertical scroll bar that
  // narrows the viewport; QTRY waits until it shows.
  for (int i = 0; i < 30; ++i) {
    ClickRow(0);
    Click(1037);
  }
  QTRY_VERIFY(rules_->verticalScrollBar()->isVisible());
  check("with a vertical scroll bar");
  // The window is made larger than shown, so the eighths must grow with the client width.
  window_->resize(window_->size() + QSize(200, 100));
  check("enlarged");
}

}  // namespace
