// Every titled window the programs show is at least as wide as its caption
// needs (the test main installs the keeper, as the programs' main does).
#include "uikit/window_caption.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "uikit/boxes.h"

using namespace uikit;

namespace {

const QString kMonitorCaption = QStringLiteral("ZEMRA VO KVAR Service: monitor");
const QString kExtensionCaption = QStringLiteral("Add additional extension:");

TEST(WindowCaptionTest, CaptionWidthGrowsWithTheTitle) {
  EXPECT_GT(CaptionWidth(kMonitorCaption), CaptionWidth(QStringLiteral("Mask")));
  EXPECT_GT(CaptionWidth(QStringLiteral("Mask")), QFontMetrics(QApplication::font()).horizontalAdvance("Mask"));
}

// A message box with a short text and a long caption, a small dialog, and
// the box dialogs: each is as wide as its caption when shown.
TEST(WindowCaptionTest, ShownWindowsAreAsWideAsTheirCaptions) {
  QMessageBox box(QMessageBox::Critical, kMonitorCaption, QStringLiteral("Error 0x2."), QMessageBox::Ok);
  QDialog small;
  small.setWindowTitle(kExtensionCaption);
  auto* layout = new QVBoxLayout(&small);
  layout->addWidget(new QLabel(QStringLiteral("bak")));
  layout->addWidget(new QPushButton(QStringLiteral("OK")));
  const BoxTexts texts{L"Error", L"OK", L"Continue", L"Warning:"};
  ErrBox err(nullptr, texts, L"x", StandardBoxIcon(BoxIcon::Error));
  err.setWindowTitle(QStringLiteral("A caption longer than the box's one line of text"));
  for (QWidget* window : std::initializer_list<QWidget*>{&box, &small, &err}) {
    SCOPED_TRACE(window->windowTitle().toStdString());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_GE(window->width(), CaptionWidth(window->windowTitle()));
    if (window != &box) {
      EXPECT_GE(window->minimumWidth(), CaptionWidth(window->windowTitle()));
    }
    window->hide();
  }
}

// A shown window given a longer title widens; a menu has no caption and keeps its width.
TEST(WindowCaptionTest, RetitledWindowsWidenAndMenusKeepTheirWidth) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Mask"));
  dialog.resize(40, 40);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.setWindowTitle(kExtensionCaption + kExtensionCaption);
  EXPECT_GE(dialog.width(), CaptionWidth(dialog.windowTitle()));

  QMenu menu;
  menu.setTitle(kExtensionCaption + kExtensionCaption);
  menu.addAction(QStringLiteral("Save"));
  menu.popup(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  EXPECT_LT(menu.width(), CaptionWidth(menu.title()));
}

}  // namespace
