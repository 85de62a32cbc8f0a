/*
 * The configuration program's main window holds a menu bar, an icon row, the profile list on the
 * left, and the rule list with its filter on the right. These sit at fixed positions for a 1100 by
 * 460 window, and an AnchorResizer moves or widens them on resize. Each control's object name is
 * its control id and each menu item's is its command name; Control and Action find them by those
 * names. Start loads the configuration into the shared ConfigState and opens the first profile.
 * The profile and rule commands act on the profile OpenProfile finds, refill the rule list and set
 * state_.modified.
 */
#include "config/ui/main_window.h"

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>

#include "config/model/load.h"
#include "config/model/rule_exchange.h"
#include "config/model/rule_rows.h"
#include "config/model/save.h"
#include "config/model/start.h"
#include "config/ui/about_dlg.h"
#include "config/ui/chooser_dialogs.h"
#include "config/ui/profile_editor_dlg.h"
#include "config/ui/settings_dlg.h"
#include "platform/text.h"
#include "uikit/boxes.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"
#include "config/model/rule_editor.h"

namespace tallowen {

namespace {

constexpr int kMargin = 8;
constexpr int kIconButton = 30;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kFieldHeight = 22;
constexpr int kProfileListWidth = 210;
constexpr int kInitialWidth = 1100;
constexpr int kInitialHeight = 460;

using uikit::Q;

}  // namespace

CTallowenDlg::CTallowenDlg(ConfigState& state, Messages& messages, const ConfigTexts& texts, QWidget* parent)
    : QDialog(parent), state_(state), messages_(messages), texts_(texts) {
  setObjectName(QStringLiteral("CTallowenDlg"));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(kInitialWidth, kInitialHeight);
  // BuildControls places its row under the menu bar and connects menu actions, so the menu must
  // come first. UpdateMinimumSize reads toolRowRight_ and okButton_, which BuildControls sets.
  // ConnectRuleCommands looks up controls and actions made by both.
  BuildMenu();
  BuildControls();
  UpdateMinimumSize();
  ConnectRuleCommands();
}

QToolButton* CTallowenDlg::IconButton(int id, CommandPicture icon, const wchar_t* text, bool showText) {
  auto* button = new QToolButton(this);
  button->setObjectName(ControlName(id));
  button->setIcon(CommandIcon(icon));
  button->setToolTip(Q(text));
  if (showText) {
    button->setText(Q(text));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  return button;
}

void CTallowenDlg::BuildMenu() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName(QStringLiteral("menu"));
  struct Item {
    int command;
    const wchar_t* text;
    bool enabled;
  };
  // Each item gets its command's object name so Action can find it. The items that need an open
  // profile start disabled, and EnableProfileCommands switches them on and off.
  auto addMenu = [&](const wchar_t* title, std::initializer_list<Item> items) {
    QMenu* menu = menuBar_->addMenu(Q(title));
    for (const Item& item : items) {
      QAction* action = menu->addAction(Q(item.text));
      action->setObjectName(CommandName(item.command));
      action->setEnabled(item.enabled);
    }
  };
  addMenu(texts_.fileMenu, {{kCmdSave, texts_.saveButton, true},
                            {kCmdLogPath, texts_.logPath, true},
                            {kCmdConfigurations, texts_.configurations, true},
                            {kCmdExit, texts_.exitItem, true}});
  addMenu(texts_.profilesMenu, {{kCmdAddProfile, texts_.addProfile, true},
                                {kCmdEditProfile, texts_.editProfile, false},
                                {kCmdDeleteProfile, texts_.deleteProfile, false},
                                {kCmdImportRules, texts_.importProfileRules, false},
                                {kCmdExportRules, texts_.exportProfileRules, false}});
  addMenu(texts_.rulesMenu, {{kCmdAddRule, texts_.addRule, false},
                             {kCmdCopyRule, texts_.copyRule, false},
                             {kCmdEditRule, texts_.editRule, false},
                             {kCmdDeleteRule, texts_.deleteRule, false},
                             {kCmdMakeFirst, texts_.makeFirst, false},
                             {kCmdMoveUp, texts_.moveUp, false},
                             {kCmdMoveDown, texts_.moveDown, false},
                             {kCmdMakeLast, texts_.makeLast, false}});
  // The window manager owns the system menu: the about item ends the menu bar.
  QAction* about = menuBar_->addAction(Q(texts_.aboutItem));
  about->setObjectName(CommandName(kCmdAbout));
  menuBar_->setGeometry(0, 0, kInitialWidth, menuBar_->sizeHint().height());
  resizer_.Add(menuBar_, uikit::AnchorResizer::GrowWidth);

  connect(Action(kCmdSave), &QAction::triggered, this, &CTallowenDlg::OnSave);
  connect(Action(kCmdExit), &QAction::triggered, this, &CTallowenDlg::OnExitWithoutSaving);
}

void CTallowenDlg::BuildControls() {
  using A = uikit::AnchorResizer;
  const int top = menuBar_->geometry().bottom() + 1 + kMargin / 2;

  // The icon row: save, log path and the rule commands, disabled until a profile is open.
  struct Tool {
    int id;
    CommandPicture icon;
    const wchar_t* tip;
    bool enabled;
  };
  const Tool tools[] = {
      {1021, CommandPicture::Save, texts_.saveButton, true},
      {1022, CommandPicture::LogPath, texts_.logPath, true},
      {1023, CommandPicture::AddRule, texts_.addRule, false},
      {1037, CommandPicture::CopyRule, texts_.copyRule, false},
      {1024, CommandPicture::EditRule, texts_.editRule, false},
      {1025, CommandPicture::DeleteRule, texts_.deleteRule, false},
      {1026, CommandPicture::MakeFirst, texts_.makeFirst, false},
      {1027, CommandPicture::MoveUp, texts_.moveUp, false},
      {1028, CommandPicture::MoveDown, texts_.moveDown, false},
      {1029, CommandPicture::MakeLast, texts_.makeLast, false},
  };
  int x = kMargin;
  for (const Tool& tool : tools) {
    QToolButton* button = IconButton(tool.id, tool.icon, tool.tip, false);
    button->setGeometry(x, top, kIconButton, kIconButton);
    button->setEnabled(tool.enabled);
    // Each icon button takes 30 pixels plus a 2-pixel gap. The ten tools end at x 8 + 10 × 32 =
    // 328, and the profile row starts two margins further on, at 344.
    x += kIconButton + 2;
  }

  // The profile commands with their texts, disabled but "Add profile" until a profile is open.
  const Tool profileTools[] = {
      {1031, CommandPicture::AddProfile, texts_.addProfile, true},
      {1032, CommandPicture::EditProfile, texts_.editProfile, false},
      {1033, CommandPicture::DeleteProfile, texts_.deleteProfile, false},
      {1034, CommandPicture::ExportRules, texts_.exportProfileRules, false},
      {1035, CommandPicture::ImportRules, texts_.importProfileRules, false},
  };
  x += kMargin * 2;
  for (const Tool& tool : profileTools) {
    QToolButton* button = IconButton(tool.id, tool.icon, tool.tip, true);
    int width = button->sizeHint().width();
    button->setGeometry(x, top, width, kIconButton);
    button->setEnabled(tool.enabled);
    x += width + 2;
  }
  toolRowRight_ = x;
  // Reached through the menu and the profile list only.
  auto* configurations = new QPushButton(Q(texts_.configurations), this);
  configurations->setObjectName(ControlName(1036));
  configurations->setToolTip(Q(texts_.configurations));
  configurations->hide();
  auto* openProfile = new QPushButton(Q(texts_.openProfile), this);
  openProfile->setObjectName(ControlName(1053));
  openProfile->hide();

  // The fields over the lists, the filter and its label.
  const int fieldsTop = top + kIconButton + kMargin;
  // At the initial width the right column starts at 8 + 210 + 8 = 226 and is 1100 − 226 − 8 = 866
  // wide.
  const int rightX = kMargin + kProfileListWidth + kMargin;
  const int rightWidth = kInitialWidth - rightX - kMargin;
  profileField_ = new QLineEdit(this);
  profileField_->setObjectName(ControlName(1041));
  profileField_->setReadOnly(true);
  profileField_->setEnabled(false);
  profileField_->setGeometry(kMargin, fieldsTop, kProfileListWidth, kFieldHeight);
  csProfileField_ = new QLineEdit(this);
  csProfileField_->setObjectName(ControlName(1042));
  csProfileField_->setReadOnly(true);
  csProfileField_->setEnabled(false);
  csProfileField_->setGeometry(rightX, fieldsTop, rightWidth, kFieldHeight);
  resizer_.Add(csProfileField_, A::GrowWidth);

  const int filterTop = fieldsTop + kFieldHeight + kMargin / 2;
  auto* label = new QLabel(Q(texts_.searchLabel), this);
  label->setObjectName(ControlName(1120));
  int labelWidth = label->sizeHint().width();
  label->setGeometry(rightX, filterTop, labelWidth, kFieldHeight);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(ControlName(1079));
  filter_->setGeometry(rightX + labelWidth + kMargin, filterTop, rightWidth - labelWidth - kMargin, kFieldHeight);
  resizer_.Add(filter_, A::GrowWidth);

  // The lists.
  const int listsTop = filterTop + kFieldHeight + kMargin / 2;
  // 460 − 8 − 24 − 8 = 420, one margin above the bottom buttons.
  const int listsBottom = kInitialHeight - kMargin - kButtonHeight - kMargin;
  profileList_ = new QTreeWidget(this);
  profileList_->setObjectName(ControlName(1001));
  profileList_->setRootIsDecorated(false);
  profileList_->setItemsExpandable(false);
  profileList_->setSelectionMode(QAbstractItemView::SingleSelection);
  profileList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  profileList_->setHeaderLabels({Q(texts_.profilesColumn)});
  // The profile list starts at the filter row, directly under the profile field, so it is one
  // field row taller than the rule list.
  profileList_->setGeometry(kMargin, fieldsTop + kFieldHeight + kMargin / 2, kProfileListWidth,
                            listsBottom - (fieldsTop + kFieldHeight + kMargin / 2));
  resizer_.Add(profileList_, A::GrowHeight);

  ruleList_ = new QTreeWidget(this);
  ruleList_->setObjectName(ControlName(1030));
  ruleList_->setRootIsDecorated(false);
  ruleList_->setItemsExpandable(false);
  ruleList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rules can be selected for deletion; the commands that act on one rule take the first
  // selected.
  ruleList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ruleList_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter on the list catches the Delete key. The filter on its viewport catches the resizes
  // that come from a scroll bar being shown or hidden.
  ruleList_->installEventFilter(this);
  ruleList_->viewport()->installEventFilter(this);
  QStringList columns;
  for (const wchar_t* title : texts_.ruleColumns) columns << Q(title);
  ruleList_->setHeaderLabels(columns);
  // Each column keeps the width it is given; the last does not take the rest.
  ruleList_->header()->setStretchLastSection(false);
  ruleList_->setEnabled(false);
  ruleList_->setGeometry(rightX, listsTop, rightWidth, listsBottom - listsTop);
  resizer_.Add(ruleList_, A::GrowWidth | A::GrowHeight);

  // Save, save and exit, exit without saving: in the lower right corner,
  // each as wide as its text needs.
  const int buttonsTop = kInitialHeight - kMargin - kButtonHeight;
  auto makeButton = [&](int id, const wchar_t* text) {
    auto* button = new QPushButton(Q(text), this);
    button->setObjectName(ControlName(id));
    button->setAutoDefault(false);
    return button;
  };
  saveButton_ = makeButton(1000, texts_.saveButton);
  okButton_ = makeButton(1, texts_.saveAndExitButton);
  cancelButton_ = makeButton(2, texts_.exitWithoutSavingButton);
  int buttonRight = kInitialWidth - kMargin;
  // The buttons are placed right to left from the right margin: Exit, then Save and exit, then
  // Save. Each is at least 80 wide, one margin apart, and kept in the lower right corner as the
  // window grows.
  for (QPushButton* button : {cancelButton_, okButton_, saveButton_}) {
    int width = std::max(kButtonWidth, button->sizeHint().width());
    button->setGeometry(buttonRight - width, buttonsTop, width, kButtonHeight);
    resizer_.Add(button, A::MoveRight | A::MoveDown);
    buttonRight -= width + kMargin;
  }
  // The width above came from the exit-without-saving text. The button shows texts_.exitButton
  // until SetTexts puts that text back.
  cancelButton_->setText(Q(texts_.exitButton));
  okButton_->setDefault(true);
  resizer_.Resize(size(), true);

  connect(saveButton_, &QPushButton::clicked, this, &CTallowenDlg::OnSave);
  connect(okButton_, &QPushButton::clicked, this, &CTallowenDlg::OnSaveAndExit);
  connect(cancelButton_, &QPushButton::clicked, this, &CTallowenDlg::OnExitWithoutSaving);
  connect(qobject_cast<QToolButton*>(Control(1021)), &QToolButton::clicked, this, &CTallowenDlg::OnSave);
  connect(openProfile, &QPushButton::clicked, this, &CTallowenDlg::OnOpenProfile);
  connect(profileList_, &QTreeWidget::itemClicked, this, &CTallowenDlg::OnOpenProfile);
  connect(filter_, &QLineEdit::textChanged, this, &CTallowenDlg::OnFilterChange);
  // itemChanged also fires when row texts are set, which is why FillRuleList blocks the list's
  // signals while it builds the rows.
  connect(ruleList_, &QTreeWidget::itemChanged, this, &CTallowenDlg::OnRuleChecked);
  connect(ruleList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Away from a row, itemAt gives null; away from a column, columnAt gives −1. OnRuleListRClick
    // ignores both.
    OnRuleListRClick(ruleList_->itemAt(at), ruleList_->columnAt(at.x()));
  });

  // The profile and rule commands: each by its button and its menu item.
  const struct {
    int id;
    int command;
    void (CTallowenDlg::*handler)();
  } commands[] = {
      {1033, kCmdDeleteProfile, &CTallowenDlg::OnDeleteProfile}, {1034, kCmdExportRules, &CTallowenDlg::OnExportRules},
      {1035, kCmdImportRules, &CTallowenDlg::OnImportRules},     {1037, kCmdCopyRule, &CTallowenDlg::OnCopyRule},
      {1025, kCmdDeleteRule, &CTallowenDlg::OnDeleteRules},      {1026, kCmdMakeFirst, &CTallowenDlg::OnRuleFirst},
      {1027, kCmdMoveUp, &CTallowenDlg::OnRuleUp},               {1028, kCmdMoveDown, &CTallowenDlg::OnRuleDown},
      {1029, kCmdMakeLast, &CTallowenDlg::OnRuleLast},
  };
  for (const auto& command : commands) {
    // The button and the menu item call the same handler.
    connect(qobject_cast<QAbstractButton*>(Control(command.id)), &QAbstractButton::clicked, this, command.handler);
    connect(Action(command.command), &QAction::triggered, this, command.handler);
  }
  connect(Action(kCmdAbout), &QAction::triggered, this, [this] { OnSysCommand(kCmdAbout); });

  // The profile editor and the settings dialogs.
  auto clicks = [this](int id, void (CTallowenDlg::*handler)()) {
    connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this, handler);
  };
  clicks(1031, &CTallowenDlg::OnAddProfile);
  clicks(1032, &CTallowenDlg::OnEditProfile);
  clicks(1022, &CTallowenDlg::OnLogSettings);
  clicks(1036, &CTallowenDlg::OnConfigurations);
  connect(Action(kCmdAddProfile), &QAction::triggered, this, &CTallowenDlg::OnAddProfile);
  connect(Action(kCmdEditProfile), &QAction::triggered, this, &CTallowenDlg::OnEditProfile);
  connect(Action(kCmdLogPath), &QAction::triggered, this, &CTallowenDlg::OnLogSettings);
  connect(Action(kCmdConfigurations), &QAction::triggered, this, &CTallowenDlg::OnConfigurations);
  connect(profileList_, &QTreeWidget::itemDoubleClicked, this, &CTallowenDlg::OnEditProfile);
}

void CTallowenDlg::UpdateMinimumSize() {
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Eleven buttons of the design width, or the icon row when its texts need
  // more (an edition's longer texts widen button 1, not the window's least
  // width). A vertical scroll bar's arrow is as tall as the bar is wide.
  const int width = std::max(11 * kButtonWidth + 2 * extent, toolRowRight_ + kMargin);
  // With a 16-pixel scroll bar the least width is max(880 + 32, toolRowRight_ + 8), which is 912
  // unless the icon row is wider. With a 24-pixel OK button the least height is 2 × (5 × 24 + 16)
  // = 272.
  setMinimumSize(width, 2 * (5 * okButton_->height() + extent));
}

void CTallowenDlg::SetTexts() {
  setWindowTitle(Q(texts_.programTitle));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  cancelButton_->setText(Q(texts_.exitWithoutSavingButton));
  profileField_->setText(Q(texts_.profileField));
  csProfileField_->setText(Q(texts_.csProfileField));
}

uint32_t CTallowenDlg::Start() {
  SetEditionLocale();
  SetTexts();
  // modified is cleared before loading, so a fresh load counts as unchanged. A non-zero load code
  // is returned as it is, and the lists stay unfilled.
  state_.modified = 0;
  uint32_t code = LoadConfiguration(state_, messages_, this);
  if (code != 0) return code;
  if (state_.windowRect) {
    const WindowRect& rect = *state_.windowRect;
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }
  FillProfileList();
  profileList_->setFocus();
  if (profileList_->topLevelItemCount() > 0) {
    profileList_->setCurrentItem(profileList_->topLevelItem(0));
    // The first row is made current so that OnOpenProfile, which reads the selection, opens it.
    OnOpenProfile();
  }
  return 0;
}

void CTallowenDlg::FillProfileList() {
  QStringList shown;
  // Names already shown are skipped, compared without regard to case. A refill after adding a
  // profile therefore only appends its row and never removes one; OnDeleteProfile removes rows
  // itself.
  for (int i = 0; i < profileList_->topLevelItemCount(); ++i) shown << profileList_->topLevelItem(i)->text(0);
  for (const std::wstring& name : ProfileRows(state_.profileNames)) {
    QString text = uikit::ToQString(name);
    if (shown.contains(text, Qt::CaseInsensitive)) continue;
    auto* row = new QTreeWidgetItem(profileList_, {text});
    row->setToolTip(0, text);
  }
  SizeColumns();
}

ProfileConfig* CTallowenDlg::OpenProfile() { return FindOpenProfile(state_); }

void CTallowenDlg::FillRuleList() {
  // Blocking the signals keeps the check states set below from reaching OnRuleChecked as though
  // the user had changed them.
  QSignalBlocker quiet(ruleList_);
  ruleList_->clear();
  const ProfileConfig* profile = OpenProfile();
  if (profile != nullptr) {
    for (const RuleRow& rule : RuleRows(*profile, uikit::FromQString(filter_->text()), texts_)) {
      auto* row = new QTreeWidgetItem(ruleList_);
      // Cell 0 holds the rule number, which the other methods read back with toInt.
      for (int column = 0; column < 9; ++column) {
        row->setText(column, uikit::ToQString(rule.cells[column]));
        row->setToolTip(column, row->text(column));
      }
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, rule.checked ? Qt::Checked : Qt::Unchecked);
    }
  }
  SizeColumns();
}

void CTallowenDlg::SizeColumns() {
  // Resize events can arrive before BuildControls has created both lists.
  if (ruleList_ == nullptr || profileList_ == nullptr) return;
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The client width is taken from the frame, which is right also before the
  // list has laid out its viewport; a shown vertical scroll bar takes its
  // width, and the first sizing keeps room for one.
  auto clientWidth = [&](const QTreeWidget* list) {
    const bool scrollBar = !columnsSized_ || list->verticalScrollBar()->isVisibleTo(list);
    return list->contentsRect().width() - (scrollBar ? extent : 0);
  };
  const int width = clientWidth(ruleList_);
  // Column 0 gets three scroll-bar widths and the other eight share the rest evenly. For example,
  // a 862-pixel frame with 16-pixel bars leaves 846 on the first sizing, so column 0 is 48 wide
  // and each other column is (846 − 48) / 8 = 99.
  ruleList_->setColumnWidth(0, 3 * extent);
  for (int column = 1; column < 9; ++column) ruleList_->setColumnWidth(column, (width - 3 * extent) / 8);
  profileList_->setColumnWidth(0, clientWidth(profileList_));
  columnsSized_ = true;
}

void CTallowenDlg::EnableProfileCommands(bool enabled) {
  // Save, Log path and Add profile are not in these lists, so they stay enabled when no profile is
  // open.
  for (int id : {1041, 1030, 1023, 1037, 1024, 1025, 1026, 1027, 1028, 1029, 1033, 1034, 1035, 1032, 1042})
    Control(id)->setEnabled(enabled);
  for (int command : {kCmdEditProfile, kCmdDeleteProfile, kCmdImportRules, kCmdExportRules, kCmdAddRule, kCmdCopyRule,
                      kCmdEditRule, kCmdDeleteRule, kCmdMakeFirst, kCmdMoveUp, kCmdMoveDown, kCmdMakeLast})
    Action(command)->setEnabled(enabled);
}

void CTallowenDlg::OnOpenProfile() {
  QList<QTreeWidgetItem*> selected = profileList_->selectedItems();
  if (selected.isEmpty()) return;
  ruleList_->clear();
  // The name is stored before the lookup because OpenProfile finds the profile by
  // state_.openProfileName. When no profile matches, the rule list stays empty and the commands
  // keep their state.
  state_.openProfileName = uikit::FromQString(selected.first()->text(0));
  const ProfileConfig* profile = OpenProfile();
  if (profile == nullptr) return;
  profileField_->setText(Q(texts_.profileField) + selected.first()->text(0));
  csProfileField_->setText(
      uikit::ToQString(FillText(texts_.csProfileCount, {std::to_wstring(profile->zcsProfile.size())})));
  EnableProfileCommands(true);
  FillRuleList();
}

void CTallowenDlg::UseSeams(uikit::FileDialogs& files, uikit::DialogRunner& dialogs) {
  // The commands that open dialogs or file boxes dereference these pointers, so they must be set
  // before the window takes commands.
  files_ = &files;
  dialogs_ = &dialogs;
}

void CTallowenDlg::OnDeleteProfile() {
  QList<QTreeWidgetItem*> selected = profileList_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.first();
  // DeleteProfile gets the row count along with the name. Only when it returns true is the row
  // removed and the window put back into its no-profile state.
  if (!DeleteProfile(state_, messages_, this, uikit::FromQString(row->text(0)), profileList_->topLevelItemCount(),
                     texts_))
    return;
  delete row;
  // No profile is open any more.
  profileField_->setText(Q(texts_.profileField));
  csProfileField_->setText(uikit::ToQString(FillText(texts_.csProfileCount, {L"0"})));
  EnableProfileCommands(false);
  FillRuleList();
}

void CTallowenDlg::OnExportRules() { ExportProfileRules(state_, messages_, *files_, this, texts_); }

void CTallowenDlg::OnImportRules() {
  if (ImportProfileRules(state_, messages_, *files_, this, texts_)) RefillRules(-1);
}

void CTallowenDlg::OnCopyRule() {
  ProfileConfig* profile = OpenProfile();
  if (profile == nullptr) return;
  // With nothing selected the number is 0. A result of 0 leaves the list and the flag unchanged;
  // any other result is the rule number that RefillRules selects.
  const int copy = CopyRule(*profile, SelectedRuleNumber());
  if (copy == 0) return;
  state_.modified = 1;
  RefillRules(copy);
}

void CTallowenDlg::OnDeleteRules() {
  if (DeleteRules(state_, messages_, this, SelectedRuleNumbers(), texts_)) RefillRules(0);
}

void CTallowenDlg::MoveSelectedRule(RuleMove move) {
  ProfileConfig* profile = OpenProfile();
  if (profile == nullptr) return;
  // As with copying, a non-zero result from MoveRule is the number that RefillRules selects.
  const int moved = MoveRule(*profile, SelectedRuleNumber(), move);
  if (moved == 0) return;
  state_.modified = 1;
  RefillRules(moved);
}

void CTallowenDlg::OnRuleFirst() { MoveSelectedRule(RuleMove::First); }
void CTallowenDlg::OnRuleUp() { MoveSelectedRule(RuleMove::Up); }
void CTallowenDlg::OnRuleDown() { MoveSelectedRule(RuleMove::Down); }
void CTallowenDlg::OnRuleLast() { MoveSelectedRule(RuleMove::Last); }

void CTallowenDlg::OnRuleListRClick(QTreeWidgetItem* row, int column) {
  const ProfileConfig* profile = OpenProfile();
  if (row == nullptr || profile == nullptr || column < 0 || column > 8) return;
  // The number in column 0 is 1-based, so it is bounds-checked and used as index number − 1. A
  // number the profile no longer has is ignored.
  const int number = row->text(0).toInt();
  if (number < 1 || static_cast<size_t>(number) > profile->rules.size()) return;
  const RuleConfig& rule = profile->rules[number - 1];
  const std::wstring caption = texts_.ruleColumns[column];
  // Column 8 shows the rule's details in an information box run by the dialog runner. Column 6
  // shows masks text built from the rule rather than from the cell. Any other column shows its own
  // cell.
  if (column == 8) {
    uikit::WarningBox box(this, BoxTextsOf(texts_), false);
    box.SetText(RuleDetailsText(rule, texts_));
    box.SetCaption(caption);
    box.SetInformation(true);
    dialogs_->Run(box);
    return;
  }
  const std::wstring text = column == 6 ? RuleMasksText(rule, texts_) : uikit::FromQString(row->text(column));
  messages_.ShowMessage(this, text, uikit::MB_OK | uikit::MB_ICONINFORMATION, caption);
}

void CTallowenDlg::OnSysCommand(int command) {
  // Only a command that equals kCmdAbout once its low four bits are cleared opens the about box.
  if ((command & ~0xF) != kCmdAbout) return;
  CAboutDlg about(this, texts_);
  dialogs_->Run(about);
}

std::vector<int> CTallowenDlg::SelectedRuleNumbers() const {
  std::vector<int> numbers;
  // The numbers come in list order from each selected row's column 0. SelectedRuleNumber takes the
  // first of them, or 0 when nothing is selected.
  for (int i = 0; i < ruleList_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = ruleList_->topLevelItem(i);
    if (row->isSelected()) numbers.push_back(row->text(0).toInt());
  }
  return numbers;
}

int CTallowenDlg::SelectedRuleNumber() const {
  const std::vector<int> numbers = SelectedRuleNumbers();
  return numbers.empty() ? 0 : numbers.front();
}

void CTallowenDlg::RefillRules(int number) {
  FillRuleList();
  QTreeWidgetItem* chosen = nullptr;
  const int count = ruleList_->topLevelItemCount();
  // A negative number chooses the last row, a positive one the row showing that number, and 0 only
  // refills the list. If the filter hides the number, the list gets focus but no current row.
  if (number < 0 && count > 0) chosen = ruleList_->topLevelItem(count - 1);
  for (int i = 0; number > 0 && i < count && chosen == nullptr; ++i)
    if (ruleList_->topLevelItem(i)->text(0).toInt() == number) chosen = ruleList_->topLevelItem(i);
  if (number == 0) return;
  ruleList_->setFocus();
  if (chosen == nullptr) return;
  ruleList_->setCurrentItem(chosen);
  ruleList_->scrollToItem(chosen);
}

void CTallowenDlg::OnFilterChange() { FillRuleList(); }

// A check box takes effect as it changes, so that a save by menu or Enter
// never loses it.
void CTallowenDlg::OnRuleChecked(QTreeWidgetItem* row, int column) {
  ProfileConfig* profile = OpenProfile();
  // Only the check-box column counts, and only a true result from TakeRuleChecks marks the
  // configuration as modified.
  if (column != 0 || profile == nullptr) return;
  if (TakeRuleChecks(*profile, {{row->text(0).toInt(), row->checkState(0) == Qt::Checked}})) state_.modified = 1;
}

WindowRect CTallowenDlg::Placement() const {
  // While the window is shown and not restored, normalGeometry gives the rectangle it returns to,
  // and that rectangle is saved. Right is left plus width, so a window 1100 wide at x 100 saves
  // 100 and 1200; Start reads it back the same way.
  QRect normal = isVisible() && !uikit::AnchorResizer::IsRestored(this) ? normalGeometry() : geometry();
  return {normal.left(), normal.top(), normal.left() + normal.width(), normal.top() + normal.height()};
}

// Returns null when no child has that name. The callers cast and use the result directly, so every
// id they pass must exist.
QWidget* CTallowenDlg::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }
QAction* CTallowenDlg::Action(int command) const { return menuBar_->findChild<QAction*>(CommandName(command)); }

void CTallowenDlg::OnSave() { SaveConfiguration(state_, messages_, this, Placement()); }

void CTallowenDlg::OnSaveAndExit() {
  // The window closes only when SaveAndMayLeave allows it.
  if (SaveAndMayLeave(state_, messages_, this, Placement())) accept();
}

void CTallowenDlg::OnExitWithoutSaving() {
  // QDialog::reject is named explicitly because reject is overridden to lead here; an unqualified
  // call would loop.
  if (MayLeaveWithoutSaving(state_, messages_, this)) QDialog::reject();
}

// Escape and the close box leave as "Exit without saving" does.
void CTallowenDlg::reject() { OnExitWithoutSaving(); }

// The rule list's Delete key deletes the selected rules; its viewport's new
// width (a scroll bar shown or hidden) sizes the columns again.
bool CTallowenDlg::eventFilter(QObject* watched, QEvent* event) {
  // Delete is consumed here so the list does not handle it a second time.
  if (watched == ruleList_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    OnDeleteRules();
    return true;
  }
  if (watched == ruleList_->viewport() && event->type() == QEvent::Resize) SizeColumns();
  return QDialog::eventFilter(watched, event);
}

void CTallowenDlg::OnAddProfile() {
  // With no CS profile names the command only shows a warning.
  if (state_.csProfileNames.empty()) {
    messages_.ShowMessage(this, texts_.profileSettings.editor.noCsProfiles, uikit::MB_OK | uikit::MB_ICONWARNING);
    return;
  }
  // The editor starts from a profile with an empty name. When accepted, AddEditedProfile stores it
  // and FillProfileList appends its row.
  CAddProfile editor(this, NewProfile(L""), state_, messages_, *dialogs_, texts_);
  if (dialogs_->Run(editor) != QDialog::Accepted) return;
  AddEditedProfile(state_, editor.Editor());
  FillProfileList();
}

void CTallowenDlg::OnEditProfile() {
  const ProfileConfig* open = OpenProfile();
  if (open == nullptr) return;
  // The index is taken from the profile's position in state_.profiles before the editor runs. The
  // old name is read before TakeEditedProfile, so the row that shows it can take the name
  // state_.openProfileName holds afterwards.
  const size_t index = static_cast<size_t>(open - state_.profiles.data());
  CAddProfile editor(this, *open, state_, messages_, *dialogs_, texts_);
  if (dialogs_->Run(editor) != QDialog::Accepted) return;
  const QString oldName = uikit::ToQString(state_.openProfileName);
  TakeEditedProfile(state_, index, editor.Editor());
  for (int row = 0; row < profileList_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = profileList_->topLevelItem(row);
    if (item->text(0) != oldName) continue;
    item->setText(0, uikit::ToQString(state_.openProfileName));
    item->setToolTip(0, item->text(0));
    profileList_->setCurrentItem(item);
  }
  OnOpenProfile();
}

void CTallowenDlg::OnLogSettings() {
  CConflictDlg dialog(this, state_.logFolderSetting, static_cast<int32_t>(state_.logSizeLimit), messages_,
                      *files_, texts_);
  // The settings are taken only when the dialog is accepted; Exit leaves them as they were.
  if (dialogs_->Run(dialog) == QDialog::Accepted) TakeLogSettings(state_, dialog.Settings());
}

void CTallowenDlg::OnConfigurations() {
  CConfigPage dialog(this, state_.extensionSettings, state_.additionalExtensions, messages_, *dialogs_, texts_);
  if (dialogs_->Run(dialog) == QDialog::Accepted) TakeExtensionSettings(state_, dialog.Settings());
}

void CTallowenDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Controls are moved and columns resized only while IsRestored reports true.
  if (!uikit::AnchorResizer::IsRestored(this)) return;
  resizer_.Resize(event->size(), true);
  SizeColumns();
}

// ---- Add rule, Edit rule ----

void CTallowenDlg::ConnectRuleCommands() {
  connect(qobject_cast<QToolButton*>(Control(1023)), &QToolButton::clicked, this, &CTallowenDlg::OnAddRule);
  connect(Action(kCmdAddRule), &QAction::triggered, this, &CTallowenDlg::OnAddRule);
  connect(qobject_cast<QToolButton*>(Control(1024)), &QToolButton::clicked, this, &CTallowenDlg::OnEditRule);
  connect(Action(kCmdEditRule), &QAction::triggered, this, &CTallowenDlg::OnEditRule);
  connect(ruleList_, &QTreeWidget::itemDoubleClicked, this, &CTallowenDlg::OnEditRule);
}

bool CTallowenDlg::RunRuleEditor(const RuleConfig& rule, RuleConfig& edited) {
  // Seams left null in ruleEditorSeams_ fall back to the window's own messages, file dialogs and
  // runner. The member itself is not changed.
  RuleEditorSeams seams = ruleEditorSeams_;
  if (seams.messages == nullptr) seams.messages = &messages_;
  if (seams.files == nullptr) seams.files = files_;
  if (seams.runner == nullptr) seams.runner = dialogs_;
  // The certificate buttons open the chooser and the signer lists, each on a
  // crypto context of its own for the CS profile chosen in the editor.
  const ChooserServices services{*seams.messages, seams.messages->Boxes(), *seams.files, *seams.runner};
  // Hooks left empty default to ChooseRecipients and EditSignerLists, and each lambda holds its
  // own copy of services.
  if (!seams.hooks.chooseRecipients) {
    seams.hooks.chooseRecipients = [services](void* owner, const ProfileConfig& profile, int csIndex,
                                              const std::vector<std::wstring>& recipients) {
      // The editor's owner arrives as void* and becomes the chooser's owner widget. The CS index
      // is converted to a size_t position.
      return ChooseRecipients(static_cast<QWidget*>(owner), profile, static_cast<size_t>(csIndex), recipients,
                              services);
    };
  }
  if (!seams.hooks.editSignerLists) {
    seams.hooks.editSignerLists = [services](void* owner, const RuleConfig& rule, int csIndex,
                                             const ProfileConfig& profile) {
      return EditSignerLists(static_cast<QWidget*>(owner), rule, profile, static_cast<size_t>(csIndex), services);
    };
  }
  const ProfileConfig* profile = OpenProfile();
  CAddRule editor(this, *profile, MaskSuggestions(state_, *profile), rule, seams, texts_);
  // On any result other than Accepted, `edited` is left untouched and false is returned.
  if (seams.runner->Run(editor) != QDialog::Accepted) return false;
  edited = editor.Result();
  return true;
}

void CTallowenDlg::SelectRuleRow(int number) {
  ruleList_->setFocus();
  // The selection is cleared first so that only the rule's row ends up current. A rule hidden by
  // the filter leaves the list focused with nothing current.
  ruleList_->clearSelection();
  for (int i = 0; i < ruleList_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ruleList_->topLevelItem(i);
    if (row->text(0).toInt() != number) continue;
    ruleList_->setCurrentItem(row);
    ruleList_->scrollToItem(row);
  }
}

void CTallowenDlg::OnAddRule() {
  if (OpenProfile() == nullptr) return;
  RuleConfig edited;
  if (!RunRuleEditor(RuleConfig{}, edited)) return;
  // The open profile is looked up again after the editor has run. The new rule is appended, so its
  // number equals the rule count.
  ProfileConfig* profile = OpenProfile();
  profile->rules.push_back(std::move(edited));
  FillRuleList();
  SelectRuleRow(static_cast<int>(profile->rules.size()));
  state_.modified = 1;
}

// Acts on the rule whose number the first selected row shows.
void CTallowenDlg::OnEditRule() {
  ProfileConfig* profile = OpenProfile();
  if (profile == nullptr) return;
  int first = -1;
  for (QTreeWidgetItem* row : ruleList_->selectedItems()) {
    const int index = ruleList_->indexOfTopLevelItem(row);
    // The smallest row index among the selected rows is kept, whatever order selectedItems returns
    // them in.
    if (first < 0 || index < first) first = index;
  }
  if (first < 0) return;
  const int number = ruleList_->topLevelItem(first)->text(0).toInt();
  if (number < 1 || number > static_cast<int>(profile->rules.size())) return;
  RuleConfig edited;
  if (!RunRuleEditor(profile->rules[static_cast<size_t>(number - 1)], edited)) return;
  // The edited rule replaces the old one at the same index, and its number is selected again after
  // the refill.
  OpenProfile()->rules[static_cast<size_t>(number - 1)] = std::move(edited);
  FillRuleList();
  SelectRuleRow(number);
  state_.modified = 1;
}

}  // namespace tallowen
