// Pictures of the monitor's windows, written into the build tree for a
// person to look at: the lamps page with a red lamp, an operations page with
// every icon kind, an errors page, the record viewer and the settings dialog.
// Each must be at least its window's smallest size and show more than a
// blank. The about box and the settings dialog opened from the menu bar by a
// click, in their own modal loop, must show on the screen what they draw. ctest runs them on the offscreen platform and again under Xvfb,
// bare and with a window manager.
#include <QAction>
#include <QMenuBar>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTabWidget>

#include "../fixtures/qt/click_opened.h"
#include "monitor/ui/read_operation.h"
#include "window_fixture.h"

namespace {

class QuesselScreenshots : public monitortest::WindowTest {
 protected:
  // Saves the picture of `widget` and checks it: under a window manager the
  // screen's picture of it with its frame and title bar.
  static void Shoot(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    const QString manager = qt_tests::WindowManager();
    const QImage image = manager.isEmpty() ? widget.grab().toImage() : qt_tests::Picture(widget, name);
    const QString folder = QStringLiteral(SCREENSHOT_DIR) + QLatin1Char('/') + QGuiApplication::platformName() +
                           (manager.isEmpty() ? QString() : QLatin1Char('-') + manager);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    EXPECT_GE(image.width(), widget.minimumWidth()) << name.toStdString();
    EXPECT_GE(image.height(), widget.minimumHeight()) << name.toStdString();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16) << name.toStdString() << " looks blank";
  }
};

TEST_F(QuesselScreenshots, PagesViewerAndSettings) {
  ServiceStart(L"main", 9, 0, 0);
  Operation(L"main", 9, 0, 1, true,
            L"Rule 1 (ENCR): file 'statement 2024-Q3.txt' (size: 6042) encrypted into 'statement 2024-Q3.txt.p7e' "
            L"(size: 8811).");
  Operation(L"main", 9, 0, 2, false, L"Rule 2 (DECR): file 'scan.bin.p7e' (size: 1048576) not decrypted.");
  Operation(L"main", 9, 0, 3, true, L"Rule 3 (HASH): file 'ledger.csv' (size: 61) hashed into 'ledger.csv.hsh'.");
  Operation(L"main", 9, 0, 4, false, L"Rule 4 (B64D): file 'report.b64' (size: 120) not decoded.");
  ServiceStart(L"north sales", 9, 1, 0);
  ASSERT_TRUE(quessel::StoreAcknowledgedTimes(
      L"main", {L"09:00:00 13/12/2026", L"09:00:02 13/12/2026", L"09:00:00 13/12/2026", L"09:00:02 13/12/2026"},
      Report()));
  quessel::CQuesselDlg& w = Open();
  ASSERT_TRUE(WaitForRows(OpsList(), 5));
  ASSERT_TRUE(WaitForRows(ErrorsList(), 3));
  ASSERT_TRUE(WaitForRows(OpsList(1), 1));
  LampsList()->topLevelItem(1)->setSelected(true);
  Shoot(w, QStringLiteral("lamps"));

  w.Tabs()->setCurrentIndex(1);
  OpsList()->setCurrentIndex(OpsList()->model()->index(2, 0));
  Shoot(w, QStringLiteral("operations"));
  w.Tabs()->setCurrentIndex(2);
  Shoot(w, QStringLiteral("errors"));

  w.Tabs()->setCurrentIndex(1);
  dialogs.scripts.push_back([&](QDialog& viewer) { Shoot(viewer, QStringLiteral("viewer")); });
  w.OnShowRecord(0, 0);
  dialogs.scripts.push_back([&](QDialog& config) { Shoot(config, QStringLiteral("settings")); });
  w.Action(quessel::kCmdConfigurations)->trigger();
  dialogs.scripts.push_back([&](QDialog& about) { Shoot(about, QStringLiteral("about")); });
  w.Action(quessel::kCmdAbout)->trigger();
  EXPECT_EQ(dialogs.unscripted, 0);
}

TEST_F(QuesselScreenshots, DialogsOpenedFromTheMenuByAClick) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "reads the X server's screen";
  ServiceStart(L"main", 9, 0, 0);
  uikit::QtDialogRunner modal;
  window = std::make_unique<quessel::CQuesselDlg>(logs, quessel::MonitorSeams{shown, alerts, modal});
  ASSERT_TRUE(window->Start());
  qt_tests::ShowSettled(*window);
  ASSERT_TRUE(qt_tests::WaitFramed(*window));
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  for (const auto& [command, name] : {std::pair{quessel::kCmdAbout, "quessel_about_from_menu"},
                                      std::pair{quessel::kCmdConfigurations, "quessel_configurations_from_menu"}}) {
    const QPoint item = bar->actionGeometry(window->Action(command)).center();
    const QImage picture =
        qt_tests::OpenByClick(*window, name, [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, item); });
    qt_tests::ExpectOpenedAndDrawn(picture, name);
  }
  window.reset();
}

}  // namespace
