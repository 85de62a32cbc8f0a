// The service host: ServiceMain, ServiceControlHandler and the status
// reports; see service_host.h.
#include "service/host/service_host.h"

platform::SERVICE_STATUS g_svcStatus{};
platform::SERVICE_STATUS_HANDLE g_svcStatusHandle = nullptr;
uint32_t g_checkPoint = 1;
std::mutex g_svcStatusLock;

ServiceHostCalls g_serviceHostCalls = {platform::RegisterServiceCtrlHandler, platform::SetServiceStatus};

namespace {

constexpr uint32_t kStartWaitHintMs = 3000;

// Fills the record for `state` and reports it; the caller holds the lock.
bool ReportLocked(uint32_t state, uint32_t win32ExitCode, uint32_t specificExitCode, uint32_t waitHint) {
  if (g_svcStatus.currentState == platform::SERVICE_STOPPED) return false;  // the stop is final
  g_svcStatus.serviceType = platform::SERVICE_WIN32_OWN_PROCESS;
  g_svcStatus.currentState = state;
  g_svcStatus.controlsAccepted = state == platform::SERVICE_START_PENDING ? 0 : platform::SERVICE_ACCEPT_STOP;
  g_svcStatus.win32ExitCode = win32ExitCode;
  g_svcStatus.serviceSpecificExitCode = specificExitCode;
  g_svcStatus.checkPoint =
      state == platform::SERVICE_RUNNING || state == platform::SERVICE_STOPPED ? 0 : g_checkPoint++;
  g_svcStatus.waitHint = waitHint;
  return g_serviceHostCalls.setStatus(g_svcStatusHandle, g_svcStatus) == 0;
}

}  // namespace

bool ReportServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t specificExitCode, uint32_t waitHint) {
  std::lock_guard lock(g_svcStatusLock);
  return ReportLocked(state, win32ExitCode, specificExitCode, waitHint);
}

void ServiceMain(uint32_t argc, wchar_t** argv) {
  {
    std::lock_guard lock(g_svcStatusLock);
    g_svcStatus = platform::SERVICE_STATUS{};
    g_checkPoint = 1;
  }
  const wchar_t* name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : L"";
  platform::SERVICE_STATUS_HANDLE handle = nullptr;
  if (g_serviceHostCalls.registerHandler(name, ServiceControlHandler, handle) != 0) return;
  {
    std::lock_guard lock(g_svcStatusLock);
    g_svcStatusHandle = handle;
  }
  ReportServiceStatus(platform::SERVICE_START_PENDING, 0, 0, kStartWaitHintMs);
  RunServiceWorker(argc, argv);
}

void ServiceControlHandler(uint32_t control) {
  if (control != platform::SERVICE_CONTROL_STOP) return;
  ReportServiceStatus(platform::SERVICE_STOP_PENDING, 0, 0, 0);
  if (platform::Event* stop = g_stopEvent.load()) platform::SetEvent(*stop);
  // The state the record holds now, reported again (as a rule a second
  // stop-pending report with the next check point).
  std::lock_guard lock(g_svcStatusLock);
  ReportLocked(g_svcStatus.currentState, 0, 0, 0);
}
