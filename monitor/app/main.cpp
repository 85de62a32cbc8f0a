// Quessel: the service's monitor. It finds the log folder (the service's
// key, the command line or the log path dialog), shows the main window and
// ends with it; the window's poller thread is joined before the process ends.
#include <QApplication>

#include "monitor/model/log_folder.h"
#include "monitor/ui/dialogs.h"
#include "monitor/ui/main_window.h"
#include "platform/registry.h"
#include "uikit/qt_seams.h"

int main(int argc, char** argv) {
  // The code pages of the service's logs, reports and library texts, as the
  // service loads them; the defaults stay when the settings cannot be read.
  platform::LoadCodePagesFromRegistry();
  QApplication app(argc, argv);
  uikit::InstallEditionQtTranslation();
  uikit::QtMessageBoxes boxes;
  uikit::QtAlerts alerts;
  uikit::QtDialogRunner dialogs;
  uikit::QtFileDialogs files;
  monitor::InstallRegistryReports();

  std::vector<std::wstring> arguments;
  for (const QString& argument : app.arguments().mid(1)) arguments.push_back(uikit::FromQString(argument));
  quessel::WindowBoxes shown(boxes, nullptr);
  monitor::LogFolderChoice choice;
  if (monitor::FindLogFolder(arguments, choice, shown.Target()) != 0) return 1;
  if (choice.askUser) {
    quessel::OpenDialog ask(boxes, files);
    if (dialogs.Run(ask) != QDialog::Accepted) return 0;
    choice.folder = ask.Folder();
  }
  quessel::CQuesselDlg window(choice.folder, {boxes, alerts, dialogs});
  if (!window.Start()) return 1;
  window.exec();
  return 0;
}
