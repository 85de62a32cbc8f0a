// A service program for the service manager's tests.
//
// Its behaviour is chosen by the start arguments (after the service's name):
//   (none) or "run"   start pending, running, stop on the stop control
//   "fail"            start pending, then stopped with exit codes 1066 and 0xE171800B
//   "return"          running, then the main function returns without a stopped report
// A second argument names a file that receives one line per event:
//   "main <name> <argument>..."           when the main function starts
//   "control <code> <thread>"             per control: "dispatcher" when the handler
//                                         runs on the thread that started the dispatcher
//   "environment <set|unset>"             whether the handshake entry is still set
// Run from a console it prints the dispatcher's code and exits with 3.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/service_manager.h"
#include "platform/sync.h"
#include "platform/text.h"

using namespace platform;

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
Event g_stop(true, false);
std::thread::id g_dispatcherThread;
std::string g_reportFile;

void Note(const std::string& line) {
  if (g_reportFile.empty()) return;
  if (FILE* f = std::fopen(g_reportFile.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Report(uint32_t state, uint32_t accepted, uint32_t win32, uint32_t specific, uint32_t checkPoint,
            uint32_t waitHint) {
  SetServiceStatus(g_handle, SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, state, accepted, win32, specific, checkPoint,
                                            waitHint});
}

void Handler(uint32_t control) {
  Note("control " + std::to_string(control) + " " +
       (std::this_thread::get_id() == g_dispatcherThread ? "dispatcher" : "other"));
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 1, 0);
    SetEvent(g_stop);
  }
}

void Main(uint32_t argc, wchar_t** argv) {
  std::string mode = argc > 1 ? WideToUtf8(argv[1]) : "run";
  if (argc > 2) g_reportFile = WideToUtf8(argv[2]);
  std::string line = "main";
  for (uint32_t i = 0; i < argc; ++i) line += " " + WideToUtf8(argv[i]);
  Note(line);
  Note(std::string("environment ") + (std::getenv("HALVARN_SERVICE_START") ? "set" : "unset"));
  if (RegisterServiceCtrlHandler(argv[0], Handler, g_handle) != 0) return;
  Report(SERVICE_START_PENDING, 0, 0, 0, 1, 3000);
  if (mode == "fail") {
    Report(SERVICE_STOPPED, 0, 1066, 0xE171800B, 0, 0);
    return;
  }
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0);
  if (mode == "return") return;
  WaitForEvent(g_stop, INFINITE);
  Report(SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0);
}

}  // namespace

int main() {
  g_dispatcherThread = std::this_thread::get_id();
  const SERVICE_TABLE_ENTRY table[] = {{L"", Main}, {nullptr, nullptr}};
  const uint32_t rc = StartServiceCtrlDispatcher(table);
  if (rc != 0) {
    std::printf("%u\n", rc);
    return 3;
  }
  return 0;
}
