// The profile editor (CAddProfile) and its CS-profile chooser (CAddCSProfDlg).
//
// The editor renders a ProfileEditor (config/model/profile_editor.h): before
// every action it writes the controls into the model, after it shows the
// model again. Every control's object name is its control id; OK is "1" and
// Exit "2". The chooser runs through the DialogRunner seam so that tests
// answer it on its real widgets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "config/model/profile_editor.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;

namespace uikit {
class DialogRunner;
}

namespace tallowen {

class CAddCSProfDlg : public QDialog {
  Q_OBJECT
 public:
  CAddCSProfDlg(QWidget* parent, const std::vector<std::wstring>& csProfileNames, const ConfigTexts& texts = Texts());
  const std::wstring& ChosenName() const { return chosen_; }

 protected:
  void accept() override;

 private:
  const std::vector<std::wstring>& names_;
  QComboBox* list_ = nullptr;
  std::wstring chosen_;
};

class CAddProfile : public QDialog {
  Q_OBJECT
 public:
  CAddProfile(QWidget* parent, const ProfileConfig& profile, const ConfigState& state, Messages& messages,
              uikit::DialogRunner& runner, const ConfigTexts& texts = Texts());

  // The model: after OK its Result() and RemovedCsProfiles() are the editor's answer.
  const ProfileEditor& Editor() const { return editor_; }

 protected:
  void accept() override;

 private:
  void BuildControls();
  // The controls into the model, and the model into the controls.
  void Collect();
  void Render();
  void OnCsProfileSelChange(int row);
  void OnAddCsProfile();
  void OnDeleteCsProfile();
  void OnUseTspClicked(bool checked);
  void OnVerifyTspClicked(bool checked);
  QCheckBox* Box(int id) const;
  // A digits-only field that shows at most `max`.
  QLineEdit* NumberField(int id, int width, uint32_t max);

  const ConfigState& state_;
  uikit::DialogRunner& runner_;
  const ConfigTexts& texts_;
  ProfileEditor editor_;
  QLineEdit* name_ = nullptr;
  QListWidget* csProfiles_ = nullptr;
  QGroupBox* group_ = nullptr;
  QLineEdit* frequency_ = nullptr;
  QLineEdit* tsp_ = nullptr;
  QLineEdit* timeout_ = nullptr;
};

}  // namespace tallowen
