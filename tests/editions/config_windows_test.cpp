// The configuration program of this build's edition starts offscreen and
// shows its main window; it and the dialogs its commands open show only the
// texts of the edition's table, and none of them is cut.
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "../config_ui/main_window_fixture.h"
#include "config/model/texts.h"
#include "edition_texts.h"

using namespace tallowen;
using namespace config_tests;
using editions_test::CutTexts;
using editions_test::ShownTexts;
using editions_test::TableTexts;

namespace {

TableTexts TableOf(const ConfigTexts& texts) {
  TableTexts table;
  for (const TextEntry& entry : TextEntries(texts)) table.Add(entry.text);
  return table;
}

class EditionWindowTest : public MainWindowFixture {
 protected:
  // What a window shows that is not in the table, and its cut texts.
  void ExpectOwnTexts(QWidget& window, const char* name) {
    for (const QString& text : ShownTexts(window)) {
      EXPECT_TRUE(table_.Holds(text)) << name << " shows \"" << text.toStdString() << "\"";
    }
    for (const QString& text : CutTexts(window)) ADD_FAILURE() << name << " cuts \"" << text.toStdString() << "\"";
  }

  TableTexts table_ = TableOf(Texts());
};

TEST_F(EditionWindowTest, MainWindowStartsAndShowsTheEditionsTexts) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_NO_FATAL_FAILURE(Show());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle(), uikit::ToQString(Texts().programTitle));
  EXPECT_EQ(qobject_cast<QPushButton*>(window_->Control(2))->text(), uikit::ToQString(Texts().exitWithoutSavingButton));
  EXPECT_EQ(window_->Action(kCmdAbout)->text(), uikit::ToQString(Texts().aboutItem));
  ExpectOwnTexts(*window_, "the main window");
  EXPECT_EQ(Shown(), std::vector<std::wstring>{});
}

// Every dialog the main window's commands open, looked at while it is shown.
TEST_F(EditionWindowTest, DialogsOfTheCommandsShowTheEditionsTexts) {
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ASSERT_NO_FATAL_FAILURE(Show());
  const struct {
    int command;
    const char* dialog;
  } commands[] = {
      {kCmdAddProfile, "the profile editor (add)"}, {kCmdEditProfile, "the profile editor (edit)"},
      {kCmdLogPath, "the log settings"},            {kCmdConfigurations, "the extension settings"},
      {kCmdAddRule, "the rule editor"},             {kCmdAbout, "the about box"},
  };
  for (const auto& command : commands) {
    bool looked = false;
    dialogs_.scripts.push_back([&](QDialog& dialog) {
      looked = true;
      ExpectOwnTexts(dialog, command.dialog);
      // The rule editor's rows change with the operation: every operation's rows.
      if (auto* operation = dialog.findChild<QComboBox*>(QStringLiteral("operation"))) {
        for (int index = 0; index < operation->count(); ++index) {
          operation->setCurrentIndex(index);
          ExpectOwnTexts(dialog, operation->currentText().toStdString().c_str());
        }
      }
      dialog.reject();
    });
    window_->Action(command.command)->trigger();
    EXPECT_TRUE(looked) << command.dialog << " was not opened";
    dialogs_.scripts.clear();
  }
  EXPECT_EQ(dialogs_.unscripted, 0);
}

// Qt's own words (the boxes' standard buttons) come in the edition's language.
TEST(EditionQtTexts, StandardButtonsSpeakTheEditionsLanguage) {
  const bool installed = uikit::InstallEditionQtTranslation();
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  const QString yes = box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
  const QString cancel = box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&'));
#ifdef HALVARN_EDITION_RUSSIAN
  ASSERT_TRUE(installed) << "Qt's Russian translation (qt6-translations-l10n) is missing";
  EXPECT_EQ(yes, QStringLiteral("Да"));
  EXPECT_EQ(cancel, QStringLiteral("Отмена"));
#else
  EXPECT_FALSE(installed);
  EXPECT_EQ(yes, QStringLiteral("Yes"));
  EXPECT_EQ(cancel, QStringLiteral("Cancel"));
#endif
}

}  // namespace
