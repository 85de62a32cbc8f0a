// The program's run from start to end, as main() does it, with the message
// boxes given: the machine's code pages read, one copy at a time, the
// registry family's failures as boxes, the configuration loaded into the main
// window, the window run. Returns the process's exit code: 0 after the window
// ended, 1 when the start ended the program after its box (another copy runs,
// the lock cannot be made, the load failed: a user who may not write the
// machine hive gets the box of the service key with code 5).
#pragma once

#include <functional>

#include "config/ui/main_window.h"
#include "uikit/seams/seams.h"

namespace tallowen {

using WindowRun = std::function<void(CTallowenDlg&)>;

int RunTallowen(uikit::MessageBoxes& boxes, const WindowRun& run = [](CTallowenDlg& window) { window.exec(); });

}  // namespace tallowen
