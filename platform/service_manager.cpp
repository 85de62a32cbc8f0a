// The service manager's calls on the caller's side: handles, the database,
// starting and controlling services; see service_manager.h. The service's
// side (dispatcher, handler, status reports) is in service_dispatcher.cpp.
#include "platform/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/service_store.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"

namespace platform {

// Implements the caller's side of the service manager: every public call turns an opaque handle
// into a copied record, checks the rights stored in it, then reads or changes the service database
// through service_store. Changes take the store's DatabaseLock, while status and liveness come
// from ReadLiveState. A deletion asked for while a service runs only sets a flag, and IsGone and
// CompleteDeletion remove the entry later, whenever a lookup finds the process no longer alive.
// StartService launches the program and runs a socket handshake with its dispatcher, and
// ControlService sends one request over the service's control socket. All public functions return
// through Done, so the returned code is also the thread's last error.
struct ServiceHandleRecord {
  // True for a handle from OpenSCManager, false for one from CreateService or OpenService; Resolve
  // rejects a handle of the wrong kind with ERROR_INVALID_HANDLE.
  bool manager = false;
  // Rights after generic mapping, fixed when the handle is made; later calls test these bits and
  // do not consult the descriptor again.
  uint32_t access = 0;
  // Empty for a manager handle; LoadRecord looks the service up again by this name on each call.
  std::wstring name;  // a service's name as stored
};

namespace {

namespace store = service_store;

// Held only around lookups, inserts and erases in g_handles, never across database or socket work.
std::mutex g_handleLock;
// The handles now open; find compares pointer values, so a closed or foreign pointer is rejected
// without being read.
std::set<ServiceHandleRecord*> g_handles;

// Records the code as the thread's last error and hands it back, so a return statement reports and
// records the same value.
uint32_t Done(uint32_t code) {
  SetLastError(code);
  return code;
}

// A copy of the handle's record, so that a concurrent close cannot pull it away.
bool Resolve(SC_HANDLE handle, bool manager, ServiceHandleRecord& out) {
  std::lock_guard lock(g_handleLock);
  auto it = g_handles.find(handle);
  // A manager handle passed where a service handle is expected, or the reverse, counts as invalid.
  if (it == g_handles.end() || (*it)->manager != manager) return false;
  // The copy is taken under the lock; after it returns, a CloseServiceHandle on another thread
  // cannot affect `out`.
  out = **it;
  return true;
}

// The record's address is the handle; g_handles owns the allocation until CloseServiceHandle
// deletes it.
SC_HANDLE NewHandle(bool manager, uint32_t access, const std::wstring& name) {
  auto* record = new ServiceHandleRecord{manager, access, name};
  std::lock_guard lock(g_handleLock);
  g_handles.insert(record);
  return record;
}

// Clears the four generic bits and adds the service rights each stands for; other bits pass
// through unchanged. Example: GENERIC_READ alone gives READ_CONTROL plus 0x1|0x4|0x8|0x80 = 0x8D.
uint32_t MapServiceRights(uint32_t access) {
  uint32_t mapped = access & ~(GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ);
  if (access & GENERIC_READ)
    mapped |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
              SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) mapped |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE)
    mapped |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  if (access & GENERIC_ALL) mapped |= SERVICE_ALL_ACCESS;
  return mapped;
}

// The same scheme for the manager's rights. Example: GENERIC_EXECUTE gives READ_CONTROL plus
// SC_MANAGER_CONNECT|SC_MANAGER_LOCK = 0x9.
uint32_t MapManagerRights(uint32_t access) {
  uint32_t mapped = access & ~(GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ);
  if (access & GENERIC_READ) mapped |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE) mapped |= READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) mapped |= READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) mapped |= SC_MANAGER_ALL_ACCESS;
  return mapped;
}

// Rejects C0 codes below 0x20 and DEL; an empty string has none and passes.
bool HasControlCharacter(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Finishes a deletion that waited for the service to stop.
void CompleteDeletion(const std::wstring& name) {
  // The lock is taken and the record read again because the flag or the process may have changed
  // since the caller's own read.
  store::DatabaseLock lock;
  store::ServiceRecord record;
  if (store::ReadService(name, record) != ERROR_SUCCESS || !record.deleteFlag) return;
  // The service still runs, so the entry stays marked.
  if (store::ReadLiveState(record.name, record.security).alive) return;
  store::RemoveService(record.name);  // only root can; others leave it to root's next look
}

// True when a service marked for deletion no longer runs: it counts as gone.
bool IsGone(const store::ServiceRecord& record) {
  if (!record.deleteFlag) return false;
  if (store::ReadLiveState(record.name, record.security).alive) return false;
  // The entry is removed here as a side effect, so a lookup can shrink the database.
  CompleteDeletion(record.name);
  return true;
}

// The record of the service behind a handle; 1072 when it has gone meanwhile.
uint32_t LoadRecord(const ServiceHandleRecord& handle, store::ServiceRecord& record) {
  const uint32_t rc = store::ReadService(handle.name, record);
  // The handle was valid when opened, so a service that has since disappeared was deleted: report
  // 1072 rather than 1060.
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_SERVICE_MARKED_FOR_DELETE;
  return rc;
}

// Without a live record the service counts as never started: stopped, with
// ERROR_SERVICE_NEVER_STARTED and process id 0; serviceFlags stays 0 in both branches.
SERVICE_STATUS_PROCESS StatusOf(const store::ServiceRecord& record, const store::LiveState& live) {
  SERVICE_STATUS_PROCESS status{};
  if (!live.found) {
    status.serviceType = record.type;
    status.currentState = SERVICE_STOPPED;
    status.win32ExitCode = ERROR_SERVICE_NEVER_STARTED;
    return status;
  }
  const SERVICE_STATUS& s = live.record.status;
  status.serviceType = s.serviceType;
  status.currentState = s.currentState;
  status.controlsAccepted = s.controlsAccepted;
  status.win32ExitCode = s.win32ExitCode;
  status.serviceSpecificExitCode = s.serviceSpecificExitCode;
  status.checkPoint = s.checkPoint;
  status.waitHint = s.waitHint;
  status.processId = static_cast<uint32_t>(live.record.pid);
  return status;
}

// Drops processId and serviceFlags; the remaining seven fields keep their order.
SERVICE_STATUS ShortStatus(const SERVICE_STATUS_PROCESS& s) {
  return SERVICE_STATUS{s.serviceType, s.currentState, s.controlsAccepted, s.win32ExitCode,
                        s.serviceSpecificExitCode, s.checkPoint, s.waitHint};
}

// Every service that depends on `name`, directly or not, deepest first.
std::vector<store::ServiceRecord> DependentsOf(const std::wstring& name) {
  std::vector<std::wstring> names;
  std::vector<store::ServiceRecord> all;
  // When the listing fails, callers see no dependents at all.
  if (store::ListServices(names) != ERROR_SUCCESS) return {};
  for (const auto& n : names) {
    store::ServiceRecord record;
    // Entries that are gone are left out, and IsGone may delete them during this scan.
    if (store::ReadService(n, record) == ERROR_SUCCESS && !IsGone(record)) all.push_back(record);
  }
  std::vector<store::ServiceRecord> result;
  // The service itself starts as seen, so a dependency cycle that leads back to it ends there.
  std::set<std::wstring> seen{RegFoldName(name)};
  std::function<void(const std::wstring&)> visit = [&](const std::wstring& target) {
    for (const auto& candidate : all) {
      const std::wstring folded = RegFoldName(candidate.name);
      // A service reachable through several paths is listed once.
      if (seen.count(folded)) continue;
      bool depends = false;
      // Dependency names are compared after RegFoldName, so case differences still match.
      for (const auto& dep : candidate.dependencies) depends = depends || RegFoldName(dep) == target;
      if (!depends) continue;
      // Marked before the recursion, which stops cycles among the dependents themselves.
      seen.insert(folded);
      visit(folded);
      // Pushed after its own dependents. Example: B depends on A and C on B; visit(A) reaches B,
      // visit(B) reaches C, and the result is [C, B].
      result.push_back(candidate);
    }
  };
  visit(RegFoldName(name));
  return result;
}

// Requires a live record in any state but stopped; a missing record counts as inactive.
bool IsActive(const store::ServiceRecord& record) {
  const store::LiveState live = store::ReadLiveState(record.name, record.security);
  return live.found && live.record.status.currentState != SERVICE_STOPPED;
}

// Maps a control code to the right it needs. Example: 200 needs SERVICE_USER_DEFINED_CONTROL; 6
// through 10 need SERVICE_PAUSE_CONTINUE; 0, 5, 11 to 127 and anything above 255 give
// ERROR_INVALID_PARAMETER.
uint32_t RightForControl(uint32_t control, uint32_t& right) {
  if (control == SERVICE_CONTROL_STOP) right = SERVICE_STOP;
  else if (control == SERVICE_CONTROL_INTERROGATE) right = SERVICE_INTERROGATE;
  else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE || (control >= 6 && control <= 10))
    right = SERVICE_PAUSE_CONTINUE;
  else if (control >= 128 && control <= 255) right = SERVICE_USER_DEFINED_CONTROL;
  else return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Takes the starters' lock of a run folder, waiting up to the handshake time.
uint32_t TakeStartLock(int folder, unique_fd& lock) {
  // No O_CREAT, so start.lock must already exist in the folder; O_NOFOLLOW makes the open fail
  // when it is a symbolic link.
  lock.reset(::openat(folder, "start.lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock.valid()) return Win32FromErrno(errno);
  const uint64_t start = GetTickCount64();
  // A non-blocking flock retried every 10 ms; the lock lasts until `lock` is closed.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Win32FromErrno(errno);
    // Another starter held the lock for the whole handshake time.
    if (GetTickCount64() - start > store::kHandshakeMs) return ERROR_SERVICE_DATABASE_LOCKED;
    Sleep(10);
  }
  return ERROR_SUCCESS;
}

// Runs the handshake with the started program: waits for its connection,
// sends the start message and returns the dispatcher's answer.
uint32_t Handshake(int listener, ProcessInfo& process, const std::string& message) {
  const uint64_t start = GetTickCount64();
  // Milliseconds left until kHandshakeMs has passed since the start, clamped at 0.
  auto left = [&]() -> uint32_t {
    const uint64_t elapsed = GetTickCount64() - start;
    return elapsed >= store::kHandshakeMs ? 0 : static_cast<uint32_t>(store::kHandshakeMs - elapsed);
  };
  for (;;) {
    // When pidfd is negative only the listener is polled, and the end of the program is seen only
    // through process.exited.
    pollfd fds[2] = {{listener, POLLIN, 0}, {process.pidfd, POLLIN, 0}};
    // Each wait is at most 100 ms, so process.exited and the deadline are checked again often.
    const int n = ::poll(fds, process.pidfd >= 0 ? 2 : 1, static_cast<int>(std::min<uint32_t>(left(), 100)));
    if (n < 0 && errno != EINTR) return Win32FromErrno(errno);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      unique_fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept is retried until the deadline.
      if (connection.get() < 0) continue;
      ucred cred{};
      socklen_t length = sizeof cred;
      // SO_PEERCRED gives the connecting process's pid; a connection from any other process is
      // dropped and the wait goes on.
      if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.pid != process.pid)
        continue;  // not the program we started
      // On a SOCK_SEQPACKET socket one send is one message, so the dispatcher receives the start
      // message whole.
      if (::send(connection.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(message.size()))
        return ERROR_SERVICE_REQUEST_TIMEOUT;
      uint32_t result = ERROR_SERVICE_REQUEST_TIMEOUT;
      // The answer may take only what is left of the same handshake time.
      if (!store::WaitFd(connection.get(), POLLIN, left())) return ERROR_SERVICE_REQUEST_TIMEOUT;
      // A reply shorter than the four-byte code means the other side closed, reported as the
      // program having ended.
      if (::recv(connection.get(), &result, sizeof result, 0) != sizeof result) return ERROR_PROCESS_ABORTED;
      // The dispatcher's code is returned as it came, ERROR_SUCCESS included.
      return result;
    }
    // An exit counts only when no connection is pending in the same poll, so a program that
    // connected and then ended is still accepted first.
    if (n > 0 && process.pidfd >= 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & POLLIN))
      return ERROR_PROCESS_ABORTED;
    if (process.exited) return ERROR_PROCESS_ABORTED;
    if (left() == 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
}

}  // namespace

// Only the local machine and the active database are known; both checks happen before any handle
// is made.
uint32_t OpenSCManager(const wchar_t* machine, const wchar_t* database, uint32_t access, SC_HANDLE& manager) {
  manager = nullptr;
  if (machine != nullptr && *machine != L'\0') return Done(ERROR_INVALID_PARAMETER);
  if (database != nullptr && *database != L'\0' && !EqualsNoCase(database, SERVICES_ACTIVE_DATABASE))
    return Done(ERROR_DATABASE_DOES_NOT_EXIST);
  // SC_MANAGER_CONNECT is added to every manager handle, whatever was asked.
  const uint32_t wanted = MapManagerRights(access) | SC_MANAGER_CONNECT;
  // A caller other than root gets only connect, enumerate, query lock status and read control.
  // Example: GENERIC_READ passes; GENERIC_WRITE adds SC_MANAGER_CREATE_SERVICE and gives 5.
  if (::geteuid() != 0) {
    constexpr uint32_t kUserRights =
        SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
    if ((wanted & ~kUserRights) != 0) return Done(ERROR_ACCESS_DENIED);
  }
  manager = NewHandle(true, wanted, L"");
  return Done(ERROR_SUCCESS);
}

// Checks every argument first, then scans the whole database under its lock for name and
// display-name clashes, writes the record and creates the run folder.
uint32_t CreateService(SC_HANDLE manager, const std::wstring& name, const std::wstring& displayName, uint32_t access,
                       uint32_t type, uint32_t startType, uint32_t errorControl, const std::wstring& binaryPath,
                       const wchar_t* loadOrderGroup, uint32_t* tagId, const std::vector<std::wstring>& dependencies,
                       const wchar_t* account, const wchar_t* password, SC_HANDLE& service) {
  (void)password;  // the local system account has none
  service = nullptr;
  ServiceHandleRecord scm;
  if (!Resolve(manager, true, scm)) return Done(ERROR_INVALID_HANDLE);
  if (!(scm.access & SC_MANAGER_CREATE_SERVICE)) return Done(ERROR_ACCESS_DENIED);
  // Names must be 1 to kMaxKeyNameChars characters, with no slash, backslash or control character.
  if (name.empty() || name.size() > kMaxKeyNameChars || name.find_first_of(L"\\/") != std::wstring::npos ||
      HasControlCharacter(name))
    return Done(ERROR_INVALID_NAME);
  // An empty display name falls back to the service name, which is then checked like any display
  // name.
  const std::wstring display = displayName.empty() ? name : displayName;
  if (HasControlCharacter(display)) return Done(ERROR_INVALID_NAME);
  // Only an own-process service, optionally interactive. Example: 0x110 is accepted, 0x20 gives
  // 87.
  if ((type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS) return Done(ERROR_INVALID_PARAMETER);
  // Only start types 2 to 4; 0 and 1 are rejected.
  if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return Done(ERROR_INVALID_PARAMETER);
  if (errorControl > SERVICE_ERROR_CRITICAL) return Done(ERROR_INVALID_PARAMETER);
  if (binaryPath.empty() || tagId != nullptr) return Done(ERROR_INVALID_PARAMETER);
  if (loadOrderGroup != nullptr && *loadOrderGroup != L'\0') return Done(ERROR_INVALID_PARAMETER);
  if (account != nullptr && *account != L'\0' && !EqualsNoCase(account, L"LocalSystem"))
    return Done(ERROR_INVALID_SERVICE_ACCOUNT);
  // A dependency that is empty or names the service itself is rejected.
  for (const auto& dep : dependencies)
    if (dep.empty() || EqualsNoCase(dep, name)) return Done(ERROR_INVALID_PARAMETER);

  // The lock is held from the scan to the write, so the checks and the new record see the same
  // database.
  store::DatabaseLock lock;
  std::vector<std::wstring> names;
  if (uint32_t rc = store::ListServices(names); rc != ERROR_SUCCESS) return Done(rc);
  const std::wstring foldedName = RegFoldName(name);
  const std::wstring foldedDisplay = RegFoldName(display);
  for (const auto& existing : names) {
    store::ServiceRecord other;
    if (store::ReadService(existing, other) != ERROR_SUCCESS) continue;
    const std::wstring otherName = RegFoldName(other.name);
    if (otherName == foldedName) {
      // A service of the same name that is marked for deletion blocks creation only while it runs;
      // otherwise it is removed here and the scan goes on.
      if (other.deleteFlag) {
        if (store::ReadLiveState(other.name, other.security).alive) return Done(ERROR_SERVICE_MARKED_FOR_DELETE);
        if (uint32_t rc = store::RemoveService(other.name); rc != ERROR_SUCCESS) return Done(rc);
        continue;
      }
      return Done(ERROR_SERVICE_EXISTS);
    }
    const std::wstring otherDisplay = RegFoldName(other.displayName);
    // The new name or display name may not match any other service's display name, nor may the new
    // display name match another's name: 1078.
    if (otherDisplay == foldedName || otherDisplay == foldedDisplay || otherName == foldedDisplay)
      return Done(ERROR_DUPLICATE_SERVICE_NAME);
  }

  store::ServiceRecord record;
  record.name = name;
  record.type = type;
  record.startType = startType;
  record.errorControl = errorControl;
  record.imagePath = binaryPath;
  record.displayName = display;
  record.objectName = L"LocalSystem";
  record.dependencies = dependencies;
  // The default descriptor grants nothing to anyone but root.
  record.security = store::DefaultSecurity();
  if (uint32_t rc = store::WriteService(record); rc != ERROR_SUCCESS) return Done(rc);
  unique_fd folder;
  // When the run folder cannot be created the new record is removed again, so no entry stays
  // without its folder.
  if (uint32_t rc = store::OpenRunFolder(name, true, folder); rc != ERROR_SUCCESS) {
    store::RemoveService(name);
    return Done(rc);
  }
  // The folder only has to exist; it is closed at once.
  folder.reset();
  // No descriptor check: only root can hold SC_MANAGER_CREATE_SERVICE under the rules in
  // OpenSCManager.
  service = NewHandle(false, MapServiceRights(access), name);
  return Done(ERROR_SUCCESS);
}

uint32_t OpenService(SC_HANDLE manager, const std::wstring& name, uint32_t access, SC_HANDLE& service) {
  service = nullptr;
  ServiceHandleRecord scm;
  if (!Resolve(manager, true, scm)) return Done(ERROR_INVALID_HANDLE);
  if (name.empty()) return Done(ERROR_INVALID_NAME);
  store::ServiceRecord record;
  if (uint32_t rc = store::ReadService(name, record); rc != ERROR_SUCCESS) return Done(rc);
  // A marked service that no longer runs is removed by IsGone and reported as absent.
  if (IsGone(record)) return Done(ERROR_SERVICE_DOES_NOT_EXIST);
  const uint32_t wanted = MapServiceRights(access);
  // RightsOf returns the subset granted to this caller; all requested rights must be granted.
  // Example: START|STOP asked, only START granted, gives 5.
  if (store::RightsOf(record.security, CurrentCaller(), wanted) != wanted) return Done(ERROR_ACCESS_DENIED);
  // The handle stores the name as spelled in the database, not as the caller typed it.
  service = NewHandle(false, wanted, record.name);
  return Done(ERROR_SUCCESS);
}

// Works for manager and service handles alike; a second close of the same handle gives 6.
uint32_t CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(g_handleLock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return Done(ERROR_INVALID_HANDLE);
  delete *it;
  g_handles.erase(it);
  return Done(ERROR_SUCCESS);
}

uint32_t QueryServiceStatusEx(SC_HANDLE service, uint32_t infoLevel, uint8_t* buffer, uint32_t bufferSize,
                              uint32_t* bytesNeeded) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (infoLevel != SC_STATUS_PROCESS_INFO) return Done(ERROR_INVALID_PARAMETER);
  if (!(handle.access & SERVICE_QUERY_STATUS)) return Done(ERROR_ACCESS_DENIED);
  // The size is written before the buffer check, so a call with a null buffer learns what it
  // needs.
  if (bytesNeeded != nullptr) *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
  if (buffer == nullptr || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return Done(ERROR_INSUFFICIENT_BUFFER);
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  // The live state is read without the database lock; the result is a snapshot.
  const SERVICE_STATUS_PROCESS status = StatusOf(record, store::ReadLiveState(record.name, record.security));
  std::memcpy(buffer, &status, sizeof status);
  return Done(ERROR_SUCCESS);
}

// Validates, takes the per-service start lock, confirms the service is not running, launches its
// program and waits for the dispatcher's handshake.
uint32_t StartService(SC_HANDLE service, uint32_t argc, const wchar_t* const* argv) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (!(handle.access & SERVICE_START)) return Done(ERROR_ACCESS_DENIED);
  // A null argv is accepted only with argc 0; a null string inside it gives 87 too.
  if (argc > 0 && argv == nullptr) return Done(ERROR_INVALID_PARAMETER);
  std::vector<std::wstring> args;
  for (uint32_t i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) return Done(ERROR_INVALID_PARAMETER);
    args.emplace_back(argv[i]);
  }
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  if (record.deleteFlag) return Done(ERROR_SERVICE_MARKED_FOR_DELETE);
  // A disabled service is refused before any folder, lock or socket is touched.
  if (record.startType == SERVICE_DISABLED) return Done(ERROR_SERVICE_DISABLED);
  const std::string message = store::FormatStartMessage(record.name, args);
  // The whole message, name and arguments, must fit kMaxStartMessage.
  if (message.size() > store::kMaxStartMessage) return Done(ERROR_INVALID_PARAMETER);

  unique_fd folder;
  if (uint32_t rc = store::OpenRunFolder(record.name, true, folder); rc != ERROR_SUCCESS) return Done(rc);
  unique_fd startLock;
  // The start lock serializes concurrent starts of one service, so the running check below and the
  // launch cannot interleave with another starter's; it is held until return.
  if (uint32_t rc = TakeStartLock(folder.get(), startLock); rc != ERROR_SUCCESS) return Done(rc);
  const store::LiveState live = store::ReadLiveState(record.name, record.security);
  // A live record in the stopped state does not block a new start.
  if (live.alive && live.record.status.currentState != SERVICE_STOPPED) return Done(ERROR_SERVICE_ALREADY_RUNNING);

  // The image path is split into words; an empty result gives 2.
  const std::vector<std::wstring> command = CommandLineToArgv(record.imagePath);
  if (command.empty()) return Done(ERROR_FILE_NOT_FOUND);

  // The handshake socket, which only this user's processes can reach.
  const std::string socketName = std::to_string(::geteuid()) + ".start";
  ::unlinkat(folder.get(), socketName.c_str(), 0);
  // SOCK_SEQPACKET keeps message boundaries for the handshake.
  unique_fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return Done(Win32FromErrno(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string bindPath = store::SocketPathIn(folder.get(), socketName);
  std::strncpy(address.sun_path, bindPath.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Done(Win32FromErrno(errno));
  ::fchmodat(folder.get(), socketName.c_str(), 0600, 0);
  uint32_t result = ERROR_SUCCESS;
  // A listen failure is kept in `result` instead of returning, so the cleanup at the end still
  // runs.
  if (::listen(listener.get(), 4) != 0) result = Win32FromErrno(errno);

  ProcessInfo process;
  if (result == ERROR_SUCCESS) {
    ProcessOptions options;
    // Detached, working in "/", with the handshake socket's path passed in the environment
    // variable the dispatcher reads.
    options.detached = true;
    options.workingFolder = L"/";
    options.environment.push_back(Utf8ToWide(std::string(store::kStartEnvironmentName) + "=" +
                                             store::ServiceRunFolder(record.name) + "/" + socketName));
    result = StartProcess(command, options, process);
  }
  // The handshake runs only after a successful launch; its code becomes the call's result.
  if (result == ERROR_SUCCESS) {
    result = Handshake(listener.get(), process, message);
    // On a timeout the program is terminated, so no unconnected process is left running.
    if (result == ERROR_SERVICE_REQUEST_TIMEOUT) TerminateProcess(process);
  }
  // Process resources and the socket file are released on every path past this point.
  CloseProcess(process);
  ::unlinkat(folder.get(), socketName.c_str(), 0);
  return Done(result);
}

// Checks the right for the control, refuses a stopped service or a stop with active dependents,
// then sends one request on the control socket and waits for the handler's reply.
uint32_t ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS& status) {
  // Zeroed first, so an early error leaves an all-zero status.
  status = SERVICE_STATUS{};
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  uint32_t right = 0;
  if (uint32_t rc = RightForControl(control, right); rc != ERROR_SUCCESS) return Done(rc);
  if (!(handle.access & right)) return Done(ERROR_ACCESS_DENIED);
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  store::LiveState live = store::ReadLiveState(record.name, record.security);
  // The status is filled before the activity check, so even 1062 comes back with the current
  // status.
  status = ShortStatus(StatusOf(record, live));
  if (!live.alive || live.record.status.currentState == SERVICE_STOPPED) return Done(ERROR_SERVICE_NOT_ACTIVE);
  if (control == SERVICE_CONTROL_STOP) {
    // A stop is refused while any dependent, direct or not, is in a state other than stopped.
    for (const auto& dependent : DependentsOf(record.name))
      if (IsActive(dependent)) return Done(ERROR_DEPENDENT_SERVICES_RUNNING);
  }

  unique_fd folder;
  // A service with no run folder cannot be reached and counts as not active.
  if (store::OpenRunFolder(record.name, false, folder) != ERROR_SUCCESS) return Done(ERROR_SERVICE_NOT_ACTIVE);
  unique_fd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Done(Win32FromErrno(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The control socket is named by the uid recorded for the running instance.
  const std::string path = store::SocketPathIn(folder.get(), std::to_string(live.record.uid) + ".control");
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Connection failed: the state is read again to tell a running service that takes no controls
  // now (1061) from one that has ended (1062).
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    live = store::ReadLiveState(record.name, record.security);
    status = ShortStatus(StatusOf(record, live));
    return Done(live.alive && live.record.status.currentState != SERVICE_STOPPED ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                                                                               : ERROR_SERVICE_NOT_ACTIVE);
  }
  store::ControlRequest request;
  request.control = control;
  if (::send(socket.get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request)
    return Done(ERROR_SERVICE_NOT_ACTIVE);
  // No reply within kControlReplyMs gives 1053.
  if (!store::WaitFd(socket.get(), POLLIN, store::kControlReplyMs)) return Done(ERROR_SERVICE_REQUEST_TIMEOUT);
  store::ControlReply reply;
  // A short or failed read means the service went away, so the status is refreshed and 1062
  // returned.
  if (::recv(socket.get(), &reply, sizeof reply, 0) != sizeof reply) {
    live = store::ReadLiveState(record.name, record.security);
    status = ShortStatus(StatusOf(record, live));
    return Done(ERROR_SERVICE_NOT_ACTIVE);
  }
  // The handler's status and result code are passed back as they came.
  status = reply.status;
  return Done(reply.result);
}

uint32_t ChangeServiceConfig(SC_HANDLE service, uint32_t type, uint32_t startType, uint32_t errorControl,
                             const wchar_t* binaryPath, const wchar_t* loadOrderGroup, uint32_t* tagId,
                             const std::vector<std::wstring>* dependencies, const wchar_t* account,
                             const wchar_t* password, const wchar_t* displayName) {
  (void)password;
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (!(handle.access & SERVICE_CHANGE_CONFIG)) return Done(ERROR_ACCESS_DENIED);
  // SERVICE_NO_CHANGE skips a check; any other value must pass the same rules as in CreateService.
  if (type != SERVICE_NO_CHANGE && (type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS)
    return Done(ERROR_INVALID_PARAMETER);
  if (startType != SERVICE_NO_CHANGE && (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED))
    return Done(ERROR_INVALID_PARAMETER);
  if (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) return Done(ERROR_INVALID_PARAMETER);
  if (binaryPath != nullptr && *binaryPath == L'\0') return Done(ERROR_INVALID_PARAMETER);
  if (tagId != nullptr || (loadOrderGroup != nullptr && *loadOrderGroup != L'\0')) return Done(ERROR_INVALID_PARAMETER);
  if (account != nullptr && *account != L'\0' && !EqualsNoCase(account, L"LocalSystem"))
    return Done(ERROR_INVALID_SERVICE_ACCOUNT);
  if (displayName != nullptr && HasControlCharacter(displayName)) return Done(ERROR_INVALID_NAME);

  // All checks on arguments are done before the lock; the lock is then held until the record is
  // written.
  store::DatabaseLock lock;
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  if (record.deleteFlag) return Done(ERROR_SERVICE_MARKED_FOR_DELETE);
  // Changes go to a local copy; any later failure returns before WriteService, so nothing is
  // changed partly.
  if (type != SERVICE_NO_CHANGE) record.type = type;
  if (startType != SERVICE_NO_CHANGE) record.startType = startType;
  if (errorControl != SERVICE_NO_CHANGE) record.errorControl = errorControl;
  if (binaryPath != nullptr) record.imagePath = binaryPath;
  if (dependencies != nullptr) {
    for (const auto& dep : *dependencies)
      if (dep.empty() || EqualsNoCase(dep, record.name)) return Done(ERROR_INVALID_PARAMETER);
    record.dependencies = *dependencies;
  }
  // The uniqueness scan runs only when the display name actually changes after folding; an empty
  // display name leaves it as it is.
  if (displayName != nullptr && *displayName != L'\0' && RegFoldName(displayName) != RegFoldName(record.displayName)) {
    std::vector<std::wstring> names;
    if (uint32_t rc = store::ListServices(names); rc != ERROR_SUCCESS) return Done(rc);
    const std::wstring folded = RegFoldName(displayName);
    for (const auto& existing : names) {
      store::ServiceRecord other;
      // The service's own entry is skipped before it is read.
      if (RegFoldName(existing) == RegFoldName(record.name)) continue;
      if (store::ReadService(existing, other) != ERROR_SUCCESS) continue;
      // The new display name may match neither another service's name nor its display name: 1078.
      if (RegFoldName(other.name) == folded || RegFoldName(other.displayName) == folded)
        return Done(ERROR_DUPLICATE_SERVICE_NAME);
    }
    record.displayName = displayName;
  }
  // The whole record is written in one call.
  return Done(store::WriteService(record));
}

// Reads without the database lock; `config` is filled only after a successful read.
uint32_t QueryServiceConfig(SC_HANDLE service, ServiceConfig& config) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (!(handle.access & SERVICE_QUERY_CONFIG)) return Done(ERROR_ACCESS_DENIED);
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  config.serviceType = record.type;
  config.startType = record.startType;
  config.errorControl = record.errorControl;
  config.binaryPathName = record.imagePath;
  config.displayName = record.displayName;
  config.serviceStartName = record.objectName;
  config.dependencies = record.dependencies;
  return Done(ERROR_SUCCESS);
}

uint32_t DeleteService(SC_HANDLE service) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (!(handle.access & DELETE)) return Done(ERROR_ACCESS_DENIED);
  store::DatabaseLock lock;
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  // A second delete of a marked service gives 1072.
  if (record.deleteFlag) return Done(ERROR_SERVICE_MARKED_FOR_DELETE);
  // A running service is only flagged; IsGone or CompleteDeletion removes it once its process is
  // no longer alive.
  if (store::ReadLiveState(record.name, record.security).alive)
    return Done(store::SetServiceValue(record.name, L"DeleteFlag", REG_DWORD, store::DwordBytes(1)));
  // A stopped service is removed at once.
  return Done(store::RemoveService(record.name));
}

uint32_t EnumDependentServices(SC_HANDLE service, uint32_t state, void* buffer, uint32_t bufferSize,
                               uint32_t* bytesNeeded, uint32_t* count) {
  // Both outputs are zeroed first, so each error path leaves them at 0.
  if (bytesNeeded != nullptr) *bytesNeeded = 0;
  if (count != nullptr) *count = 0;
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if (!(handle.access & SERVICE_ENUMERATE_DEPENDENTS)) return Done(ERROR_ACCESS_DENIED);
  // `state` must be 1, 2 or 3, and both output pointers are required.
  if (state < SERVICE_ACTIVE || state > SERVICE_STATE_ALL || bytesNeeded == nullptr || count == nullptr)
    return Done(ERROR_INVALID_PARAMETER);
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);

  struct Item {
    store::ServiceRecord record;
    SERVICE_STATUS status;
  };
  std::vector<Item> items;
  for (const auto& dependent : DependentsOf(record.name)) {
    const SERVICE_STATUS status =
        ShortStatus(StatusOf(dependent, store::ReadLiveState(dependent.name, dependent.security)));
    // Any state other than stopped counts as active, pending states included.
    const bool active = status.currentState != SERVICE_STOPPED;
    if ((active && (state & SERVICE_ACTIVE)) || (!active && (state & SERVICE_INACTIVE)))
      items.push_back(Item{dependent, status});
  }
  // The buffer holds the entry array first, then the strings. Example: "A"/"Alpha" and "B"/"Beta"
  // need 2 * sizeof(ENUM_SERVICE_STATUS) plus 15 * sizeof(wchar_t) bytes.
  size_t needed = items.size() * sizeof(ENUM_SERVICE_STATUS);
  for (const auto& item : items)
    needed += (item.record.name.size() + 1 + item.record.displayName.size() + 1) * sizeof(wchar_t);
  // A size that does not fit 32 bits cannot be reported.
  if (needed > 0xFFFFFFFFu) return Done(ERROR_NOT_ENOUGH_MEMORY);
  *bytesNeeded = static_cast<uint32_t>(needed);
  // With no matches the call succeeds with `count` 0 and `bytesNeeded` 0, whatever the buffer.
  if (items.empty()) return Done(ERROR_SUCCESS);
  // Without room: 234, with `bytesNeeded` set and `count` still 0.
  if (buffer == nullptr || bufferSize < needed) return Done(ERROR_MORE_DATA);
  auto* entries = static_cast<ENUM_SERVICE_STATUS*>(buffer);
  // The strings start right after the entries; each entry holds absolute pointers into the
  // caller's buffer.
  auto* text = reinterpret_cast<wchar_t*>(static_cast<char*>(buffer) + items.size() * sizeof(ENUM_SERVICE_STATUS));
  for (size_t i = 0; i < items.size(); ++i) {
    entries[i].serviceName = text;
    text = std::copy(items[i].record.name.begin(), items[i].record.name.end(), text);
    *text++ = L'\0';
    entries[i].displayName = text;
    text = std::copy(items[i].record.displayName.begin(), items[i].record.displayName.end(), text);
    *text++ = L'\0';
    entries[i].serviceStatus = items[i].status;
  }
  *count = static_cast<uint32_t>(items.size());
  // `count` is set only once every entry and string has been written.
  return Done(ERROR_SUCCESS);
}

uint32_t QueryServiceObjectSecurity(SC_HANDLE service, uint32_t securityInformation, void* buffer,
                                    uint32_t bufferSize, uint32_t* bytesNeeded) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  // `bytesNeeded` is required even when the buffer is large enough.
  if (bytesNeeded == nullptr) return Done(ERROR_INVALID_PARAMETER);
  *bytesNeeded = 0;
  // The DACL bit must be set; other bits are ignored and the whole stored descriptor is returned.
  if ((securityInformation & DACL_SECURITY_INFORMATION) == 0) return Done(ERROR_INVALID_PARAMETER);
  if (!(handle.access & READ_CONTROL)) return Done(ERROR_ACCESS_DENIED);
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  *bytesNeeded = static_cast<uint32_t>(record.security.size());
  // The size is reported before this check, so a sizing call with a null buffer works.
  if (buffer == nullptr || bufferSize < record.security.size()) return Done(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, record.security.data(), record.security.size());
  return Done(ERROR_SUCCESS);
}

uint32_t SetServiceObjectSecurity(SC_HANDLE service, uint32_t securityInformation, const void* descriptor) {
  ServiceHandleRecord handle;
  if (!Resolve(service, false, handle)) return Done(ERROR_INVALID_HANDLE);
  if ((securityInformation & DACL_SECURITY_INFORMATION) == 0 || descriptor == nullptr)
    return Done(ERROR_INVALID_PARAMETER);
  if (!(handle.access & WRITE_DAC)) return Done(ERROR_ACCESS_DENIED);
  std::string bytes;
  // The descriptor is converted to self-relative form before the database lock is taken.
  if (uint32_t rc = MakeSelfRelative(descriptor, bytes); rc != ERROR_SUCCESS) return Done(rc);
  store::DatabaseLock lock;
  store::ServiceRecord record;
  if (uint32_t rc = LoadRecord(handle, record); rc != ERROR_SUCCESS) return Done(rc);
  // A service marked for deletion keeps its descriptor.
  if (record.deleteFlag) return Done(ERROR_SERVICE_MARKED_FOR_DELETE);
  return Done(store::SetServiceSecurity(record.name, bytes));
}

}  // namespace platform
