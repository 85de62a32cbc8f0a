// The extension settings (CConfigPage) with its dialog for one additional
// extension (CAddExtDlg), and the log settings (CConflictDlg).
//
// Each renders its model (config/model/settings_editors.h). OK is "1", Exit
// "2"; the other controls are named after what they hold: the extension
// edits after their registry values ("SigExt" ...), the list "ExtExt".
#pragma once

#include <array>
#include <string>
#include <vector>

#include <QDialog>

#include "config/model/settings_editors.h"

class QLineEdit;
class QListWidget;

namespace uikit {
class DialogRunner;
class FileDialogs;
}  // namespace uikit

namespace tallowen {

class CAddExtDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAddExtDlg(QWidget* parent, const ConfigTexts& texts = Texts());
  const std::wstring& Extension() const { return extension_; }

 protected:
  void accept() override;

 private:
  QLineEdit* edit_ = nullptr;
  std::wstring extension_;
};

class CConfigPage : public QDialog {
  Q_OBJECT
 public:
  CConfigPage(QWidget* parent, const std::array<std::wstring, 8>& extensions,
              const std::vector<std::wstring>& additional, Messages& messages, uikit::DialogRunner& runner,
              const ConfigTexts& texts = Texts());

  const ExtensionSettings& Settings() const { return settings_; }

 protected:
  void accept() override;

 private:
  void FillList(int selected);
  void OnAddExtension();
  void OnDeleteExtension();
  void OnApply();

  uikit::DialogRunner& runner_;
  const ConfigTexts& texts_;
  ExtensionSettings settings_;
  QListWidget* list_ = nullptr;
};

class CConflictDlg : public QDialog {
  Q_OBJECT
 public:
  CConflictDlg(QWidget* parent, const std::wstring& folder, int32_t sizeKb, Messages& messages,
               uikit::FileDialogs& files, const ConfigTexts& texts = Texts());

  const LogSettings& Settings() const { return settings_; }

 protected:
  void accept() override;

 private:
  void OnBrowseLogPath();

  uikit::FileDialogs& files_;
  const ConfigTexts& texts_;
  LogSettings settings_;
  QLineEdit* folder_ = nullptr;
  QLineEdit* size_ = nullptr;
};

}  // namespace tallowen
