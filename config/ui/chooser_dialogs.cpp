/*
 * Qt dialogs for picking certificates: the wait and warning boxes that selection code reaches
 * through QtSelectionUi, a filter dialog run before FromLdap, the two-list chooser over a
 * ChooserModel, the signer-lists dialog over a SignerListsModel, and the two entry functions the
 * rule editor calls. The dialogs keep no data of their own: a command first copies check marks and
 * the list name into the model, lets the model act, then rebuilds the lists from the model's rows.
 * The entry functions open a selection context, build the model, run the dialog through the
 * services' runner and return the model's result only when the dialog is accepted.
 */
#include "config/ui/chooser_dialogs.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include "config/model/texts.h"
#include "uikit/boxes.h"
#include "uikit/widget_names.h"

namespace tallowen {
namespace {

// Layout is in fixed pixels; these sizes are shared by every dialog in this file.
constexpr int kMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kButtonHeight = 26;
constexpr int kSideButtonWidth = 130;
constexpr int kOkWidth = 80;

using uikit::ControlName;
using uikit::Q;

// Auto-default is off so that Enter presses only the button made default on purpose, not whichever
// button has focus.
QPushButton* Button(QWidget* parent, int id, const wchar_t* text) {
  auto* button = new QPushButton(uikit::ToQString(text), parent);
  button->setObjectName(ControlName(id));
  button->setAutoDefault(false);
  return button;
}

// The object name comes from the control id, so a control can be found later with findChild by
// that id.
QLabel* Label(QWidget* parent, int id, const std::wstring& text) {
  auto* label = new QLabel(uikit::DisplayText(text), parent);
  label->setObjectName(ControlName(id));
  return label;
}

// A flat, single-level tree used as a report list with whole-row selection. Headers are clickable
// because the chooser sorts on a header click, and the last column does not stretch because
// ShareColumns sets every width itself.
QTreeWidget* ReportList(QWidget* parent, int id, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(ControlName(id));
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHeaderLabels(columns);
  list->header()->setSectionsClickable(true);
  list->header()->setStretchLastSection(false);
  return list;
}

// Columns sharing the client width, a vertical scroll bar's width left free.
void ShareColumns(QTreeWidget* list) {
  // Example: a list 400 wide with a 1-pixel frame and a 16-pixel scroll bar leaves 382, so two
  // columns get 191 each; no column goes below 20.
  const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int count = list->columnCount();
  const int width = list->width() - 2 * list->frameWidth() - scrollBar;
  for (int i = 0; i < count; ++i) list->setColumnWidth(i, std::max(width / count, 20));
}

// Owners arrive as untyped const pointers from the selection interface and are cast back to
// widgets here; a null owner stays null.
QWidget* Widget(const void* owner) { return static_cast<QWidget*>(const_cast<void*>(owner)); }

}  // namespace

// Linear search over the profile's CS profile names; on duplicates the first match wins, and a
// missing name gives nullopt.
std::optional<size_t> CsProfilePosition(const ProfileConfig& profile, const std::wstring& csProfile) {
  for (size_t i = 0; i < profile.zcsProfile.size(); ++i) {
    if (profile.zcsProfile[i] == csProfile) return i;
  }
  return std::nullopt;
}

// --- The wait box and the selection's boxes --------------------------------

AwaitDlg::AwaitDlg(QWidget* owner, const std::wstring& text) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("AwaitDlg"));
  // The label fills the whole frameless box, 32 pixels wider than its text and four rows high.
  auto* label = Label(this, 1127, text);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameShape(QFrame::Box);
  const QSize size(label->sizeHint().width() + 4 * kMargin, 4 * kRowHeight);
  resize(size);
  label->setGeometry(0, 0, size.width(), size.height());
}

// Deletes any wait box still shown, so none outlives the object that made it.
QtSelectionUi::~QtSelectionUi() { HideWait(); }

void QtSelectionUi::ShowWait(const void* owner, const std::wstring& text) {
  // Only one wait box exists at a time; an earlier one is deleted before the new one is made.
  HideWait();
  QWidget* parent = Widget(owner);
  wait_ = new AwaitDlg(parent, text);
  if (parent != nullptr) {
    // Centred on the owner's normal geometry (its size when not maximized) if that is valid.
    // Example: owner at 100,100 sized 800×600 and a 200×96 box give 100 + 400 − 100 = 400 and 100
    // + 300 − 48 = 352.
    const QRect outer = parent->normalGeometry().isValid() ? parent->normalGeometry() : parent->geometry();
    const QSize box = wait_->size();
    wait_->move(outer.left() + outer.width() / 2 - box.width() / 2, outer.top() + outer.height() / 2 - box.height() / 2);
  }
  wait_->show();
  wait_->repaint();
  // Painted before the blocking call; no input is taken meanwhile.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtSelectionUi::HideWait() {
  // Deleting null does nothing, so HideWait may be called again and again.
  delete wait_;
  wait_ = nullptr;
}

void QtSelectionUi::ShowWarningBox(const void* owner, const std::wstring& text, bool error, bool information,
                                   const std::wstring& caption) {
  // The box takes the current edition's texts. The caption is replaced only when a non-empty one
  // is given, and the box runs modally through the runner.
  uikit::WarningBox box(Widget(owner), BoxTextsOf(Texts()), error);
  box.setObjectName(QStringLiteral("WarningBox"));
  box.SetText(text);
  if (!caption.empty()) box.SetCaption(caption);
  box.SetInformation(information);
  runner_.Run(box);
}

// --- The filter dialog ------------------------------------------------------

CFilterDlg::CFilterDlg(QWidget* owner, const SubjectFieldTable& fields, Messages& messages)
    : QDialog(owner), messages_(messages) {
  const ChooserTexts& texts = Texts().chooser;
  setObjectName(QStringLiteral("CFilterDlg"));
  setWindowTitle(Q(texts.filterCaption));
  const int width = 380;
  auto* fieldLabel = Label(this, 1072, texts.searchFieldLabel);
  fieldLabel->setGeometry(kMargin, kMargin, width - 2 * kMargin, kRowHeight);
  fieldBox_ = new QComboBox(this);
  fieldBox_->setObjectName(ControlName(1051));
  // The named subject fields come first and the whole-name entry last, so choosing the whole name
  // gives an index equal to the count of named fields.
  const int named = CountNamedSubjectFields(fields);
  for (int i = 0; i < named; ++i) fieldBox_->addItem(Q(fields[static_cast<size_t>(i)]));
  fieldBox_->addItem(Q(texts.wholeNameField));
  // No field is chosen at first, so the user has to pick one; OnOK warns while the index is still
  // −1.
  fieldBox_->setCurrentIndex(-1);
  fieldBox_->setGeometry(kMargin, kMargin + kRowHeight, width - 2 * kMargin, kRowHeight);
  auto* patternLabel = Label(this, 1073, texts.patternLabel);
  patternLabel->setGeometry(kMargin, kMargin + 2 * kRowHeight + kMargin, width - 2 * kMargin, 2 * kRowHeight);
  pattern_ = new QLineEdit(this);
  pattern_->setObjectName(ControlName(1052));
  pattern_->setGeometry(kMargin, kMargin + 4 * kRowHeight + kMargin, width - 2 * kMargin, kRowHeight);
  const int buttonsTop = kMargin + 5 * kRowHeight + 2 * kMargin;
  ok_ = Button(this, 1, Texts().okButton);
  ok_->setDefault(true);
  ok_->setGeometry(width - 2 * (kOkWidth + kMargin), buttonsTop, kOkWidth, kButtonHeight);
  auto* exit = Button(this, 2, texts.exit);
  exit->setGeometry(width - kOkWidth - kMargin, buttonsTop, kOkWidth, kButtonHeight);
  setFixedSize(width, buttonsTop + kButtonHeight + kMargin);

  connect(pattern_, &QLineEdit::textChanged, this, &CFilterDlg::UpdateOk);
  connect(fieldBox_, &QComboBox::currentIndexChanged, this, &CFilterDlg::UpdateOk);
  connect(ok_, &QPushButton::clicked, this, &CFilterDlg::OnOK);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  UpdateOk();
}

// Copies the field index and pattern into the public results on every change. OK is enabled only
// by whether the pattern is acceptable; a missing field is caught in OnOK instead.
void CFilterDlg::UpdateOk() {
  m_fieldIndex = fieldBox_->currentIndex();
  m_pattern = uikit::FromQString(pattern_->text());
  ok_->setEnabled(FilterPatternAcceptable(m_pattern));
}

void CFilterDlg::OnOK() {
  UpdateOk();
  if (!ok_->isEnabled()) return;
  // With no field chosen the dialog stays open, shows the warning and opens the drop-down so the
  // user can pick one.
  if (m_fieldIndex < 0) {
    messages_.ShowMessage(this, Texts().chooser.selectFieldForFilter, uikit::MB_OK | uikit::MB_ICONWARNING);
    fieldBox_->showPopup();
    return;
  }
  // Trimming happens only on acceptance, so the caller reads a trimmed pattern while the enable
  // check saw the untrimmed text.
  m_pattern = TrimBlanks(m_pattern);
  accept();
}

// --- The chooser ------------------------------------------------------------

CPreEncryptDlg::CPreEncryptDlg(QWidget* owner, ChooserModel& model, ChooserServices services)
    : QDialog(owner), model_(model), services_(services) {
  setObjectName(QStringLiteral("CPreEncryptDlg"));
  setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  // The model gets its owner and is opened before the controls are built, because BuildControls
  // reads its title, fields, sort field and modes; Render needs the lists, so it comes last.
  model_.SetOwner(this);
  model_.Open();
  BuildControls();
  Render();
  lower_->setFocus();
}

void CPreEncryptDlg::BuildControls() {
  using A = uikit::AnchorResizer;
  const ChooserTexts& texts = Texts().chooser;
  struct Side {
    int id;
    const wchar_t* text;
    void (CPreEncryptDlg::*handler)();
  };
  const Side sides[] = {
      {1002, texts.fromLocalStore, &CPreEncryptDlg::OnFromLocalStore},
      {1000, texts.fromGroup, &CPreEncryptDlg::OnFromGroup},
      {1003, texts.fromLdap, &CPreEncryptDlg::OnFromLdap},
      {1006, texts.selectAll, &CPreEncryptDlg::OnSelectAll},
      {1005, texts.clear, &CPreEncryptDlg::OnClear},
      {1004, texts.deleteAll, &CPreEncryptDlg::OnDeleteAll},
      {1007, texts.save, &CPreEncryptDlg::OnSave},
  };
  // The side buttons and the labels as wide as their texts need (the
  // editions' texts differ in length); the window grows by what they add.
  int sideWidth = kSideButtonWidth;
  // Example: if the longest side text needs 150 pixels, the window becomes 600 wide with a minimum
  // of 560, and the lists keep their width.
  for (const Side& side : sides) sideWidth = std::max(sideWidth, QPushButton(Q(side.text)).sizeHint().width());
  const int width = 580 + sideWidth - kSideButtonWidth;
  const int height = 450;
  resize(width, height);
  setMinimumSize(540 + sideWidth - kSideButtonWidth, 434);
  setWindowTitle(Q(model_.Title()));
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));

  // The side buttons form a column at the right edge; the lists take the width left of it.
  const int sideX = width - kMargin - sideWidth;
  const int listWidth = sideX - 2 * kMargin;
  auto* sortLabel = Label(this, 1074, texts.sortField);
  const int sortLabelWidth = std::max(70, sortLabel->sizeHint().width());
  sortLabel->setGeometry(kMargin, kMargin, sortLabelWidth, kRowHeight);
  sortBox_ = new QComboBox(this);
  sortBox_->setObjectName(ControlName(1051));
  for (int i = 0; i < CountNamedSubjectFields(model_.fields); ++i) {
    sortBox_->addItem(Q(model_.fields[static_cast<size_t>(i)]));
  }
  // Set before currentIndexChanged is connected below, so the starting value does not send a sort
  // command to the model.
  sortBox_->setCurrentIndex(model_.m_sortField);
  sortBox_->setGeometry(kMargin + sortLabelWidth + 2, kMargin, 170, kRowHeight);
  sortBox_->view()->setMinimumWidth(sortBox_->view()->sizeHintForColumn(0) + 2 * kMargin);
  auto* filterLabel = Label(this, 1115, texts.filterLabel);
  const int filterLabelX = kMargin + sortLabelWidth + 2 + 170 + kMargin;
  const int filterLabelWidth = std::max(40, filterLabel->sizeHint().width());
  filterLabel->setGeometry(filterLabelX, kMargin, filterLabelWidth, kRowHeight);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(ControlName(1052));
  filter_->setGeometry(filterLabelX + filterLabelWidth + 2, kMargin,
                       kMargin + listWidth - filterLabelX - filterLabelWidth - 2, kRowHeight);
  resizer_.Add(filter_, A::GrowWidth);

  // Rows are placed up from the bottom. With height 450: buttons at 416, the lower list at 298
  // (110 high), the arrows at 262, and the upper list from 40 down to 254, 214 high.
  const int listsTop = kMargin + kRowHeight + kMargin;
  const int lowerHeight = 110;
  const int bottomTop = height - kMargin - kButtonHeight;
  const int lowerTop = bottomTop - kMargin - lowerHeight;
  const int arrowTop = lowerTop - kMargin - 28;
  upper_ = ReportList(this, 1001, {Q(texts.subjectsColumn)});
  upper_->setGeometry(kMargin, listsTop, listWidth, arrowTop - kMargin - listsTop);
  resizer_.Add(upper_, A::GrowWidth | A::GrowHeight);
  lower_ = ReportList(this, 1008, {Q(model_.m_signersMode == 1 ? texts.signersColumn : texts.recipientsColumn)});
  lower_->setGeometry(kMargin, lowerTop, listWidth, lowerHeight);
  resizer_.Add(lower_, A::MoveDown | A::GrowWidth);

  // The arrow buttons sit on either side of the lists' middle and move by half the width gained,
  // so they stay centred when the window grows.
  auto* add = new QToolButton(this);
  add->setObjectName(ControlName(1027));
  add->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  add->setGeometry(kMargin + listWidth / 2 - 40, arrowTop, 36, 28);
  resizer_.Add(add, A::MoveRightHalf | A::MoveDown);
  auto* remove = new QToolButton(this);
  remove->setObjectName(ControlName(1028));
  remove->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  remove->setGeometry(kMargin + listWidth / 2 + 4, arrowTop, 36, 28);
  resizer_.Add(remove, A::MoveRightHalf | A::MoveDown);

  int y = listsTop;
  for (const Side& side : sides) {
    QPushButton* button = Button(this, side.id, side.text);
    button->setGeometry(sideX, y, sideWidth, kButtonHeight);
    resizer_.Add(button, A::MoveRight);
    connect(button, &QPushButton::clicked, this, side.handler);
    // An extra gap after ids 1003 and 1004 splits the side buttons into three groups.
    y += kButtonHeight + kMargin / 2 + (side.id == 1003 || side.id == 1004 ? kMargin : 0);
  }
  // The button with id 1003 is enabled only when m_ldapAllowed is 1.
  findChild<QPushButton*>(ControlName(1003))->setEnabled(model_.m_ldapAllowed == 1);

  // The list-name label and field are used only in signers mode (m_signersMode 1); otherwise the
  // label is empty and the field is hidden and disabled.
  listNameLabel_ = Label(this, 1126, model_.m_signersMode == 1 ? texts.listNameLabel : L"");
  const int listNameLabelWidth = std::max(70, listNameLabel_->sizeHint().width());
  listNameLabel_->setGeometry(kMargin, bottomTop, listNameLabelWidth, kButtonHeight);
  resizer_.Add(listNameLabel_, A::MoveDown);
  listName_ = new QLineEdit(Q(model_.m_listName), this);
  listName_->setObjectName(ControlName(1079));
  listName_->setGeometry(kMargin + listNameLabelWidth + 2, bottomTop, 220, kButtonHeight);
  listName_->setVisible(model_.m_signersMode == 1);
  listName_->setEnabled(model_.m_signersMode == 1);
  resizer_.Add(listName_, A::MoveDown);

  QPushButton* ok = Button(this, 1, Texts().okButton);
  ok->setGeometry(width - 2 * (kOkWidth + kMargin), bottomTop, kOkWidth, kButtonHeight);
  resizer_.Add(ok, A::MoveRight | A::MoveDown);
  QPushButton* exit = Button(this, 2, texts.exit);
  exit->setGeometry(width - kOkWidth - kMargin, bottomTop, kOkWidth, kButtonHeight);
  resizer_.Add(exit, A::MoveRight | A::MoveDown);

  connect(add, &QToolButton::clicked, this, &CPreEncryptDlg::OnMoveUp);
  connect(remove, &QToolButton::clicked, this, &CPreEncryptDlg::OnMoveDown);
  connect(ok, &QPushButton::clicked, this, &CPreEncryptDlg::OnOK);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  // Filter, sort and header clicks all go through Command, so check marks reach the model before
  // it acts and the lists are rebuilt after.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    Command([&] { model_.OnFilterChange(uikit::FromQString(text)); });
  });
  connect(sortBox_, &QComboBox::currentIndexChanged, this,
          [this](int index) { Command([&] { model_.OnSortFieldChange(index); }); });
  connect(upper_->header(), &QHeaderView::sectionClicked, this,
          [this](int) { Command([&] { model_.SortUpper(true); }); });
  connect(lower_->header(), &QHeaderView::sectionClicked, this,
          [this](int) { Command([&] { model_.SortLower(true); }); });
  // A double click syncs check marks but does not rebuild the lists; it passes the row's index and
  // whether it lies in the upper list.
  connect(upper_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    SyncChecks();
    model_.ShowSubject(true, static_cast<size_t>(upper_->indexOfTopLevelItem(item)));
  });
  connect(lower_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    SyncChecks();
    model_.ShowSubject(false, static_cast<size_t>(lower_->indexOfTopLevelItem(item)));
  });
}

// The order matters: without SyncChecks first, the model would act on stale check marks and Render
// would wipe out the user's clicks.
template <typename F>
void CPreEncryptDlg::Command(F&& f) {
  SyncChecks();
  f();
  Render();
}

void CPreEncryptDlg::SyncChecks() {
  auto sync = [](QTreeWidget* list, std::vector<ListRow>& rows) {
    // Bounded by both the widget rows and the model rows; model rows beyond the widget's count are
    // left unchanged.
    for (int i = 0; i < list->topLevelItemCount() && static_cast<size_t>(i) < rows.size(); ++i) {
      rows[static_cast<size_t>(i)].checked = list->topLevelItem(i)->checkState(0) == Qt::Checked;
    }
  };
  sync(upper_, model_.upper);
  sync(lower_, model_.lower);
  model_.m_listName = uikit::FromQString(listName_->text());
}

// Rebuilt from scratch each time; each row is checkable, and the tooltip shows the full text when
// the cell cuts it short.
void CPreEncryptDlg::RenderList(QTreeWidget* list, const std::vector<ListRow>& rows) {
  list->clear();
  for (const ListRow& row : rows) {
    auto* item = new QTreeWidgetItem(list, {Q(row.text)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(0, Q(row.text));
  }
}

void CPreEncryptDlg::Render() {
  RenderList(upper_, model_.upper);
  RenderList(lower_, model_.lower);
  SizeColumns();
}

void CPreEncryptDlg::SizeColumns() {
  ShareColumns(upper_);
  ShareColumns(lower_);
}

void CPreEncryptDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The resizer moves the anchored controls first; the columns are then shared out over the lists'
  // new widths.
  resizer_.Resize(event->size(), uikit::AnchorResizer::IsRestored(this));
  SizeColumns();
}

void CPreEncryptDlg::OnFromLocalStore() { Command([&] { model_.OnFromLocalStore(); }); }
void CPreEncryptDlg::OnFromGroup() { Command([&] { model_.OnFromGroup(); }); }
void CPreEncryptDlg::OnSelectAll() { Command([&] { model_.OnSelectAll(); }); }
void CPreEncryptDlg::OnClear() { Command([&] { model_.OnClear(); }); }
void CPreEncryptDlg::OnDeleteAll() { Command([&] { model_.OnDeleteAll(); }); }
void CPreEncryptDlg::OnSave() { Command([&] { model_.OnSave(); }); }
void CPreEncryptDlg::OnMoveUp() { Command([&] { model_.OnMoveUp(); }); }
void CPreEncryptDlg::OnMoveDown() { Command([&] { model_.OnMoveDown(); }); }

// Runs outside Command because a dialog comes between syncing and the model call. Cancelling the
// filter leaves the model untouched; otherwise the chosen field index and trimmed pattern go to
// FromLdap and the lists are redrawn.
void CPreEncryptDlg::OnFromLdap() {
  SyncChecks();
  CFilterDlg filter(this, model_.fields, services_.messages);
  if (services_.runner.Run(filter) != QDialog::Accepted) return;
  model_.FromLdap(filter.m_fieldIndex, filter.m_pattern);
  Render();
}

void CPreEncryptDlg::OnOK() {
  SyncChecks();
  // The model decides whether the choice can be accepted; on false the dialog stays open.
  if (model_.OnOK()) accept();
}

// --- The signer lists -------------------------------------------------------

SignerList::SignerList(QWidget* owner, SignerListsModel& model) : QDialog(owner), model_(model) {
  using A = uikit::AnchorResizer;
  const ChooserTexts& texts = Texts().chooser;
  setObjectName(QStringLiteral("SignerList"));
  setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  setWindowTitle(Q(texts.signerListsCaption));
  model_.SetOwner(this);
  const int width = 500;
  const int height = 280;
  resize(width, height);
  // The dialog may shrink far below its starting 500×280; the anchors keep the buttons on the
  // bottom edge.
  setMinimumSize(150, 75);
  const int buttonsTop = height - kMargin - kButtonHeight;
  list_ = ReportList(this, 1001, {Q(texts.listNameColumn), Q(texts.signersCountColumn)});
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setGeometry(kMargin, kMargin, width - 2 * kMargin, buttonsTop - 2 * kMargin);
  resizer_.Add(list_, A::GrowWidth | A::GrowHeight);
  struct Item {
    int id;
    const wchar_t* text;
    unsigned anchors;
    int x;
  };
  // Add, edit and remove keep to the left and move only down; OK and Exit also move right with the
  // window's right edge.
  const Item items[] = {
      {1000, texts.add, A::MoveDown, kMargin},
      {1118, texts.edit, A::MoveDown, kMargin + kOkWidth + kMargin},
      {1119, texts.remove, A::MoveDown, kMargin + 2 * (kOkWidth + kMargin)},
      {1, Texts().okButton, A::MoveDown | A::MoveRight, width - 2 * (kOkWidth + kMargin)},
      {2, texts.exit, A::MoveDown | A::MoveRight, width - kOkWidth - kMargin},
  };
  for (const Item& item : items) {
    QPushButton* button = Button(this, item.id, item.text);
    button->setGeometry(item.x, buttonsTop, kOkWidth, kButtonHeight);
    resizer_.Add(button, item.anchors);
  }
  // The buttons are found by the object names set in the loop above.
  connect(findChild<QPushButton*>(ControlName(1000)), &QPushButton::clicked, this, &SignerList::OnCreateList);
  connect(findChild<QPushButton*>(ControlName(1118)), &QPushButton::clicked, this, &SignerList::OnEditList);
  connect(findChild<QPushButton*>(ControlName(1119)), &QPushButton::clicked, this, &SignerList::OnDeleteLists);
  connect(findChild<QPushButton*>(ControlName(1)), &QPushButton::clicked, this, &QDialog::accept);
  connect(findChild<QPushButton*>(ControlName(2)), &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { OnEditList(); });
  // A right click on a row passes that row's name to the model; a right click on empty space does
  // nothing.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QTreeWidgetItem* item = list_->itemAt(at)) model_.OnListRClick(uikit::FromQString(item->text(0)));
  });
  FillLists();
}

// Names come in list order and may be empty; what an empty selection means is up to the model.
std::vector<std::wstring> SignerList::SelectedNames() const {
  std::vector<std::wstring> names;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (list_->topLevelItem(i)->isSelected()) names.push_back(uikit::FromQString(list_->topLevelItem(i)->text(0)));
  }
  return names;
}

void SignerList::FillLists() {
  list_->clear();
  // The whole list is rebuilt from the model's rows; each command below refills it after the model
  // acts.
  for (const SignerListRow& row : model_.Rows()) new QTreeWidgetItem(list_, {Q(row.name), Q(row.count)});
  SizeColumns();
}

void SignerList::SizeColumns() { ShareColumns(list_); }

void SignerList::OnCreateList() {
  model_.OnCreateList();
  FillLists();
}

void SignerList::OnEditList() {
  model_.OnEditList(SelectedNames());
  FillLists();
}

void SignerList::OnDeleteLists() {
  model_.OnDeleteLists(SelectedNames());
  FillLists();
}

void SignerList::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  resizer_.Resize(event->size(), uikit::AnchorResizer::IsRestored(this));
  SizeColumns();
}

// --- The rule editor's hooks ------------------------------------------------

std::optional<std::vector<std::wstring>> ChooseRecipients(QWidget* owner, const ProfileConfig& profile,
                                                          size_t csPosition,
                                                          const std::vector<std::wstring>& current,
                                                          ChooserServices services) {
  // The selection UI lives only for this call. A failed context or a cancelled dialog gives
  // nullopt; otherwise the model's candidates are returned.
  QtSelectionUi ui(services.runner);
  const ChooserEnv env{services.messages, services.boxes, services.files, ui};
  std::optional<OpenedSelection> selection =
      OpenSelectionContext(owner, profile, csPosition, ChooserKind::kRecipients, {services.messages, ui});
  if (!selection) return std::nullopt;
  ChooserModel model(owner, &selection->settings, selection->context.get(), current, env);
  // Mode 0 gives the lower list the recipients column and hides the list-name field.
  model.m_signersMode = 0;
  model.m_ldapAllowed = selection->ldapAllowed;
  CPreEncryptDlg dialog(owner, model, services);
  if (services.runner.Run(dialog) != QDialog::Accepted) return std::nullopt;
  return model.m_candidates;
}

std::optional<std::vector<RuleSignerList>> EditSignerLists(QWidget* owner, const RuleConfig& rule,
                                                           const ProfileConfig& profile, size_t csPosition,
                                                           ChooserServices services) {
  QtSelectionUi ui(services.runner);
  const ChooserEnv env{services.messages, services.boxes, services.files, ui};
  // The chooser lambda captures chooserOwner by reference and runs only later, when the model asks
  // for it. Pointing it at the signer-list dialog once that dialog exists parents each chooser to
  // it rather than to the outer owner.
  QWidget* chooserOwner = owner;
  SignerListsModel model(owner, rule, profile, csPosition, env, [&](ChooserModel& chooser) {
    CPreEncryptDlg dialog(chooserOwner, chooser, services);
    return services.runner.Run(dialog) == QDialog::Accepted;
  });
  SignerList dialog(owner, model);
  chooserOwner = &dialog;
  if (services.runner.Run(dialog) != QDialog::Accepted) return std::nullopt;
  // Only on acceptance are the edited rule's signer lists returned; cancelling gives nullopt.
  return model.Rule().signerLists;
}

}  // namespace tallowen
