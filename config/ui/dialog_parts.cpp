/*
 * Builds the small widgets the dialogs share: OK and Exit buttons tied to a dialog's accept and
 * reject, named icon buttons, digit-only fields that rewrite their text through a caller's
 * function, and UpDown, whose two buttons change the number in a buddy field.
 */
#include "config/ui/dialog_parts.h"

#include <algorithm>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/model/profile_editor.h"
#include "uikit/qt_seams.h"

namespace tallowen {

QDialogButtonBox* OkExitButtons(QDialog* dialog, const ConfigTexts& texts) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(uikit::ToQString(texts.okButton), QDialogButtonBox::AcceptRole);
  // The object names "1" and "2" are the control ids by which these buttons are found again.
  ok->setObjectName(ControlName(1));
  ok->setDefault(true);
  QPushButton* exit = buttons->addButton(uikit::ToQString(texts.exitButton), QDialogButtonBox::RejectRole);
  exit->setObjectName(ControlName(2));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QToolButton* IconButton(QWidget* parent, const QString& name, const QIcon& icon, const wchar_t* tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(icon);
  button->setToolTip(uikit::ToQString(tip));
  return button;
}

void ReshowOnEdit(QLineEdit* edit, std::function<QString(const QString&)> shown) {
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, shown = std::move(shown)](const QString& text) {
    // Empty text is left alone so the user can clear the field. setText below raises textChanged
    // again, so the loop ends once `shown` returns the text as given.
    if (text.isEmpty()) return;
    const QString value = shown(text);
    if (value != text) edit->setText(value);
  });
}

UpDown::UpDown(QWidget* parent, QLineEdit* buddy, uint32_t max) : QWidget(parent), buddy_(buddy), max_(max) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int delta : {1, -1}) {
    auto* button = new QToolButton(this);
    button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    button->setObjectName(delta > 0 ? QStringLiteral("up") : QStringLiteral("down"));
    // Auto-repeat keeps stepping while the button is held.
    button->setAutoRepeat(true);
    button->setFixedSize(16, 11);
    layout->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, delta] { Step(delta); });
  }
}

void UpDown::Step(int delta) {
  const int64_t value = ClampedNumber(uikit::FromQString(buddy_->text()), max_);
  // The sum is clamped in 64 bits. Stepping down from 0 stays at 0, and with max 10, stepping up
  // from 10 stays at 10.
  buddy_->setText(QString::number(std::clamp<int64_t>(value + delta, 0, max_)));
}

}  // namespace tallowen
