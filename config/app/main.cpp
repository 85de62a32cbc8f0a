// Tallowen: the service's configuration program. One copy at a time; it
// loads the configuration, shows the main window and ends with it.
#include <QApplication>

#include "config/ui/tallowen_app.h"
#include "platform/registry.h"
#include "uikit/qt_seams.h"

int main(int argc, char** argv) {
  // The code pages of the service's logs, reports and library texts, as the
  // service loads them; the defaults stay when the settings cannot be read.
  platform::LoadCodePagesFromRegistry();
  QApplication app(argc, argv);
  uikit::InstallEditionQtTranslation();
  uikit::QtMessageBoxes boxes;
  return tallowen::RunTallowen(boxes);
}
