// The service manager: services installed in a database, started, controlled
// and stopped, each in a process of its own.
//
// There is no manager daemon. The database is the machine registry (see
// service_store.h); a started service's state lives in files and sockets
// under RunFolder(). The manager's functions run in the calling process:
// - StartService starts the service's program (its "ImagePath" command line,
//   split into words, never through a shell) detached from the caller: own
//   session, standard streams on /dev/null, working folder "/", the caller's
//   environment. The program hands its main thread to
//   StartServiceCtrlDispatcher, which connects back to the starter
//   (handshake socket; a program run any other way gets 1063 there), takes
//   the start arguments and runs the service's main function on a thread of
//   its own. StartService returns once that connection is made (1053 when it
//   is not made within 30 s, 1067 when the program ended first).
// - The service reports its status with SetServiceStatus; each report
//   replaces the status record as a whole. A service whose process died is
//   seen stopped with exit code 1067.
// - ControlService delivers a control over the service's control socket to
//   its handler, which runs on the dispatcher's thread (the thread that
//   called StartServiceCtrlDispatcher), and returns the status after the
//   handler returned (1053 when no answer comes within 30 s).
// - A service runs with the identity of whoever started it: root normally; a
//   user the descriptor allows to start it starts it under that user's own
//   identity (no process here can take another's).
//
// Rights: handles carry the rights they were opened with. Root has every
// right. Another user may connect to the manager (and enumerate), and has on
// a service the rights its descriptor grants (a new service's descriptor
// grants nothing to anyone but root); a service checks every control it
// receives against its descriptor too.
//
// Every function returns a Win32 code and leaves it as the thread's last
// error: 5 for a missing right, 6 for a handle that is not one, 87 for a bad
// argument, 122 for a buffer too small (with the size needed), 234 when an
// enumeration needs more room, 1051 stop of a service others depend on, 1052
// a control the service does not accept, 1053 no answer in time, 1056
// already running, 1058 disabled, 1060 no such service, 1061 no controls
// taken now (pending states), 1062 not running, 1063 dispatcher not started
// by the manager, 1065 an unknown database, 1072 marked for deletion, 1073
// a service of that name exists, 1078 the name is in use as a display name,
// 1083 a status report from a process that runs no service, 123 an invalid
// service name, 1057 an account other than the local system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using SC_HANDLE = struct ServiceHandleRecord*;
using SERVICE_STATUS_HANDLE = struct ServiceStatusRecord*;

// Service types.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types.
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED = 4;

// Error controls.
constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
constexpr uint32_t SERVICE_ERROR_SEVERE = 2;
constexpr uint32_t SERVICE_ERROR_CRITICAL = 3;

constexpr uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFF;

// States.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Controls.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls a service accepts.
constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Rights on the manager.
constexpr uint32_t SC_MANAGER_CONNECT = 0x1;
constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x2;
constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x4;
constexpr uint32_t SC_MANAGER_LOCK = 0x8;
constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x10;
constexpr uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x20;
constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;

// Rights on a service.
constexpr uint32_t SERVICE_QUERY_CONFIG = 0x1;
constexpr uint32_t SERVICE_CHANGE_CONFIG = 0x2;
constexpr uint32_t SERVICE_QUERY_STATUS = 0x4;
constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x8;
constexpr uint32_t SERVICE_START = 0x10;
constexpr uint32_t SERVICE_STOP = 0x20;
constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x40;
constexpr uint32_t SERVICE_INTERROGATE = 0x80;
constexpr uint32_t SERVICE_USER_DEFINED_CONTROL = 0x100;
constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

// Generic rights, mapped to the rights above.
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_READ = 0x80000000;

// States an enumeration of dependents selects.
constexpr uint32_t SERVICE_ACTIVE = 1;
constexpr uint32_t SERVICE_INACTIVE = 2;
constexpr uint32_t SERVICE_STATE_ALL = 3;

constexpr uint32_t SC_STATUS_PROCESS_INFO = 0;
constexpr const wchar_t* SERVICES_ACTIVE_DATABASE = L"ServicesActive";

struct SERVICE_STATUS {
  uint32_t serviceType;
  uint32_t currentState;
  uint32_t controlsAccepted;
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;
};

// The status with the service's process (0 when none runs).
struct SERVICE_STATUS_PROCESS {
  uint32_t serviceType;
  uint32_t currentState;
  uint32_t controlsAccepted;
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;
  uint32_t processId;
  uint32_t serviceFlags;
};

// One entry of EnumDependentServices; the names point into the caller's buffer.
struct ENUM_SERVICE_STATUS {
  wchar_t* serviceName;
  wchar_t* displayName;
  SERVICE_STATUS serviceStatus;
};

// A service's configuration.
struct ServiceConfig {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  uint32_t errorControl = 0;
  std::wstring binaryPathName;
  std::wstring displayName;
  std::wstring serviceStartName;  // the account
  std::vector<std::wstring> dependencies;
};

using ServiceMainFunction = void (*)(uint32_t argc, wchar_t** argv);
using HandlerFunction = void (*)(uint32_t control);

// The dispatcher's table: entries up to one whose name is null.
struct SERVICE_TABLE_ENTRY {
  const wchar_t* serviceName;
  ServiceMainFunction serviceProc;
};

// `machine` must be null or empty (this computer), `database` null, empty or
// SERVICES_ACTIVE_DATABASE.
uint32_t OpenSCManager(const wchar_t* machine, const wchar_t* database, uint32_t access, SC_HANDLE& manager);

// Installs a service. `type` SERVICE_WIN32_OWN_PROCESS, optionally with
// SERVICE_INTERACTIVE_PROCESS; `binaryPath` the command line; no load-order
// group or tag; `dependencies` the names of services this one depends on;
// `account` null, empty or "LocalSystem" (`password` is not used).
uint32_t CreateService(SC_HANDLE manager, const std::wstring& name, const std::wstring& displayName, uint32_t access,
                       uint32_t type, uint32_t startType, uint32_t errorControl, const std::wstring& binaryPath,
                       const wchar_t* loadOrderGroup, uint32_t* tagId, const std::vector<std::wstring>& dependencies,
                       const wchar_t* account, const wchar_t* password, SC_HANDLE& service);

uint32_t OpenService(SC_HANDLE manager, const std::wstring& name, uint32_t access, SC_HANDLE& service);
uint32_t CloseServiceHandle(SC_HANDLE handle);

// Fills a SERVICE_STATUS_PROCESS into `buffer` (122 and `bytesNeeded` when
// `bufferSize` is too small).
uint32_t QueryServiceStatusEx(SC_HANDLE service, uint32_t infoLevel, uint8_t* buffer, uint32_t bufferSize,
                              uint32_t* bytesNeeded);

// Starts the service; `argv` (argc strings) follow the service's name in the
// arguments of its main function.
uint32_t StartService(SC_HANDLE service, uint32_t argc, const wchar_t* const* argv);

uint32_t ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS& status);

// Changes what is not SERVICE_NO_CHANGE or null. `dependencies` null: unchanged.
uint32_t ChangeServiceConfig(SC_HANDLE service, uint32_t type, uint32_t startType, uint32_t errorControl,
                             const wchar_t* binaryPath, const wchar_t* loadOrderGroup, uint32_t* tagId,
                             const std::vector<std::wstring>* dependencies, const wchar_t* account,
                             const wchar_t* password, const wchar_t* displayName);

uint32_t QueryServiceConfig(SC_HANDLE service, ServiceConfig& config);

// Deletes the service: at once when it is stopped, else when it stops
// (until then it is marked, and most calls on it give 1072).
uint32_t DeleteService(SC_HANDLE service);

// The services that depend on this one (directly or not), those that depend
// on others first, in `state`; entries and their names in `buffer`. Without
// room: 234 and `bytesNeeded`; with no dependents: success and `count` 0.
uint32_t EnumDependentServices(SC_HANDLE service, uint32_t state, void* buffer, uint32_t bufferSize,
                               uint32_t* bytesNeeded, uint32_t* count);

// The service's descriptor (its DACL) in self-relative form; 122 and
// `bytesNeeded` when the buffer is too small. Needs READ_CONTROL.
uint32_t QueryServiceObjectSecurity(SC_HANDLE service, uint32_t securityInformation, void* buffer,
                                    uint32_t bufferSize, uint32_t* bytesNeeded);
// Replaces the service's DACL with the descriptor's (either form). Needs WRITE_DAC.
uint32_t SetServiceObjectSecurity(SC_HANDLE service, uint32_t securityInformation, const void* descriptor);

// In the service's program: connects to the starter and runs the table's
// first service; returns when that service has stopped (0), or at once with
// 1063 when the program was not started by the manager.
uint32_t StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
// In the service's main function: sets the control handler.
uint32_t RegisterServiceCtrlHandler(const wchar_t* serviceName, HandlerFunction handler,
                                    SERVICE_STATUS_HANDLE& handle);
// Reports the service's status. After the stopped report the handle is spent (6).
uint32_t SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

}  // namespace platform
