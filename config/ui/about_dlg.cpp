/*
 * Builds the about box by hand with fixed pixel positions: the icon at the top left, the three
 * text lines stacked beside it at their natural sizes, and a default OK button right-aligned below
 * both. The box's width follows the widest line, so a longer edition text widens the box instead
 * of being cut.
 */
#include "config/ui/about_dlg.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "config/model/rule_commands.h"
#include "uikit/qt_seams.h"

namespace tallowen {

namespace {

constexpr int kMargin = 11;
constexpr int kIconSide = 32;
constexpr int kLineGap = 4;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const ConfigTexts& texts) : QDialog(parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(uikit::ToQString(texts.aboutItem));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  // With no parent there is no window icon to borrow, so the style's computer icon is used at the
  // same 32-pixel side.
  icon->setPixmap(parent != nullptr ? parent->windowIcon().pixmap(kIconSide, kIconSide)
                                    : style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(kIconSide, kIconSide));
  icon->setGeometry(kMargin, kMargin, kIconSide, kIconSide);

  // The three lines keep the ids of the about box's statics.
  const int textLeft = kMargin + kIconSide + kMargin;
  int y = kMargin;
  int right = textLeft;
  const std::pair<int, std::wstring> lines[] = {
      {1012, texts.commands.makerName}, {1013, texts.commands.productName}, {1028, AboutVersionLine(texts)}};
  for (const auto& [id, text] : lines) {
    auto* label = new QLabel(uikit::ToQString(text), this);
    label->setObjectName(QString::number(id));
    const QSize hint = label->sizeHint();
    label->setGeometry(textLeft, y, hint.width(), hint.height());
    y += hint.height() + kLineGap;
    right = std::max(right, textLeft + hint.width());
  }
  auto* ok = new QPushButton(uikit::ToQString(texts.okButton), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  // The button keeps at least 75 by 23 pixels even when its size hint is smaller.
  const QSize button(std::max(ok->sizeHint().width(), 75), std::max(ok->sizeHint().height(), 23));
  const int width = right + kMargin;
  // The button row starts below the lower of the last text line and the icon. Example: three
  // 16-pixel lines end at 11 + 3 × 20 = 71, past the icon's 43, so the button's top is 71 + 11 =
  // 82.
  y = std::max(y, kMargin + kIconSide) + kMargin;
  ok->setGeometry(width - kMargin - button.width(), y, button.width(), button.height());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(width, y + button.height() + kMargin);
}

}  // namespace tallowen
