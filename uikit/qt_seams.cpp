/*
 * Implements the Qt side of the seams: text conversion, line-break and file-filter translation,
 * and message boxes, file pickers and alerts built from the Windows-style requests. Box types are
 * decoded with the helpers of seams.h into Qt standard buttons, and the clicked button is mapped
 * back to a Windows id. The scripted runner drives real dialogs without a nested event loop,
 * taking scripts in queue order.
 */
#include "uikit/qt_seams.h"

#include "common/edition.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTranslator>

namespace uikit {

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }
std::wstring FromQString(const QString& text) { return text.toStdWString(); }

QString DisplayText(const std::wstring& text) {
  QString shown = ToQString(text);
  // CR LF is replaced first; replacing lone CR first would turn each CR LF into two line breaks.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

QString QtFileFilter(const std::wstring& windowsFilter) {
  QStringList parts = ToQString(windowsFilter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts pair up as name and patterns: "Name (*.x)|*.x|All (*.*)|*.*||" splits into four filled
  // parts and two empty ones, so the loop stops at the first empty name; an unpaired last part is
  // skipped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString shown = parts[i];
    // Example: "Text|*.txt;*.log" becomes "Text (*.txt *.log)"; a name holding a parenthesis stays
    // as it is.
    if (!shown.contains(QLatin1Char('('))) shown += QStringLiteral(" (") + patterns + QLatin1Char(')');
    filters << shown;
  }
  return filters.join(QStringLiteral(";;"));
}

bool InstallEditionQtTranslation() {
  if constexpr (kBuiltEdition != Edition::Russian) return false;
  // Parented to the application object so it lives as long as the application; on failure it is
  // deleted below.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator)) {
    return true;
  }
  delete translator;
  return false;
}

namespace {

// A null owner gives a box or picker with no parent.
QWidget* OwnerWidget(const void* owner) { return static_cast<QWidget*>(const_cast<void*>(owner)); }

QMessageBox::Icon IconOfType(uint32_t type) {
  // Only the icon bits count: MB_YESNO | MB_ICONWARNING gives Warning, and an unlisted icon value
  // gives none.
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::StandardButton QtButton(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

int IdOfQtButton(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Cancel and every other button, NoButton included, map to IDCANCEL.
    default: return IDCANCEL;
  }
}

std::optional<std::wstring> ChooseFile(const FileRequest& request, QFileDialog::AcceptMode mode,
                                       QFileDialog::FileMode fileMode) {
  QFileDialog dialog(OwnerWidget(request.owner));
  dialog.setWindowTitle(ToQString(request.title));
  dialog.setNameFilter(QtFileFilter(request.filter));
  if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(ToQString(request.defaultSuffix));
  if (!request.folder.empty()) dialog.setDirectory(ToQString(request.folder));
  if (!request.proposedName.empty()) dialog.selectFile(ToQString(request.proposedName));
  dialog.setAcceptMode(mode);
  dialog.setFileMode(fileMode);
  // Cancelling and an empty selection both give nothing; otherwise the first selected path is
  // returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return FromQString(dialog.selectedFiles().front());
}

}  // namespace

int QtMessageBoxes::Show(const MessageBoxRequest& request) {
  QMessageBox box(IconOfType(request.type), ToQString(request.caption), DisplayText(request.text),
                  QMessageBox::NoButton, OwnerWidget(request.owner));
  BoxButtons buttons = ButtonsOfType(request.type);
  for (int i = 0; i < buttons.count; ++i) box.addButton(QtButton(buttons.ids[i]));
  // MB_YESNO | MB_DEFBUTTON2 gives index 1, so No is the default.
  box.setDefaultButton(QtButton(DefaultButtonOfType(request.type)));
  // Escape presses the last button: Cancel for OK/Cancel and Yes/No/Cancel, No for Yes/No.
  if (buttons.count > 1) box.setEscapeButton(QtButton(buttons.ids[buttons.count - 1]));
  if ((request.type & MB_SYSTEMMODAL) != 0) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  box.exec();
  return IdOfQtButton(box.standardButton(box.clickedButton()));
}

std::optional<std::wstring> QtFileDialogs::PickFolder(const void* owner, const std::wstring& title,
                                                      const std::wstring& startFolder) {
  QString folder = QFileDialog::getExistingDirectory(OwnerWidget(owner), ToQString(title), ToQString(startFolder));
  // An empty path means the picker was cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return FromQString(folder);
}

std::optional<std::wstring> QtFileDialogs::OpenFile(const FileRequest& request) {
  return ChooseFile(request, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
}

std::optional<std::wstring> QtFileDialogs::SaveFile(const FileRequest& request) {
  return ChooseFile(request, QFileDialog::AcceptSave, QFileDialog::AnyFile);
}

void QtAlerts::PlaySound() { QApplication::beep(); }

void QtAlerts::FlashWindow(const void* window) {
  if (window != nullptr) QApplication::alert(OwnerWidget(window), 0);
}

int QtDialogRunner::Run(QDialog& dialog) { return dialog.exec(); }

int ScriptedDialogRunner::Run(QDialog& dialog) {
  ran.push_back(dialog.objectName());
  // Set first so a script that never accepts or calls done() leaves Rejected as the result.
  dialog.setResult(QDialog::Rejected);
  dialog.show();
  // Lets the show and layout events run, so the dialog is set up before the script touches it.
  QApplication::processEvents();
  if (scripts.empty()) {
    ++unscripted;
  } else {
    Script script = std::move(scripts.front());
    scripts.pop_front();
    script(dialog);
  }
  int result = dialog.result();
  dialog.hide();
  return result;
}

}  // namespace uikit
