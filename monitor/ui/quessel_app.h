// The program's run from start to end, as main() does it, with the seams
// given: the machine's code pages read, the log folder found (the service
// key, the command line or the log path dialog), the main window started and
// run. Returns the process's exit code: 0 after the window ended or when the
// log path dialog was cancelled, 1 when the start ended the program after its
// box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/ui/main_window.h"
#include "uikit/qt_seams.h"
#include "uikit/seams/seams.h"

namespace quessel {

struct ProgramSeams {
  uikit::MessageBoxes& boxes;
  uikit::Alerts& alerts;
  uikit::DialogRunner& dialogs;
  uikit::FileDialogs& files;
};

using WindowRun = std::function<void(CQuesselDlg&)>;

// `arguments`: the command line's items after the program's name.
int RunQuessel(const std::vector<std::wstring>& arguments, ProgramSeams seams,
               const WindowRun& run = [](CQuesselDlg& window) { window.exec(); });

}  // namespace quessel
