// The service host: the service's main function, its control handler and
// the status record every report is made of.
//
// ServiceMain registers ServiceControlHandler, reports "start pending" (wait
// hint 3000 ms) and runs RunServiceWorker on its own thread until the worker
// returns. The handler runs on the dispatcher's thread: on the stop control
// it reports "stop pending", sets the stop event and reports the state the
// record then holds; every other control is ignored.
//
// Every report goes through ReportServiceStatus, which fills g_svcStatus and
// hands it to the service manager under g_svcStatusLock, so the reports of
// the two threads never mix their fields. A stopped report is final: no
// report after it is made, so a late stop-pending report cannot revive the
// service and the exit codes of a failure stop stay as they were reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/service_manager.h"
#include "platform/sync.h"
#include "service/engine/stop_event.h"

extern platform::SERVICE_STATUS g_svcStatus;
extern platform::SERVICE_STATUS_HANDLE g_svcStatusHandle;
extern uint32_t g_checkPoint;  // next check point of a pending report; starts at 1
extern std::mutex g_svcStatusLock;
// The stop event (g_stopEvent) is the engine's: created by the worker before
// it reports running, set by the handler. Null until the worker made it.

// The service manager's calls the host makes; tests put recorders here.
struct ServiceHostCalls {
  uint32_t (*registerHandler)(const wchar_t* name, platform::HandlerFunction handler,
                              platform::SERVICE_STATUS_HANDLE& handle);
  uint32_t (*setStatus)(platform::SERVICE_STATUS_HANDLE handle, const platform::SERVICE_STATUS& status);
};
extern ServiceHostCalls g_serviceHostCalls;

// One report: `state` with the controls, check point and exit codes the
// state calls for (controls: none while start pending, else stop; check
// point: the next g_checkPoint in pending states, else 0). False when nothing
// was reported (a stopped report was made before, or the manager refused).
bool ReportServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t specificExitCode, uint32_t waitHint);

void ServiceMain(uint32_t argc, wchar_t** argv);
void ServiceControlHandler(uint32_t control);

// The worker (service/engine/worker.h) with this host's status reports and
// the program's operations: takes ServiceMain's arguments and returns once it
// has reported the stopped state (or could report nothing).
void RunServiceWorker(uint32_t argc, wchar_t** argv);
