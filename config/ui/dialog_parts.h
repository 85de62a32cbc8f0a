// Pieces the configuration program's small dialogs share: digits-only edit
// fields whose every change is shown again as the value it stands for (a
// clamped number), the up-down buttons beside such a field, the OK and Exit
// buttons, and icon buttons beside a list.
#pragma once

#include <cstdint>
#include <functional>

#include <QLineEdit>
#include <QStyle>
#include <QWidget>

#include "config/model/texts.h"
#include "config/ui/command_icons.h"
#include "uikit/widget_names.h"

class QDialog;
class QDialogButtonBox;
class QToolButton;

namespace tallowen {

using uikit::ControlName;

// OK (object name "1", the default) and Exit ("2"), ending `dialog` through
// its accept() and reject().
QDialogButtonBox* OkExitButtons(QDialog* dialog, const ConfigTexts& texts);

// An icon button with a tooltip.
QToolButton* IconButton(QWidget* parent, const QString& name, const QIcon& icon, const wchar_t* tip);

// Makes `edit` take digits only; after each change that leaves text, the
// field shows `shown(text)` when that differs from what was typed.
void ReshowOnEdit(QLineEdit* edit, std::function<QString(const QString&)> shown);

// Two arrow buttons that step the number in `buddy` by one within 0..max.
class UpDown : public QWidget {
  Q_OBJECT
 public:
  UpDown(QWidget* parent, QLineEdit* buddy, uint32_t max);

 private:
  void Step(int delta);

  QLineEdit* buddy_;
  uint32_t max_;
};

}  // namespace tallowen
