// What the main window and the rule editor show of stored values is what the
// program holds and saves: numbers as the signed 32-bit values they are, and
// texts as they come back from the ANSI code page (1251 in a fresh store).
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "main_window_fixture.h"
#include "uikit/qt_seams.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using uikit::Q;

const std::string kNumbersProfile =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work]\n"
    "\"ZCSProfile\" = multi_sz \"alpha\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 0]\n"
    "\"Operation\" = sz \"PACK\"\n\"ArchCount\" = dword 10\n\"ArchSize\" = dword 0xFFFFFFFB\n"
    "\"ArchTimeout\" = dword 5\n\"ArchName\" = sz \"pk_%D.zip\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 1]\n"
    "\"Operation\" = sz \"PACK\"\n\"ArchCount\" = dword 0x80000000\n\"ArchSize\" = dword 0x7FFFFFFF\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 2]\n"
    "\"Operation\" = sz \"EXEC\"\n\"ExecName\" = sz \"/bin/true\"\n\"ExecTimeout\" = dword 0xFFFFFFFD\n";

const std::string kTextsProfile =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work]\n"
    "\"ZCSProfile\" = multi_sz \"alpha\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\work\\rules\\Rule 0]\n"
    "\"Operation\" = sz \"HASH\"\n\"Descryption\" = sz \"тест ü\"\n\"Is on\" = dword 1\n"
    "\"Path In\" = sz \"/in/Zürich\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*.ü\"\n";

using StoredValuesTest = MainWindowFixture;

// A number above the signed range is a negative one: the "Extra" cell leaves
// out what is not greater than 0 and writes the rest as "%d".
TEST_F(StoredValuesTest, ExtraCellTakesStoredNumbersAsSigned) {
  StartWindow(kNumbersProfile);
  Show();
  ASSERT_EQ(state_.openProfileName, L"work");
  auto* rules = Find<QTreeWidget>(1030);
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->topLevelItemCount(), 3);
  EXPECT_EQ(rules->topLevelItem(0)->text(8), QStringLiteral("10; 5; pk_%D.zip"));
  EXPECT_EQ(rules->topLevelItem(1)->text(8), QStringLiteral("2147483647"));
  EXPECT_EQ(rules->topLevelItem(2)->text(8), QStringLiteral("/bin/true"));
}

// A text with a character outside the code page shows its '?' in the list
// and the editor before any save, and the save stores exactly that text.
TEST_F(StoredValuesTest, TextsShowWhatTheSaveStores) {
  StartWindow(kTextsProfile);
  Show();
  ASSERT_EQ(state_.openProfileName, L"work");
  auto* rules = Find<QTreeWidget>(1030);
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->topLevelItemCount(), 1);
  QTreeWidgetItem* row = rules->topLevelItem(0);
  EXPECT_EQ(row->text(1), Q(L"тест ?"));
  EXPECT_EQ(row->text(3), QStringLiteral("/in/Z?rich"));
  EXPECT_EQ(row->text(6), QStringLiteral("*.?"));

  QString shownInEditor;
  dialogs_.scripts.push_back([&](QDialog& editor) {
    auto* description = editor.findChild<QLineEdit*>(QStringLiteral("description"));
    ASSERT_NE(description, nullptr);
    shownInEditor = description->text();
    auto* pathIn = editor.findChild<QLineEdit*>(QStringLiteral("pathIn"));
    ASSERT_NE(pathIn, nullptr);
    EXPECT_EQ(pathIn->text(), QStringLiteral("/in/Z?rich"));
    editor.reject();
  });
  rules->setCurrentItem(row);
  window_->Action(kCmdEditRule)->trigger();
  EXPECT_EQ(dialogs_.unscripted, 0);
  EXPECT_EQ(shownInEditor, Q(L"тест ?"));
  EXPECT_EQ(state_.modified, 0);

  window_->Action(kCmdSave)->trigger();
  EXPECT_TRUE(boxes_.shown.empty());
  const std::string rule = Export(kServiceKeyFullName + L"\\work\\rules\\Rule 0");
  EXPECT_NE(rule.find("\"Descryption\" = sz \"тест ?\"\n"), std::string::npos) << rule;
  EXPECT_NE(rule.find("\"Path In\" = sz \"/in/Z?rich\"\n"), std::string::npos) << rule;
  EXPECT_NE(rule.find("\"M0\" = sz \"*.?\"\n"), std::string::npos) << rule;
}

}  // namespace
