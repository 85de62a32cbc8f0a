// The monitor's small dialogs: the settings dialog "Configurations" (the
// poll period and the deletion of every acknowledged state), the about box
// and the log path dialog that asks for the log folder when neither the
// service's key nor the command line gives one.
#pragma once

#include <optional>
#include <string>

#include <QDialog>

#include "monitor/ui/ui_common.h"
#include "uikit/seams/seams.h"

class QLineEdit;

namespace quessel {

class Config : public QDialog {
  Q_OBJECT
 public:
  Config(uikit::MessageBoxes& boxes, QWidget* parent);

  // Reads the stored period into the edit. False when the monitor key cannot
  // be opened (after its box): the dialog is then not shown.
  bool OnInitDialog();
  void OnBnClickedApply();
  void OnOK();
  void OnBnClickedClear();

 private:
  // Stores the edit's period; true when OK may close the dialog. A key that
  // cannot be opened closes the dialog as cancelled.
  bool SaveMonitorTimeout();
  // The edit's number; the box and nothing when it is no 32-bit number.
  std::optional<uint32_t> TimeoutFromEdit();

  uikit::MessageBoxes& boxes_;
  WindowBoxes shown_;
  QLineEdit* timeout_ = nullptr;
};

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
  // The version line: "... monitor (x64) Version 1.0.0453.0".
  static std::wstring VersionLine();
};

class OpenDialog : public QDialog {
  Q_OBJECT
 public:
  OpenDialog(uikit::MessageBoxes& boxes, uikit::FileDialogs& files, QWidget* parent = nullptr);

  // The button: the system's folder picker; its folder goes into the edit.
  void OnBnClickedLogPath();
  // The folder accepted by OK.
  std::wstring Folder() const { return folder_; }

 protected:
  void accept() override;

 private:
  void BadLogPath();

  uikit::MessageBoxes& boxes_;
  uikit::FileDialogs& files_;
  WindowBoxes shown_;
  QLineEdit* edit_ = nullptr;
  std::wstring folder_;
};

}  // namespace quessel
