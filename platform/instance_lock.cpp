// Named single-instance locks; see instance_lock.h.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {

NamedLockHandle::~NamedLockHandle() { ReleaseNamedLock(*this); }

// The source is left at -1, so its destructor and any later release find nothing to close.
NamedLockHandle::NamedLockHandle(NamedLockHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedLockHandle& NamedLockHandle::operator=(NamedLockHandle&& other) noexcept {
  if (this != &other) {
    // The lock this handle already holds is closed first; overwriting fd_ would leave that
    // descriptor open and its flock held.
    ReleaseNamedLock(*this);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::wstring NamedLockPath(const std::wstring& name) {
  std::wstring file;
  for (wchar_t c : name) {
    // '%' is escaped too, so a written "%2F" always comes from a '/': the name "a/b" gives
    // "a%2Fb.lock", and "a%2Fb" gives "a%252Fb.lock".
    if (c == L'/' || c == L'%' || c < 0x20 || c == 0x7F)
      file += FormatW(L"%%%02X", static_cast<unsigned>(c));
    else
      file += c;
  }
  return JoinPath(JoinPath(UserDataFolder(), L"locks"), file + L".lock");
}

uint32_t AcquireNamedLock(const std::wstring& name, NamedLockHandle& handle) {
  // Releasing first means every failure below leaves the handle empty.
  ReleaseNamedLock(handle);
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  const std::wstring path = NamedLockPath(name);
  if (uint32_t rc = CreateFolderTree(JoinPath(UserDataFolder(), L"locks"));
      rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS)
    return rc;
  const std::string native = PathFromWide(path);
  const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Win32FromErrnoForPath(errno, native);
  int rc;
  do {
    // LOCK_NB never waits for a holder; only an interrupted call is retried.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK means another open file holds the flock, reported as 183.
    return err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : Win32FromErrno(err);
  }
  handle.fd_ = fd;
  return ERROR_SUCCESS;
}

void ReleaseNamedLock(NamedLockHandle& handle) {
  if (handle.fd_ < 0) return;
  ::close(handle.fd_);  // closing the only descriptor releases the flock
  handle.fd_ = -1;
}

}  // namespace platform
