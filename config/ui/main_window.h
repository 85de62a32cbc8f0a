// The configuration program's main window: menu, icon buttons with tooltips,
// the profile and rule lists, the fields above them, the description filter
// and the save and leave buttons. Every control's object name is its control
// id, every menu action's its command id, so that tests find the real widgets.
//
// Start() sets the texts, loads the configuration through the model and
// applies the stored placement; it returns the load's code (non-zero: the
// load showed its box and the program ends). The window remembers its normal
// rectangle for the save. Only a resize of the restored window moves the
// anchored controls; its minimum size follows button 1's size.
//
// The profile and rule commands act on the rules whose numbers the selected
// rows show (column 0), never on the rows' indexes; the model does the work
// (rule_commands.h, rule_exchange.h) and the window refills its lists.
// File pickers and child dialogs go through seams (the Qt forms unless a
// test installs its own with UseSeams).
#pragma once

#include <QDialog>
#include <QStyle>

#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "config/model/rule_commands.h"
#include "config/model/texts.h"
#include "config/ui/command_icons.h"
#include "config/ui/rule_editor.h"
#include "uikit/anchor_resizer.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

class QAction;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tallowen {

// Command ids of the menu.
enum MenuCommand : int {
  kCmdSave = 57603,
  kCmdLogPath = 32787,
  kCmdConfigurations = 32822,
  kCmdExit = 32788,
  kCmdAddProfile = 32808,
  kCmdEditProfile = 32810,
  kCmdDeleteProfile = 32814,
  kCmdImportRules = 32811,
  kCmdExportRules = 32812,
  kCmdAddRule = 32815,
  kCmdCopyRule = 32828,
  kCmdEditRule = 32816,
  kCmdDeleteRule = 32817,
  kCmdMakeFirst = 32818,
  kCmdMoveUp = 32819,
  kCmdMoveDown = 32820,
  kCmdMakeLast = 32821,
  kCmdAbout = 16,
};

class CTallowenDlg : public QDialog {
  Q_OBJECT
 public:
  CTallowenDlg(ConfigState& state, Messages& messages, const ConfigTexts& texts = Texts(),
               QWidget* parent = nullptr);

  uint32_t Start();

  // The window's normal rectangle, right and bottom exclusive.
  WindowRect Placement() const;

  // The control with the id (its object name), and the menu action of a command.
  QWidget* Control(int id) const;
  QAction* Action(int command) const;

  void UseSeams(uikit::FileDialogs& files, uikit::DialogRunner& dialogs);

  // Opens the profile of the profile list's first selected row.
  void OnOpenProfile();
  void OnDeleteProfile();
  void OnExportRules();
  void OnImportRules();
  void OnCopyRule();
  void OnDeleteRules();
  void OnRuleFirst();
  void OnRuleUp();
  void OnRuleDown();
  void OnRuleLast();
  // The details of the rule a row shows, for the clicked column.
  void OnRuleListRClick(QTreeWidgetItem* row, int column);
  // The system menu's commands: 16 opens the about box.
  void OnSysCommand(int command);
  void OnFilterChange();
  void OnSave();
  void OnSaveAndExit();
  void OnExitWithoutSaving();

  // The profile editor and the settings dialogs, run through the dialog and
  // file seams of UseSeams.
  void OnAddProfile();
  void OnEditProfile();
  void OnLogSettings();
  void OnConfigurations();

  // Add rule and Edit rule (also a double click on a rule row) through the
  // rule editor, which asks through these seams (unset ones: the Qt forms).
  void SetRuleEditorSeams(const RuleEditorSeams& seams) { ruleEditorSeams_ = seams; }
  void OnAddRule();
  void OnEditRule();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void BuildControls();
  void BuildMenu();
  void SetTexts();
  void UpdateMinimumSize();
  void FillProfileList();
  void FillRuleList();
  // The column widths: column 0 three scroll-bar widths, the other eight
  // each an eighth of the rest of the rule list's client width.
  void SizeColumns();
  // Enables or disables what needs an open profile.
  void EnableProfileCommands(bool enabled);
  ProfileConfig* OpenProfile();
  void OnRuleChecked(QTreeWidgetItem* row, int column);
  // The numbers the selected rows show, in row order; the first one (0: none).
  std::vector<int> SelectedRuleNumbers() const;
  int SelectedRuleNumber() const;
  // Refills the rule list and selects the row of rule `number` (the last
  // row for -1, none for 0), scrolled into view, with the focus on the list.
  void RefillRules(int number);
  void MoveSelectedRule(RuleMove move);
  QToolButton* IconButton(int id, CommandPicture icon, const wchar_t* text, bool showText);

  ConfigState& state_;
  Messages& messages_;
  const ConfigTexts& texts_;
  QMenuBar* menuBar_ = nullptr;
  QTreeWidget* profileList_ = nullptr;
  QTreeWidget* ruleList_ = nullptr;
  QLineEdit* profileField_ = nullptr;
  QLineEdit* csProfileField_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  int toolRowRight_ = 0;  // where the icon row ends
  QPushButton* cancelButton_ = nullptr;
  uikit::AnchorResizer resizer_;
  bool columnsSized_ = false;
  uikit::QtFileDialogs qtFiles_;
  uikit::QtDialogRunner qtDialogs_;
  uikit::FileDialogs* files_ = &qtFiles_;
  uikit::DialogRunner* dialogs_ = &qtDialogs_;


  // The rule editor.
  void ConnectRuleCommands();
  // Runs the editor on `rule`; true and the edited rule after OK.
  bool RunRuleEditor(const RuleConfig& rule, RuleConfig& edited);
  // Focuses the rule list and selects the row of rule `number`.
  void SelectRuleRow(int number);
  RuleEditorSeams ruleEditorSeams_;
};

// The name of control `id` as the window gives it.
using uikit::CommandName;
using uikit::ControlName;

}  // namespace tallowen
