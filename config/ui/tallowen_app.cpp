#include "config/ui/tallowen_app.h"

#include "config/model/messages.h"
#include "config/model/start.h"
#include "platform/registry.h"

namespace tallowen {

int RunTallowen(uikit::MessageBoxes& boxes, const WindowRun& run) {
  // String values reach the registry through the machine's ANSI code page,
  // the one the service reads them with; the defaults stay when the settings
  // cannot be read.
  platform::LoadCodePagesFromRegistry();
  Messages messages(boxes);
  RegistryReports reports(messages);
  platform::NamedLockHandle lock;
  if (!TakeSingleInstance(messages, lock)) return 1;
  ConfigState state;
  CTallowenDlg window(state, messages);
  if (window.Start() != 0) return 1;
  run(window);
  return 0;
}

}  // namespace tallowen
