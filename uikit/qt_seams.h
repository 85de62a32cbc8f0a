// The Qt forms of the seams (seams/seams.h), and the runner of child dialogs.
//
// QtMessageBoxes shows a QMessageBox: the buttons, icon and default button of
// the type word, CR LF shown as one line break, the owner as parent when
// given; MB_SYSTEMMODAL keeps the box above every window (X11 has no
// system-wide modality). QtFileDialogs uses QFileDialog with the Windows
// filter turned into Qt's form. QtAlerts rings the bell and marks the window
// as calling for attention until it is activated.
//
// DialogRunner runs a child dialog modally and returns its result; the
// scripted runner shows the dialog without a nested event loop, hands it to
// the test's script (which types and clicks on its real widgets) and returns
// the result the dialog ended with (Rejected when the script ended nothing).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "uikit/seams/seams.h"

class QDialog;
class QWidget;

namespace uikit {

QString ToQString(const std::wstring& text);
std::wstring FromQString(const QString& text);
// A text as a box shows it: CR LF and lone CR become LF.
QString DisplayText(const std::wstring& text);
// "Name (*.x)|*.x|All (*.*)|*.*||" -> "Name (*.x);;All (*.*)".
QString QtFileFilter(const std::wstring& windowsFilter);

// Qt's own texts (the standard buttons of the boxes, the file and folder
// pickers, the context menus of edit fields) in the edition's language: the
// Russian edition (common/edition.h) installs Qt's Russian translation
// into the application and returns true; false when the edition is English or
// the system lacks that translation (Qt's texts stay English then).
bool InstallEditionQtTranslation();

class QtMessageBoxes : public MessageBoxes {
 public:
  int Show(const MessageBoxRequest& request) override;
};

class QtFileDialogs : public FileDialogs {
 public:
  std::optional<std::wstring> PickFolder(const void* owner, const std::wstring& title,
                                         const std::wstring& startFolder) override;
  std::optional<std::wstring> OpenFile(const FileRequest& request) override;
  std::optional<std::wstring> SaveFile(const FileRequest& request) override;
};

class QtAlerts : public Alerts {
 public:
  void PlaySound() override;
  void FlashWindow(const void* window) override;
};

class DialogRunner {
 public:
  virtual ~DialogRunner() = default;
  // Runs `dialog` modally; its result (QDialog::Accepted, Rejected or done()'s code).
  virtual int Run(QDialog& dialog) = 0;
};

class QtDialogRunner : public DialogRunner {
 public:
  int Run(QDialog& dialog) override;
};

class ScriptedDialogRunner : public DialogRunner {
 public:
  using Script = std::function<void(QDialog&)>;
  int Run(QDialog& dialog) override;

  std::deque<Script> scripts;
  std::vector<QString> ran;  // the object names of the dialogs run, in order
  int unscripted = 0;
};

}  // namespace uikit
