/*
 * Lays out the two box dialogs by hand with fixed margins and gaps, then registers their widgets
 * with an AnchorResizer that each resizeEvent drives. ErrBox sizes itself from its text label's
 * size hint; WarningBox derives its minimum from the scroll-bar extent and the button size.
 * WarningBox applies its icon, caption and OK text in showEvent, so setters called before showing
 * take effect on that show.
 */
#include "uikit/boxes.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "uikit/qt_seams.h"

namespace uikit {

namespace {

constexpr int kMargin = 11;
constexpr int kGap = 7;
constexpr int kIconSide = 32;

// Never smaller than 75 by 23, whatever the style hints.
QSize ButtonSize(const QPushButton* button) {
  QSize hint = button->sizeHint();
  return {std::max(hint.width(), 75), std::max(hint.height(), 23)};
}

}  // namespace

QIcon StandardBoxIcon(BoxIcon icon) {
  QStyle* style = QApplication::style();
  switch (icon) {
    case BoxIcon::Error: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case BoxIcon::Information: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case BoxIcon::Question: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    // Warning breaks out so its icon is also the fallback for any value outside the enumerators.
    case BoxIcon::Warning: break;
  }
  return style->standardIcon(QStyle::SP_MessageBoxWarning);
}

ErrBox::ErrBox(QWidget* parent, const BoxTexts& texts, const std::wstring& text, const QIcon& icon)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ErrBox"));
  setWindowTitle(ToQString(texts.errorCaption));
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("icon"));
  iconLabel->setPixmap(icon.pixmap(kIconSide, kIconSide));
  auto* textLabel = new QLabel(DisplayText(text), this);
  textLabel->setObjectName(QStringLiteral("text"));
  auto* ok = new QPushButton(ToQString(texts.ok), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  QSize button = ButtonSize(ok);
  QSize textSize = textLabel->sizeHint();
  int textLeft = kMargin + kIconSide + kGap;
  // Example: a text 200 wide starts at 11 + 32 + 7 = 50, and max(250, 22 + 75) + 11 gives a width
  // of 261.
  int width = std::max(textLeft + textSize.width(), 2 * kMargin + button.width()) + kMargin;
  // A text 16 high gives 11 + 32 + 7 + 23 + 11 = 84.
  int height = kMargin + std::max(kIconSide, textSize.height()) + kGap + button.height() + kMargin;
  iconLabel->setGeometry(kMargin, kMargin, kIconSide, kIconSide);
  textLabel->setGeometry(textLeft, kMargin, width - kMargin - textLeft, std::max(kIconSide, textSize.height()));
  ok->setGeometry(width - kMargin - button.width(), height - kMargin - button.height(), button.width(),
                  button.height());
  resizer_.Add(textLabel, AnchorResizer::GrowWidth);
  resizer_.Add(ok, AnchorResizer::MoveRight | AnchorResizer::MoveDown);
  // The computed size is also the minimum, so the box never shrinks below its starting layout.
  setMinimumSize(width, height);
  resize(width, height);
}

void ErrBox::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  resizer_.Resize(size(), AnchorResizer::IsRestored(this));
}

WarningBox::WarningBox(QWidget* parent, const BoxTexts& texts, bool error)
    : QDialog(parent), texts_(texts), error_(error) {
  setObjectName(QStringLiteral("WarningBox"));
  setSizeGripEnabled(true);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("text"));
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  continue_ = new QPushButton(ToQString(texts.continueButton), this);
  continue_->setObjectName(QStringLiteral("continue"));
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  // The minimum size follows from the OK button and the scroll bars, as the
  // window and the button exist from here on.
  QSize button = ButtonSize(ok_);
  int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, edit_);
  // Example: a 16-pixel scroll bar and a 75 by 23 button give a minimum of 482 by 262.
  QSize minimum(2 * (scrollBar + 3 * button.width()), 2 * (scrollBar + 5 * button.height()));
  setMinimumSize(minimum);

  // The start size is 60 by 40 above the minimum; Continue sits one button width plus a gap left
  // of OK.
  int width = minimum.width() + 60;
  int height = minimum.height() + 40;
  int buttonTop = height - kMargin - button.height();
  ok_->setGeometry(width - kMargin - button.width(), buttonTop, button.width(), button.height());
  continue_->setGeometry(width - kMargin - 2 * button.width() - kGap, buttonTop, button.width(), button.height());
  // The edit fills the space above the buttons: with the example, the start height 302 puts
  // buttonTop at 268 and makes the edit 250 high.
  edit_->setGeometry(kMargin, kMargin, width - 2 * kMargin, buttonTop - kGap - kMargin);
  resizer_.Add(edit_, AnchorResizer::GrowWidth | AnchorResizer::GrowHeight);
  resizer_.Add(ok_, AnchorResizer::MoveRight | AnchorResizer::MoveDown);
  resizer_.Add(continue_, AnchorResizer::MoveRight | AnchorResizer::MoveDown);
  resize(width, height);
}

void WarningBox::SetText(const std::wstring& text) { edit_->setPlainText(DisplayText(text)); }
void WarningBox::SetCaption(const std::wstring& caption) { caption_ = caption; }
void WarningBox::SetInformation(bool information) { information_ = information; }

void WarningBox::OnInitDialog() {
  // Information wins over error, which wins over the warning default.
  iconKind_ = information_ ? BoxIcon::Information : error_ ? BoxIcon::Error : BoxIcon::Warning;
  setWindowIcon(StandardBoxIcon(iconKind_));
  continue_->setEnabled(false);
  continue_->hide();
  ok_->setText(ToQString(texts_.ok));
  setWindowTitle(ToQString(caption_.empty() ? texts_.warningCaption : caption_));
}

void WarningBox::showEvent(QShowEvent* event) {
  // Runs before the base showEvent so the icon, title and button text are set when the window
  // appears.
  OnInitDialog();
  QDialog::showEvent(event);
}

void WarningBox::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  resizer_.Resize(size(), AnchorResizer::IsRestored(this));
  // Schedules a repaint after the children have moved.
  update();
}

}  // namespace uikit
