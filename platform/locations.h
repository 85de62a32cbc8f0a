// Where the platform keeps its data.
//
// Machine data under /var/lib, run-time files under /run, logs under /var/log,
// per-user data under ~/.local/share, temporary files under /var/tmp. The one
// environment variable of the platform layer, HALVARN_PLATFORM_ROOT, names a
// folder that prefixes every one of them, so that tests and the demonstration
// run whole programs inside a temporary folder. The system itself reads no
// environment variable.
#pragma once

#include <string>

namespace platform {

// The prefix ("" when the variable is unset), without a trailing '/'.
std::wstring PlatformRoot();

// The common application-data folder (the machine's program data).
std::wstring CommonAppDataFolder();       // <root>/var/lib
std::wstring PlatformDataFolder();        // <root>/var/lib/halvarn-platform: registry hives, services
std::wstring RunFolder();                 // <root>/run/halvarn-platform: status records, control sockets
std::wstring LogFolder();                 // <root>/var/log/halvarn-platform: the event-log file
std::wstring UserDataFolder();            // <root><home>/.local/share/halvarn-platform
std::wstring TempRootFolder();            // <root>/var/tmp/halvarn-platform

}  // namespace platform
