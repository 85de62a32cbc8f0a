#include "monitor/ui/quessel_app.h"

#include "monitor/model/log_folder.h"
#include "monitor/model/report.h"
#include "monitor/ui/dialogs.h"
#include "monitor/ui/ui_common.h"
#include "platform/registry.h"

namespace quessel {

int RunQuessel(const std::vector<std::wstring>& arguments, ProgramSeams seams, const WindowRun& run) {
  // The logs are read in the machine's ANSI code page, the one the service
  // writes them in; the defaults stay when the settings cannot be read.
  platform::LoadCodePagesFromRegistry();
  quessel::InstallRegistryReports();
  WindowBoxes shown(seams.boxes, nullptr);
  quessel::LogFolderChoice choice;
  if (quessel::FindLogFolder(arguments, choice, shown.Target()) != 0) return 1;
  if (choice.askUser) {
    OpenDialog ask(seams.boxes, seams.files);
    if (seams.dialogs.Run(ask) != QDialog::Accepted) return 0;
    choice.folder = ask.Folder();
  }
  CQuesselDlg window(choice.folder, {seams.boxes, seams.alerts, seams.dialogs});
  if (!window.Start()) return 1;
  run(window);
  return 0;
}

}  // namespace quessel
