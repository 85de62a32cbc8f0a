// Sequential input and all-or-nothing output; see io.h.
#include "ostrel1/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "ostrel1/codes.h"

namespace ostrel1 {
namespace {

// The output written between two starts of its writeback.
constexpr uint64_t kWriteBackStep = 8 << 20;

// Gives the folder for the temporary file: "out/a.sig" gives "out", "/a.sig" gives "/", and
// "a.sig" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sixteen hex digits from two std::random_device values keep temporary names from colliding.
std::string RandomHex() {
  std::random_device device;
  return Format("%08x%08x", device(), device());
}

// Uses lstat, so a symlink to an empty file does not count, and replaceEmpty never replaces
// through a link.
bool IsEmptyRegularFile(const char* path) {
  struct stat info {};
  return ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

// Returns the permission bits of `path`, following symlinks, or 0777 when the path is null or
// cannot be examined.
unsigned ModeOf(const char* path) {
  struct stat info {};
  if (path == nullptr || ::stat(path, &info) != 0) return 0777;
  return info.st_mode & 0777;
}

Input::~Input() = default;

uint32_t Input::OpenFile(const char* path, Errors& errors) {
  path_ = path;
  // Non-blocking until it is known to be a regular file: opening a FIFO
  // must not wait for a writer. A symlink is refused, never followed: an
  // input folder is open to others, who could point it anywhere.
  fd_.reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd_.valid()) return OSTL_FAIL(errors, kErrFileOpen, "%s: %s", path, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return OSTL_FAIL(errors, kErrFileOpen, "%s: %s", path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return OSTL_FAIL(errors, kErrFileOpen, "%s: not a regular file", path);
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
  // The size is taken at opening; Read does not depend on it for files and reads to end of file.
  size_ = static_cast<uint64_t>(info.st_size);
  ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

// The data are not copied, so the caller keeps them alive until reading ends. fd_ stays invalid,
// which makes Read take bytes from memory.
void Input::OpenMemory(const uint8_t* data, size_t size) {
  memory_ = data;
  memoryPos_ = 0;
  size_ = size;
}

// Fills the buffer fully unless the input ends, so got < size means the end was reached. Only file
// input can fail.
uint32_t Input::Read(uint8_t* buffer, size_t size, size_t& got, Errors& errors) {
  got = 0;
  if (!fd_.valid()) {
    // Takes what is left: size_ 10 at memoryPos_ 8 with size 4 gives 2 bytes.
    const size_t n = std::min<size_t>(size, size_ - memoryPos_);
    if (n > 0) std::memcpy(buffer, memory_ + memoryPos_, n);
    memoryPos_ += n;
    got = n;
    return 0;
  }
  while (got < size) {
    const ssize_t n = ::read(fd_.get(), buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OSTL_FAIL(errors, kErrFileRead, "%s: %s", path_.c_str(), std::strerror(errno));
    }
    // read returning 0 is end of file.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

Output::~Output() { Discard(); }

// An unnamed O_TMPFILE file vanishes when closed, and a named temporary is removed unless
// committed, so discarding before Commit leaves no file.
void Output::Discard() {
  fd_.reset();
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

uint32_t Output::CreateFile(const char* path, Errors& errors, bool replaceEmpty, unsigned modeBits) {
  path_ = path;
  replaceEmpty_ = replaceEmpty;
  if (path_.empty() || path_.back() == '/') return OSTL_FAIL(errors, kErrFileCreate, "%s: not a file name", path);
  struct stat info {};
  // Any existing entry refuses, a dangling symlink included since lstat is used, unless
  // replaceEmpty is set and the entry is an empty regular file.
  if (::lstat(path, &info) == 0 && !(replaceEmpty && IsEmptyRegularFile(path))) {
    return OSTL_FAIL(errors, kErrOutputExists, "%s", path);
  }
  const std::string folder = FolderOf(path_);
  // An unnamed file in the target folder: invisible until it is complete.
  // A file that replaces another needs a name of its own to be renamed from.
  const mode_t mode = 0666 & modeBits;
  // O_TMPFILE opens the folder itself and gives a file without a name. modeBits 0640 gives 0640
  // and 0777 gives 0666, and open's usual umask applies on top.
  if (!replaceEmpty) fd_.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  // These errors mark a kernel or file system without O_TMPFILE; others, such as EACCES, fail at
  // once.
  if (replaceEmpty || (!fd_.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))) {
    // No unnamed files here (or a replacement): a hidden name of our own,
    // removed on failure.
    for (int attempt = 0; attempt < 16 && !fd_.valid(); ++attempt) {
      // "out/a.sig" gets a name like "out/.a.sig.<16 hex digits>.xtp".
      tempPath_ = folder + "/." + NameOf(path_) + "." + RandomHex() + ".xtp";
      fd_.reset(::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      // With O_EXCL a taken name (EEXIST) leads to a new random name, up to 16 tries; any other
      // error stops.
      if (!fd_.valid() && errno != EEXIST) break;
    }
    if (!fd_.valid()) tempPath_.clear();
  }
  if (!fd_.valid()) return OSTL_FAIL(errors, kErrFileCreate, "%s: %s", path, std::strerror(errno));
  buffer_.reserve(kChunkSize);
  return 0;
}

// Reserves room for the expected output in memory; if that allocation fails, the buffer grows as
// data are written.
void Output::CreateMemory(size_t expected) {
  memory_ = true;
  buffer_.clear();
  try {
    buffer_.reserve(expected);
  } catch (const std::bad_alloc&) {
    // grown as written instead
  }
}

// Writes the whole buffer, resuming after partial writes.
uint32_t Output::Flush(Errors& errors) {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OSTL_FAIL(errors, kErrFileWrite, "%s: %s", path_.c_str(), std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // unstarted_ counts the bytes written since writeback last started. Every 8 MiB, sync_file_range
  // with length 0 starts writeback of the whole file without waiting for it.
  if ((unstarted_ += buffer_.size()) >= kWriteBackStep) {
    ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: its failure changes nothing
    unstarted_ = 0;
  }
  buffer_.clear();
  return 0;
}

uint32_t Output::Write(const void* data, size_t size, Errors& errors) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (memory_) {
    // Memory output is capped at UINT32_MAX bytes because TakeBlob gives its length as a uint32_t.
    if (written_ + size > UINT32_MAX) return OSTL_FAIL(errors, kErrFileTooLarge, "more than %u bytes", UINT32_MAX);
    try {
      buffer_.insert(buffer_.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      return OSTL_FAIL(errors, kErrOutOfMemory, "%zu bytes", buffer_.size() + size);
    }
    written_ += size;
    return 0;
  }
  if (!fd_.valid()) return OSTL_FAIL(errors, kErrFileWrite, "%s: not open", path_.c_str());
  while (size > 0) {
    // Copies into the buffer up to kChunkSize and flushes whenever it is full. The remainder waits
    // for the next Write or for Commit.
    const size_t n = std::min(size, kChunkSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    bytes += n;
    size -= n;
    written_ += n;
    if (buffer_.size() == kChunkSize) {
      if (const uint32_t rc = Flush(errors)) return rc;
    }
  }
  return 0;
}

uint32_t Output::Commit(Errors& errors) {
  if (memory_) {
    committed_ = true;
    return 0;
  }
  if (!fd_.valid()) return OSTL_FAIL(errors, kErrFileWrite, "%s: not open", path_.c_str());
  if (const uint32_t rc = Flush(errors)) return rc;
  int rc;
  // The unnamed file is linked into place. linkat fails with EEXIST if the name appeared after
  // CreateFile, and it never replaces that file.
  if (tempPath_.empty()) {
    const std::string self = Format("/proc/self/fd/%d", fd_.get());
    rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW);
    // ENOENT here means /proc is not available, so AT_EMPTY_PATH links from the descriptor itself.
    if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_.get(), "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH);  // no /proc
  } else if (replaceEmpty_ && IsEmptyRegularFile(path_.c_str())) {
    // The empty file is replaced only if it is still empty and regular at this point.
    rc = ::rename(tempPath_.c_str(), path_.c_str());
  } else {
    // RENAME_NOREPLACE fails with EEXIST rather than replacing a file created in the meantime.
    rc = ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // No exclusive rename on this file system: a link never replaces either.
      rc = ::link(tempPath_.c_str(), path_.c_str());
      if (rc == 0) ::unlink(tempPath_.c_str());
    }
  }
  if (rc != 0) {
    const int err = errno;
    // A name taken in the meantime is reported as kErrOutputExists by whichever of these steps was
    // used.
    if (err == EEXIST) return OSTL_FAIL(errors, kErrOutputExists, "%s", path_.c_str());
    return OSTL_FAIL(errors, kErrFileCreate, "%s: %s", path_.c_str(), std::strerror(err));
  }
  committed_ = true;
  // Cleared so that Discard unlinks nothing.
  tempPath_.clear();
  fd_.reset();  // the data are written and in place: nothing can be lost here
  return 0;
}

// Copies the memory output into tracked memory, released with OSTL_FreeMem. AllocTracked gives at
// least one byte, so an empty output still gets a non-null blob of length 0.
uint32_t Output::TakeBlob(DataBlob& blob, Errors& errors) {
  auto* memory = static_cast<uint8_t*>(AllocTracked(buffer_.size()));
  if (memory == nullptr) return OSTL_FAIL(errors, kErrOutOfMemory, "%zu bytes", buffer_.size());
  if (!buffer_.empty()) std::memcpy(memory, buffer_.data(), buffer_.size());
  blob.length = static_cast<uint32_t>(buffer_.size());
  blob.data = memory;
  // The swap releases the buffer's capacity, not just its contents.
  std::vector<uint8_t>().swap(buffer_);
  return 0;
}

}  // namespace ostrel1
