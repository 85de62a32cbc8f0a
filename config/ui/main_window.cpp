#include "config/ui/main_window.h"

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QTreeWidget>

#include "config/model/load.h"
#include "config/model/save.h"
#include "uikit/qt_seams.h"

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

QString Q(const wchar_t* text) { return uikit::ToQString(text); }

}  // namespace

QString ControlName(int id) { return QString::number(id); }
QString CommandName(int command) { return QStringLiteral("command%1").arg(command); }

CTallowenDlg::CTallowenDlg(ConfigState& state, Messages& messages, const ConfigTexts& texts, QWidget* parent)
    : QDialog(parent), state_(state), messages_(messages), texts_(texts) {
  setObjectName(QStringLiteral("CTallowenDlg"));
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  resize(kInitialWidth, kInitialHeight);
  BuildMenu();
  BuildControls();
  UpdateMinimumSize();
}

QToolButton* CTallowenDlg::IconButton(int id, QStyle::StandardPixmap icon, const wchar_t* text, bool showText) {
  auto* button = new QToolButton(this);
  button->setObjectName(ControlName(id));
  button->setIcon(style()->standardIcon(icon));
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
    QStyle::StandardPixmap icon;
    const wchar_t* tip;
    bool enabled;
  };
  const Tool tools[] = {
      {1021, QStyle::SP_DialogSaveButton, texts_.saveButton, true},
      {1022, QStyle::SP_DirIcon, texts_.logPath, true},
      {1023, QStyle::SP_FileIcon, texts_.addRule, false},
      {1037, QStyle::SP_FileLinkIcon, texts_.copyRule, false},
      {1024, QStyle::SP_FileDialogDetailedView, texts_.editRule, false},
      {1025, QStyle::SP_TrashIcon, texts_.deleteRule, false},
      {1026, QStyle::SP_MediaSkipBackward, texts_.makeFirst, false},
      {1027, QStyle::SP_ArrowUp, texts_.moveUp, false},
      {1028, QStyle::SP_ArrowDown, texts_.moveDown, false},
      {1029, QStyle::SP_MediaSkipForward, texts_.makeLast, false},
  };
  int x = kMargin;
  for (const Tool& tool : tools) {
    QToolButton* button = IconButton(tool.id, tool.icon, tool.tip, false);
    button->setGeometry(x, top, kIconButton, kIconButton);
    button->setEnabled(tool.enabled);
    x += kIconButton + 2;
  }

  // The profile commands with their texts, disabled but "Add profile" until a profile is open.
  const Tool profileTools[] = {
      {1031, QStyle::SP_FileDialogNewFolder, texts_.addProfile, true},
      {1032, QStyle::SP_FileDialogContentsView, texts_.editProfile, false},
      {1033, QStyle::SP_DialogDiscardButton, texts_.deleteProfile, false},
      {1034, QStyle::SP_DialogSaveButton, texts_.exportProfileRules, false},
      {1035, QStyle::SP_DialogOpenButton, texts_.importProfileRules, false},
  };
  x += kMargin * 2;
  for (const Tool& tool : profileTools) {
    QToolButton* button = IconButton(tool.id, tool.icon, tool.tip, true);
    int width = button->sizeHint().width();
    button->setGeometry(x, top, width, kIconButton);
    button->setEnabled(tool.enabled);
    x += width + 2;
  }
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
  const int listsBottom = kInitialHeight - kMargin - kButtonHeight - kMargin;
  profileList_ = new QTreeWidget(this);
  profileList_->setObjectName(ControlName(1001));
  profileList_->setRootIsDecorated(false);
  profileList_->setItemsExpandable(false);
  profileList_->setSelectionMode(QAbstractItemView::SingleSelection);
  profileList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  profileList_->setHeaderLabels({Q(texts_.profilesColumn)});
  profileList_->setGeometry(kMargin, fieldsTop + kFieldHeight + kMargin / 2, kProfileListWidth,
                            listsBottom - (fieldsTop + kFieldHeight + kMargin / 2));
  resizer_.Add(profileList_, A::GrowHeight);

  ruleList_ = new QTreeWidget(this);
  ruleList_->setObjectName(ControlName(1030));
  ruleList_->setRootIsDecorated(false);
  ruleList_->setItemsExpandable(false);
  ruleList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList columns;
  for (const wchar_t* title : texts_.ruleColumns) columns << Q(title);
  ruleList_->setHeaderLabels(columns);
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
  for (QPushButton* button : {cancelButton_, okButton_, saveButton_}) {
    int width = std::max(kButtonWidth, button->sizeHint().width());
    button->setGeometry(buttonRight - width, buttonsTop, width, kButtonHeight);
    resizer_.Add(button, A::MoveRight | A::MoveDown);
    buttonRight -= width + kMargin;
  }
  cancelButton_->setText(Q(texts_.exitButton));
  okButton_->setDefault(true);
  resizer_.Resize(size(), true);

  connect(saveButton_, &QPushButton::clicked, this, &CTallowenDlg::OnSave);
  connect(okButton_, &QPushButton::clicked, this, &CTallowenDlg::OnSaveAndExit);
  connect(cancelButton_, &QPushButton::clicked, this, &CTallowenDlg::OnExitWithoutSaving);
  connect(qobject_cast<QToolButton*>(Control(1021)), &QToolButton::clicked, this, &CTallowenDlg::OnSave);
}

void CTallowenDlg::UpdateMinimumSize() {
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // A vertical scroll bar's arrow is as tall as the bar is wide.
  setMinimumSize(11 * okButton_->width() + 2 * extent, 2 * (5 * okButton_->height() + extent));
}

void CTallowenDlg::SetTexts() {
  setWindowTitle(Q(texts_.programTitle));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  cancelButton_->setText(Q(texts_.exitWithoutSavingButton));
  profileField_->setText(Q(texts_.profileField));
  csProfileField_->setText(Q(texts_.csProfileField));
}

uint32_t CTallowenDlg::Start() {
  SetTexts();
  state_.modified = 0;
  uint32_t code = LoadConfiguration(state_, messages_, this);
  if (code != 0) return code;
  if (state_.windowRect) {
    const WindowRect& rect = *state_.windowRect;
    setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  }
  for (const std::wstring& name : state_.profileNames) {
    auto* row = new QTreeWidgetItem(profileList_, {uikit::ToQString(name)});
    row->setToolTip(0, row->text(0));
  }
  profileList_->setFocus();
  return 0;
}

WindowRect CTallowenDlg::Placement() const {
  QRect normal = isVisible() && !uikit::AnchorResizer::IsRestored(this) ? normalGeometry() : geometry();
  return {normal.left(), normal.top(), normal.left() + normal.width(), normal.top() + normal.height()};
}

QWidget* CTallowenDlg::Control(int id) const { return findChild<QWidget*>(ControlName(id)); }
QAction* CTallowenDlg::Action(int command) const { return menuBar_->findChild<QAction*>(CommandName(command)); }

void CTallowenDlg::OnSave() { SaveConfiguration(state_, messages_, this, Placement()); }

void CTallowenDlg::OnSaveAndExit() {
  if (SaveAndMayLeave(state_, messages_, this, Placement())) accept();
}

void CTallowenDlg::OnExitWithoutSaving() {
  if (MayLeaveWithoutSaving(state_, messages_, this)) QDialog::reject();
}

// Escape and the close box leave as "Exit without saving" does.
void CTallowenDlg::reject() { OnExitWithoutSaving(); }

void CTallowenDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  resizer_.Resize(event->size(), uikit::AnchorResizer::IsRestored(this));
}

}  // namespace tallowen
