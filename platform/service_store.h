// The service manager's store: the service database and the run state.
// Internal to the platform layer (service_manager.cpp, service_dispatcher.cpp).
//
// Database: one key per service in the machine registry,
// SYSTEM\CurrentControlSet\Services\<name>, with the values "Type", "Start",
// "ErrorControl" (REG_DWORD), "ImagePath" (REG_EXPAND_SZ), "DisplayName",
// "ObjectName" (REG_SZ), "DependOnService" (REG_MULTI_SZ, when there are
// dependencies), "DeleteFlag" (REG_DWORD 1 while a deletion waits for the
// service to stop) and the subkey "Security" whose value "Security"
// (REG_BINARY) is the self-relative security descriptor. Only root may
// change the machine hive, so only root changes the database.
//
// Run state: <RunFolder()>/services (root, 0755) holds one folder per service
// (root, 01777: everyone may add files, nobody may touch another's), named
// from the service name and a hash of its folded form. A service process
// runs with the identity of whoever started it, and keeps its files under
// that uid there:
//   <uid>.status   the last status reported, "key=value" lines, replaced
//                  as a whole by rename so that no reader sees half a record
//   <uid>.lock     write-locked (open file description lock) by the service
//                  process while it lives; the kernel drops the lock when the
//                  process dies, however it dies
//   <uid>.control  the control socket (SOCK_SEQPACKET, mode 0666: the service
//                  checks each caller against the descriptor itself)
//   <uid>.start    the starter's handshake socket (mode 0600) while a start runs
//   start.lock     root's file; starters take an exclusive flock on it
// A status file counts only when its owner is its uid and that uid is root or
// a user the descriptor allows to start the service.
//
// Failures are Win32 codes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/service_manager.h"
#include "platform/unique_fd.h"

namespace platform::service_store {

constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

// How long a starter waits for the started program to connect, and a control
// for its answer.
constexpr uint32_t kHandshakeMs = 30000;
constexpr uint32_t kControlReplyMs = 30000;

// The environment entry that tells a started program where its starter waits.
constexpr const char* kStartEnvironmentName = "HALVARN_SERVICE_START";

// ---- database ----

struct ServiceRecord {
  std::wstring name;  // as stored
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  uint32_t startType = SERVICE_DEMAND_START;
  uint32_t errorControl = SERVICE_ERROR_NORMAL;
  std::wstring imagePath;
  std::wstring displayName;
  std::wstring objectName;
  std::vector<std::wstring> dependencies;
  bool deleteFlag = false;
  std::string security;  // self-relative descriptor
};

// Reads a service's record: 1060 when there is none.
uint32_t ReadService(const std::wstring& name, ServiceRecord& record);
// The names of every service in the database, as stored.
uint32_t ListServices(std::vector<std::wstring>& names);
// Writes a whole record as one change (creating the key when missing).
uint32_t WriteService(const ServiceRecord& record);
// Changes values of an existing key as one change.
uint32_t SetServiceValue(const std::wstring& name, const std::wstring& valueName, uint32_t type,
                         const std::string& data);
uint32_t SetServiceSecurity(const std::wstring& name, const std::string& descriptor);
// Removes the key and the run state.
uint32_t RemoveService(const std::wstring& name);

// The descriptor every new service gets: root may do everything.
std::string DefaultSecurity();

// The rights `desired` that the service's descriptor gives `caller` (root:
// all of them).
uint32_t RightsOf(const std::string& security, const CallerIdentity& caller, uint32_t desired);

std::string DwordBytes(uint32_t value);
std::string StringBytes(const std::wstring& text);
std::string MultiStringBytes(const std::vector<std::wstring>& items);

// Serialises changes of the database among root's callers (an flock held
// while alive; a caller that cannot make the lock file goes without it).
class DatabaseLock {
 public:
  DatabaseLock();
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

 private:
  unique_fd fd_;
};

// ---- run state ----

// The service's run folder (UTF-8 path).
std::string ServiceRunFolder(const std::wstring& name);
// Opens the run folder, checking its owner and mode. Missing: 2 unless
// `create`, when root makes it (anyone else gets 5). Wrong owner or mode:
// root makes it anew, anyone else gets 5. `folder` receives an open
// descriptor of the folder.
uint32_t OpenRunFolder(const std::wstring& name, bool create, unique_fd& folder);

struct StatusRecord {
  std::wstring name;
  uint32_t uid = 0;
  int64_t pid = 0;
  int64_t startedNs = 0;  // when the instance began, for choosing the newest
  SERVICE_STATUS status{};
};

std::string FormatStatusRecord(const StatusRecord& record);
bool ParseStatusRecord(const std::string& text, StatusRecord& record);
// Replaces <uid>.status in `folder` as one step.
uint32_t WriteStatusRecord(int folder, const StatusRecord& record);

// The state of a service as its run folder shows it.
struct LiveState {
  bool found = false;   // an instance left a record
  bool alive = false;   // its process still lives
  StatusRecord record;  // the record chosen (status already corrected for a dead process)
};
// Reads the instances of `name` allowed by `security`: a living one first,
// else the newest. A dead process whose record was not "stopped" is shown
// stopped with exit code 1067.
LiveState ReadLiveState(const std::wstring& name, const std::string& security);

// Sockets of the run folder, reached through /proc/self/fd so that the
// length of the path never matters.
std::string SocketPathIn(int folder, const std::string& fileName);
// Polls `fd` for `events` up to timeoutMs; false on time-out.
bool WaitFd(int fd, short events, uint32_t timeoutMs);

// Messages on the control socket.
constexpr uint32_t kControlMagic = 0x48565343;  // "HVSC"
struct ControlRequest {
  uint32_t magic = kControlMagic;
  uint32_t control = 0;
};
struct ControlReply {
  uint32_t result = 0;
  SERVICE_STATUS status{};
};

// The start message: magic, then the service name and the arguments as
// NUL-terminated UTF-8 strings. The answer is one uint32_t result.
constexpr uint32_t kStartMagic = 0x48565354;  // "HVST"
constexpr size_t kMaxStartMessage = 65536;
std::string FormatStartMessage(const std::wstring& name, const std::vector<std::wstring>& args);
bool ParseStartMessage(const std::string& message, std::wstring& name, std::vector<std::wstring>& args);

// The identity of the peer of a connected unix socket.
bool PeerIdentity(int socket, CallerIdentity& caller);

}  // namespace platform::service_store
