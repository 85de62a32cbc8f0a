/*
 * Checks the ErrBox and WarningBox dialogs: captions, icons, texts, and child widgets found by
 * object name ("text", "icon", "ok", "continue"). The tests resize, clamp and maximise the boxes
 * and check that the buttons keep their place. Modal runs go through ScriptedDialogRunner, which
 * hands the dialog to the next queued script and counts runs that had no script.
 */
#include "uikit/boxes.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include "uikit/qt_seams.h"

using namespace uikit;

namespace {

// From their use below, the four strings are the error caption, the OK text, the Continue text and
// the warning caption used when none is set.
const BoxTexts kTexts{L"Error", L"OK", L"Continue", L"Warning:"};

// QIcon has no equality operator, so icons are compared as 32x32 images.
QImage Image(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// The distance of a control's lower right corner from the window's.
QPoint FromCorner(const QWidget& window, const QWidget& control) {
  // QRect::right() and bottom() are the last pixel inside the rectangle. This pair stays the same
  // only if the control moves along with the window's lower right corner.
  return {window.width() - control.geometry().right(), window.height() - control.geometry().bottom()};
}

}  // namespace

TEST(ErrBoxTest, ShowsCaptionIconAndTextAndClosesWithOk) {
  QIcon icon = StandardBoxIcon(BoxIcon::Information);
  ErrBox box(nullptr, kTexts, L"Input folder is not specified", icon);
  ScriptedDialogRunner runner;
  // The script runs while the dialog is open. Clicking OK is what ends the run with Accepted.
  runner.scripts.push_back([&](QDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Error"));
    auto* text = dialog.findChild<QLabel*>(QStringLiteral("text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Input folder is not specified"));
    auto* iconLabel = dialog.findChild<QLabel*>(QStringLiteral("icon"));
    ASSERT_NE(iconLabel, nullptr);
    EXPECT_EQ(iconLabel->pixmap().toImage(), Image(icon));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(runner.Run(box), QDialog::Accepted);
  // Zero unscripted runs shows the one queued script was used.
  EXPECT_EQ(runner.unscripted, 0);
}

TEST(ErrBoxTest, KeepsOkInItsCornerAndRespectsItsMinimumSize) {
  ErrBox box(nullptr, kTexts, L"Output folder is not specified", StandardBoxIcon(BoxIcon::Warning));
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto* ok = box.findChild<QPushButton*>(QStringLiteral("ok"));
  QPoint corner = FromCorner(box, *ok);
  QSize minimum = box.minimumSize();
  box.resize(minimum.width() + 120, minimum.height() + 50);
  EXPECT_EQ(FromCorner(box, *ok), corner);
  box.resize(10, 10);
  // A resize below the minimum is clamped to exactly the minimum size, and OK still keeps its
  // distance from the corner.
  EXPECT_EQ(box.size(), minimum);
  EXPECT_EQ(FromCorner(box, *ok), corner);
}

struct IconCase {
  bool error;
  bool information;
  std::wstring caption;
  BoxIcon icon;
  const char* title;
};

TEST(WarningBoxTest, CaptionAndIconFollowTheFlags) {
  // An empty caption falls back to the "Warning:" text. The error flag picks the Error icon, and
  // information overrides both error and warning.
  const IconCase cases[] = {
      {false, false, L"", BoxIcon::Warning, "Warning:"},
      {true, false, L"", BoxIcon::Error, "Warning:"},
      {false, true, L"Certificates", BoxIcon::Information, "Certificates"},
      {true, true, L"Found", BoxIcon::Information, "Found"},  // information wins over error
  };
  for (const IconCase& c : cases) {
    WarningBox box(nullptr, kTexts, c.error);
    box.SetCaption(c.caption);
    box.SetInformation(c.information);
    box.SetText(L"line one\r\nline two");
    box.show();
    EXPECT_EQ(box.IconKind(), c.icon) << c.title;
    EXPECT_EQ(Image(box.windowIcon()), Image(StandardBoxIcon(c.icon))) << c.title;
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8(c.title));
    auto* edit = box.findChild<QPlainTextEdit*>(QStringLiteral("text"));
    ASSERT_NE(edit, nullptr);
    // The CRLF in the text becomes a single '\n' in the edit.
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("line one\nline two"));
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("ok"));
    auto* next = box.findChild<QPushButton*>(QStringLiteral("continue"));
    ASSERT_TRUE(ok != nullptr && next != nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isVisible());
    // The Continue button exists but starts hidden and disabled.
    EXPECT_FALSE(next->isVisible());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_EQ(next->text(), QStringLiteral("Continue"));
  }
}

// The edit's top left stays put while its size follows the window's, so growing by 200x90 and then
// shrinking by 150x60 leaves it 50x30 larger.
TEST(WarningBoxTest, EnlargingKeepsButtonsInTheCornerAndGrowsTheText) {
  WarningBox box(nullptr, kTexts, false);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto* ok = box.findChild<QPushButton*>(QStringLiteral("ok"));
  auto* edit = box.findChild<QPlainTextEdit*>(QStringLiteral("text"));
  QPoint corner = FromCorner(box, *ok);
  QRect text = edit->geometry();
  box.resize(box.width() + 200, box.height() + 90);
  EXPECT_EQ(FromCorner(box, *ok), corner);
  EXPECT_EQ(edit->geometry(), text.adjusted(0, 0, 200, 90));
  box.resize(box.width() - 150, box.height() - 60);
  EXPECT_EQ(FromCorner(box, *ok), corner);
  EXPECT_EQ(edit->geometry(), text.adjusted(0, 0, 50, 30));
  QTest::mouseClick(ok, Qt::LeftButton);
  // OK both hides the box and sets its result to Accepted.
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(WarningBoxTest, MinimumSizeFollowsTheButtonAndTheScrollBar) {
  WarningBox box(nullptr, kTexts, false);
  box.show();
  auto* ok = box.findChild<QPushButton*>(QStringLiteral("ok"));
  int scrollBar = box.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // With a 16-pixel scroll bar and an 80x30 OK button, for example, the minimum is 2*(16+240)=512
  // wide and 2*(16+150)=332 high.
  QSize expected(2 * (scrollBar + 3 * ok->width()), 2 * (scrollBar + 5 * ok->height()));
  EXPECT_EQ(box.minimumSize(), expected);
  QPoint corner = FromCorner(box, *ok);
  box.resize(50, 50);
  EXPECT_EQ(box.size(), expected);
  EXPECT_EQ(FromCorner(box, *ok), corner);
}

TEST(WarningBoxTest, MaximisingMovesNothing) {
  WarningBox box(nullptr, kTexts, false);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto* ok = box.findChild<QPushButton*>(QStringLiteral("ok"));
  QRect before = ok->geometry();
  QSize restored = box.size();
  box.showMaximized();
  // QTRY_VERIFY keeps running the event loop until the window system applies the maximised state
  // and the new size.
  QTRY_VERIFY(box.isMaximized());
  QTRY_VERIFY(box.size() != restored);
  // Geometry is in the box's own coordinates. OK is in the same place while the box is maximised
  // and after it is restored.
  EXPECT_EQ(ok->geometry(), before);
  box.showNormal();
  QTRY_COMPARE(box.size(), restored);
  EXPECT_EQ(ok->geometry(), before);
}
