// Dialogs opened the way a user opens them (a click on the menu bar or on a
// button, the dialog's own modal loop running) show their contents on the
// screen as soon as the window manager has framed them. The screen is read
// with Qt's grab of the root window (the server's pixels with every window
// in them, as a desktop shows them). Not with xwd: it shows such a dialog
// black until it is moved, even on a bare server, while the root window's
// pixels read at the same moment (GetImage, ImageMagick's import) hold it
// drawn.
#include <QAbstractButton>
#include <QMenuBar>
#include <QTimer>

#include "../config_model/config_fixture.h"
#include "../fixtures/qt/screenshot.h"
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
};

// What the dialog opened by the click showed, once framed: its title, its
// picture (qt_tests::Picture: under a window manager the screen's pixels with
// the frame), what Qt renders for it and the screen's pixels where it is.
struct Seen {
  QString title;
  QImage picture;
  QImage rendered;
  QImage onScreen;
};

// Runs `click`; once the dialog it opens is up (in its own modal loop),
// takes its picture and closes it.
Seen OpenAndLook(CTallowenDlg& window, const Opening& opening) {
  Seen seen;
  QTimer poll;
  QDeadlineTimer deadline(15000);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog == &window || !dialog->isVisible()) {
      if (deadline.hasExpired()) poll.stop();
      return;
    }
    poll.stop();
    seen.title = dialog->windowTitle();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog)) << seen.title.toStdString();
    seen.picture = qt_tests::Picture(*dialog);
    seen.rendered = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect area = dialog->geometry();
    seen.onScreen = dialog->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage()
                        .convertToFormat(QImage::Format_RGB32);
    dialog->reject();
  });
  poll.start(50);
  opening.click(window);
  return seen;
}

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
  const Seen seen = OpenAndLook(window, GetParam());
  ASSERT_FALSE(seen.picture.isNull()) << GetParam().name << ": no dialog opened";
  qt_tests::Saved(seen.picture, QString::fromLatin1(GetParam().name));
  qt_tests::ExpectDrawn(seen.picture, {100, 50}, GetParam().name);
  // The screen's pixels are the dialog's own rendering (a window left black,
  // or covered, reads the same black through the window's own grab too).
  EXPECT_GE(qt_tests::Agreement(seen.onScreen, seen.rendered), 0.98)
      << seen.title.toStdString() << ": the screen does not show what the dialog draws";
  EXPECT_TRUE(boxes_.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Clicks, FirstPaint, ::testing::ValuesIn(kOpenings),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                           return std::string(info.param.name);
                         });
