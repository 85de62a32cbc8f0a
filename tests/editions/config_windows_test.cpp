// The configuration program of this build's edition starts offscreen and
// shows its main window; it and the dialogs its commands open show only the
// texts of the edition's table, and none of them is cut.
#include <stdlib.h>

#include <clocale>
#include <filesystem>

#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "../config_ui/main_window_fixture.h"
#include "config/model/start.h"
#include "config/model/texts.h"
#include "config/ui/chooser_dialogs.h"
#include "fixtures/ostl_fake.h"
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

// What a window shows that is not in the table, and its cut texts.
void ExpectOwnTexts(const TableTexts& table, QWidget& window, const std::string& name) {
  for (const QString& text : ShownTexts(window)) {
    EXPECT_TRUE(table.Holds(text)) << name << " shows \"" << text.toStdString() << "\"";
  }
  for (const QString& text : CutTexts(window)) ADD_FAILURE() << name << " cuts \"" << text.toStdString() << "\"";
}

class EditionWindowTest : public MainWindowFixture {
 protected:
  void ExpectOwnTexts(QWidget& window, const std::string& name) { ::ExpectOwnTexts(table_, window, name); }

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

// As its main window opens, the Russian edition takes the Russian locale for
// every category; the English one leaves the locale alone. The locale is
// compiled from the system's definition into a scratch folder (LOCPATH), so
// the test does not depend on the locales the machine has generated.
TEST_F(EditionWindowTest, MainWindowTakesTheLocaleOfItsEdition) {
  if (!std::filesystem::exists("/usr/share/i18n/locales/ru_RU")) GTEST_SKIP() << "no ru_RU locale definition";
  const std::string folder = (root_ / "locale").string();
  std::filesystem::create_directories(folder);
  const std::string make = "localedef -c -i ru_RU -f UTF-8 '" + folder + "/ru_RU.UTF-8' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ::setenv("LOCPATH", folder.c_str(), 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");

  StartWindow();
  const std::string all = std::setlocale(LC_ALL, nullptr);
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_ALL, before.c_str());
  ::unsetenv("LOCPATH");
#ifdef HALVARN_EDITION_RUSSIAN
  EXPECT_EQ(all, kRussianLocale);
  EXPECT_EQ(numeric, kRussianLocale);
#else
  EXPECT_EQ(all, "C");
#endif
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
          ExpectOwnTexts(dialog, operation->currentText().toStdString());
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

// The certificate selection's dialogs, over the fake crypto library: the
// recipients chooser with its filter dialog, the signer lists and the
// signers chooser they open.
class EditionChooserTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    ostl_fake::Reset();
  }
  void TearDown() override {
    ostl_fake::Reset();
    ConfigFixture::TearDown();
  }

  uikit::ScriptedFileDialogs files_;
  uikit::ScriptedDialogRunner runner_;
  QWidget owner_;
  TableTexts table_ = TableOf(Texts());
};

TEST_F(EditionChooserTest, SelectionDialogsShowTheEditionsTexts) {
  ProfileConfig profile;
  profile.zcsProfile = {L"alpha"};
  profile.notUseLdap = {1};
  profile.notLoadCrl = {1};
  profile.crlUpdatePeriod = {1};
  const ChooserServices services{messages_, boxes_, files_, runner_};
  std::vector<std::string> looked;
  runner_.scripts.push_back([&](QDialog& chooser) {
    looked.push_back("the recipients chooser");
    ExpectOwnTexts(table_, chooser, looked.back());
    CFilterDlg filter(&chooser, SubjectFieldNames(), messages_);
    filter.show();
    ExpectOwnTexts(table_, filter, "the filter");
  });
  ChooseRecipients(&owner_, profile, 0, {}, services);

  RuleConfig rule;
  rule.signerLists = {{L"Bank", {L"CN=Ivan Petrov,O=Test Org,C=RU"}}};
  runner_.scripts.push_back([&](QDialog& lists) {
    looked.push_back("the signer lists");
    ExpectOwnTexts(table_, lists, looked.back());
    QTest::mouseClick(lists.findChild<QPushButton*>(QStringLiteral("1000")), Qt::LeftButton);
  });
  runner_.scripts.push_back([&](QDialog& chooser) {
    looked.push_back("the signers chooser");
    ExpectOwnTexts(table_, chooser, looked.back());
  });
  EditSignerLists(&owner_, rule, profile, 0, services);
  EXPECT_EQ(looked, (std::vector<std::string>{"the recipients chooser", "the signer lists", "the signers chooser"}));
  EXPECT_EQ(runner_.unscripted, 0);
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
