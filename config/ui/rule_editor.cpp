/*
 * Builds and drives two dialogs. AddMask is a small editable combo for one file mask, and it
 * closes only when AcceptMask lets the text through. CAddRule is a fixed-pixel rule editor that
 * mirrors a RuleForm: its constructor opens the form, places every control, then renders the form
 * and fills the mask list. Each event handler keeps one order: ReadFields copies the edits into
 * form_, a model function changes form_, and Render writes form_ back into the controls with every
 * signal blocked. Masks live in form_.masks and are redrawn after each add, edit or delete, and
 * OnOK checks the form before it stores result_.
 */
#include "config/ui/rule_editor.h"

#include <algorithm>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include "config/ui/command_icons.h"
#include "uikit/boxes.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

namespace tallowen {

namespace {

// Pixel layout: rows are kRowHeight tall and start kRowStep apart, so 6 pixels separate them; the
// left column ends at kLeftWidth and the masks list fills the rest of kWidth.
constexpr int kMargin = 8;
constexpr int kRowHeight = 24;
constexpr int kRowStep = 30;
constexpr int kWidth = 760;
constexpr int kLeftWidth = 470;  // the folders, the field and the option rows
constexpr int kButtonWidth = 92;
constexpr int kLabelWidth = 200;

using uikit::Q;

// Converts each wide string in order; an empty vector gives an empty list.
QStringList Items(const std::vector<std::wstring>& items) {
  QStringList list;
  for (const std::wstring& item : items) list << Q(item);
  return list;
}

// The items are rebuilt only when their texts differ from the wanted ones, so an unchanged list
// keeps its items; the index is set either way, and -1 leaves no item current.
void SetItems(QComboBox* combo, const std::vector<std::wstring>& items, int index) {
  const QStringList wanted = Items(items);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  if (shown != wanted) {
    combo->clear();
    combo->addItems(wanted);
  }
  combo->setCurrentIndex(index);
}

// Writes only on a real change, so a Render that shows the same text keeps the cursor and
// selection of a field being typed in.
void SetText(QLineEdit* edit, const std::wstring& text) {
  if (edit->text() != Q(text)) edit->setText(Q(text));
}

}  // namespace

// ---- AddMask ----

AddMask::AddMask(QWidget* parent, Messages& messages, const ConfigTexts& texts)
    : QDialog(parent), messages_(messages), texts_(texts) {
  setObjectName(QStringLiteral("AddMask"));
  setWindowTitle(uikit::ToQString(texts.ruleEditor.maskCaption));
  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("mask"));
  // Editable with NoInsert: the typed text is read back as the mask, and Enter does not add it to
  // the suggestions.
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setGeometry(kMargin, kMargin, 300, kRowHeight);
  auto* ok = new QPushButton(uikit::ToQString(texts.okButton), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  // 316 is the right edge of the button row (the 300-wide combo starts at 8 and ends at 308, plus
  // a margin); OK sits at 316-184-8 = 124 and Exit at 224, both on y = 40.
  ok->setGeometry(316 - 2 * kButtonWidth - kMargin, 2 * kMargin + kRowHeight, kButtonWidth, kRowHeight);
  auto* exit = new QPushButton(uikit::ToQString(texts.ruleEditor.exitButton), this);
  exit->setObjectName(QStringLiteral("exit"));
  exit->setAutoDefault(false);
  exit->setGeometry(316 - kButtonWidth, 2 * kMargin + kRowHeight, kButtonWidth, kRowHeight);
  // 324 x 72: the 316 row width plus a right margin, and three margins plus two rows in height.
  setFixedSize(316 + kMargin, 3 * kMargin + 2 * kRowHeight);
  connect(ok, &QPushButton::clicked, this, &AddMask::OnOK);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

// The edit text is emptied after filling, so the first suggestion is not taken as the mask.
void AddMask::SetSuggestions(const std::vector<std::wstring>& suggestions) {
  combo_->clear();
  combo_->addItems(Items(suggestions));
  combo_->setEditText(QString());
}

// Must follow SetSuggestions, which empties the edit text.
void AddMask::SetInitialText(const std::wstring& text) { combo_->setEditText(Q(text)); }

void AddMask::OnOK() {
  const std::wstring mask = uikit::FromQString(combo_->currentText());
  // A refused text leaves the dialog open and mask_ unchanged.
  if (!AcceptMask(mask, messages_, this, texts_)) return;
  mask_ = mask;
  accept();
}

// ---- CAddRule ----

CAddRule::CAddRule(QWidget* parent, const ProfileConfig& profile, std::vector<std::wstring> maskSuggestions,
                   const RuleConfig& rule, const RuleEditorSeams& seams, const ConfigTexts& texts)
    : QDialog(parent), profile_(profile), suggestions_(std::move(maskSuggestions)), seams_(seams), texts_(texts) {
  // form_ is opened before the controls exist. Render needs the controls, so it runs after
  // BuildControls. FillMasks is a separate call because Render never touches the mask list.
  setObjectName(QStringLiteral("CAddRule"));
  form_ = OpenRuleForm(profile_, rule, texts_);
  BuildControls();
  setWindowTitle(Q(form_.caption));
  Render();
  FillMasks();
}

void CAddRule::BuildControls() {
  const RuleEditorTexts& t = texts_.ruleEditor;
  // Sets the object name from a Latin-1 C string and returns the widget, so the caller can cast it
  // back.
  auto named = [](QWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
  };
  auto edit = [&](const char* name) { return static_cast<QLineEdit*>(named(new QLineEdit(this), name)); };
  auto combo = [&](const char* name) { return static_cast<QComboBox*>(named(new QComboBox(this), name)); };
  // With text null the tool button shows only its icon, otherwise the text beside it.
  auto button = [&](const char* name, const QIcon& icon, const wchar_t* text, const wchar_t* tip) {
    auto* b = static_cast<QToolButton*>(named(new QToolButton(this), name));
    b->setIcon(icon);
    b->setToolTip(uikit::ToQString(tip));
    if (text != nullptr) {
      b->setText(uikit::ToQString(text));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return b;
  };

  // The operation, the CS profile and the description.
  int y = kMargin;
  operation_ = combo("operation");
  // One item per operation name, so a combo index is the operation number that form_.operation
  // holds and Render selects.
  for (const wchar_t* name : texts_.operationNames) operation_->addItem(uikit::ToQString(name));
  operation_->setGeometry(kMargin, y, kLeftWidth - kMargin, kRowHeight);
  csLabel_ = static_cast<QLabel*>(named(new QLabel(this), "csLabel"));
  // As wide as its text needs (the editions' texts differ in length).
  const int csLabelWidth = std::max(80, fontMetrics().horizontalAdvance(Q(t.csProfileLabel)) + 2 * csLabel_->margin() + 4);
  csLabel_->setGeometry(kLeftWidth + kMargin, y, csLabelWidth, kRowHeight);
  csProfile_ = combo("csProfile");
  csProfile_->setGeometry(kLeftWidth + kMargin + csLabelWidth, y, kWidth - kLeftWidth - 2 * kMargin - csLabelWidth,
                          kRowHeight);
  // y goes from 8 to 40, then 44 more to 84, where the folders and the masks buttons start; the
  // description row is taller than the others.
  y += kRowStep + 2;
  auto* descriptionLabel = static_cast<QLabel*>(named(new QLabel(uikit::ToQString(t.descriptionLabel), this), "descriptionLabel"));
  descriptionLabel->setGeometry(kMargin, y - 4, 60, 2 * kRowHeight - 8);
  description_ = edit("description");
  description_->setGeometry(kMargin + 64, y + 4, kWidth - 2 * kMargin - 64, kRowHeight);
  y += kRowStep + 14;

  // The folders and the CERT button with its field; the buttons as wide as
  // the widest of their texts needs.
  const int listTop = y;
  // Pointers to the members to fill, so the buttons can be made in one pass and placed in a second
  // one once the widest is known.
  struct Folder {
    QToolButton** button;
    QLineEdit** edit;
    const char* buttonName;
    const char* editName;
    QStyle::StandardPixmap icon;
    const wchar_t* text;
    const wchar_t* tip;
  };
  const Folder folders[] = {
      {&inButton_, &pathIn_, "in", "pathIn", QStyle::SP_ArrowRight, t.inButton, t.inputFolderTip},
      {&outButton_, &pathOut_, "out", "pathOut", QStyle::SP_ArrowLeft, t.outButton, t.outputFolderTip},
      {&errorButton_, &pathError_, "error", "pathError", QStyle::SP_MessageBoxWarning, t.errorButton,
       t.errorFolderTip},
  };
  // The first pass takes the widest size hint, never below 92; with 92, every field starts at
  // fieldX = 106 and is 364 wide.
  int buttonWidth = kButtonWidth;
  for (const Folder& folder : folders) {
    *folder.button = button(folder.buttonName, style()->standardIcon(folder.icon), folder.text, folder.tip);
    buttonWidth = std::max(buttonWidth, (*folder.button)->sizeHint().width());
  }
  const int fieldX = kMargin + buttonWidth + 6;
  const int fieldWidth = kLeftWidth - fieldX;
  for (const Folder& folder : folders) {
    (*folder.button)->setGeometry(kMargin, y, buttonWidth, kRowHeight + 2);
    *folder.edit = edit(folder.editName);
    (*folder.edit)->setGeometry(fieldX, y + 1, fieldWidth, kRowHeight);
    // Folder rows at y 84, 114 and 144; the CERT row at 174; then y moves by 38 to 212 for the
    // option rows.
    y += kRowStep;
  }
  // Icon-only; Render later changes its icon, tooltip and enabled state by operation.
  cert_ = button("cert", style()->standardIcon(QStyle::SP_FileDialogInfoView), nullptr, t.addRecipientsTip);
  cert_->setGeometry(kMargin, y, buttonWidth, kRowHeight + 2);
  field_ = edit("field");
  field_->setGeometry(fieldX, y + 1, fieldWidth, kRowHeight);
  y += kRowStep + 8;

  // The option rows: a label, then the controls that share the row's place.
  const int controlX = kMargin + kLabelWidth;
  const int controlWidth = kLeftWidth - controlX;
  // One validator owned by the dialog is shared by the three number fields; it admits only digits,
  // the empty text included.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  // Rows start at 212, 242, 272 and 302. Each row has a label, and its other controls share one
  // place: a move edit, a half-wide number field and the list or name control placed below.
  // Render's visibility settings decide which of them shows.
  for (size_t row = 0; row < 4; ++row) {
    const int rowY = y + static_cast<int>(row) * kRowStep;
    // The temporary string lives until the end of the full expression, and named copies it into a
    // QString within it.
    rowLabels_[row] = static_cast<QLabel*>(named(new QLabel(this), ("row" + std::to_string(row + 1) + "Label").c_str()));
    rowLabels_[row]->setGeometry(kMargin, rowY, kLabelWidth - 4, kRowHeight);
    if (row < 3) {
      static const char* const moveNames[] = {"delExt", "addExt", "folders"};
      moveEdits_[row] = edit(moveNames[row]);
      moveEdits_[row]->setGeometry(controlX, rowY, controlWidth, kRowHeight);
      numbers_[row] = edit(("number" + std::to_string(row + 1)).c_str());
      numbers_[row]->setValidator(digits);
      numbers_[row]->setGeometry(controlX, rowY, controlWidth / 2, kRowHeight);
    }
  }
  inFormat_ = combo("inFormat");
  inFormat_->setGeometry(controlX, y, controlWidth, kRowHeight);
  secondList_ = combo("secondList");
  secondList_->setGeometry(controlX, y + kRowStep, controlWidth, kRowHeight);
  resignProfile_ = combo("resignProfile");
  resignProfile_->setGeometry(controlX, y + 2 * kRowStep, controlWidth, kRowHeight);
  nameFormat_ = edit("nameFormat");
  nameFormat_->setGeometry(controlX, y + 3 * kRowStep, controlWidth, kRowHeight);
  // Depends only on constants: 212 + 90 + 24 = 326.
  const int rowsBottom = y + 3 * kRowStep + kRowHeight;

  // The masks with their three buttons.
  const int listX = kLeftWidth + kMargin;
  // The list column starts at 478 and is 760-478-8 = 274 wide.
  const int listWidth = kWidth - listX - kMargin;
  QToolButton* add = button("addMask", CommandIcon(CommandPicture::AddItem), nullptr, t.addMaskTip);
  QToolButton* change = button("editMask", CommandIcon(CommandPicture::EditItem), nullptr, t.editMaskTip);
  QToolButton* remove = button("deleteMask", CommandIcon(CommandPicture::DeleteItem), nullptr, t.deleteMaskTip);
  int x = listX;
  // Buttons 30 wide and 34 apart at x 478, 512 and 546, level with the first folder row.
  for (QToolButton* b : {add, change, remove}) {
    b->setGeometry(x, listTop, 30, kRowHeight + 2);
    x += 34;
  }
  masks_ = static_cast<QTreeWidget*>(named(new QTreeWidget(this), "masks"));
  masks_->setRootIsDecorated(false);
  masks_->setItemsExpandable(false);
  // Many rows may be selected; a right-click emits customContextMenuRequested instead of opening a
  // menu.
  masks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  masks_->setSelectionBehavior(QAbstractItemView::SelectRows);
  masks_->setContextMenuPolicy(Qt::CustomContextMenu);
  masks_->setHeaderLabels({uikit::ToQString(t.masksColumn)});
  // From 84+32 = 116 down to the option rows' bottom: 326-84-32 = 210 high.
  masks_->setGeometry(listX, listTop + kRowStep + 2, listWidth, rowsBottom - listTop - kRowStep - 2);

  // OK and Exit.
  const int buttonsY = rowsBottom + 2 * kMargin;
  ok_ = static_cast<QPushButton*>(named(new QPushButton(uikit::ToQString(texts_.okButton), this), "ok"));
  ok_->setDefault(true);
  ok_->setGeometry(kWidth - 2 * (kButtonWidth + kMargin), buttonsY, kButtonWidth, kRowHeight + 2);
  exit_ = static_cast<QPushButton*>(named(new QPushButton(uikit::ToQString(t.exitButton), this), "exit"));
  exit_->setAutoDefault(false);
  exit_->setGeometry(kWidth - kButtonWidth - kMargin, buttonsY, kButtonWidth, kRowHeight + 2);
  setFixedSize(kWidth, buttonsY + kRowHeight + 2 + kMargin + 2);

  // The handlers that can be reached from Render's own changes return while rendering_ is set.
  connect(operation_, &QComboBox::currentIndexChanged, this, &CAddRule::OnOperationChange);
  connect(csProfile_, &QComboBox::currentIndexChanged, this, &CAddRule::OnCsProfileChange);
  connect(inButton_, &QToolButton::clicked, this, &CAddRule::OnBrowseInputFolder);
  connect(outButton_, &QToolButton::clicked, this, &CAddRule::OnBrowseOutputFolder);
  connect(errorButton_, &QToolButton::clicked, this, &CAddRule::OnBrowseErrorFolder);
  connect(cert_, &QToolButton::clicked, this, &CAddRule::OnCertButton);
  connect(add, &QToolButton::clicked, this, &CAddRule::OnAddMask);
  connect(change, &QToolButton::clicked, this, &CAddRule::OnEditMask);
  connect(remove, &QToolButton::clicked, this, &CAddRule::OnDeleteMasks);
  connect(masks_, &QTreeWidget::itemDoubleClicked, this, &CAddRule::OnEditMask);
  connect(masks_, &QTreeWidget::customContextMenuRequested, this, &CAddRule::OnMaskRightClick);
  // Each keystroke in a number field rereads the form and renders it again, so the field shows the
  // value the form holds after NumberFieldValue.
  for (QLineEdit* number : numbers_) connect(number, &QLineEdit::textChanged, this, &CAddRule::OnNumberChange);
  connect(ok_, &QPushButton::clicked, this, &CAddRule::OnOK);
  connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
}

// rendering_ and a QSignalBlocker on every child keep the changes below from reaching the
// handlers. The blockers are released when quiet goes out of scope at the end, after rendering_ is
// cleared.
void CAddRule::Render() {
  rendering_ = true;
  const QList<QWidget*> all = findChildren<QWidget*>();
  std::vector<std::unique_ptr<QSignalBlocker>> quiet;
  for (QWidget* widget : all) quiet.push_back(std::make_unique<QSignalBlocker>(widget));

  // The combo index equals the operation number, as built.
  operation_->setCurrentIndex(form_.operation);
  SetText(description_, form_.description);
  csLabel_->setText(Q(form_.csLabel));
  SetItems(csProfile_, form_.csNames, form_.csIndex);
  csProfile_->setVisible(form_.csVisible);
  SetText(pathIn_, form_.pathIn);
  SetText(pathOut_, form_.pathOut);
  SetText(pathError_, form_.pathError);
  pathOut_->setEnabled(form_.outputEnabled);
  outButton_->setEnabled(form_.outputEnabled);

  cert_->setEnabled(form_.certEnabled);
  cert_->setToolTip(Q(form_.certTip));
  // Folder maps to a directory icon and Program to a computer icon; any other kind gets the
  // info-view icon the button is built with.
  const QStyle::StandardPixmap certIcon = form_.certIcon == CertIcon::Folder    ? QStyle::SP_DirIcon
                                          : form_.certIcon == CertIcon::Program ? QStyle::SP_ComputerIcon
                                                                                : QStyle::SP_FileDialogInfoView;
  cert_->setIcon(style()->standardIcon(certIcon));
  // Keeps the chosen kind on the widget as a number, so it can be read back.
  cert_->setProperty("certIcon", static_cast<int>(form_.certIcon));
  SetText(field_, form_.field);
  // Read-only rather than disabled, so the text stays shown and selectable.
  field_->setReadOnly(!form_.fieldEditable);

  for (size_t row = 0; row < 4; ++row) rowLabels_[row]->setText(Q(form_.rowLabels[row]));
  // Each combo is paired with its ListControl so one loop applies items, index and visibility.
  const std::pair<QComboBox*, const ListControl*> lists[] = {
      {inFormat_, &form_.inFormat}, {secondList_, &form_.secondList}, {resignProfile_, &form_.resignProfile}};
  for (const auto& [combo, list] : lists) {
    SetItems(combo, list->items, list->index);
    combo->setVisible(list->visible);
  }
  for (size_t row = 0; row < 3; ++row) {
    const EditControl& move = form_.moveEdits[row];
    SetText(moveEdits_[row], move.text);
    moveEdits_[row]->setVisible(move.visible);
    moveEdits_[row]->setEnabled(move.enabled);
    const NumberControl& number = form_.numbers[row];
    // A visible field that is empty while the form holds 0 stays empty instead of snapping to "0"
    // as the user clears it. Otherwise the value is written, e.g. typed "05" with value 5 becomes
    // "5".
    if (!(numbers_[row]->text().isEmpty() && number.value == 0) || !number.visible)
      SetText(numbers_[row], std::to_wstring(number.value));
    numbers_[row]->setVisible(number.visible);
    numbers_[row]->setEnabled(number.enabled);
  }
  SetText(nameFormat_, form_.nameFormat.text);
  nameFormat_->setVisible(form_.nameFormat.visible);
  nameFormat_->setEnabled(form_.nameFormat.enabled);
  rendering_ = false;
}

// Copies every edit and the three list indices into form_. The operation and CS profile indices
// are left out, since their handlers pass them to the model; masks are kept in form_ directly.
void CAddRule::ReadFields() {
  auto text = [](const QLineEdit* edit) { return uikit::FromQString(edit->text()); };
  form_.description = text(description_);
  form_.pathIn = text(pathIn_);
  form_.pathOut = text(pathOut_);
  form_.pathError = text(pathError_);
  form_.field = text(field_);
  for (size_t row = 0; row < 3; ++row) {
    form_.moveEdits[row].text = text(moveEdits_[row]);
    form_.numbers[row].value = NumberFieldValue(text(numbers_[row]));
  }
  form_.nameFormat.text = text(nameFormat_);
  form_.inFormat.index = inFormat_->currentIndex();
  form_.secondList.index = secondList_->currentIndex();
  form_.resignProfile.index = resignProfile_->currentIndex();
}

// Rebuilt from form_.masks, so a row number is a position in form_.masks, which SelectedMasks and
// OnEditMask rely on; the one column is stretched to the viewport.
void CAddRule::FillMasks() {
  masks_->clear();
  for (const std::wstring& mask : form_.masks) new QTreeWidgetItem(masks_, {Q(mask)});
  masks_->setColumnWidth(0, masks_->viewport()->width());
}

void CAddRule::OnOperationChange(int index) {
  // The edits are read first so that text typed so far is in form_ before the model changes it.
  if (rendering_) return;
  ReadFields();
  ChangeOperation(form_, index, texts_);
  Render();
}

void CAddRule::OnCsProfileChange(int index) {
  // The model gets messages and this dialog as owner, and Render shows whatever index it keeps.
  if (rendering_) return;
  ReadFields();
  ChangeCsProfile(form_, index, *seams_.messages, this, texts_);
  Render();
}

void CAddRule::BrowseFolder(QLineEdit* edit) {
  // Without file dialogs browsing does nothing; a cancelled pick leaves the field as it was, and
  // form_ takes the new text at the next ReadFields.
  if (seams_.files == nullptr) return;
  if (std::optional<std::wstring> folder = seams_.files->PickFolder(this, L"", L"")) edit->setText(Q(*folder));
}

void CAddRule::OnBrowseInputFolder() { BrowseFolder(pathIn_); }
void CAddRule::OnBrowseOutputFolder() { BrowseFolder(pathOut_); }
void CAddRule::OnBrowseErrorFolder() { BrowseFolder(pathError_); }

// What the button does depends on the operation. Move picks a folder, and Exec opens a program
// file with the program filter. Operations that take signer lists hand a working rule to the
// signer-list hook; every other operation uses the recipients chooser. A missing seam or hook
// returns before Render, and a cancelled pick leaves form_ as it was, then renders.
void CAddRule::OnCertButton() {
  ReadFields();
  const int op = form_.operation;
  if (op == kOpMove) {
    if (seams_.files == nullptr) return;
    if (std::optional<std::wstring> folder = seams_.files->PickFolder(this, L"", L"")) form_.field = *folder;
  } else if (op == kOpExec) {
    if (seams_.files == nullptr) return;
    uikit::FileRequest request;
    request.owner = this;
    request.filter = texts_.ruleEditor.programFilter;
    if (std::optional<std::wstring> program = seams_.files->OpenFile(request)) form_.field = *program;
  } else if (TakesSignerLists(op)) {
    if (!seams_.hooks.editSignerLists) return;
    // Only the masks and the signer lists are filled in; the rest of the rule keeps its defaults.
    RuleConfig working;
    working.masks = form_.masks;
    working.signerLists = form_.signerLists;
    if (auto lists = seams_.hooks.editSignerLists(this, working, form_.csIndex, profile_))
      TakeSignerLists(form_, std::move(*lists));
  } else {
    if (!seams_.hooks.chooseRecipients) return;
    if (auto recipients = seams_.hooks.chooseRecipients(this, profile_, form_.csIndex, form_.recipients))
      TakeRecipients(form_, std::move(*recipients));
  }
  Render();
}

// Returns nullopt unless the runner reports Accepted; an empty initial text leaves the edit empty
// after SetSuggestions.
std::optional<std::wstring> CAddRule::RunMaskDialog(const std::wstring& initial) {
  AddMask dialog(this, *seams_.messages, texts_);
  dialog.SetSuggestions(suggestions_);
  if (!initial.empty()) dialog.SetInitialText(initial);
  if (seams_.runner->Run(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.Mask();
}

// Ascending whatever the order of selection; empty when nothing is selected.
std::vector<int> CAddRule::SelectedMasks() const {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : masks_->selectedItems()) rows.push_back(masks_->indexOfTopLevelItem(item));
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CAddRule::OnAddMask() {
  // The new mask goes to the end of the list; a cancel changes nothing.
  if (std::optional<std::wstring> mask = RunMaskDialog(L"")) {
    form_.masks.push_back(*mask);
    FillMasks();
  }
}

// Edits the first selected row (the topmost, whatever the order of selection).
void CAddRule::OnEditMask() {
  const std::vector<int> rows = SelectedMasks();
  if (rows.empty()) return;
  // With rows 3 and 1 selected, position is 1; at() throws if the list and form_.masks were out of
  // step.
  const size_t position = static_cast<size_t>(rows.front());
  if (std::optional<std::wstring> mask = RunMaskDialog(form_.masks.at(position))) {
    form_.masks[position] = *mask;
    FillMasks();
  }
}

void CAddRule::OnDeleteMasks() {
  // DeleteMasks gets the sorted rows and decides, with messages, whether anything goes; the list
  // is redrawn only when it returns true.
  if (DeleteMasks(form_, SelectedMasks(), *seams_.messages, this, texts_)) FillMasks();
}

void CAddRule::OnMaskRightClick(const QPoint& point) {
  QTreeWidgetItem* item = masks_->itemAt(point);
  // A click on empty space does nothing; otherwise the full mask text is shown in an information
  // box.
  if (item == nullptr) return;
  seams_.messages->Boxes().Show({this, uikit::FromQString(item->text(0)), texts_.ruleEditor.maskCaption,
                                 uikit::MB_OK | uikit::MB_ICONINFORMATION});
}

void CAddRule::OnNumberChange() {
  // Takes no text, as all three number fields share it; the whole form is reread and shown again.
  if (rendering_) return;
  ReadFields();
  Render();
}

QIcon CAddRule::CheckIcon(RuleCheckIcon icon) const {
  switch (icon) {
    case RuleCheckIcon::In: return inButton_->icon();
    case RuleCheckIcon::Out: return outButton_->icon();
    case RuleCheckIcon::Error: return errorButton_->icon();
    case RuleCheckIcon::Exec: return style()->standardIcon(QStyle::SP_ComputerIcon);
    // Cert and None fall through to the info-view icon.
    case RuleCheckIcon::Cert:
    case RuleCheckIcon::None: break;
  }
  return style()->standardIcon(QStyle::SP_FileDialogInfoView);
}

// Three outcomes: an ErrBox kind shows an ErrBox through the runner with the check's icon, any
// other failing kind goes to ShowRuleCheck, and both keep the dialog open with result_ unchanged.
// Only Passed builds result_ from the form and closes.
void CAddRule::OnOK() {
  ReadFields();
  const RuleCheck check = CheckRuleForm(form_, texts_);
  if (check.kind == RuleCheckKind::ErrBox) {
    uikit::ErrBox box(this, BoxTextsOf(texts_), check.text, CheckIcon(check.icon));
    box.setObjectName(QStringLiteral("ErrBox"));
    // Keeps the icon kind on the box as a number, so it can be read back.
    box.setProperty("checkIcon", static_cast<int>(check.icon));
    seams_.runner->Run(box);
    return;
  }
  if (check.kind != RuleCheckKind::Passed) {
    ShowRuleCheck(check, *seams_.messages, this, texts_);
    return;
  }
  result_ = RuleFromForm(form_);
  accept();
}

}  // namespace tallowen
