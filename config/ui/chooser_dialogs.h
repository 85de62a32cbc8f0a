// The certificate selection's windows: the wait box, the recipients and
// signers chooser (CPreEncryptDlg), its filter dialog (CFilterDlg) and the
// signer lists dialog (SignerList), and the two calls through which the rule
// editor uses them. Every control's object name is its control id.
//
// The rule editor's hooks:
//   ChooseRecipients(owner, profile, csPosition, current recipients, services)
//     -> the new recipients (subjects in order; may be empty), or nothing
//        when the selection ended without OK (the rule keeps its recipients);
//   EditSignerLists(owner, rule, profile, csPosition, services)
//     -> the rule's new signer lists, or nothing after "Exit".
// Both open a crypto context per selection and close it on every way out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "common/config_records.h"
#include "config/model/cert_selection.h"
#include "config/model/chooser_model.h"
#include "config/model/signer_lists_model.h"
#include "uikit/anchor_resizer.h"
#include "uikit/qt_seams.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tallowen {

// What the selection's windows use of the program.
struct ChooserServices {
  Messages& messages;
  uikit::MessageBoxes& boxes;
  uikit::FileDialogs& files;
  uikit::DialogRunner& runner;
};

std::optional<std::vector<std::wstring>> ChooseRecipients(QWidget* owner, const ProfileConfig& profile,
                                                          size_t csPosition,
                                                          const std::vector<std::wstring>& current,
                                                          ChooserServices services);
std::optional<std::vector<RuleSignerList>> EditSignerLists(QWidget* owner, const RuleConfig& rule,
                                                           const ProfileConfig& profile, size_t csPosition,
                                                           ChooserServices services);
// The position of a CS profile in the profile's per-CS-profile lists.
std::optional<size_t> CsProfilePosition(const ProfileConfig& profile, const std::wstring& csProfile);

// The wait box: no caption, one line of text (control 1127).
class AwaitDlg : public QDialog {
  Q_OBJECT
 public:
  AwaitDlg(QWidget* owner, const std::wstring& text);
};

// The selection's boxes in Qt: the wait box centred on its owner and painted
// at once, the WarningBox run through the dialog runner.
class QtSelectionUi : public SelectionUi {
 public:
  explicit QtSelectionUi(uikit::DialogRunner& runner) : runner_(runner) {}
  ~QtSelectionUi() override;
  void ShowWait(const void* owner, const std::wstring& text) override;
  void HideWait() override;
  void ShowWarningBox(const void* owner, const std::wstring& text, bool error, bool information,
                      const std::wstring& caption) override;

 private:
  uikit::DialogRunner& runner_;
  AwaitDlg* wait_ = nullptr;
};

class CFilterDlg : public QDialog {
  Q_OBJECT
 public:
  CFilterDlg(QWidget* owner, const SubjectFieldTable& fields, Messages& messages);

  int m_fieldIndex = -1;
  std::wstring m_pattern;

  void OnOK();

 private:
  void UpdateOk();

  Messages& messages_;
  QComboBox* fieldBox_ = nullptr;
  QLineEdit* pattern_ = nullptr;
  QPushButton* ok_ = nullptr;
};

class CPreEncryptDlg : public QDialog {
  Q_OBJECT
 public:
  CPreEncryptDlg(QWidget* owner, ChooserModel& model, ChooserServices services);

  ChooserModel& Model() { return model_; }

  void OnFromLocalStore();
  void OnFromGroup();
  void OnFromLdap();
  void OnSelectAll();
  void OnClear();
  void OnDeleteAll();
  void OnSave();
  void OnMoveUp();
  void OnMoveDown();
  void OnOK();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void Render();
  void RenderList(QTreeWidget* list, const std::vector<ListRow>& rows);
  void SyncChecks();
  void SizeColumns();
  template <typename F>
  void Command(F&& f);

  ChooserModel& model_;
  ChooserServices services_;
  QComboBox* sortBox_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QTreeWidget* upper_ = nullptr;
  QTreeWidget* lower_ = nullptr;
  QLineEdit* listName_ = nullptr;
  QLabel* listNameLabel_ = nullptr;
  uikit::AnchorResizer resizer_;
};

class SignerList : public QDialog {
  Q_OBJECT
 public:
  SignerList(QWidget* owner, SignerListsModel& model);

  void OnCreateList();
  void OnEditList();
  void OnDeleteLists();
  void FillLists();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<std::wstring> SelectedNames() const;
  void SizeColumns();

  SignerListsModel& model_;
  QTreeWidget* list_ = nullptr;
  uikit::AnchorResizer resizer_;
};

}  // namespace tallowen
