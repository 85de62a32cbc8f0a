// Stand-in for the service worker until the real worker (configuration,
// crypto contexts, passes over the rules) replaces it: delete this file then.
//
// It does what the host needs of a worker and nothing more: creates the stop
// event, reports running, waits for the stop event and reports stopped.
#include "service/host/service_host.h"

void RunServiceWorker(uint32_t argc, wchar_t** argv) {
  (void)argc;
  (void)argv;
  static platform::Event stopEvent(true, false);  // lives as long as the process: the handler may still set it
  platform::ResetEvent(stopEvent);
  g_stopEvent.store(&stopEvent);
  ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0, 0);
  platform::WaitForEvent(stopEvent, platform::INFINITE);
  ReportServiceStatus(platform::SERVICE_STOPPED, 0, 0, 0);
}
