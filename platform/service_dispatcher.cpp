// The service manager's calls on the service's side: the dispatcher, the
// control handler and status reports; see service_manager.h.
//
// The dispatcher connects to the starter named by the environment (and
// removes that entry, so that programs the service starts do not see it),
// takes the start message, write-locks <uid>.lock for the life of the
// process, writes the first status record, opens <uid>.control and answers
// the starter. Then it runs the service's main function on a thread of its
// own and serves controls on its own thread until the service reports that
// it stopped (or its main function returns without saying so, which is
// recorded as a stop with exit code 1067).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service_manager.h"
#include "platform/service_store.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"

namespace platform {

// The one service of this process; SERVICE_STATUS_HANDLE points at it.
struct ServiceStatusRecord {
  std::mutex lock;
  bool active = false;      // a dispatcher runs
  bool reporting = false;   // status reports are taken (until the stopped one)
  bool mainReturned = false;
  std::wstring name;
  unique_fd folder;
  unique_fd wake;           // eventfd: the stopped report or the end of the main function
  HandlerFunction handler = nullptr;
  service_store::StatusRecord record;
};

namespace {

namespace store = service_store;

ServiceStatusRecord g_service;

uint32_t Done(uint32_t code) {
  SetLastError(code);
  return code;
}

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Wake() {
  const uint64_t one = 1;
  if (g_service.wake.valid()) (void)!::write(g_service.wake.get(), &one, sizeof one);
}

// Connects to a socket by its full path, whatever the path's length.
unique_fd ConnectTo(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return unique_fd();
  const unique_fd folder(
      ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return unique_fd();
  unique_fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.valid()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string via = store::SocketPathIn(folder.get(), path.substr(slash + 1));
    std::strncpy(address.sun_path, via.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return unique_fd();
  }
  return fd;
}

// Write-locks <uid>.lock, waiting a while for a stopping predecessor of the
// same user to let go of it. The descriptor stays open (and locked) until
// the service has stopped.
uint32_t TakeLifeLock(int folder, uint32_t uid, unique_fd& lockFd) {
  const std::string name = std::to_string(uid) + ".lock";
  lockFd.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!lockFd.valid()) return Win32FromErrno(errno);
  struct stat st {};
  if (::fstat(lockFd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) return ERROR_ACCESS_DENIED;
  ::fchmod(lockFd.get(), 0644);
  const uint64_t start = GetTickCount64();
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lockFd.get(), F_OFD_SETLK, &lock) == 0) return ERROR_SUCCESS;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return Win32FromErrno(errno);
    if (GetTickCount64() - start > store::kHandshakeMs / 2) return ERROR_SERVICE_ALREADY_RUNNING;
    Sleep(10);
  }
}

uint32_t OpenControlSocket(int folder, uint32_t uid, unique_fd& listener) {
  const std::string name = std::to_string(uid) + ".control";
  ::unlinkat(folder, name.c_str(), 0);
  listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return Win32FromErrno(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = store::SocketPathIn(folder, name);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Win32FromErrno(errno);
  // Anyone may connect: the service checks each caller's rights itself.
  if (::fchmodat(folder, name.c_str(), 0666, 0) != 0) return Win32FromErrno(errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

uint32_t RightForControl(uint32_t control) {
  if (control == SERVICE_CONTROL_STOP) return SERVICE_STOP;
  if (control == SERVICE_CONTROL_INTERROGATE) return SERVICE_INTERROGATE;
  if (control >= 128 && control <= 255) return SERVICE_USER_DEFINED_CONTROL;
  return SERVICE_PAUSE_CONTINUE;
}

// Whether the service takes `control` in its present status (0) or why not.
uint32_t Admissible(const SERVICE_STATUS& status, uint32_t control) {
  if (status.currentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (status.currentState == SERVICE_START_PENDING || status.currentState == SERVICE_STOP_PENDING)
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (control == SERVICE_CONTROL_INTERROGATE || (control >= 128 && control <= 255)) return ERROR_SUCCESS;
  if (control == SERVICE_CONTROL_STOP)
    return (status.controlsAccepted & SERVICE_ACCEPT_STOP) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE)
    return (status.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
  return ERROR_INVALID_SERVICE_CONTROL;
}

// How long a connection of the control socket has to send its request, and
// how many may wait for theirs at once.
constexpr uint64_t kRequestWaitMs = 2000;
constexpr size_t kMaxWaitingConnections = 64;

// A connection of the control socket whose request has not come yet.
struct WaitingConnection {
  unique_fd fd;
  uint32_t uid = 0;
  uint64_t deadline = 0;  // GetTickCount64() by which the request must be there
};

// Makes room for one more waiting connection: the user who holds the most
// loses the oldest of theirs, so that nobody's idle connections keep another
// user's control from being heard.
void DropOneWaiting(std::vector<WaitingConnection>& waiting) {
  std::map<uint32_t, size_t> held;
  for (const WaitingConnection& c : waiting) ++held[c.uid];
  uint32_t greediest = waiting.front().uid;
  for (const auto& [uid, count] : held)
    if (count > held[greediest]) greediest = uid;
  for (auto it = waiting.begin(); it != waiting.end(); ++it)
    if (it->uid == greediest) {
      waiting.erase(it);
      return;
    }
}

// Takes every connection the listener has ready; each gets its own time
// limit for its request.
void AcceptConnections(int listener, std::vector<WaitingConnection>& waiting) {
  for (size_t taken = 0; taken < kMaxWaitingConnections; ++taken) {
    unique_fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left (or none to take now)
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
    if (waiting.size() >= kMaxWaitingConnections) DropOneWaiting(waiting);
    waiting.push_back({std::move(connection), peer.uid, GetTickCount64() + kRequestWaitMs});
  }
}

// Serves one connection whose request has come: checks the caller, runs the
// handler on this thread and answers with the status after it. The answer is
// never waited for: a caller that does not read it loses it.
void ServeControl(int connection) {
  store::ControlRequest request;
  CallerIdentity caller;
  store::ControlReply reply;
  if (::recv(connection, &request, sizeof request, MSG_DONTWAIT) != sizeof request ||
      request.magic != store::kControlMagic || !store::PeerIdentity(connection, caller))
    return;
  std::wstring name;
  {
    std::lock_guard lock(g_service.lock);
    name = g_service.name;
  }
  store::ServiceRecord service;
  const uint32_t right = RightForControl(request.control);
  if (store::ReadService(name, service) != ERROR_SUCCESS) service.security = store::DefaultSecurity();
  if (store::RightsOf(service.security, caller, right) != right) {
    reply.result = ERROR_ACCESS_DENIED;
  } else {
    HandlerFunction handler = nullptr;
    {
      std::lock_guard lock(g_service.lock);
      reply.result = Admissible(g_service.record.status, request.control);
      handler = g_service.handler;
    }
    if (reply.result == ERROR_SUCCESS && handler == nullptr) reply.result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (reply.result == ERROR_SUCCESS) handler(request.control);
  }
  {
    std::lock_guard lock(g_service.lock);
    reply.status = g_service.record.status;
  }
  (void)::send(connection, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The stopped report was made, or the main function ended.
bool Finished() {
  std::lock_guard lock(g_service.lock);
  return !g_service.reporting || g_service.mainReturned;
}

// Marks this process's dispatcher as running: false when one already runs.
bool ClaimDispatcher() {
  std::lock_guard lock(g_service.lock);
  if (g_service.active) return false;
  g_service.active = true;
  return true;
}

// Connects to the starter and takes its start message, the service's name
// and arguments: the connection, or none when either failed.
unique_fd TakeStartMessage(const std::string& starterPath, std::wstring& name, std::vector<std::wstring>& args) {
  unique_fd connection = ConnectTo(starterPath);
  if (!connection.valid()) return connection;
  std::string message(store::kMaxStartMessage, '\0');
  ssize_t got = -1;
  if (store::WaitFd(connection.get(), POLLIN, store::kHandshakeMs))
    got = ::recv(connection.get(), message.data(), message.size(), 0);
  if (got <= 0 || !store::ParseStartMessage(message.substr(0, static_cast<size_t>(got)), name, args))
    return unique_fd();
  return connection;
}

// The descriptors of a service being set up.
struct ServiceHold {
  unique_fd folder;    // the run folder; the status reports' once they are taken
  unique_fd lock;      // the life lock: while it is held the service is seen running
  unique_fd listener;  // the control socket
  // Lets go of a service that did not start: the control socket first.
  void Close() {
    listener.reset();
    lock.reset();
    folder.reset();
  }
};

// Takes the life lock, writes the first status record (start pending), opens
// the control socket and the wake event.
uint32_t SetUpService(const std::wstring& name, uint32_t uid, ServiceHold& hold) {
  uint32_t rc = store::OpenRunFolder(name, false, hold.folder);
  if (rc == ERROR_SUCCESS) rc = TakeLifeLock(hold.folder.get(), uid, hold.lock);
  if (rc == ERROR_SUCCESS) {
    std::lock_guard lock(g_service.lock);
    g_service.name = name;
    g_service.handler = nullptr;
    g_service.mainReturned = false;
    g_service.record = store::StatusRecord{};
    g_service.record.name = name;
    g_service.record.uid = uid;
    g_service.record.pid = ::getpid();
    g_service.record.startedNs = NowNs();
    g_service.record.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
    rc = store::WriteStatusRecord(hold.folder.get(), g_service.record);
  }
  if (rc == ERROR_SUCCESS) rc = OpenControlSocket(hold.folder.get(), uid, hold.listener);
  if (rc == ERROR_SUCCESS) {
    // An event still open is an earlier main function's that never returned:
    // it is left to it.
    (void)g_service.wake.release();
    g_service.wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!g_service.wake.valid()) rc = Win32FromErrno(errno);
  }
  return rc;
}

// Tells the starter how the set-up went and hangs up.
void AnswerStarter(unique_fd connection, uint32_t rc) {
  (void)::send(connection.get(), &rc, sizeof rc, MSG_NOSIGNAL);
}

// Status reports are taken from here on, written into the run folder.
void StartReporting(unique_fd folder) {
  std::lock_guard lock(g_service.lock);
  g_service.folder = std::move(folder);
  g_service.reporting = true;
}

// Runs the service's main function on a thread of its own, with the
// service's name before the arguments.
std::thread StartServiceMain(ServiceMainFunction serviceMain, const std::wstring& name,
                             const std::vector<std::wstring>& args) {
  std::vector<std::wstring> strings;
  strings.push_back(name);
  strings.insert(strings.end(), args.begin(), args.end());
  return std::thread([serviceMain, strings]() mutable {
    std::vector<wchar_t*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    serviceMain(static_cast<uint32_t>(strings.size()), argv.data());
    {
      std::lock_guard lock(g_service.lock);
      g_service.mainReturned = true;
    }
    Wake();
  });
}

// Serves controls until the service reports that it stopped or its main
// function returns. Connections are served as their requests come, each
// within its own time limit, so that no caller holds up another.
void ServeControlsUntilFinished(int listener) {
  std::vector<WaitingConnection> waiting;
  std::vector<pollfd> fds;
  while (!Finished()) {
    fds.assign({{listener, POLLIN, 0}, {g_service.wake.get(), POLLIN, 0}});
    uint64_t soonest = UINT64_MAX;
    for (const WaitingConnection& c : waiting) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      soonest = std::min(soonest, c.deadline);
    }
    const uint64_t now = GetTickCount64();
    const int timeout = soonest == UINT64_MAX ? -1 : static_cast<int>(soonest > now ? soonest - now : 0);
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (n < 0) continue;

    // The waiting connections first (their places in `fds` are still theirs),
    // then the time limits, then the new ones.
    std::vector<WaitingConnection> still;
    const uint64_t after = GetTickCount64();
    for (size_t i = 0; i < waiting.size(); ++i) {
      const short events = fds[i + 2].revents;
      if (events & POLLIN)
        ServeControl(waiting[i].fd.get());
      else if (!(events & (POLLHUP | POLLERR)) && waiting[i].deadline > after)
        still.push_back(std::move(waiting[i]));
    }
    waiting.swap(still);
    if (fds[0].revents & POLLIN) AcceptConnections(listener, waiting);
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(g_service.wake.get(), &count, sizeof count);
    }
  }
}

// The main function ended without the stopped report: the process is about
// to end without telling why, which is how a crash shows too.
void RecordUnreportedStop() {
  std::lock_guard lock(g_service.lock);
  if (!g_service.reporting) return;
  g_service.record.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0,
                                           0};
  store::WriteStatusRecord(g_service.folder.get(), g_service.record);
  g_service.reporting = false;
}

// The main function returns right after its stopped report; one that does
// not is left to the end of the process. True when it returned.
bool WaitForServiceMain() {
  const uint64_t waitStart = GetTickCount64();
  for (;;) {
    {
      std::lock_guard lock(g_service.lock);
      if (g_service.mainReturned) return true;
    }
    if (GetTickCount64() - waitStart > store::kControlReplyMs) return false;
    pollfd wake{g_service.wake.get(), POLLIN, 0};
    if (::poll(&wake, 1, 100) > 0) {
      uint64_t count = 0;
      (void)!::read(g_service.wake.get(), &count, sizeof count);
    }
  }
}

// A deletion that waited for this stop is finished (when this process may
// change the database). Read under the lock: a service of the same name
// created since is not touched.
void FinishWaitingDeletion(const std::wstring& name) {
  if (::geteuid() != 0) return;
  store::DatabaseLock lock;
  store::ServiceRecord record;
  if (store::ReadService(name, record) == ERROR_SUCCESS && record.deleteFlag &&
      !store::ReadLiveState(record.name, record.security).alive)
    store::RemoveService(record.name);
}

// This process runs no service any more; `closeWake` false leaves the wake
// event to a main function that has not returned.
void ReleaseDispatcher(bool closeWake) {
  std::lock_guard lock(g_service.lock);
  g_service.handler = nullptr;
  g_service.active = false;
  g_service.folder.reset();
  if (closeWake) g_service.wake.reset();
}

}  // namespace

uint32_t StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  if (table == nullptr || table[0].serviceProc == nullptr) return Done(ERROR_INVALID_PARAMETER);
  const char* starter = std::getenv(store::kStartEnvironmentName);
  if (starter == nullptr || *starter == '\0') return Done(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  const std::string starterPath = starter;
  ::unsetenv(store::kStartEnvironmentName);
  if (!ClaimDispatcher()) return Done(ERROR_SERVICE_ALREADY_RUNNING);

  std::wstring name;
  std::vector<std::wstring> args;
  unique_fd connection = TakeStartMessage(starterPath, name, args);
  if (!connection.valid()) {
    ReleaseDispatcher(false);
    return Done(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  const uint32_t uid = ::geteuid();
  ServiceHold hold;
  const uint32_t rc = SetUpService(name, uid, hold);
  AnswerStarter(std::move(connection), rc);
  if (rc != ERROR_SUCCESS) {
    hold.Close();
    ReleaseDispatcher(true);
    return Done(rc);
  }
  const int folder = hold.folder.get();
  StartReporting(std::move(hold.folder));

  std::thread mainThread = StartServiceMain(table[0].serviceProc, name, args);
  ServeControlsUntilFinished(hold.listener.get());
  RecordUnreportedStop();
  hold.listener.reset();
  ::unlinkat(folder, (std::to_string(uid) + ".control").c_str(), 0);
  hold.lock.reset();  // from here on the service is seen stopped by everyone

  const bool returned = WaitForServiceMain();
  if (returned)
    mainThread.join();
  else
    mainThread.detach();  // it still uses the wake event: that stays open
  FinishWaitingDeletion(name);
  ReleaseDispatcher(returned);
  return Done(ERROR_SUCCESS);
}

uint32_t RegisterServiceCtrlHandler(const wchar_t* serviceName, HandlerFunction handler,
                                    SERVICE_STATUS_HANDLE& handle) {
  (void)serviceName;  // a service in a process of its own is the only one there
  handle = nullptr;
  if (handler == nullptr) return Done(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(g_service.lock);
  if (!g_service.active || !g_service.reporting) return Done(ERROR_SERVICE_NOT_IN_EXE);
  g_service.handler = handler;
  handle = &g_service;
  return Done(ERROR_SUCCESS);
}

uint32_t SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
  if (handle != &g_service) return Done(ERROR_INVALID_HANDLE);
  if (status.currentState < SERVICE_STOPPED || status.currentState > SERVICE_PAUSED) return Done(ERROR_INVALID_DATA);
  bool stopped = false;
  {
    std::lock_guard lock(g_service.lock);
    if (!g_service.active || !g_service.reporting) return Done(ERROR_INVALID_HANDLE);
    store::StatusRecord next = g_service.record;
    next.status = status;
    if (uint32_t rc = store::WriteStatusRecord(g_service.folder.get(), next); rc != ERROR_SUCCESS) return Done(rc);
    g_service.record = next;
    if (status.currentState == SERVICE_STOPPED) {
      g_service.reporting = false;
      stopped = true;
    }
  }
  if (stopped) Wake();
  return Done(ERROR_SUCCESS);
}

}  // namespace platform
