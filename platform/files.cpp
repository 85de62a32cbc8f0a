// Files and folders on POSIX; see files.h for the semantics callers rely on.
//
// Inside: paths become UTF-8; every failure is an errno mapped to its Win32
// code (ENOENT as 3 when the folder of the path is missing). Share modes are
// a table of this process's opens keyed by device and inode; across processes
// an open that denies writers takes a write lease on its descriptor and drops
// it at once (the kernel refuses the lease while any other descriptor of the
// file is open). A lease break during that instant is signalled with SIGURG,
// whose default action is to ignore it, never with SIGIO, which would end the
// process. Copies are written into an unnamed file of the target's folder
// (O_TMPFILE), synced and linked under the target name, which never replaces:
// a failed copy leaves no target and no stray name behind.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/locations.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// The bits a file this thread creates as an output may start with.
thread_local mode_t t_newFileModes = kAllModeBits;

// ---- results ----

uint32_t Done(uint32_t code) {
  SetLastError(code);
  return code;
}

uint32_t FromErrno(int err) { return Done(Win32FromErrno(err)); }
uint32_t FromErrnoForPath(int err, const std::string& path, bool createNew = false) {
  return Done(Win32FromErrnoForPath(err, path, createNew));
}

// ---- failure injection ----

struct FaultPlan {
  bool armed = false;
  uint32_t nth = 0;
  uint32_t last = 0;  // the last call that fails
  uint32_t code = 0;
  uint32_t calls = 0;
};

std::atomic<bool> g_faultsArmed{false};
std::mutex g_faultLock;
FaultPlan g_faults[static_cast<size_t>(FileOp::Count)];

struct CrashPlan {
  uint32_t ops = 0;  // a bit per FileOp
  uint32_t nth = 0;
  uint32_t calls = 0;
};
CrashPlan g_crash;

// Counts a call of `op` toward an armed crash: true when it is the call to
// crash at.
bool CrashDue(FileOp op) {
  if (!g_faultsArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(g_faultLock);
  if ((g_crash.ops & (1u << static_cast<uint32_t>(op))) == 0) return false;
  return ++g_crash.calls == g_crash.nth;
}

[[noreturn]] void Crash() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// Ends the process at the call of `op` an armed crash waits for.
void CrashPoint(FileOp op) {
  if (CrashDue(op)) Crash();
}

// True (with the code to report) when this call of `op` is to fail. A call
// that an armed crash waits for ends the process instead (a write: torn, in
// WriteFile).
bool Injected(FileOp op, uint32_t& code) {
  if (!g_faultsArmed.load(std::memory_order_acquire)) return false;
  if (op != FileOp::Write) CrashPoint(op);
  std::lock_guard<std::mutex> hold(g_faultLock);
  FaultPlan& plan = g_faults[static_cast<size_t>(op)];
  if (!plan.armed) return false;
  ++plan.calls;
  if (plan.calls >= plan.nth && plan.calls <= plan.last) {
    code = plan.code;
    return true;
  }
  return false;
}

// ---- paths ----

// 0 and the native path, or 3 for an empty path, 123 for a control character.
uint32_t NativePath(const std::wstring& path, std::string& native) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  for (wchar_t c : path)
    if (c >= 0 && c < 0x20) return ERROR_INVALID_NAME;
  native = PathFromWide(path);
  return ERROR_SUCCESS;
}

std::string NativeFolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- the process share table ----

struct ShareRecord {
  uint64_t id;
  dev_t dev;
  ino_t ino;
  uint32_t access;
  uint32_t share;
};

std::mutex g_shareLock;
std::vector<ShareRecord> g_shares;
uint64_t g_nextShareId = 1;

bool Conflicts(uint32_t access, uint32_t share, const ShareRecord& held) {
  if ((access & kAccessRead) && !(held.share & kShareRead)) return true;
  if ((access & kAccessWrite) && !(held.share & kShareWrite)) return true;
  if ((held.access & kAccessRead) && !(share & kShareRead)) return true;
  if ((held.access & kAccessWrite) && !(share & kShareWrite)) return true;
  return false;
}

// Callers hold g_shareLock.
size_t OpensOf(dev_t dev, ino_t ino) {
  size_t count = 0;
  for (const auto& r : g_shares)
    if (r.dev == dev && r.ino == ino) ++count;
  return count;
}

bool HeldInProcess(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> hold(g_shareLock);
  return OpensOf(dev, ino) != 0;
}

void DropShareRecord(uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> hold(g_shareLock);
  g_shares.erase(std::remove_if(g_shares.begin(), g_shares.end(),
                                [id](const ShareRecord& r) { return r.id == id; }),
                 g_shares.end());
}

// ---- the lease test ----

enum class LeaseAnswer { Free, Held, Unknown };

// Takes a lease of `type` on the descriptor and drops it at once.
LeaseAnswer TestLease(int fd, int type) {
  // A lease break in the instant the lease is held is signalled with SIGURG
  // (ignored by default) instead of SIGIO (which would end the process).
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, type) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return LeaseAnswer::Free;
  }
  return errno == EAGAIN ? LeaseAnswer::Held : LeaseAnswer::Unknown;
}

bool IsOpenElsewhereNative(const std::string& native) {
  const unique_fd fd(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == EWOULDBLOCK;  // another process holds a lease
  struct stat st;
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && TestLease(fd.get(), F_WRLCK) == LeaseAnswer::Held;
}

// 32 when the file may not be renamed or deleted now: an open of this
// process does not share deletion, or (for a regular file this process does
// not hold) another process holds it open, as the system refuses to rename
// or delete a file in use. That keeps a file still being written in place.
uint32_t CheckFreeToRemove(const std::string& native, const struct stat& st) {
  bool held = false;
  {
    std::lock_guard<std::mutex> hold(g_shareLock);
    for (const auto& r : g_shares) {
      if (r.dev != st.st_dev || r.ino != st.st_ino) continue;
      if (!(r.share & kShareDelete)) return ERROR_SHARING_VIOLATION;
      held = true;
    }
  }
  // With opens of our own the lease test would only see those.
  if (S_ISREG(st.st_mode) && !held && IsOpenElsewhereNative(native)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

// ---- raw descriptor I/O ----

// Reads until `size` bytes or the end of the file; errno on failure.
bool ReadAll(int fd, unsigned char* buffer, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    // One read moves at most about 2 GiB on Linux; ask for less and loop.
    size_t chunk = std::min<size_t>(size - got, size_t{1} << 30);
    ssize_t n = ::read(fd, buffer + got, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t chunk = std::min<size_t>(size - done, size_t{1} << 30);
    ssize_t n = ::write(fd, buffer + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Ends the process at the write of `op` an armed crash waits for, once the
// first half of its data is written: a write torn by the crash.
void TornCrashPoint(FileOp op, int fd, const void* data, size_t size) {
  if (!CrashDue(op)) return;
  WriteAll(fd, static_cast<const unsigned char*>(data), size / 2);
  Crash();
}

// ---- open ----

uint32_t OpenNative(const std::string& native, uint32_t access, uint32_t share, Disposition disposition,
                    FileHandle& file) {
  bool wantsWrite = (access & kAccessWrite) != 0;
  if ((disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting) && !wantsWrite)
    return Done(ERROR_INVALID_PARAMETER);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // O_NONBLOCK: never wait on a FIFO
  if (access & kAccessNoFollow) flags |= O_NOFOLLOW;
  if (wantsWrite)
    flags |= (access & kAccessRead) ? O_RDWR : O_WRONLY;
  else
    flags |= O_RDONLY;

  // An open that lets others read but not write conflicts only with a writer
  // elsewhere. Our own descriptor would count as a writer, so the test is made
  // before it exists: a read lease is refused while anybody writes the file.
  const bool denyWritersOnly = (share & kShareRead) && !(share & kShareWrite);
  const auto writerElsewhere = [&] {
    if (!denyWritersOnly || !wantsWrite) return false;
    const unique_fd probe(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    return probe.valid() && ::fstat(probe.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           TestLease(probe.get(), F_RDLCK) == LeaseAnswer::Held;
  };

  int fd = -1;
  bool created = false;
  // An output starts with no more bits than this thread allows; a file opened
  // or made for appending (a log) does not.
  const mode_t newMode = disposition == Disposition::OpenAlways ? 0666 : 0666 & t_newFileModes;
  switch (disposition) {
    case Disposition::CreateNew:
      fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, newMode);
      created = fd >= 0;
      break;
    case Disposition::OpenExisting:
    case Disposition::TruncateExisting:
      if (writerElsewhere()) return Done(ERROR_SHARING_VIOLATION);
      fd = ::open(native.c_str(), flags);
      break;
    case Disposition::CreateAlways:
      // Create exclusively first (an output's name is mostly new), open the
      // file that exists otherwise: we learn whether we made it.
      for (int attempt = 0; attempt < 16; ++attempt) {
        fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, newMode);
        if (fd >= 0) {
          created = true;
          break;
        }
        if (errno != EEXIST) break;
        if (writerElsewhere()) return Done(ERROR_SHARING_VIOLATION);
        fd = ::open(native.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) break;
      }
      break;
    case Disposition::OpenAlways:
      // The file that exists first (a log is opened for every record), made
      // exclusively otherwise: we learn whether we made it.
      for (int attempt = 0; attempt < 16; ++attempt) {
        if (writerElsewhere()) return Done(ERROR_SHARING_VIOLATION);
        fd = ::open(native.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) break;
        fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, newMode);
        if (fd >= 0) {
          created = true;
          break;
        }
        if (errno != EEXIST) break;
      }
      break;
  }
  if (fd < 0) {
    int err = errno;
    if (err == EISDIR || err == ENXIO) return Done(ERROR_ACCESS_DENIED);  // a folder, a FIFO without reader
    if (err == ELOOP && (access & kAccessNoFollow)) return Done(ERROR_ACCESS_DENIED);  // a symlink
    if (err == EWOULDBLOCK) return Done(ERROR_SHARING_VIOLATION);       // another process holds a lease
    return FromErrnoForPath(err, native, disposition == Disposition::CreateNew);
  }
  unique_fd guard(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
  if (wantsWrite && !created && !(st.st_mode & S_IWUSR)) return Done(ERROR_ACCESS_DENIED);  // read-only

  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> hold(g_shareLock);
    for (const auto& r : g_shares)
      if (r.dev == st.st_dev && r.ino == st.st_ino && Conflicts(access, share, r))
        return Done(ERROR_SHARING_VIOLATION);
    if (!(share & kShareWrite) && !created) {
      // Across processes. Readers allowed: no writer may hold the file; a read
      // lease on a read-only descriptor tells (a writing open was tested
      // above, before its descriptor existed). Nobody allowed: without other
      // opens of ours a write lease tells whether any other descriptor exists;
      // with ours (readers only, or the table would have refused) a read
      // lease still tells whether anybody writes.
      LeaseAnswer answer = LeaseAnswer::Unknown;
      if (denyWritersOnly) {
        if (!wantsWrite) answer = TestLease(fd, F_RDLCK);
      } else if (OpensOf(st.st_dev, st.st_ino) == 0) {
        answer = TestLease(fd, F_WRLCK);
      } else if (!wantsWrite) {
        answer = TestLease(fd, F_RDLCK);
      }
      if (answer == LeaseAnswer::Held) return Done(ERROR_SHARING_VIOLATION);
    }
    id = g_nextShareId++;
    g_shares.push_back(ShareRecord{id, st.st_dev, st.st_ino, access, share});
  }
  // F_SETFL changes only status flags (O_APPEND, O_NONBLOCK, ...), and of
  // those the open set only O_NONBLOCK: no F_GETFL needed.
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  FileHandle opened;
  opened.fd = fd;
  opened.shareEntry = id;
  guard.release();
  if (!created && (disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting)) {
    if (::ftruncate(fd, 0) != 0) return FromErrno(errno);  // `opened` closes and drops its record
  }
  file = std::move(opened);
  return Done(ERROR_SUCCESS);
}

// ---- copy ----

// Links the unnamed file `fd` under `target`, never replacing (EEXIST).
bool LinkUnnamed(int fd, const std::string& target) {
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the capability AT_EMPTY_PATH is refused; the /proc link works for the owner.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string TempNameIn(const std::string& folder) {
  char name[40];
  std::snprintf(name, sizeof name, "/.~copy%08x.part", Random32());
  return (folder == "/" ? std::string() : folder) + name;
}

// Copies the regular file `from` to `to`. Without `replace` an existing
// target fails with 80; with it the target is replaced as one step. The
// content is written into a file without a name (or with a hidden temporary
// name where the file system has no unnamed files), synced, then given the
// target's name: no partial target is ever seen, and none stays on failure.
uint32_t CopyNative(const std::string& from, const std::string& to, bool replace) {
  uint32_t code = 0;
  if (Injected(FileOp::Open, code)) return Done(code);
  FileHandle source;
  if ((code = OpenNative(from, kAccessRead, kShareRead | kShareDelete, Disposition::OpenExisting, source)) != 0)
    return code;
  struct stat st;
  if (::fstat(source.fd, &st) != 0) return FromErrno(errno);

  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) {
    if (!replace) return Done(ERROR_FILE_EXISTS);
    if (S_ISDIR(existing.st_mode)) return Done(ERROR_ACCESS_DENIED);
    if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return Done(ERROR_SHARING_VIOLATION);
    if (S_ISREG(existing.st_mode)) {
      if (!(existing.st_mode & S_IWUSR)) return Done(ERROR_ACCESS_DENIED);
      if (HeldInProcess(existing.st_dev, existing.st_ino) || IsOpenElsewhereNative(to))
        return Done(ERROR_SHARING_VIOLATION);
    }
  } else if (errno != ENOENT) {
    return FromErrnoForPath(errno, to);
  }

  if (Injected(FileOp::Open, code)) return Done(code);
  const std::string folder = NativeFolderOf(to);
  std::string tempName;  // set when the content has a name before it is done
  FileHandle target;
  target.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (target.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    for (int attempt = 0; attempt < 100 && target.fd < 0; ++attempt) {
      tempName = TempNameIn(folder);
      target.fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (target.fd < 0 && errno != EEXIST) break;
    }
  }
  if (target.fd < 0) return FromErrnoForPath(errno, to);

  auto fail = [&](uint32_t failure) {
    CloseFile(target);
    if (!tempName.empty()) ::unlink(tempName.c_str());
    return Done(failure);
  };

  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (;;) {
    size_t got = 0;
    if ((code = ReadFile(source, buffer.data(), buffer.size(), got)) != 0) return fail(code);
    if (got == 0) break;
    if ((code = WriteFile(target, buffer.data(), got)) != 0) return fail(code);
  }
  // The copy keeps the source's permissions (its read-only attribute too) and
  // time; never set-user or set-group bits.
  ::fchmod(target.fd, st.st_mode & 0777);
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::futimens(target.fd, times);
  if ((code = FlushFile(target)) != 0) return fail(code);

  if (tempName.empty() && !replace) {
    if (!LinkUnnamed(target.fd, to))
      return fail(errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrnoForPath(errno, to));
    CloseFile(target);
    return Done(ERROR_SUCCESS);
  }
  if (tempName.empty()) {
    // Replacing: give the content a hidden name first, then rename it over the target.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = TempNameIn(folder);
      if (LinkUnnamed(target.fd, candidate)) {
        tempName = candidate;
        break;
      }
      if (errno != EEXIST) return fail(Win32FromErrnoForPath(errno, to));
    }
    if (tempName.empty()) return fail(ERROR_FILE_EXISTS);
  }
  if (replace) {
    if (::rename(tempName.c_str(), to.c_str()) != 0) return fail(Win32FromErrnoForPath(errno, to));
  } else if (::renameat2(AT_FDCWD, tempName.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST) return fail(ERROR_FILE_EXISTS);
    if (err != EINVAL) return fail(Win32FromErrnoForPath(err, to));
    if (::link(tempName.c_str(), to.c_str()) != 0)
      return fail(errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrnoForPath(errno, to));
    ::unlink(tempName.c_str());
  }
  tempName.clear();
  CloseFile(target);
  return Done(ERROR_SUCCESS);
}

// ---- rename ----

uint32_t RenameError(int err, const std::string& from) {
  if (err == EEXIST || err == ENOTEMPTY) return Done(ERROR_ALREADY_EXISTS);
  if (err == ENOENT) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return FromErrnoForPath(ENOENT, from);
    return Done(ERROR_PATH_NOT_FOUND);  // the target's folder is missing
  }
  return FromErrno(err);
}

// Renames without ever replacing; `st` is the source's lstat.
uint32_t RenameNoReplace(const std::string& from, const std::string& to, const struct stat& st) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Done(ERROR_SUCCESS);
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return RenameError(err, from);
  // The file system cannot refuse to replace: a hard link can (EEXIST).
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return Done(ERROR_SUCCESS);
      err = errno;
      ::unlink(to.c_str());
      return FromErrno(err);
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP) return RenameError(err, from);
  }
  // Neither: look, then rename (a small window remains on such file systems).
  struct stat target;
  if (::lstat(to.c_str(), &target) == 0) return Done(ERROR_ALREADY_EXISTS);
  if (::rename(from.c_str(), to.c_str()) == 0) return Done(ERROR_SUCCESS);
  return RenameError(errno, from);
}

// ---- folders ----

uint32_t RemoveContents(int dirFd) {
  unique_fd listFd(::dup(dirFd));
  if (!listFd.valid()) return Win32FromErrno(errno);
  DIR* dir = ::fdopendir(listFd.get());
  if (dir == nullptr) return Win32FromErrno(errno);
  listFd.release();  // the listing owns it now
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  uint32_t first = ERROR_SUCCESS;
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      unique_fd child(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) {
        if (first == 0) first = Win32FromErrno(errno);
        continue;
      }
      uint32_t code = RemoveContents(child.get());
      child.reset();
      if (code != 0 && first == 0) first = code;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && first == 0) first = Win32FromErrno(errno);
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && first == 0) {
      first = Win32FromErrno(errno);
    }
  }
  return first;
}

bool ValidName(const std::string& raw, const std::wstring& wide) {
  for (unsigned char c : raw)
    if (c < 0x20) return false;
  return WideToUtf8(wide) == raw;
}

}  // namespace

// ---- handles ----

FileHandle::FileHandle(FileHandle&& other) noexcept : fd(other.fd), shareEntry(other.shareEntry) {
  other.fd = -1;
  other.shareEntry = 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    CloseFile(*this);
    fd = other.fd;
    shareEntry = other.shareEntry;
    other.fd = -1;
    other.shareEntry = 0;
  }
  return *this;
}

FileHandle::~FileHandle() { CloseFile(*this); }

void CloseFile(FileHandle& file) {
  DropShareRecord(file.shareEntry);
  file.shareEntry = 0;
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

uint32_t OpenFile(const std::wstring& path, uint32_t access, uint32_t share, Disposition disposition,
                  FileHandle& file) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::Open, code)) return Done(code);
  return OpenNative(native, access, share, disposition, file);
}

uint32_t ReadFile(FileHandle& file, void* buffer, size_t size, size_t& read) {
  read = 0;
  uint32_t code = 0;
  if (Injected(FileOp::Read, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  if (!ReadAll(file.fd, static_cast<unsigned char*>(buffer), size, read))
    return Done(errno == EBADF ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
  return Done(ERROR_SUCCESS);
}

uint32_t WriteFile(FileHandle& file, const void* buffer, size_t size) {
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  uint32_t code = 0;
  TornCrashPoint(FileOp::Write, file.fd, bytes, size);
  if (Injected(FileOp::Write, code)) {
    WriteAll(file.fd, bytes, size / 2);  // cut short half way, as a disk that fills up
    return Done(code);
  }
  if (!WriteAll(file.fd, bytes, size)) return Done(errno == EBADF ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
  return Done(ERROR_SUCCESS);
}

uint32_t SeekFile(FileHandle& file, int64_t offset, int whence, uint64_t* position) {
  uint32_t code = 0;
  if (Injected(FileOp::Seek, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return Done(ERROR_INVALID_PARAMETER);
  off_t at = ::lseek(file.fd, static_cast<off_t>(offset), whence);
  if (at < 0) return Done(errno == EINVAL ? ERROR_INVALID_PARAMETER : Win32FromErrno(errno));
  if (position != nullptr) *position = static_cast<uint64_t>(at);
  return Done(ERROR_SUCCESS);
}

uint32_t GetFileSizeOf(FileHandle& file, uint64_t& size) {
  size = 0;
  uint32_t code = 0;
  if (Injected(FileOp::Info, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return FromErrno(errno);
  size = static_cast<uint64_t>(st.st_size);
  return Done(ERROR_SUCCESS);
}

uint32_t GetFileIdOf(FileHandle& file, uint64_t& device, uint64_t& inode) {
  device = inode = 0;
  uint32_t code = 0;
  if (Injected(FileOp::Info, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return FromErrno(errno);
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return Done(ERROR_SUCCESS);
}

uint32_t FlushFile(FileHandle& file) {
  uint32_t code = 0;
  if (Injected(FileOp::Flush, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  if (::fsync(file.fd) != 0) return FromErrno(errno);
  return Done(ERROR_SUCCESS);
}

uint32_t SetEndOfFile(FileHandle& file) {
  uint32_t code = 0;
  if (Injected(FileOp::SetEnd, code)) return Done(code);
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  off_t at = ::lseek(file.fd, 0, SEEK_CUR);
  if (at < 0) return FromErrno(errno);
  if (::ftruncate(file.fd, at) != 0)
    return Done(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : Win32FromErrno(errno));
  return Done(ERROR_SUCCESS);
}

// ---- times ----

namespace {
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;  // 1970-01-01 in 100-ns units since 1601
}

FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  return static_cast<FileTime>(kUnixEpochInFileTime + seconds * 10000000 + nanoseconds / 100);
}

int64_t UnixFromFileTime(FileTime time) {
  int64_t ticks = static_cast<int64_t>(time) - kUnixEpochInFileTime;
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

// ---- information and attributes ----

uint32_t GetFileInfo(const std::wstring& path, FileInfo& info) {
  info = FileInfo{};
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::Info, code)) return Done(code);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return FromErrnoForPath(errno, native);
  info.isRegular = S_ISREG(st.st_mode);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  if (info.isDirectory)
    info.attributes = FILE_ATTRIBUTE_DIRECTORY;
  else if (info.isRegular)
    info.attributes = FILE_ATTRIBUTE_ARCHIVE;
  else if (info.isSymlink)
    info.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  else
    info.attributes = FILE_ATTRIBUTE_DEVICE;
  if (!info.isSymlink && !(st.st_mode & S_IWUSR)) info.attributes |= FILE_ATTRIBUTE_READONLY;
  info.size = info.isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  info.lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return Done(ERROR_SUCCESS);
}

bool OnOneMount(const std::wstring& path, const std::wstring& folder) {
  std::string nativePath, nativeFolder;
  if (NativePath(path, nativePath) != 0 || NativePath(folder, nativeFolder) != 0) return false;
  struct statx a {}, b {};
  const unsigned mask = STATX_TYPE | STATX_MNT_ID;
  if (::statx(AT_FDCWD, nativePath.c_str(), AT_SYMLINK_NOFOLLOW, mask, &a) != 0 ||
      ::statx(AT_FDCWD, nativeFolder.c_str(), AT_SYMLINK_NOFOLLOW, mask, &b) != 0)
    return false;
  if (a.stx_dev_major != b.stx_dev_major || a.stx_dev_minor != b.stx_dev_minor) return false;
  // A system that does not tell the mount leaves the device to decide.
  if (!(a.stx_mask & STATX_MNT_ID) || !(b.stx_mask & STATX_MNT_ID)) return true;
  return a.stx_mnt_id == b.stx_mnt_id;
}

uint32_t GetFileAttributes(const std::wstring& path, uint32_t& attributes) {
  FileInfo info;
  uint32_t code = GetFileInfo(path, info);
  attributes = code == 0 ? info.attributes : INVALID_FILE_ATTRIBUTES;
  return code;
}

uint32_t GetModeBits(const std::wstring& path, uint32_t& bits) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return FromErrnoForPath(errno, native);
  bits = st.st_mode & kAllModeBits;
  return Done(ERROR_SUCCESS);
}

uint32_t LimitModeBits(const std::wstring& path, uint32_t allowed) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  const unique_fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return FromErrnoForPath(errno, native);
  const mode_t limited = st.st_mode & allowed & kAllModeBits;
  if (limited != (st.st_mode & 07777) && ::fchmod(fd.get(), limited) != 0) return FromErrnoForPath(errno, native);
  return Done(ERROR_SUCCESS);
}

void LimitNewFileModes(uint32_t allowed) { t_newFileModes = allowed & kAllModeBits; }

uint32_t SetReadOnly(const std::wstring& path, bool readOnly) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::SetAttributes, code)) return Done(code);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return FromErrnoForPath(errno, native);
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (::chmod(native.c_str(), mode) != 0) return FromErrnoForPath(errno, native);
  return Done(ERROR_SUCCESS);
}

uint32_t SetLastWriteTime(const std::wstring& path, FileTime time) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::SetAttributes, code)) return Done(code);
  int64_t ticks = static_cast<int64_t>(time) - kUnixEpochInFileTime;
  int64_t seconds = UnixFromFileTime(time);
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(seconds), static_cast<long>((ticks - seconds * 10000000) * 100)}};
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return FromErrnoForPath(errno, native);
  return Done(ERROR_SUCCESS);
}

bool PathExists(const std::wstring& path) {
  std::string native;
  struct stat st;
  return NativePath(path, native) == 0 && ::lstat(native.c_str(), &st) == 0;
}

bool FileExists(const std::wstring& path) {
  std::string native;
  struct stat st;
  return NativePath(path, native) == 0 && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::wstring& path) {
  std::string native;
  struct stat st;
  return NativePath(path, native) == 0 && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- durability and locks ----

static uint32_t SyncPath(const std::wstring& path, int flags) {
  CrashPoint(FileOp::Sync);
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  const unique_fd fd(::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return FromErrnoForPath(errno, native);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return FromErrno(errno);  // EINVAL: a file system without fsync
  return Done(ERROR_SUCCESS);
}

uint32_t SyncFile(const std::wstring& path) { return SyncPath(path, O_RDONLY | O_NOFOLLOW); }

// A rule's folder may be a symbolic link to it: the folder it leads to is the
// one whose entries change, and the one synced.
uint32_t SyncFolder(const std::wstring& folder) { return SyncPath(folder, O_RDONLY | O_DIRECTORY); }

namespace {

// Bytes the system still has to write to its disks (dirty or being written).
uint64_t UnwrittenBytes() {
  const unique_fd fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return UINT64_MAX;
  char text[4096];
  const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return UINT64_MAX;
  text[got] = '\0';
  uint64_t total = 0;
  for (const char* field : {"\nDirty:", "\nWriteback:"}) {
    const char* at = std::strstr(text, field);
    if (at == nullptr) return UINT64_MAX;
    total += std::strtoull(at + std::strlen(field), nullptr, 10) * 1024;  // kB
  }
  return total;
}

// Above this much unwritten data in the system a file system's sync would
// wait for other writers' data: the files are synced one by one instead.
constexpr uint64_t kWholeSyncLimit = 64ull << 20;

// Makes the open files durable with one sync of each file system they are
// on: syncfs writes their data and inodes together (the kernel batches the
// writes of the whole round) and flushes the disk's cache once, where an
// fdatasync each flushes it once per file. Each file's own write error is
// then read from its descriptor (a wait on a finished writeback reports a
// write error of the file that no descriptor has reported yet, as fdatasync
// would). False when a sync of a file system failed (the caller syncs each
// file).
bool SyncByFileSystem(std::vector<unique_fd>& fds, std::vector<uint32_t>& results, std::vector<dev_t>& synced) {
  std::vector<std::pair<dev_t, int>> systems;  // one descriptor per file system
  for (const unique_fd& fd : fds) {
    struct stat st;
    if (!fd.valid()) continue;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (std::none_of(systems.begin(), systems.end(), [&](const auto& s) { return s.first == st.st_dev; }))
      systems.emplace_back(st.st_dev, fd.get());
  }
  for (const auto& system : systems) {
    if (::syncfs(system.second) != 0) return false;
    synced.push_back(system.first);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!fds[i].valid() || ::sync_file_range(fds[i].get(), 0, 0, SYNC_FILE_RANGE_WAIT_AFTER) == 0) continue;
    if (errno == EINVAL || errno == ESPIPE) return false;  // no such wait here: fdatasync tells
    results[i] = Win32FromErrno(errno);
    fds[i].reset();
  }
  return true;
}

}  // namespace

namespace {

// How many files one round holds open: a quarter of the descriptors this
// process may open, so that a round of any size fits beside what else is open.
size_t SyncRoundSize() {
  struct rlimit limit {};
  const rlim_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  return std::clamp<size_t>(open == RLIM_INFINITY ? 1024 : static_cast<size_t>(open / 4), 8, 1024);
}

// One round of SyncFiles over paths[first, first + count); `wholeSynced`
// gets the file systems synced whole.
void SyncRound(const std::vector<std::wstring>& paths, size_t first, size_t count, std::vector<uint32_t>& results,
               std::vector<dev_t>& wholeSynced) {
  std::vector<unique_fd> fds(count);
  std::vector<uint32_t> own(count, ERROR_SUCCESS);
  for (size_t i = 0; i < count; ++i) {
    std::string native;
    if ((own[i] = NativePath(paths[first + i], native)) != 0) continue;
    fds[i].reset(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fds[i].valid()) own[i] = FromErrnoForPath(errno, native);
  }
  const size_t open = std::count_if(fds.begin(), fds.end(), [](const unique_fd& fd) { return fd.valid(); });
  const bool whole = open >= 2 && UnwrittenBytes() <= kWholeSyncLimit && SyncByFileSystem(fds, own, wholeSynced);
  if (!whole) {
    // Every file's writeback started before the first is waited for.
    for (const unique_fd& fd : fds)
      if (fd.valid()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!whole && fds[i].valid() && ::fdatasync(fds[i].get()) != 0 && errno != EINVAL) own[i] = Win32FromErrno(errno);
    results[first + i] = own[i];
  }
}

}  // namespace

// Rounds of a bounded number of open files: any number of files is synced
// within the process's descriptor limit.
uint32_t SyncFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results) {
  std::vector<uint32_t> folderResults;
  return SyncFiles(paths, results, {}, folderResults);
}

uint32_t SyncFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results,
                   const std::vector<std::wstring>& folders, std::vector<uint32_t>& folderResults) {
  CrashPoint(FileOp::Sync);
  results.assign(paths.size(), ERROR_SUCCESS);
  folderResults.assign(folders.size(), ERROR_SUCCESS);
  const size_t round = SyncRoundSize();
  std::vector<dev_t> wholeSynced;
  for (size_t first = 0; first < paths.size(); first += round)
    SyncRound(paths, first, std::min(round, paths.size() - first), results, wholeSynced);
  for (size_t i = 0; i < folders.size(); ++i) {
    // The folder a symbolic link leads to, as SyncFolder syncs it.
    std::string native;
    struct stat st;
    const bool written = NativePath(folders[i], native) == 0 && ::stat(native.c_str(), &st) == 0 &&
                         std::find(wholeSynced.begin(), wholeSynced.end(), st.st_dev) != wholeSynced.end();
    if (!written) folderResults[i] = SyncFolder(folders[i]);
  }
  uint32_t first = ERROR_SUCCESS;
  for (const std::vector<uint32_t>* all : {&results, &folderResults})
    for (uint32_t result : *all)
      if (first == ERROR_SUCCESS) first = result;
  return Done(first);
}

void StartWriteBack(FileHandle& file) {
  if (file.IsOpen()) ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

uint32_t AppendLocked(FileHandle& file, const std::string& bytes, bool sync) {
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  if (::lseek(file.fd, 0, SEEK_END) < 0) return FromErrno(errno);
  TornCrashPoint(FileOp::Append, file.fd, bytes.data(), bytes.size());
  if (!WriteAll(file.fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) return FromErrno(errno);
  if (sync && ::fsync(file.fd) != 0 && errno != EINVAL) return FromErrno(errno);
  return Done(ERROR_SUCCESS);
}

uint32_t ReadLocked(FileHandle& file, uint64_t offset, void* buffer, size_t size, size_t& read) {
  read = 0;
  if (!file.IsOpen()) return Done(ERROR_INVALID_HANDLE);
  for (;;) {
    const ssize_t got = ::pread(file.fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) {
      read = static_cast<size_t>(got);
      return Done(ERROR_SUCCESS);
    }
    if (errno != EINTR) return FromErrno(errno);
  }
}

uint32_t OpenLocked(const std::wstring& path, bool create, FileHandle& file) {
  CloseFile(file);
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0);
  unique_fd fd(::open(native.c_str(), flags, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return Done(ERROR_ACCESS_DENIED);
    if (errno == EWOULDBLOCK) return Done(ERROR_SHARING_VIOLATION);  // another process holds a lease
    return FromErrnoForPath(errno, native, create);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return Done(ERROR_LOCK_VIOLATION);
    return FromErrno(errno);
  }
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);  // as in OpenNative
  std::lock_guard<std::mutex> hold(g_shareLock);
  file.shareEntry = g_nextShareId++;
  g_shares.push_back(ShareRecord{file.shareEntry, st.st_dev, st.st_ino, 0, kShareRead | kShareWrite | kShareDelete});
  file.fd = fd.release();
  return Done(ERROR_SUCCESS);
}

bool IsLockHeld(const std::wstring& path) {
  std::string native;
  if (NativePath(path, native) != 0) return false;
  const unique_fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return errno == EACCES;
  struct stat st;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 &&
         probe.l_type != F_UNLCK;
}

// ---- rename, move, copy, delete ----

namespace {

// The start shared by a rename and a move: both paths made native, the fault
// injected for `op`, the source's own entry (a link is not followed). 0 when
// the call goes on, else the code it ends with (the last error set).
uint32_t StartRename(const std::wstring& from, const std::wstring& to, FileOp op, std::string& source,
                     std::string& target, struct stat& st) {
  if (uint32_t code = NativePath(from, source)) return Done(code);
  if (uint32_t code = NativePath(to, target)) return Done(code);
  uint32_t code = 0;
  if (Injected(op, code)) return Done(code);
  if (::lstat(source.c_str(), &st) != 0) return FromErrnoForPath(errno, source);
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t RenameFile(const std::wstring& from, const std::wstring& to) {
  std::string source, target;
  struct stat st;
  if (uint32_t code = StartRename(from, to, FileOp::Rename, source, target, st)) return code;
  if (uint32_t busy = CheckFreeToRemove(source, st)) return Done(busy);
  return RenameNoReplace(source, target, st);
}

uint32_t ReplaceFile(const std::wstring& from, const std::wstring& to) {
  std::string source, target;
  struct stat st;
  if (uint32_t code = StartRename(from, to, FileOp::Rename, source, target, st)) return code;
  if (!S_ISREG(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
  struct stat old;
  if (::lstat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return Done(ERROR_ACCESS_DENIED);
    // The new file keeps the old one's permissions and, where this process
    // may give it, its owner, as a file rewritten in place would.
    if (::chmod(source.c_str(), old.st_mode & 07777) != 0) return FromErrnoForPath(errno, source);
    if ((old.st_uid != st.st_uid || old.st_gid != st.st_gid) && ::lchown(source.c_str(), old.st_uid, old.st_gid) != 0 &&
        errno != EPERM)
      return FromErrnoForPath(errno, source);
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return Done(ERROR_SUCCESS);
  return RenameError(errno, source);
}

uint32_t MoveFile(const std::wstring& from, const std::wstring& to) {
  std::string source, target;
  struct stat st;
  if (uint32_t code = StartRename(from, to, FileOp::Move, source, target, st)) return code;
  if (uint32_t busy = CheckFreeToRemove(source, st)) return Done(busy);
  uint32_t code = RenameNoReplace(source, target, st);
  if (code != ERROR_NOT_SAME_DEVICE || !S_ISREG(st.st_mode)) return code;
  // Another file system: copy (synced), then remove the source. When the
  // source cannot be removed the copy goes again, so the file is in one place.
  if ((code = CopyNative(source, target, false)) != 0)
    return Done(code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code);
  if (::unlink(source.c_str()) != 0) {
    int err = errno;
    ::unlink(target.c_str());
    return FromErrnoForPath(err, source);
  }
  return Done(ERROR_SUCCESS);
}

uint32_t CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
  std::string source, target;
  if (uint32_t code = NativePath(from, source)) return Done(code);
  if (uint32_t code = NativePath(to, target)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::Copy, code)) return Done(code);
  return CopyNative(source, target, !failIfExists);
}

uint32_t DeleteFile(const std::wstring& path) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::Delete, code)) return Done(code);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return FromErrnoForPath(errno, native);
  if (S_ISDIR(st.st_mode)) return Done(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return Done(ERROR_ACCESS_DENIED);  // read-only
  if (uint32_t busy = CheckFreeToRemove(native, st)) return Done(busy);
  if (::unlink(native.c_str()) != 0) return FromErrnoForPath(errno, native);
  return Done(ERROR_SUCCESS);
}

uint32_t DeleteFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results) {
  results.assign(paths.size(), ERROR_SUCCESS);
  // Under failure injection the deletions run in order, so that the nth
  // deletion counted is the nth path.
  constexpr size_t kFilesPerThread = 4, kMostThreads = 4;
  const size_t threads = g_faultsArmed.load(std::memory_order_acquire)
                             ? 1
                             : std::min(kMostThreads, (paths.size() + kFilesPerThread - 1) / kFilesPerThread);
  std::atomic<size_t> next{0};
  const auto deleteSome = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) results[i] = DeleteFile(paths[i]);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(deleteSome);
    } catch (const std::system_error&) {
      break;  // fewer at once; this thread deletes the rest
    }
  }
  deleteSome();
  for (std::thread& helper : helpers) helper.join();
  for (uint32_t rc : results)
    if (rc != ERROR_SUCCESS) return Done(rc);
  return Done(ERROR_SUCCESS);
}

// ---- folders ----

uint32_t CreateFolder(const std::wstring& path) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::CreateFolder, code)) return Done(code);
  if (::mkdir(native.c_str(), 0777) != 0) {
    if (errno == ENOENT) return Done(ERROR_PATH_NOT_FOUND);
    return FromErrno(errno);  // EEXIST: 183
  }
  return Done(ERROR_SUCCESS);
}

uint32_t CreateFolderTree(const std::wstring& path) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::CreateFolder, code)) return Done(code);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) return Done(S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Create each missing folder from the first missing one down.
  for (size_t at = native.find('/', 1); ; at = native.find('/', at + 1)) {
    std::string part = at == std::string::npos ? native : native.substr(0, at);
    if (!part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), 0777) != 0) {
        int err = errno;
        if (err != EEXIST) return Done(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Done(ERROR_PATH_NOT_FOUND);
      }
    }
    if (at == std::string::npos) break;
  }
  return Done(ERROR_SUCCESS);
}

uint32_t RemoveFolder(const std::wstring& path) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::RemoveFolder, code)) return Done(code);
  if (::rmdir(native.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      struct stat st;
      if (::lstat(native.c_str(), &st) == 0) return Done(ERROR_DIRECTORY);
    }
    return FromErrnoForPath(err, native);
  }
  return Done(ERROR_SUCCESS);
}

uint32_t RemoveFolderTree(const std::wstring& path) {
  std::string native;
  if (uint32_t code = NativePath(path, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::RemoveFolder, code)) return Done(code);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return FromErrnoForPath(errno, native);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(native.c_str()) != 0) return FromErrno(errno);
    return Done(ERROR_SUCCESS);
  }
  if (!S_ISDIR(st.st_mode)) return Done(ERROR_DIRECTORY);
  unique_fd dirFd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return FromErrno(errno);
  code = RemoveContents(dirFd.get());
  dirFd.reset();
  if (code != 0) return Done(code);
  if (::rmdir(native.c_str()) != 0) return FromErrno(errno);
  return Done(ERROR_SUCCESS);
}

uint32_t ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::string native;
  if (uint32_t code = NativePath(folder, native)) return Done(code);
  uint32_t code = 0;
  if (Injected(FileOp::List, code)) return Done(code);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) {
    int err = errno;
    if (err == ENOENT) return Done(ERROR_PATH_NOT_FOUND);
    if (err == ENOTDIR) return Done(ERROR_DIRECTORY);
    return FromErrno(err);
  }
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (d == nullptr) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        entries.clear();
        return FromErrno(err);
      }
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.name = WideFromPath(d->d_name);
    entry.validName = ValidName(d->d_name, entry.name);
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    entry.isRegular = type == DT_REG;
    entry.isDirectory = type == DT_DIR;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return Done(ERROR_SUCCESS);
}

bool IsOpenElsewhere(const std::wstring& path) {
  std::string native;
  if (NativePath(path, native) != 0) return false;
  return IsOpenElsewhereNative(native);
}

uint32_t GetFreeSpace(const std::wstring& folder, uint64_t& bytes) {
  bytes = 0;
  std::string native;
  if (uint32_t code = NativePath(folder, native)) return Done(code);
  struct statvfs fs {};
  if (::statvfs(native.c_str(), &fs) != 0) return FromErrnoForPath(errno, native);
  bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return Done(ERROR_SUCCESS);
}

// ---- temporary files ----

uint32_t GetTempFolder(std::wstring& folder) {
  folder.clear();
  uint32_t code = 0;
  if (Injected(FileOp::TempName, code)) return Done(code);
  const std::wstring root = TempRootFolder();
  std::string native;
  if ((code = NativePath(root, native)) != 0) return Done(code);
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT) return FromErrno(errno);
    code = CreateFolderTree(FolderOf(root));
    if (code != 0 && code != ERROR_ALREADY_EXISTS) return Done(code);
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return FromErrno(errno);
  }
  // The folder holds decrypted data: it must be ours, a real folder, and closed to others.
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Done(ERROR_ACCESS_DENIED);
  if ((st.st_mode & 077) != 0 && ::chmod(native.c_str(), 0700) != 0) return FromErrno(errno);
  folder = root + L"/";
  return Done(ERROR_SUCCESS);
}

uint32_t GetTempFileName(const std::wstring& folder, const std::wstring& prefix, std::wstring& path) {
  path.clear();
  std::string native;
  if (uint32_t code = NativePath(folder, native)) return Done(code);
  for (wchar_t c : prefix)
    if ((c >= 0 && c < 0x20) || c == L'/') return Done(ERROR_INVALID_NAME);
  uint32_t code = 0;
  if (Injected(FileOp::TempName, code)) return Done(code);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Done(ERROR_DIRECTORY);
  std::wstring base = folder;
  while (base.size() > 1 && base.back() == L'/') base.pop_back();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = JoinPath(base, prefix + FormatW(L"%X", Random32()) + L".tmp");
    unique_fd fd(::open(PathFromWide(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) {
      fd.reset();
      path = candidate;
      return Done(ERROR_SUCCESS);
    }
    if (errno != EEXIST) return FromErrno(errno);
  }
  return Done(ERROR_FILE_EXISTS);
}

// ---- path helpers ----

std::wstring FileNameOf(const std::wstring& path) {
  auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  auto slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

// ---- failure injection ----

void InjectFileFault(FileOp op, uint32_t nth, uint32_t code, bool persistent) {
  if (op >= FileOp::Count) return;
  std::lock_guard<std::mutex> hold(g_faultLock);
  FaultPlan& plan = g_faults[static_cast<size_t>(op)];
  plan = FaultPlan{true, nth, persistent ? UINT32_MAX : nth, code, 0};
  g_faultsArmed.store(true, std::memory_order_release);
}

void InjectFileFaults(FileOp op, uint32_t nth, uint32_t times, uint32_t code) {
  if (op >= FileOp::Count || times == 0) return;
  std::lock_guard<std::mutex> hold(g_faultLock);
  g_faults[static_cast<size_t>(op)] = FaultPlan{true, nth, nth + (times - 1), code, 0};
  g_faultsArmed.store(true, std::memory_order_release);
}

void InjectFileCrash(const std::vector<FileOp>& ops, uint32_t nth) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  g_crash = CrashPlan{0, nth, 0};
  for (FileOp op : ops)
    if (op < FileOp::Count) g_crash.ops |= 1u << static_cast<uint32_t>(op);
  g_faultsArmed.store(true, std::memory_order_release);
}

void ClearFileFaults() {
  std::lock_guard<std::mutex> hold(g_faultLock);
  for (auto& plan : g_faults) plan = FaultPlan{};
  g_crash = CrashPlan{};
  g_faultsArmed.store(false, std::memory_order_release);
}

uint32_t FileOpCalls(FileOp op) {
  if (op >= FileOp::Count) return 0;
  std::lock_guard<std::mutex> hold(g_faultLock);
  return g_faults[static_cast<size_t>(op)].calls;
}

}  // namespace platform
