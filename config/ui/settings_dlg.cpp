/*
 * Three small dialogs over settings models: CAddExtDlg asks for one extra extension, CConfigPage
 * edits the eight extension values and the list of additional ones, and CConflictDlg edits a log
 * folder and size. Edits go into the model as they happen through textChanged handlers, so nothing
 * is read back at OK. Each dialog closes on OK only when its model allows it.
 */
#include "config/ui/settings_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/ui/dialog_parts.h"
#include "uikit/qt_seams.h"
#include "uikit/widget_names.h"

namespace tallowen {

namespace {

using uikit::Q;

}  // namespace

CAddExtDlg::CAddExtDlg(QWidget* parent, const ConfigTexts& texts) : QDialog(parent) {
  const SettingsTexts& t = texts.profileSettings.settings;
  setObjectName(QStringLiteral("CAddExtDlg"));
  setWindowTitle(Q(t.addExtension));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(Q(t.addExtension), this);
  label->setObjectName(QStringLiteral("label"));
  layout->addWidget(label);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("extension"));
  edit_->setMinimumWidth(220);
  layout->addWidget(edit_);
  layout->addWidget(OkExitButtons(this, texts));
}

// A text AdditionalExtension refuses keeps the dialog open with extension_ unchanged.
void CAddExtDlg::accept() {
  std::optional<std::wstring> extension = AdditionalExtension(uikit::FromQString(edit_->text()));
  if (!extension) return;
  extension_ = *extension;
  QDialog::accept();
}

CConfigPage::CConfigPage(QWidget* parent, const std::array<std::wstring, 8>& extensions,
                         const std::vector<std::wstring>& additional, Messages& messages, uikit::DialogRunner& runner,
                         const ConfigTexts& texts)
    : QDialog(parent),
      runner_(runner),
      texts_(texts),
      settings_(extensions, additional, messages, texts.profileSettings.settings) {
  const SettingsTexts& t = texts.profileSettings.settings;
  setObjectName(QStringLiteral("CConfigPage"));
  setWindowTitle(Q(t.caption));
  // The model gets this dialog as its owner before any control can call it.
  settings_.SetOwner(static_cast<QWidget*>(this));
  auto* layout = new QVBoxLayout(this);
  auto* columns = new QHBoxLayout;

  auto* basic = new QGroupBox(Q(t.basicGroup), this);
  basic->setObjectName(QStringLiteral("basic"));
  auto* grid = new QGridLayout(basic);
  // One labelled edit per extension, named after kExtensionValueNames at the same index. Each edit
  // captures its index i by value, so every keystroke updates that value in the model. The initial
  // text is set before the connect, so it calls nothing.
  for (size_t i = 0; i < extensions.size(); ++i) {
    const QString name = QString::fromLatin1(kExtensionValueNames[i]);
    auto* label = new QLabel(Q(t.extensionLabels[i]), basic);
    label->setObjectName(name + QStringLiteral("Label"));
    auto* edit = new QLineEdit(Q(extensions[i]), basic);
    edit->setObjectName(name);
    edit->setFixedWidth(90);
    grid->addWidget(label, static_cast<int>(i), 0);
    grid->addWidget(edit, static_cast<int>(i), 1);
    connect(edit, &QLineEdit::textChanged, this,
            [this, i](const QString& text) { settings_.SetExtension(i, uikit::FromQString(text)); });
  }
  columns->addWidget(basic);

  auto* additionalColumn = new QVBoxLayout;
  auto* label = new QLabel(Q(t.additionalLabel), this);
  label->setObjectName(QStringLiteral("ExtExtLabel"));
  additionalColumn->addWidget(label);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("ExtExt"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumWidth(180);
  additionalColumn->addWidget(list_, 1);
  auto* listButtons = new QHBoxLayout;
  QToolButton* add = IconButton(this, QStringLiteral("add"), CommandIcon(CommandPicture::AddItem), t.addTip);
  QToolButton* remove = IconButton(this, QStringLiteral("delete"), CommandIcon(CommandPicture::DeleteItem), t.deleteTip);
  listButtons->addWidget(add);
  listButtons->addWidget(remove);
  listButtons->addStretch();
  additionalColumn->addLayout(listButtons);
  columns->addLayout(additionalColumn, 1);
  layout->addLayout(columns);

  QDialogButtonBox* buttons = OkExitButtons(this, texts);
  // Apply is added beside OK and Exit and calls the model's Apply without closing.
  QPushButton* apply = buttons->addButton(Q(t.applyButton), QDialogButtonBox::ApplyRole);
  apply->setObjectName(QStringLiteral("apply"));
  layout->addWidget(buttons);
  // The dialog keeps the size its layout asks for and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  FillList(-1);

  connect(add, &QToolButton::clicked, this, &CConfigPage::OnAddExtension);
  connect(remove, &QToolButton::clicked, this, &CConfigPage::OnDeleteExtension);
  connect(apply, &QPushButton::clicked, this, &CConfigPage::OnApply);
}

// A negative row leaves nothing selected.
void CConfigPage::FillList(int selected) {
  list_->clear();
  for (const std::wstring& item : settings_.Items()) list_->addItem(Q(item));
  if (selected >= 0) list_->setCurrentRow(selected);
}

void CConfigPage::OnAddExtension() {
  CAddExtDlg dialog(this, texts_);
  if (runner_.Run(dialog) != QDialog::Accepted) return;
  // The list is refreshed only when AddExtension reports the place of the new item, and that row
  // is then selected.
  if (std::optional<size_t> place = settings_.AddExtension(dialog.Extension())) FillList(static_cast<int>(*place));
}

void CConfigPage::OnDeleteExtension() {
  QList<QListWidgetItem*> selected = list_->selectedItems();
  std::optional<size_t> row;
  // With nothing selected row stays empty, and DeleteExtension decides what that means; the list
  // is refreshed only when it returns true.
  if (!selected.isEmpty()) row = static_cast<size_t>(list_->row(selected.first()));
  if (settings_.DeleteExtension(row)) FillList(-1);
}

void CConfigPage::OnApply() { settings_.Apply(); }

// MayAccept has three outcomes: true closes as OK, false with cancelled set closes as Exit, and
// false otherwise keeps the dialog open.
void CConfigPage::accept() {
  bool cancelled = false;
  if (settings_.MayAccept(cancelled)) {
    QDialog::accept();
  } else if (cancelled) {
    QDialog::reject();
  }
}

CConflictDlg::CConflictDlg(QWidget* parent, const std::wstring& folder, int32_t sizeKb, Messages& messages,
                           uikit::FileDialogs& files, const ConfigTexts& texts)
    : QDialog(parent), files_(files), texts_(texts), settings_(folder, sizeKb, messages, texts) {
  const SettingsTexts& t = texts.profileSettings.settings;
  setObjectName(QStringLiteral("CConflictDlg"));
  setWindowTitle(Q(t.logCaption));
  settings_.SetOwner(static_cast<QWidget*>(this));
  auto* grid = new QGridLayout(this);
  folder_ = new QLineEdit(Q(folder), this);
  folder_->setObjectName(QStringLiteral("folder"));
  folder_->setMinimumWidth(320);
  auto* browse = new QPushButton(Q(t.logCaption), this);
  browse->setObjectName(QStringLiteral("browse"));
  browse->setAutoDefault(false);
  grid->addWidget(folder_, 0, 0, 1, 2);
  grid->addWidget(browse, 0, 2);
  auto* label = new QLabel(Q(t.logSizeLabel), this);
  label->setObjectName(QStringLiteral("sizeLabel"));
  size_ = new QLineEdit(QString::number(sizeKb), this);
  size_->setObjectName(QStringLiteral("size"));
  size_->setFixedWidth(90);
  grid->addWidget(label, 1, 0);
  grid->addWidget(size_, 1, 1, Qt::AlignLeft);
  grid->addWidget(OkExitButtons(this, texts), 2, 0, 1, 3);
  grid->setSizeConstraint(QLayout::SetFixedSize);

  // Each size edit goes into SetSizeText, and the model's size comes back as text for the field to
  // show.
  ReshowOnEdit(size_, [this](const QString& text) {
    settings_.SetSizeText(uikit::FromQString(text));
    return QString::number(settings_.size);
  });
  connect(folder_, &QLineEdit::textChanged, this,
          [this](const QString& text) { settings_.folder = uikit::FromQString(text); });
  connect(browse, &QPushButton::clicked, this, &CConflictDlg::OnBrowseLogPath);
}

void CConflictDlg::OnBrowseLogPath() {
  // Browsed gets the picked folder or nullopt; the field is then reset from the model, and its
  // textChanged handler stores the same folder back.
  settings_.Browsed(files_.PickFolder(this, texts_.profileSettings.settings.logCaption, L""));
  folder_->setText(Q(settings_.folder));
}

void CConflictDlg::accept() {
  // An emptied size field is passed to the model once more before Accept decides; the dialog
  // closes only when Accept returns true.
  if (size_->text().isEmpty()) settings_.SetSizeText(L"");
  if (settings_.Accept()) QDialog::accept();
}

}  // namespace tallowen
