// The console commands of the service program; see commands.h.
#include "service/host/commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/config_records.h"
#include "common/error_report.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/host/entry.h"
#include "service/host/texts.h"

using namespace platform;

namespace {

// Character limit handed to GetModuleFileName for the program's path.
constexpr size_t kModulePathChars = 260;

// Closes a manager or service handle when it goes.
struct Handle {
  // The owning SC handle. Copies are deleted so it is closed once. When `manager` and `service`
  // are declared together, the service is destroyed, and so closed, before its manager.
  SC_HANDLE handle = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

std::string Ansi(const std::wstring& text) { return WideToAnsi(text); }

// A plain message with the service name (or another name) in its one place.
void Print(TextTemplate text, const std::wstring& name) {
  // Output goes to the console in the ANSI code page. The flush keeps it in order with the printf
  // output elsewhere.
  std::fputs(Ansi(FillText(text, {name})).c_str(), stdout);
  std::fflush(stdout);
}

void Report(uint32_t code, TextTemplate text, const std::wstring& arg1 = std::wstring(),
            const std::wstring& arg2 = std::wstring()) {
  // The ANSI copies stay alive as locals until the report call returns, so the pointers it gets
  // stay valid.
  const std::string a1 = Ansi(arg1);
  const std::string a2 = Ansi(arg2);
  ReportToConsoleOrEventLog(nullptr, ReportConsole, code, text, nullptr, nullptr, a1.c_str(), a2.c_str());
}

// The profile's key must exist: it is opened for reading and writing and
// closed at once. False (with the message printed) when it cannot be.
bool CheckProfile() {
  // The key is opened under HKEY_LOCAL_MACHINE for reading and writing. A profile the caller
  // cannot write to is therefore reported as an error, not accepted.
  const std::wstring path = std::wstring(host_texts::kProfileKeyPrefix) + g_commandProfile;
  HKEY key = nullptr;
  const uint32_t rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE, key);
  // A missing profile gets its own message; any other failure is reported with the key's full
  // name.
  if (rc == ERROR_FILE_NOT_FOUND) {
    Print(host_texts::kProfileNotExist, g_commandProfile);
    return false;
  }
  if (rc != ERROR_SUCCESS) {
    Report(rc, kTextOpenKey, host_texts::kMachineRootName + path);
    return false;
  }
  RegCloseKey(key);
  return true;
}

bool OpenManager(Handle& manager) {
  const uint32_t rc = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, manager.handle);
  if (rc != ERROR_SUCCESS) Report(rc, host_texts::kOpenScManager);
  return rc == ERROR_SUCCESS;
}

bool OpenTheService(const Handle& manager, uint32_t access, Handle& service) {
  const uint32_t rc = OpenService(manager.handle, g_serviceName, access, service.handle);
  if (rc != ERROR_SUCCESS) Report(rc, host_texts::kOpenService, g_serviceName);
  return rc == ERROR_SUCCESS;
}

// Returns the error code without reporting it. StopActiveDependents uses it this way, where a
// failure only ends the stopping.
uint32_t QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  uint32_t needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<uint8_t*>(&status), sizeof status,
                              &needed);
}

// Queries, reporting a failure. False when the query failed.
bool QueryReported(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  const uint32_t rc = QueryStatus(service, status);
  if (rc != ERROR_SUCCESS) Report(rc, host_texts::kQueryStatus, g_serviceName);
  return rc == ERROR_SUCCESS;
}

// A tenth of the wait hint, between 1 and 10 seconds.
uint32_t ProgressSleepMs(uint32_t waitHint) { return std::clamp<uint32_t>(waitHint / 10, 1000, 10000); }

// The wait hint, but never less than a short fixed time.
uint32_t HintSleepMs(uint32_t waitHint) { return std::max(waitHint, kMinimumWaitMs); }

// The start command's progress rule: one turn of sleeping and querying.
struct Progress {
  // `tick` is when the checkpoint last advanced, and `checkPoint` is the value seen then.
  uint64_t tick;
  uint32_t checkPoint;
};
enum class Turn { Go, TimedOut, QueryFailed };

// After each query the service's current wait hint is the time allowed without checkpoint
// progress. With a hint of 10 000 ms and a checkpoint that has stayed put for 11 s, the turn is
// TimedOut.
Turn ProgressTurn(SC_HANDLE service, SERVICE_STATUS_PROCESS& status, Progress& progress) {
  Sleep(ProgressSleepMs(status.waitHint));
  if (!QueryReported(service, status)) return Turn::QueryFailed;
  // Only a strictly higher checkpoint counts as progress and restarts the clock.
  if (status.checkPoint > progress.checkPoint) {
    progress = Progress{GetTickCount64(), status.checkPoint};
  } else if (GetTickCount64() - progress.tick > status.waitHint) {
    return Turn::TimedOut;
  }
  return Turn::Go;
}

void PrintNotStarted(const SERVICE_STATUS_PROCESS& status) {
  Print(host_texts::kNotStarted, g_serviceName);
  std::printf(host_texts::kCurrentState, static_cast<int>(status.currentState));
  std::printf(host_texts::kExitCode, static_cast<int>(status.win32ExitCode));
  // A service-specific exit code is also printed with its description.
  if (status.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
    std::printf(host_texts::kSpecificExitCode, static_cast<int>(status.serviceSpecificExitCode));
    std::wstring description;
    GetErrorDescription(status.serviceSpecificExitCode, description, nullptr);
    Print(host_texts::kErrorCodeDescription, description);
  }
  std::printf(host_texts::kCheckPoint, static_cast<int>(status.checkPoint));
  std::printf(host_texts::kWaitHint, static_cast<int>(status.waitHint));
  std::fflush(stdout);
}

// Waits until the service is stopped, sleeping its wait hint between
// queries. False (with the message printed) on a failed query or when more
// than `limitMs` have passed since `start`.
bool WaitUntilStopped(SC_HANDLE service, SERVICE_STATUS_PROCESS& status, uint64_t start, uint32_t limitMs) {
  // A status that is already stopped returns true at once, without a query.
  while (status.currentState != SERVICE_STOPPED) {
    Sleep(HintSleepMs(status.waitHint));
    if (!QueryReported(service, status)) return false;
    if (status.currentState == SERVICE_STOPPED) break;
    // Elapsed time counts from `start`, the caller's start time, so the time spent stopping
    // dependents also counts against `limitMs`.
    if (GetTickCount64() - start > limitMs) {
      Print(host_texts::kStopTimeout, g_serviceName);
      return false;
    }
  }
  return true;
}

// Stops the active dependents, then the service, and waits until it has
// stopped (printing so). False, with the message printed, when the stop
// control or the wait fails.
bool StopAndWait(const Handle& manager, const Handle& service, SERVICE_STATUS_PROCESS& status, uint64_t start,
                 uint32_t limitMs) {
  // Its result is not checked: the stop control is sent either way, and a failure of that control
  // is reported.
  StopActiveDependents(manager.handle, service.handle);
  SERVICE_STATUS reply{};
  if (uint32_t rc = ControlService(service.handle, SERVICE_CONTROL_STOP, reply); rc != ERROR_SUCCESS) {
    Report(rc, host_texts::kControlService, g_serviceName);
    return false;
  }
  // The control's reply seeds the wait, so the loop needs no extra query before its first sleep.
  status.currentState = reply.currentState;
  status.waitHint = reply.waitHint;
  if (!WaitUntilStopped(service.handle, status, start, limitMs)) return false;
  Print(host_texts::kStoppedSuccessfully, g_serviceName);
  return true;
}

void ChangeStartType(uint32_t startType, TextTemplate done) {
  Handle manager, service;
  if (!OpenManager(manager) || !OpenTheService(manager, SERVICE_CHANGE_CONFIG, service)) return;
  // SERVICE_NO_CHANGE and null arguments leave every setting but the start type as it is.
  const uint32_t rc = ChangeServiceConfig(service.handle, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS)
    Report(rc, host_texts::kChangeConfig, g_serviceName);
  else
    Print(done, g_serviceName);
}

}  // namespace

void CmdInstallService() {
  // The profile must exist before anything is installed.
  if (!CheckProfile()) return;
  std::wstring program;
  if (uint32_t rc = GetModuleFileName(program, kModulePathChars); rc != ERROR_SUCCESS) {
    Report(rc, host_texts::kCannotInstall, g_commandProfile);
    return;
  }
  Handle manager, service;
  if (!OpenManager(manager)) return;
  // The quoted path keeps a program path with spaces as one program name. The service is installed
  // for demand start.
  const uint32_t rc = CreateService(manager.handle, g_serviceName, g_serviceName, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, L"\"" + program + L"\"", nullptr, nullptr, {}, nullptr,
                                    nullptr, service.handle);
  if (rc != ERROR_SUCCESS)
    Report(rc, host_texts::kCreateService, g_serviceName);
  else
    Print(host_texts::kInstalled, g_serviceName);
}

void CmdStartService() {
  if (!CheckProfile()) return;
  Handle manager, service;
  if (!OpenManager(manager) || !OpenTheService(manager, SERVICE_ALL_ACCESS, service)) return;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryReported(service.handle, status)) return;
  // Any state other than stopped or stop pending counts as already running.
  if (status.currentState != SERVICE_STOPPED && status.currentState != SERVICE_STOP_PENDING) {
    Print(host_texts::kAlreadyRunning, g_serviceName);
    return;
  }
  Progress progress{GetTickCount64(), status.checkPoint};
  // A stop in progress is waited out first under the progress rule, and a timeout ends the
  // command.
  while (status.currentState == SERVICE_STOP_PENDING) {
    const Turn turn = ProgressTurn(service.handle, status, progress);
    if (turn == Turn::QueryFailed) return;
    if (turn == Turn::TimedOut) {
      Print(host_texts::kStopTimeout, g_serviceName);
      return;
    }
  }

  // The profile name is the service's one start argument.
  const wchar_t* arguments[] = {g_commandProfile.c_str()};
  if (uint32_t rc = StartService(service.handle, 1, arguments); rc != ERROR_SUCCESS) {
    Report(rc, kTextStartServiceFailed, g_serviceName);
    return;
  }
  Print(host_texts::kStartPending, g_serviceName);
  if (!QueryReported(service.handle, status)) return;
  progress = Progress{GetTickCount64(), status.checkPoint};
  // Any turn other than Go ends the wait. The final state then decides between the success message
  // and the full status dump.
  while (status.currentState == SERVICE_START_PENDING) {
    if (ProgressTurn(service.handle, status, progress) != Turn::Go) break;
  }
  if (status.currentState == SERVICE_RUNNING)
    Print(host_texts::kStarted, g_serviceName);
  else
    PrintNotStarted(status);
}

void CmdGrantServiceAccess() {
  if (!CheckProfile()) return;
  Handle manager, service;
  if (!OpenManager(manager) || !OpenTheService(manager, READ_CONTROL | WRITE_DAC, service)) return;

  uint32_t needed = 0;
  // The first query, with no buffer, only learns the size. ERROR_INSUFFICIENT_BUFFER is its
  // expected result.
  uint32_t rc = QueryServiceObjectSecurity(service.handle, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (rc != ERROR_SUCCESS && rc != ERROR_INSUFFICIENT_BUFFER) {
    Report(rc, host_texts::kQuerySecurity, g_serviceName);
    return;
  }
  // At least one byte is allocated, so calloc is never asked for zero.
  void* buffer = std::calloc(1, needed > 0 ? needed : 1);
  if (buffer == nullptr) {
    std::fputs(host_texts::kHeapAlloc, stdout);
    return;
  }
  ACL* newAcl = nullptr;
  // Frees the ACL that SetEntriesInAcl allocated (a LocalAlloc block, hence LocalFree) and the
  // descriptor buffer. Every exit after the allocation calls it.
  auto finish = [&]() {
    if (newAcl != nullptr) LocalFree(newAcl);
    std::free(buffer);
  };
  rc = QueryServiceObjectSecurity(service.handle, DACL_SECURITY_INFORMATION, buffer, needed, &needed);
  if (rc != ERROR_SUCCESS) {
    Report(rc, host_texts::kQuerySecurity, g_serviceName);
    return finish();
  }
  bool present = false, defaulted = false;
  // `dacl` points into `buffer`, which must stay allocated until SetEntriesInAcl has built the new
  // ACL.
  ACL* dacl = nullptr;
  if ((rc = GetSecurityDescriptorDacl(buffer, present, dacl, defaulted)) != ERROR_SUCCESS) {
    Report(rc, host_texts::kGetDacl, g_serviceName);
    return finish();
  }
  EXPLICIT_ACCESS access;
  // SET_ACCESS replaces any existing entries for the user with exactly kGrantedServiceRights.
  BuildExplicitAccessWithName(&access, g_commandUser.c_str(), kGrantedServiceRights, SET_ACCESS, NO_INHERITANCE);
  if ((rc = SetEntriesInAcl(1, &access, dacl, newAcl)) != ERROR_SUCCESS) {
    Report(rc, host_texts::kSetEntries, g_serviceName, g_commandUser);
    return finish();
  }
  // The new descriptor refers to `newAcl`, so finish() runs only after SetServiceObjectSecurity
  // has returned.
  SECURITY_DESCRIPTOR descriptor{};
  if ((rc = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) != ERROR_SUCCESS) {
    Report(rc, host_texts::kInitDescriptor, g_serviceName);
    return finish();
  }
  if ((rc = SetSecurityDescriptorDacl(&descriptor, true, newAcl, false)) != ERROR_SUCCESS) {
    Report(rc, host_texts::kSetDescriptorDacl, g_serviceName);
    return finish();
  }
  if ((rc = SetServiceObjectSecurity(service.handle, DACL_SECURITY_INFORMATION, &descriptor)) != ERROR_SUCCESS)
    Report(rc, host_texts::kSetSecurity, g_serviceName);
  else
    Print(host_texts::kDaclUpdated, g_serviceName);
  finish();
}

void CmdStopService() {
  // The clock starts before anything else, so kStopTimeLimitMs covers the whole command, including
  // dependents and the final wait.
  const uint64_t start = GetTickCount64();
  Handle manager, service;
  if (!OpenManager(manager) ||
      !OpenTheService(manager, SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS, service))
    return;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryReported(service.handle, status)) return;
  if (status.currentState == SERVICE_STOPPED) {
    Print(host_texts::kAlreadyStopped, g_serviceName);
    return;
  }
  // A stop already in progress is watched rather than controlled again. The pending message is
  // printed on every turn.
  while (status.currentState == SERVICE_STOP_PENDING) {
    Print(host_texts::kStopPending, g_serviceName);
    Sleep(ProgressSleepMs(status.waitHint));
    if (!QueryReported(service.handle, status)) return;
    if (status.currentState == SERVICE_STOPPED) {
      Print(host_texts::kStoppedSuccessfully, g_serviceName);
      return;
    }
    if (GetTickCount64() - start > kStopTimeLimitMs) {
      Print(host_texts::kStopTimeout, g_serviceName);
      return;
    }
  }

  StopAndWait(manager, service, status, start, kStopTimeLimitMs);
}

bool StopActiveDependents(SC_HANDLE manager, SC_HANDLE service) {
  const uint64_t start = GetTickCount64();
  uint32_t needed = 0, count = 0;
  uint32_t rc = EnumDependentServices(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count);
  // Success with an empty buffer means there are no active dependents. Only ERROR_MORE_DATA leads
  // to fetching the list.
  if (rc == ERROR_SUCCESS) return true;  // none
  if (rc != ERROR_MORE_DATA) return false;
  void* buffer = std::calloc(1, needed);
  if (buffer == nullptr) return false;
  bool stopped = EnumDependentServices(service, SERVICE_ACTIVE, buffer, needed, &needed, &count) == ERROR_SUCCESS;
  const auto* dependents = static_cast<const ENUM_SERVICE_STATUS*>(buffer);
  // Dependents are stopped one at a time, each waited for until stopped. The first failure or
  // timeout ends the loop with false, and one shared time limit from `start` covers all of them.
  for (uint32_t i = 0; stopped && i < count; ++i) {
    Handle dependent;
    if (OpenService(manager, dependents[i].serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS, dependent.handle) !=
        ERROR_SUCCESS) {
      stopped = false;
      break;
    }
    SERVICE_STATUS reply{};
    if (ControlService(dependent.handle, SERVICE_CONTROL_STOP, reply) != ERROR_SUCCESS) {
      stopped = false;
      break;
    }
    SERVICE_STATUS_PROCESS status{};
    status.currentState = reply.currentState;
    status.waitHint = reply.waitHint;
    while (stopped && status.currentState != SERVICE_STOPPED) {
      Sleep(HintSleepMs(status.waitHint));
      if (QueryStatus(dependent.handle, status) != ERROR_SUCCESS) stopped = false;
      else if (status.currentState != SERVICE_STOPPED && GetTickCount64() - start > kStopTimeLimitMs) stopped = false;
    }
  }
  std::free(buffer);
  return stopped;
}

void CmdDisableService() { ChangeStartType(SERVICE_DISABLED, host_texts::kDisabled); }

// Enabling sets demand start, the same start type that install uses.
void CmdEnableService() { ChangeStartType(SERVICE_DEMAND_START, host_texts::kEnabled); }

void CmdDeleteService() {
  const uint64_t start = GetTickCount64();
  Handle manager, service;
  if (!OpenManager(manager) || !OpenTheService(manager, SERVICE_ALL_ACCESS, service)) return;
  SERVICE_STATUS_PROCESS status{};
  if (!QueryReported(service.handle, status)) return;
  // A running service is stopped first within kDeleteTimeLimitMs. One already stop pending goes
  // straight to deletion.
  if (status.currentState != SERVICE_STOPPED && status.currentState != SERVICE_STOP_PENDING) {
    Print(host_texts::kIsRunning, g_serviceName);
    if (!StopAndWait(manager, service, status, start, kDeleteTimeLimitMs)) return;
  }
  // DeleteService marks the service for deletion; the system removes it once it has stopped and
  // its handles are closed.
  if (uint32_t rc = DeleteService(service.handle); rc != ERROR_SUCCESS)
    Report(rc, host_texts::kDeleteFailed, g_serviceName);
  else
    Print(host_texts::kDeleted, g_serviceName);
}
