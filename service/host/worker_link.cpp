// The service's worker as the host runs it: the engine's worker with this
// host's status reports and the program's operation table.
#include "platform/service_manager.h"
#include "service/engine/worker.h"
#include "service/host/service_host.h"
#include "service/ops/operation_table.h"

namespace {

void ReportRunning() { ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0, 0); }

void ReportStopped(uint32_t win32ExitCode, uint32_t specificExitCode) {
  ReportServiceStatus(platform::SERVICE_STOPPED, win32ExitCode, specificExitCode, 0);
}

}  // namespace

void RunServiceWorker(uint32_t argc, wchar_t** argv) {
  WorkerHost host;
  host.reportRunning = ReportRunning;
  host.reportStopped = ReportStopped;
  host.operations = &ServiceOperations();
  RunServiceWorker(argc, argv, host);
}
