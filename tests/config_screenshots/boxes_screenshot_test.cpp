// Screenshots of the small dialogs and boxes, whose captions are longer than
// what they hold: the extension and mask dialogs, the CS profile chooser,
// the about box, the error box, and message boxes of both programs as
// uikit's QtMessageBoxes shows them. Each picture is at least as wide as its
// caption needs.
#include <QApplication>
#include <QTimer>

#include "../config_model/config_fixture.h"
#include "../fixtures/qt/screenshot.h"
#include "config/ui/about_dlg.h"
#include "config/ui/profile_editor_dlg.h"
#include "config/ui/rule_editor.h"
#include "config/ui/settings_dlg.h"
#include "uikit/boxes.h"
#include "uikit/qt_seams.h"
#include "uikit/window_caption.h"

using namespace tallowen;

namespace {

void Shoot(QWidget& window, const char* name) {
  const QImage image = qt_tests::Screenshot(window, QString::fromLatin1(name));
  qt_tests::ExpectDrawn(image, window.minimumSize(), name);
  EXPECT_GE(image.width(), uikit::CaptionWidth(window.windowTitle())) << name;
}

class BoxesScreenshot : public config_tests::ConfigFixture {};

}  // namespace

TEST_F(BoxesScreenshot, SmallDialogs) {
  CAddExtDlg extension(nullptr);
  Shoot(extension, "add_extension");
  AddMask mask(nullptr, messages_);
  Shoot(mask, "add_mask");
  CAddCSProfDlg csProfile(nullptr, {L"alpha", L"beta"});
  Shoot(csProfile, "add_cs_profile");
  CAboutDlg about(nullptr);
  Shoot(about, "about");
  uikit::ErrBox error(nullptr, BoxTextsOf(Texts()), Texts().ruleEditor.noInputFolder,
                      uikit::StandardBoxIcon(uikit::BoxIcon::Error));
  Shoot(error, "error_box");
}

// A message box runs its own event loop: the picture is taken from inside it.
TEST_F(BoxesScreenshot, MessageBoxesOfBothPrograms) {
  const struct {
    const char* name;
    const wchar_t* caption;
    const wchar_t* text;
    uint32_t type;
  } boxes[] = {
      {"message_box_monitor", L"ZEMRA VO KVAR Service: monitor", L"Error 0x2.", uikit::MB_OK | uikit::MB_ICONERROR},
      {"message_box_configuration", Texts().programTitle, L"Delete 3 rule(s)?",
       uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2},
  };
  uikit::QtMessageBoxes shower;
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.name);
    bool shot = false;
    QTimer::singleShot(0, [&] {
      QWidget* shown = QApplication::activeModalWidget();
      ASSERT_NE(shown, nullptr);
      Shoot(*shown, box.name);
      shot = true;
      shown->close();
    });
    shower.Show({nullptr, box.text, box.caption, box.type});
    EXPECT_TRUE(shot);
  }
}
