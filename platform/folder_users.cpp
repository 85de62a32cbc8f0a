// Records of the folders that processes of this machine serve; see folder_users.h.
#include "platform/folder_users.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// The records this process holds: key -> the descriptor with the lock, and
// how many FolderUse objects joined it. A child forked after a join inherits
// the entries with the parent's lock (one open file description): `owner`
// tells them from its own.
struct Held {
  unique_fd fd;
  int users = 0;
  pid_t owner = 0;
};
std::mutex g_lock;
std::map<std::string, Held> g_held;

uint64_t Fnv1a64(const std::string& bytes, bool backwards) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes.size(); ++i) {
    hash ^= static_cast<unsigned char>(bytes[backwards ? bytes.size() - 1 - i : i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The record's name: a hash of the folder's real path (symlinks resolved),
// or of the path as given when it cannot be resolved.
std::string KeyOf(const std::wstring& folder) {
  std::string path = PathFromWide(folder);
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) path = real;
  char key[40];
  std::snprintf(key, sizeof key, "%016llx%016llx", static_cast<unsigned long long>(Fnv1a64(path, false)),
                static_cast<unsigned long long>(Fnv1a64(path, true)));
  return key;
}

std::string RecordsFolder() { return PathFromWide(RunFolder()) + "/folders"; }

// The records' folder, made when missing; false when it is not a folder of
// root or of this user.
bool MakeRecordsFolder() {
  const std::string folder = RecordsFolder();
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const bool last = end == std::string::npos;
    const mode_t mode = last ? 01777 : 0755;
    const std::string part = folder.substr(0, end);
    if (::mkdir(part.c_str(), mode) == 0) ::chmod(part.c_str(), mode);
    if (last) break;
  }
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid());
}

// True when a lock that `fd`'s own description does not hold lies on its file.
bool LockedBesides(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

uint32_t FolderUse::Join(const std::wstring& folder) {
  const std::string key = KeyOf(folder);
  for (const std::string& joined : keys_)
    if (joined == key) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> hold(g_lock);
  Held& held = g_held[key];
  if (held.owner != ::getpid()) held = Held{};
  if (!held.fd.valid()) {
    if (!MakeRecordsFolder()) {
      g_held.erase(key);
      return ERROR_ACCESS_DENIED;
    }
    const std::string path = RecordsFolder() + "/" + key;
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    int err = 0;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
      err = errno;
    else if (!S_ISREG(st.st_mode))
      err = EACCES;
    else if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0)
      err = errno;
    if (err != 0) {
      g_held.erase(key);
      return Win32FromErrno(err);
    }
    // Readable by every user's services, whatever the umask.
    if (st.st_uid == ::geteuid()) ::fchmod(fd.get(), 0644);
    held.fd = std::move(fd);
    held.owner = ::getpid();
  }
  ++held.users;
  keys_.push_back(key);
  return ERROR_SUCCESS;
}

void FolderUse::Leave() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& key : keys_) {
    auto found = g_held.find(key);
    if (found != g_held.end() && --found->second.users == 0) g_held.erase(found);
  }
  keys_.clear();
}

bool OthersUseFolder(const std::wstring& folder) {
  const std::string key = KeyOf(folder);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = g_held.find(key);
    if (found != g_held.end() && found->second.owner == ::getpid()) return LockedBesides(found->second.fd.get());
  }
  const std::string path = RecordsFolder() + "/" + key;
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() && LockedBesides(fd.get());
}

}  // namespace platform
