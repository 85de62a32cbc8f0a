/*
 * Builds the monitor's three small dialogs by hand, with fixed pixel geometry and no layouts. Each
 * control takes its object name from a numeric id through ControlName, so lookups by name can find
 * it, and every box goes through the injected MessageBoxes with kTitle as its caption. In the
 * settings dialog, OnInitDialog must run before the dialog is shown, to replace the default period
 * with the stored one. OK and Apply both pass through SaveMonitorTimeout, and Clear acts at once
 * after its question. The log path dialog keeps a folder only when CheckLogPath accepts it on OK.
 */
#include "monitor/ui/dialogs.h"

#include <algorithm>
#include <limits>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "common/text_template.h"
#include "monitor/model/log_folder.h"
#include "monitor/model/settings.h"
#include "monitor/model/texts.h"
#include "platform/files.h"
#include "uikit/qt_seams.h"

namespace quessel {

namespace {

// Pixel sizes shared by the hand-placed layouts of all three dialogs.
constexpr int kMargin = 10;
constexpr int kRowHeight = 24;
constexpr int kButtonWidth = 80;

// autoDefault is off, so a button that takes focus does not become the Enter button; only the one
// given setDefault (OK) reacts to Enter.
QPushButton* Button(QWidget* parent, int id, const wchar_t* text, QRect geometry) {
  auto* button = new QPushButton(Q(text), parent);
  button->setObjectName(ControlName(id));
  button->setAutoDefault(false);
  button->setGeometry(geometry);
  return button;
}

QLabel* Label(QWidget* parent, int id, const QString& text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(ControlName(id));
  label->setGeometry(geometry);
  return label;
}

// Returns the id of the button the box reports, which the callers compare with IDYES and similar
// values.
int ShowBox(uikit::MessageBoxes& boxes, const QWidget* owner, const wchar_t* text, uint32_t type) {
  return boxes.Show(uikit::MessageBoxRequest{owner, text, quessel::kTitle, type});
}

}  // namespace

// Settings.

Config::Config(uikit::MessageBoxes& boxes, QWidget* parent) : QDialog(parent), boxes_(boxes), shown_(boxes, this) {
  setObjectName(QStringLiteral("Config"));
  setWindowTitle(Q(quessel::kConfigurations));
  const int labelWidth = 170;
  // The field column starts after the label column: 10 + 170 + 10 = 190.
  const int fieldX = kMargin + labelWidth + kMargin;
  Label(this, 1016, Q(quessel::kTimeoutLabel), {kMargin, kMargin, labelWidth, kRowHeight});
  timeout_ = new QLineEdit(this);
  timeout_->setObjectName(ControlName(1014));
  // The validator allows the empty text and up to ten digits, so a value such as 9999999999 gets
  // through it; TimeoutFromEdit still checks the range.
  timeout_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), timeout_));
  timeout_->setGeometry(fieldX, kMargin, kButtonWidth, kRowHeight);
  // The default only shows until OnInitDialog puts the stored period in.
  timeout_->setText(QString::number(quessel::kDefaultMonitorTimeout));
  const int secondRow = kMargin + kRowHeight + kMargin;
  Label(this, 1017, Q(quessel::kClearRegistryLabel), {kMargin, secondRow, labelWidth, kRowHeight});
  QPushButton* clear = Button(this, 1015, quessel::kClear, {fieldX, secondRow, kButtonWidth, kRowHeight});

  const int buttonsTop = secondRow + kRowHeight + 2 * kMargin;
  // Both candidates are 270 (190 + 80 for the field, 10 + 240 + 20 for the three buttons), so the
  // width is 280. The height becomes 88 + 24 + 10 = 122.
  const int width = std::max(fieldX + kButtonWidth, kMargin + 3 * kButtonWidth + 2 * kMargin) + kMargin;
  QPushButton* ok = Button(this, 1, quessel::kOk, {kMargin, buttonsTop, kButtonWidth, kRowHeight});
  QPushButton* apply =
      Button(this, 1018, quessel::kApply, {kMargin + kButtonWidth + kMargin, buttonsTop, kButtonWidth, kRowHeight});
  QPushButton* exit = Button(this, 2, quessel::kExit,
                             {kMargin + 2 * (kButtonWidth + kMargin), buttonsTop, kButtonWidth, kRowHeight});
  ok->setDefault(true);
  setFixedSize(width, buttonsTop + kRowHeight + kMargin);

  connect(ok, &QPushButton::clicked, this, &Config::OnOK);
  connect(apply, &QPushButton::clicked, this, &Config::OnBnClickedApply);
  // Exit closes without storing anything, though a period already stored by Apply stays stored.
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, &Config::OnBnClickedClear);
}

bool Config::OnInitDialog() {
  uint32_t seconds = quessel::kDefaultMonitorTimeout;
  // On failure the caller does not run the dialog, so the edit keeps the default.
  if (!quessel::ReadMonitorTimeout(seconds, shown_.Target())) return false;
  timeout_->setText(QString::number(seconds));
  return true;
}

std::optional<uint32_t> Config::TimeoutFromEdit() {
  bool number = false;
  // toULongLong fails on the empty text, so an empty edit counts as no number.
  const qulonglong value = timeout_->text().toULongLong(&number);
  // Ten digits can go past the 32-bit range: 4294967295 is accepted, but 4294967296 leads to the
  // box.
  if (number && value <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(value);
  ShowBox(boxes_, this, quessel::kEnterInteger, uikit::MB_OK | uikit::MB_ICONWARNING);
  // Focus and a full selection let the user type over the rejected text at once.
  timeout_->setFocus();
  timeout_->selectAll();
  return std::nullopt;
}

bool Config::SaveMonitorTimeout() {
  const std::optional<uint32_t> seconds = TimeoutFromEdit();
  if (!seconds) return false;
  switch (quessel::SaveMonitorTimeout(*seconds, shown_.Target())) {
    case quessel::SaveTimeoutResult::Stored: return true;
    case quessel::SaveTimeoutResult::Refused: return false;
    // A key that cannot be opened ends the dialog as rejected, so neither OK nor Apply can keep it
    // open.
    case quessel::SaveTimeoutResult::KeyFailure: reject(); return false;
  }
  // This is reached only for a value outside the three listed results.
  return false;
}

// The result is ignored because the dialog stays open after Apply either way.
void Config::OnBnClickedApply() { SaveMonitorTimeout(); }

void Config::OnOK() {
  if (SaveMonitorTimeout()) accept();
}

void Config::OnBnClickedClear() {
  // With MB_DEFBUTTON2, No is the default, so pressing Enter does not clear anything.
  const int answer = ShowBox(boxes_, this, quessel::kClearRegistryQuestion,
                             uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  if (answer == uikit::IDYES) quessel::ClearAcknowledgedStates(shown_.Target());
}

// About.

std::wstring CAboutDlg::VersionLine() {
  // The fill happens in two stages: the platform text goes into the version format, and that
  // result, with the build number and revision, goes into the build format.
  const std::wstring version = FillText(quessel::kVersionFormat, {quessel::kPlatformText});
  return FillText(quessel::kBuildFormat,
                  {version, quessel::kBuildNumber, quessel::kBuildRevision});
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(Q(quessel::kAboutItem));
  constexpr int kIconSide = 32;
  auto* icon = new QLabel(this);
  icon->setPixmap(PictureIcon(Picture::Program).pixmap(kIconSide, kIconSide));
  icon->setGeometry(kMargin + 4, kMargin + 4, kIconSide, kIconSide);
  // The text column starts after the indented icon: 10 + 32 + 30 = 72.
  const int textX = kMargin + kIconSide + 3 * kMargin;
  // The version label is made before the others and without geometry, so its size hint can set the
  // width of the text column, which is at least 300.
  QLabel* version = Label(this, 1028, uikit::ToQString(VersionLine()), {});
  const int textWidth = std::max(300, version->sizeHint().width());
  Label(this, 1012, Q(quessel::kMakerName), {textX, kMargin, textWidth, kRowHeight});
  Label(this, 1013, Q(quessel::kProductName), {textX, kMargin + kRowHeight, textWidth, kRowHeight});
  version->setGeometry(textX, kMargin + 2 * kRowHeight, textWidth, kRowHeight);
  const int width = textX + textWidth + kMargin;
  QPushButton* ok = Button(this, 1, quessel::kOk,
                           {width - kMargin - kButtonWidth, kMargin + 3 * kRowHeight + kMargin, kButtonWidth, kRowHeight});
  ok->setDefault(true);
  // QRect::bottom is top + height - 1, hence the + 1. For example, an OK top of 92 gives a bottom
  // of 115 and a height of 126.
  setFixedSize(width, ok->geometry().bottom() + 1 + kMargin);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Log path.

OpenDialog::OpenDialog(uikit::MessageBoxes& boxes, uikit::FileDialogs& files, QWidget* parent)
    : QDialog(parent), boxes_(boxes), files_(files), shown_(boxes, this) {
  setObjectName(QStringLiteral("OpenDialog"));
  setWindowTitle(Q(quessel::kLogPathCaption));
  constexpr int kWidth = 460;
  QPushButton* pick = Button(this, 1006, quessel::kLogPathButton, {kMargin, kMargin, kButtonWidth, kRowHeight});
  edit_ = new QLineEdit(this);
  edit_->setObjectName(ControlName(1007));
  // The edit starts at 100 and is 460 - 30 - 80 = 350 wide, so it ends 10 short of the right edge.
  edit_->setGeometry(kMargin + kButtonWidth + kMargin, kMargin, kWidth - 3 * kMargin - kButtonWidth, kRowHeight);
  // The template's profile name and its label are not used.
  auto* profile = new QLineEdit(this);
  profile->setObjectName(ControlName(1008));
  profile->hide();
  Label(this, 1009, QString(), {})->hide();
  const int buttonsTop = kMargin + kRowHeight + 2 * kMargin;
  QPushButton* ok = Button(this, 1, quessel::kOk,
                           {kWidth - 2 * (kMargin + kButtonWidth), buttonsTop, kButtonWidth, kRowHeight});
  QPushButton* cancel =
      Button(this, 2, quessel::kCancel, {kWidth - kMargin - kButtonWidth, buttonsTop, kButtonWidth, kRowHeight});
  ok->setDefault(true);
  setFixedSize(kWidth, buttonsTop + kRowHeight + kMargin);
  connect(pick, &QPushButton::clicked, this, &OpenDialog::OnBnClickedLogPath);
  connect(ok, &QPushButton::clicked, this, &OpenDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void OpenDialog::BadLogPath() {
  ShowBox(boxes_, this, quessel::kBadLogPath, uikit::MB_OK | uikit::MB_ICONWARNING);
}

void OpenDialog::OnBnClickedLogPath() {
  // The picker starts from whatever the edit currently holds.
  const std::optional<std::wstring> folder = files_.PickFolder(this, quessel::kLogPathCaption,
                                                               uikit::FromQString(edit_->text()));
  if (!folder) return;
  // A folder that does not exist still goes into the edit after the warning; accept checks it
  // again.
  if (!platform::PathExists(*folder)) BadLogPath();
  edit_->setText(uikit::ToQString(*folder));
}

// OK is connected to this override, so the folder is checked before closing. Only an accepted
// folder is stored in folder_ and closes the dialog; both rejections leave it open for another
// try.
void OpenDialog::accept() {
  const std::wstring folder = uikit::FromQString(edit_->text());
  switch (quessel::CheckLogPath(folder)) {
    case quessel::LogPathCheck::Accepted:
      folder_ = folder;
      QDialog::accept();
      return;
    case quessel::LogPathCheck::Relative:
      // A relative path is reported as an error box built from kOpeningFile filled with the
      // folder, with kBadLogPath as its extra text.
      quessel::SendErrorBox(shown_.Target(), 0, 3, quessel::kOpeningFile, {folder}, {},
                            quessel::kBadLogPath);
      return;
    case quessel::LogPathCheck::Bad: BadLogPath(); return;
  }
}

}  // namespace quessel
