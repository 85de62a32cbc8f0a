// Tallowen: the service's configuration program. One copy at a time; it
// loads the configuration, shows the main window and ends with it.
#include <QApplication>

#include "config/model/messages.h"
#include "config/model/start.h"
#include "config/ui/main_window.h"
#include "uikit/qt_seams.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uikit::QtMessageBoxes boxes;
  tallowen::Messages messages(boxes);
  tallowen::RegistryReports reports(messages);
  platform::NamedLockHandle lock;
  if (!tallowen::TakeSingleInstance(messages, lock)) return 1;
  tallowen::ConfigState state;
  tallowen::CTallowenDlg window(state, messages);
  if (window.Start() != 0) return 1;
  window.exec();
  return 0;
}
