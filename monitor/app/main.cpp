// Quessel: the service's monitor. It finds the log folder (the service's
// key, the command line or the log path dialog), shows the main window and
// ends with it; the window's poller thread is joined before the process ends.
#include <QApplication>

#include "monitor/ui/quessel_app.h"
#include "uikit/qt_seams.h"
#include "uikit/window_caption.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uikit::InstallEditionQtTranslation();
  uikit::KeepCaptionsWhole();
  uikit::QtMessageBoxes boxes;
  uikit::QtAlerts alerts;
  uikit::QtDialogRunner dialogs;
  uikit::QtFileDialogs files;
  std::vector<std::wstring> arguments;
  for (const QString& argument : app.arguments().mid(1)) arguments.push_back(uikit::FromQString(argument));
  return quessel::RunQuessel(arguments, {boxes, alerts, dialogs, files});
}
