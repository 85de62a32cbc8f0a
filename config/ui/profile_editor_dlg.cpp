/*
 * Builds the profile editor dialog and the small dialog that picks a CS profile name. CAddProfile
 * keeps its state in a ProfileEditor model: each handler first copies the widgets into the model
 * with Collect, lets the model act, then rewrites the widgets from the model with Render. The
 * check boxes are tied to model flags through two tables of control id and member pointer, so
 * Collect and Render walk the same list. CAddCSProfDlg offers the configuration's CS profile names
 * in a combo box and records the chosen one on OK; CAddProfile runs it through the dialog runner
 * when a CS profile is added.
 */
#include "config/ui/profile_editor_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/ui/dialog_parts.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

namespace tallowen {

namespace {

using uikit::Q;

// Sets a field's text unless it holds it already, so that the caret stays
// where the user left it.
void Show(QLineEdit* field, const QString& text) {
  if (field->text() != text) field->setText(text);
}

// The check boxes and the flags of the model they show.
const struct {
  // Control id of the box, looked up by object name through Box, so each id here has to be a check
  // box built in BuildControls.
  int id;
  // Member of the shown CS profile's view that the box mirrors: Render reads it into the box and
  // Collect writes the box back into it.
  bool CsProfileView::*flag;
} kShownFlags[] = {
    {1054, &CsProfileView::notUseLdap},   {1055, &CsProfileView::notAddCert}, {1056, &CsProfileView::notCopyToLocal},
    {1057, &CsProfileView::notLoadCrl},   {1058, &CsProfileView::useTsp},     {1060, &CsProfileView::verifyTsp},
    {1061, &CsProfileView::noTspIsError}, {1062, &CsProfileView::useAia},
};
// The profile-wide boxes, whose flags sit on the editor itself rather than on the shown CS
// profile's view.
const struct {
  int id;
  bool ProfileEditor::*flag;
} kProfileFlags[] = {
    {1076, &ProfileEditor::verifyFile},      {1077, &ProfileEditor::verifyXFile},
    {1078, &ProfileEditor::verifyDetFile},   {1080, &ProfileEditor::verifyResignFile},
    {1093, &ProfileEditor::renameConfFiles},
};

}  // namespace

CAddCSProfDlg::CAddCSProfDlg(QWidget* parent, const std::vector<std::wstring>& csProfileNames, const ConfigTexts& texts)
    : QDialog(parent), names_(csProfileNames) {
  const ProfileEditorTexts& t = texts.profileSettings.editor;
  setObjectName(QStringLiteral("CAddCSProfDlg"));
  setWindowTitle(Q(t.chooserCaption));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(Q(t.chooserLabel), this);
  label->setObjectName(ControlName(1101));
  layout->addWidget(label);
  list_ = new QComboBox(this);
  list_->setObjectName(ControlName(1102));
  list_->setMinimumWidth(220);
  for (const std::wstring& name : names_) list_->addItem(Q(name));
  // With no names the combo box gets no current item (-1), and accept then leaves chosen_ as it
  // was.
  list_->setCurrentIndex(names_.empty() ? -1 : 0);
  layout->addWidget(list_);
  layout->addWidget(OkExitButtons(this, texts));
}

void CAddCSProfDlg::accept() {
  const int index = list_->currentIndex();
  // The bounds check covers both the -1 of an empty list and any index past names_.
  if (index >= 0 && static_cast<size_t>(index) < names_.size()) chosen_ = names_[static_cast<size_t>(index)];
  QDialog::accept();
}

CAddProfile::CAddProfile(QWidget* parent, const ProfileConfig& profile, const ConfigState& state, Messages& messages,
                         uikit::DialogRunner& runner, const ConfigTexts& texts)
    : QDialog(parent),
      state_(state),
      runner_(runner),
      texts_(texts),
      editor_(profile, state, messages, texts.profileSettings.editor) {
  setObjectName(QStringLiteral("CAddProfile"));
  editor_.SetOwner(static_cast<QWidget*>(this));
  BuildControls();
  // Render must follow BuildControls, since it looks up every box by id and fills every field.
  Render();
}

QCheckBox* CAddProfile::Box(int id) const { return findChild<QCheckBox*>(ControlName(id)); }

QLineEdit* CAddProfile::NumberField(int id, int width, uint32_t max) {
  auto* field = new QLineEdit(this);
  field->setObjectName(ControlName(id));
  field->setFixedWidth(width);
  // Every edit is shown again as ClampedNumber's result for the text and this field's max, so the
  // field only ever keeps the number the model would store.
  ReshowOnEdit(field,
               [max](const QString& text) { return QString::number(ClampedNumber(uikit::FromQString(text), max)); });
  return field;
}

void CAddProfile::BuildControls() {
  const ProfileEditorTexts& t = texts_.profileSettings.editor;
  setWindowTitle(Q(editor_.IsNew() ? t.addCaption : t.editCaption));
  auto check = [this](int id, const wchar_t* text) {
    auto* box = new QCheckBox(Q(text), this);
    box->setObjectName(ControlName(id));
    return box;
  };
  auto label = [this](int id, const wchar_t* text) {
    auto* shown = new QLabel(Q(text), this);
    shown->setObjectName(ControlName(id));
    return shown;
  };
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(label(1070, t.nameLabel));
  name_ = new QLineEdit(this);
  name_->setObjectName(ControlName(1037));
  layout->addWidget(name_);

  // The CS profiles with their add and delete buttons, beside the shown one's settings.
  auto* csRow = new QHBoxLayout;
  auto* listColumn = new QVBoxLayout;
  csProfiles_ = new QListWidget(this);
  csProfiles_->setObjectName(ControlName(1001));
  csProfiles_->setSelectionMode(QAbstractItemView::SingleSelection);
  csProfiles_->setMinimumWidth(150);
  listColumn->addWidget(csProfiles_);
  auto* listButtons = new QHBoxLayout;
  QToolButton* add = IconButton(this, ControlName(1098), CommandIcon(CommandPicture::AddItem), t.addCsProfileTip);
  QToolButton* remove = IconButton(this, ControlName(1099), CommandIcon(CommandPicture::DeleteItem), t.deleteCsProfileTip);
  listButtons->addWidget(add);
  listButtons->addWidget(remove);
  listButtons->addStretch();
  listColumn->addLayout(listButtons);
  csRow->addLayout(listColumn);

  group_ = new QGroupBox(this);
  group_->setObjectName(ControlName(1100));
  auto* grid = new QGridLayout(group_);
  // Each grid row is placed at row and then row is advanced; the TSP box and its server field
  // share one row, so row advances only after the field.
  int row = 0;
  for (auto [id, text] : {std::pair{1054, t.notUseLdap}, {1055, t.notAddCert}, {1056, t.notCopyToLocal}})
    grid->addWidget(check(id, text), row++, 0, 1, 3);
  grid->addWidget(check(1057, t.notLoadCrl), row++, 0, 1, 3);
  auto* frequencyRow = new QHBoxLayout;
  frequencyRow->addSpacing(20);
  frequencyRow->addWidget(label(1094, t.frequency));
  frequency_ = NumberField(1064, 60, kMaxCrlFrequency);
  frequencyRow->addWidget(frequency_);
  // The up-down control steps the frequency field within the same maximum the field clamps to.
  auto* spin = new UpDown(this, frequency_, kMaxCrlFrequency);
  spin->setObjectName(ControlName(1129));
  frequencyRow->addWidget(spin);
  frequencyRow->addStretch();
  grid->addLayout(frequencyRow, row++, 0, 1, 3);
  grid->addWidget(check(1058, t.useTsp), row, 0);
  tsp_ = new QLineEdit(this);
  tsp_->setObjectName(ControlName(1059));
  tsp_->setMinimumWidth(220);
  grid->addWidget(tsp_, row++, 1, 1, 2);
  grid->addWidget(check(1060, t.verifyTsp), row++, 0, 1, 3);
  // The dependent box stands indented under the box it follows.
  auto* dependentRow = new QHBoxLayout;
  dependentRow->addSpacing(20);
  dependentRow->addWidget(check(1061, t.noTspIsError));
  grid->addLayout(dependentRow, row++, 0, 1, 3);
  grid->addWidget(check(1062, t.useAia), row++, 0, 1, 3);
  csRow->addWidget(group_, 1);
  layout->addLayout(csRow);

  for (auto [id, text] :
       {std::pair{1076, t.verifyFile}, {1077, t.verifyXFile}, {1078, t.verifyDetFile}, {1080, t.verifyResignFile}})
    layout->addWidget(check(id, text));
  auto* timeoutRow = new QHBoxLayout;
  timeoutRow->addWidget(label(1092, t.handlerTimeout));
  timeout_ = NumberField(1079, 90, kMaxHandlerTimeout);
  timeoutRow->addWidget(timeout_);
  timeoutRow->addStretch();
  layout->addLayout(timeoutRow);
  layout->addWidget(check(1093, t.renameConfFiles));
  layout->addWidget(OkExitButtons(this, texts_));
  // The dialog's size follows the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The connections come after the controls are built, because Box(1058) and Box(1060) must
  // already exist.
  connect(csProfiles_, &QListWidget::currentRowChanged, this, &CAddProfile::OnCsProfileSelChange);
  connect(add, &QToolButton::clicked, this, &CAddProfile::OnAddCsProfile);
  connect(remove, &QToolButton::clicked, this, &CAddProfile::OnDeleteCsProfile);
  connect(Box(1058), &QCheckBox::clicked, this, &CAddProfile::OnUseTspClicked);
  connect(Box(1060), &QCheckBox::clicked, this, &CAddProfile::OnVerifyTspClicked);
}

void CAddProfile::Collect() {
  editor_.name = uikit::FromQString(name_->text());
  editor_.handlerTimeout = ClampedNumber(uikit::FromQString(timeout_->text()), kMaxHandlerTimeout);
  CsProfileView& shown = editor_.shown;
  for (const auto& box : kShownFlags) shown.*box.flag = Box(box.id)->isChecked();
  for (const auto& box : kProfileFlags) editor_.*box.flag = Box(box.id)->isChecked();
  shown.frequency = ClampedNumber(uikit::FromQString(frequency_->text()), kMaxCrlFrequency);
  shown.serverTsp = uikit::FromQString(tsp_->text());
}

void CAddProfile::Render() {
  // Blocks currentRowChanged while the list is cleared and refilled; otherwise
  // OnCsProfileSelChange would run Collect on half-rendered widgets in the middle of this call.
  QSignalBlocker quiet(csProfiles_);
  Show(name_, Q(editor_.name));
  Show(timeout_, QString::number(editor_.handlerTimeout));
  csProfiles_->clear();
  for (const std::wstring& name : editor_.CsProfiles()) csProfiles_->addItem(Q(name));
  csProfiles_->setCurrentRow(editor_.ShownIndex());
  // A stored profile without CS profiles has no settings to show.
  group_->setEnabled(editor_.ShownIndex() >= 0);
  group_->setTitle(Q(editor_.GroupTitle()));
  const CsProfileView& shown = editor_.shown;
  for (const auto& box : kShownFlags) Box(box.id)->setChecked(shown.*box.flag);
  for (const auto& box : kProfileFlags) Box(box.id)->setChecked(editor_.*box.flag);
  Show(frequency_, QString::number(shown.frequency));
  Show(tsp_, Q(shown.serverTsp));
  // The server field is editable only while use TSP is on, and the dependent box only while verify
  // TSP is on.
  tsp_->setEnabled(shown.useTsp);
  Box(1061)->setEnabled(shown.verifyTsp);
}

void CAddProfile::OnCsProfileSelChange(int row) {
  // When the row changes the widgets still show the previous CS profile, so Collect stores those
  // edits in the model before the selection moves and Render shows the new one.
  Collect();
  editor_.SelectCsProfile(row);
  Render();
}

void CAddProfile::OnAddCsProfile() {
  Collect();
  // The chooser returns no name when it is cancelled or nothing was chosen, and the model then
  // adds nothing.
  editor_.AddCsProfile([this]() -> std::optional<std::wstring> {
    CAddCSProfDlg chooser(this, state_.csProfileNames, texts_);
    if (runner_.Run(chooser) != QDialog::Accepted || chooser.ChosenName().empty()) return std::nullopt;
    return chooser.ChosenName();
  });
  Render();
}

void CAddProfile::OnDeleteCsProfile() {
  Collect();
  QList<QListWidgetItem*> selected = csProfiles_->selectedItems();
  // Passes -1 when no row is selected and leaves it to the model to decide what that means.
  editor_.DeleteCsProfile(selected.isEmpty() ? -1 : csProfiles_->row(selected.first()));
  Render();
}

// Connected to clicked, which Render's setChecked does not emit, so rendering does not call this
// handler again.
void CAddProfile::OnUseTspClicked(bool checked) {
  Collect();
  editor_.SetUseTsp(checked);
  Render();
}

void CAddProfile::OnVerifyTspClicked(bool checked) {
  Collect();
  editor_.SetVerifyTsp(checked);
  Render();
}

void CAddProfile::accept() {
  Collect();
  // The dialog stays open when the model's Accept returns false.
  if (editor_.Accept()) QDialog::accept();
}

}  // namespace tallowen
