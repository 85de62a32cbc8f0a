// Dialogs of the configuration program opened the way a user opens them (a
// click on the menu bar or on a button, the dialog's own modal loop running)
// show their contents on the screen as soon as the window manager has framed
// them (fixtures/qt/click_opened.h).
#include <QAbstractButton>
#include <QMenuBar>

#include "../config_model/config_fixture.h"
#include "../fixtures/qt/click_opened.h"
#include "config/ui/main_window.h"

using namespace tallowen;

namespace {

const std::string kCryptoProfiles =
    "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\p1]\n\"ProfileName\" = sz \"demo-gost\"\n";
const std::string kProfile =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz \"/srv/halvarn/logs\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\demo]\n\"Handler timeout\" = dword 1\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\demo\\rules\\Rule 0]\n\"Operation\" = sz \"B64E\"\n"
    "\"Descryption\" = sz \"to Base64\"\n\"Is on\" = dword 1\n\"Path In\" = sz \"/srv/in\"\n"
    "\"Path Out\" = sz \"/srv/out\"\n\"Path Error\" = sz \"/srv/errors\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*\"\n";

// How the user opens the dialog: a click on the main window.
struct Opening {
  const char* name;
  std::function<void(CTallowenDlg&)> click;
  friend void PrintTo(const Opening& opening, std::ostream* out) { *out << opening.name; }
};

void ClickMenuItem(CTallowenDlg& window, int command) {
  auto* bar = window.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(window.Action(command)).center());
}

void ClickButton(CTallowenDlg& window, int id) {
  auto* button = qobject_cast<QAbstractButton*>(window.Control(id));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

const Opening kOpenings[] = {
    {"about_box_from_menu", [](CTallowenDlg& w) { ClickMenuItem(w, kCmdAbout); }},
    {"profile_editor_from_button", [](CTallowenDlg& w) { ClickButton(w, 1032); }},
    {"log_settings_from_button", [](CTallowenDlg& w) { ClickButton(w, 1022); }},
};

class FirstPaint : public config_tests::ConfigFixture, public ::testing::WithParamInterface<Opening> {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    Lay(kCryptoProfiles);
    Lay(kProfile);
  }
  ConfigState state_;
};

}  // namespace

TEST_P(FirstPaint, DialogOpenedByAClickIsDrawnOnTheScreen) {
  CTallowenDlg window(state_, messages_);
  ASSERT_EQ(window.Start(), 0u);
  qt_tests::ShowSettled(window);
  ASSERT_TRUE(qt_tests::WaitFramed(window));
  const QImage picture = qt_tests::OpenByClick(window, GetParam().name, [&] { GetParam().click(window); });
  qt_tests::ExpectOpenedAndDrawn(picture, GetParam().name);
  EXPECT_TRUE(boxes_.shown.empty());
}

// A menu of the menu bar opened by a click: the popup (not framed) shows on
// the screen what it draws.
TEST_F(FirstPaint, MenuOpenedByAClickIsDrawnOnTheScreen) {
  CTallowenDlg window(state_, messages_);
  ASSERT_EQ(window.Start(), 0u);
  qt_tests::ShowSettled(window);
  ASSERT_TRUE(qt_tests::WaitFramed(window));
  auto* bar = window.findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QAction* first = bar->actions().value(0);
  ASSERT_TRUE(first != nullptr && first->menu() != nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(first).center());
  QWidget* popup = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (popup = QApplication::activePopupWidget()) != nullptr; },
                              qt_tests::kScreenSettleMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, qt_tests::kScreenSettleMs));
  const QString name = QStringLiteral("menu_from_menu_bar");
  const QImage onScreen = qt_tests::ReadUntilOnScreen(*popup, [&] { return popup->geometry(); }, name);
  qt_tests::Saved(onScreen, name);
  qt_tests::ExpectDrawn(onScreen, {40, 40}, "menu");
  popup->close();
}

INSTANTIATE_TEST_SUITE_P(Clicks, FirstPaint, ::testing::ValuesIn(kOpenings),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                           return std::string(info.param.name);
                         });
