// Tallowen: the service's configuration program. One copy at a time; it
// loads the configuration, shows the main window and ends with it.
#include <QApplication>

#include "config/ui/tallowen_app.h"
#include "uikit/qt_seams.h"
#include "uikit/window_caption.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uikit::InstallEditionQtTranslation();
  uikit::KeepCaptionsWhole();
  uikit::QtMessageBoxes boxes;
  return tallowen::RunTallowen(boxes);
}
