// The rule editor CAddRule and its mask dialog AddMask.
//
// CAddRule renders a RuleForm (config/model/rule_editor.h) and feeds its
// events into the model; it reads the edits back into the form before every
// event. It asks a person only through the seams it is given: message boxes
// (Messages), folder and file pickers (FileDialogs), child dialogs (ErrBox,
// AddMask through DialogRunner), and the chooser and signer lists through
// RuleEditorHooks. After OK, Result() is the rule record.
//
// Controls are named for tests: "operation", "description", "csProfile",
// "in", "out", "error" (buttons) and "pathIn", "pathOut", "pathError", "cert",
// "field", "row1Label".."row4Label", "inFormat", "secondList",
// "resignProfile", "delExt", "addExt", "folders", "number1".."number3",
// "nameFormat", "masks", "addMask", "editMask", "deleteMask", "ok", "exit".
#pragma once

#include <array>
#include <string>
#include <vector>

#include <QDialog>

#include "config/model/rule_editor.h"
#include "uikit/seams/seams.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace uikit {
class DialogRunner;
}

namespace tallowen {

struct RuleEditorSeams {
  Messages* messages = nullptr;
  uikit::FileDialogs* files = nullptr;
  uikit::DialogRunner* runner = nullptr;
  RuleEditorHooks hooks;
};

class AddMask : public QDialog {
  Q_OBJECT
 public:
  AddMask(QWidget* parent, Messages& messages, const ConfigTexts& texts = Texts());

  void SetSuggestions(const std::vector<std::wstring>& suggestions);
  void SetInitialText(const std::wstring& text);
  std::wstring Mask() const { return mask_; }

  void OnOK();

 private:
  Messages& messages_;
  const ConfigTexts& texts_;
  QComboBox* combo_ = nullptr;
  std::wstring mask_;
};

class CAddRule : public QDialog {
  Q_OBJECT
 public:
  CAddRule(QWidget* parent, const ProfileConfig& profile, std::vector<std::wstring> maskSuggestions,
           const RuleConfig& rule, const RuleEditorSeams& seams, const ConfigTexts& texts = Texts());

  const RuleConfig& Result() const { return result_; }
  const RuleForm& Form() const { return form_; }

  void OnOperationChange(int index);
  void OnCsProfileChange(int index);
  void OnBrowseInputFolder();
  void OnBrowseOutputFolder();
  void OnBrowseErrorFolder();
  void OnCertButton();
  void OnAddMask();
  void OnEditMask();
  void OnDeleteMasks();
  void OnMaskRightClick(const QPoint& point);
  void OnNumberChange();
  void OnOK();

 private:
  void BuildControls();
  void Render();
  void ReadFields();
  void FillMasks();
  void BrowseFolder(QLineEdit* edit);
  // The mask dialog with the suggestions; the mask after OK.
  std::optional<std::wstring> RunMaskDialog(const std::wstring& initial);
  QIcon CheckIcon(RuleCheckIcon icon) const;
  std::vector<int> SelectedMasks() const;

  ProfileConfig profile_;
  std::vector<std::wstring> suggestions_;
  RuleEditorSeams seams_;
  const ConfigTexts& texts_;
  RuleForm form_;
  RuleConfig result_;
  bool rendering_ = false;

  QComboBox* operation_ = nullptr;
  QLineEdit* description_ = nullptr;
  QLabel* csLabel_ = nullptr;
  QComboBox* csProfile_ = nullptr;
  QToolButton* inButton_ = nullptr;
  QToolButton* outButton_ = nullptr;
  QToolButton* errorButton_ = nullptr;
  QLineEdit* pathIn_ = nullptr;
  QLineEdit* pathOut_ = nullptr;
  QLineEdit* pathError_ = nullptr;
  QToolButton* cert_ = nullptr;
  QLineEdit* field_ = nullptr;
  std::array<QLabel*, 4> rowLabels_{};
  QComboBox* inFormat_ = nullptr;
  QComboBox* secondList_ = nullptr;
  QComboBox* resignProfile_ = nullptr;
  std::array<QLineEdit*, 3> moveEdits_{};
  std::array<QLineEdit*, 3> numbers_{};
  QLineEdit* nameFormat_ = nullptr;
  QTreeWidget* masks_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* exit_ = nullptr;
};

}  // namespace tallowen
