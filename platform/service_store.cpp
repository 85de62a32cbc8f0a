// The service manager's store: database in the registry, run state under
// RunFolder(); see service_store.h.
#include "platform/service_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/locations.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform::service_store {
namespace {

// Cap on the size of a status file that ReadSmallFile accepts; it is also the size of that
// function's read buffer.
constexpr size_t kMaxStatusBytes = 4096;

// Each service has a key directly under kServicesKey, named after the service.
std::wstring KeyPath(const std::wstring& name) { return std::wstring(kServicesKey) + L"\\" + name; }

// Accepts only names that fit as a single key under kServicesKey. A name must be non-empty,
// contain no backslash (which would reach a deeper key) and be no longer than kMaxKeyNameChars.
bool ValidKeyName(const std::wstring& name) {
  return !name.empty() && name.find(L'\\') == std::wstring::npos && name.size() <= kMaxKeyNameChars;
}

// Registry strings are usually stored with a terminating NUL. Every trailing NUL is dropped so
// that comparisons and the display see only the text.
std::wstring StringOf(const RegValueRecord& value) {
  std::wstring text = Utf16leToWide(value.data);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Returns `fallback` unless the value is REG_DWORD and exactly 4 bytes long. The bytes are copied
// in host order, which matches DwordBytes. ReadService passes the field's current value as the
// fallback, so a malformed value leaves that field unchanged.
uint32_t DwordOf(const RegValueRecord& value, uint32_t fallback) {
  if (value.type != REG_DWORD || value.data.size() != 4) return fallback;
  uint32_t number = 0;
  std::memcpy(&number, value.data.data(), 4);
  return number;
}

// Splits a REG_MULTI_SZ at its NULs. For example, "a\0b\0\0" gives ["a", "b"]. Reading stops at
// the first empty string or at the end of the data, so a list with no final terminator is still
// read in full.
std::vector<std::wstring> MultiStringOf(const RegValueRecord& value) {
  std::vector<std::wstring> items;
  const std::wstring text = Utf16leToWide(value.data);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    if (end == start) break;  // the empty string ends the list
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Creates the missing folders of `path` with `mode` (exactly, whatever the umask).
uint32_t MakeFolders(const std::string& path, mode_t mode) {
  // The path is walked one prefix at a time. For "/x/y" the prefixes are "" (skipped), "/x" and
  // "/x/y". The loop ends once pos passes the end.
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    const std::string part = path.substr(0, next);
    pos = next + 1;
    if (part.empty()) continue;
    // chmod runs only for a folder this call created, because mkdir's mode is reduced by the
    // umask. A folder that already exists keeps its own owner and mode.
    if (::mkdir(part.c_str(), mode) == 0)
      ::chmod(part.c_str(), mode);
    else if (errno != EEXIST)
      return Win32FromErrno(errno, true);
  }
  return ERROR_SUCCESS;
}

// Root folder of all per-service run folders, and home of database.lock.
std::string ServicesRunRoot() { return PathFromWide(RunFolder()) + "/services"; }

// Per byte, the hash is XORed with the byte and then multiplied by a fixed prime, starting from a
// fixed seed. ServiceRunFolder uses it so that names with the same readable prefix still get
// distinct folders.
uint64_t Fnv1a64(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Removes a tree without following symlinks (root's repair of a bad run folder).
void RemoveTree(int parent, const char* name) {
  // O_NOFOLLOW makes a symlink or a plain file at `name` fail to open as a directory. The else
  // branch then unlinks that entry itself, so a link is never followed into its target.
  unique_fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    if (DIR* dir = ::fdopendir(fd.get())) {
      // fdopendir takes ownership of the descriptor, and closedir closes it. Releasing it here
      // keeps unique_fd from closing it a second time.
      const int listed = fd.release();  // the listing owns it now
      while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Each entry is first unlinked as a file. A subdirectory makes unlinkat fail with EISDIR,
        // so the function recurses into it relative to the listed folder and never re-resolves a
        // path.
        if (::unlinkat(listed, entry->d_name, 0) != 0 && errno == EISDIR) RemoveTree(listed, entry->d_name);
      }
      ::closedir(dir);
    } else {
      // The directory could not be listed, so its contents stay in place. Only the rmdir attempt
      // below follows.
      fd.reset();
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name, 0);
  }
}

// A usable run folder is a real directory owned by root whose permission bits are exactly 01777.
// That mode is world-writable with the sticky bit set, so each user can add files but cannot
// remove another user's files.
bool IsRunFolderSound(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 01777;
}

// The run folder of a service for reading: none when it is missing or not root's.
unique_fd OpenRunFolderForReading(const std::wstring& name) {
  // Opening by path with O_NOFOLLOW refuses a symlink in place of the folder. The fstat-based
  // check then runs on the opened descriptor itself.
  unique_fd fd(::open(ServiceRunFolder(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid() && !IsRunFolderSound(fd.get())) fd.reset();
  return fd;
}

// An instance of `uid` counts as running while some process holds a lock on "<uid>.lock". The file
// must be a regular file owned by that same uid.
bool InstanceAlive(int folder, uint32_t uid) {
  const std::string lockName = std::to_string(uid) + ".lock";
  // O_NONBLOCK keeps the open from waiting if the name is a FIFO. The S_ISREG check below then
  // rejects it.
  const unique_fd fd(::openat(folder, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st {};
  bool alive = false;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid) {
    // l_start and l_len are zero, so the probe covers the whole file. If no conflicting lock
    // exists, F_OFD_GETLK sets l_type to F_UNLCK; any other result means a holder exists.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0) alive = probe.l_type != F_UNLCK;
  }
  return alive;
}

// Accepts only plain decimal digits with no sign or spaces, at most 10 of them. The value must
// also fit below the largest 32-bit number: "4294967295" passes the length check but is rejected
// by the range check.
bool ParseUid(const std::string& text, uint32_t& uid) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFEull) return false;
  uid = static_cast<uint32_t>(value);
  return true;
}

// Reads a regular file owned by `owner` whose size is at most kMaxStatusBytes. A missing file, any
// other file type or any other owner gives false.
bool ReadSmallFile(int folder, const std::string& fileName, uint32_t owner, std::string& text) {
  const unique_fd fd(::openat(folder, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st {};
  // The size comes from fstat at open time. The read loop below still stops at kMaxStatusBytes
  // whatever the file holds by then.
  bool ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
            static_cast<size_t>(st.st_size) <= kMaxStatusBytes;
  if (ok) {
    text.assign(kMaxStatusBytes, '\0');
    size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 is end of file and counts as success. A negative return other than EINTR is
      // a read error.
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
      if (got == text.size()) break;
    }
    text.resize(got);
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- database

uint32_t ReadService(const std::wstring& name, ServiceRecord& record) {
  // A name that cannot be a key is reported as a missing service, not as a bad argument.
  if (!ValidKeyName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  RegTreeNode tree;
  std::wstring stored;
  const uint32_t rc = RegReadTree(HKEY_LOCAL_MACHINE, KeyPath(name), tree, &stored);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  record = ServiceRecord{};
  const size_t slash = stored.rfind(L'\\');
  // `stored` receives the key path as stored, so the record takes the key's stored spelling rather
  // than the caller's. For example, a lookup of "svc" can yield "Svc".
  record.name = slash == std::wstring::npos ? name : stored.substr(slash + 1);
  for (const RegValueRecord& value : tree.values) {
    // Value names are matched after RegFoldName, so any spelling that folds to the same name
    // matches. If two stored values fold alike, the later one in the list wins.
    const std::wstring key = RegFoldName(value.name);
    if (key == L"TYPE") record.type = DwordOf(value, record.type);
    else if (key == L"START") record.startType = DwordOf(value, record.startType);
    else if (key == L"ERRORCONTROL") record.errorControl = DwordOf(value, record.errorControl);
    else if (key == L"IMAGEPATH") record.imagePath = StringOf(value);
    else if (key == L"DISPLAYNAME") record.displayName = StringOf(value);
    else if (key == L"OBJECTNAME") record.objectName = StringOf(value);
    else if (key == L"DEPENDONSERVICE") record.dependencies = MultiStringOf(value);
    else if (key == L"DELETEFLAG") record.deleteFlag = DwordOf(value, 0) != 0;
  }
  // A service without a DisplayName shows its key name.
  if (record.displayName.empty()) record.displayName = record.name;
  for (const RegTreeNode& sub : tree.subkeys) {
    if (RegFoldName(sub.name) != L"SECURITY") continue;
    for (const RegValueRecord& value : sub.values)
      if (RegFoldName(value.name) == L"SECURITY" && value.type == REG_BINARY) record.security = value.data;
  }
  // An absent, non-binary or malformed descriptor falls back to DefaultSecurity. Callers therefore
  // always get a descriptor they can check rights against.
  if (!IsValidSelfRelative(record.security)) record.security = DefaultSecurity();
  return ERROR_SUCCESS;
}

uint32_t ListServices(std::vector<std::wstring>& names) {
  names.clear();
  HKEY key = nullptr;
  uint32_t rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ, key);
  // A missing Services key means there are no services yet. That is an empty list, not an error.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (uint32_t index = 0;; ++index) {
    std::wstring name;
    rc = RegEnumKeyEx(key, index, name);
    if (rc == ERROR_NO_MORE_ITEMS) {
      rc = ERROR_SUCCESS;
      break;
    }
    // On any other enumeration error, the loop stops. The error is returned while `names` keeps
    // the entries read so far.
    if (rc != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  RegCloseKey(key);
  return rc;
}

// Copies the four bytes in host order, the same order DwordOf reads back.
std::string DwordBytes(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Appends the terminating NUL before encoding, so "ab" is stored as six bytes of UTF-16LE.
std::string StringBytes(const std::wstring& text) { return WideToUtf16le(text + std::wstring(1, L'\0')); }

// Each item ends with its own NUL, and one more NUL ends the list: ["a", "b"] becomes "a\0b\0\0".
// An empty item would end the list early when MultiStringOf reads it back.
std::string MultiStringBytes(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const auto& item : items) text += item + std::wstring(1, L'\0');
  text += L'\0';
  return WideToUtf16le(text);
}

uint32_t WriteService(const ServiceRecord& record) {
  if (!ValidKeyName(record.name)) return ERROR_INVALID_NAME;
  const std::wstring path = KeyPath(record.name);
  auto set = [&](const std::wstring& name, uint32_t type, std::string data) {
    RegChange change;
    change.kind = RegChange::Kind::SetValue;
    change.keyPath = path;
    change.valueName = name;
    change.type = type;
    change.data = std::move(data);
    return change;
  };
  // Every change goes to RegApplyChanges in one call. The key's CreateKey comes first so that the
  // SetValue entries have a key to land in.
  std::vector<RegChange> changes;
  RegChange create;
  create.kind = RegChange::Kind::CreateKey;
  create.keyPath = path;
  changes.push_back(create);
  changes.push_back(set(L"Type", REG_DWORD, DwordBytes(record.type)));
  changes.push_back(set(L"Start", REG_DWORD, DwordBytes(record.startType)));
  changes.push_back(set(L"ErrorControl", REG_DWORD, DwordBytes(record.errorControl)));
  changes.push_back(set(L"ImagePath", REG_EXPAND_SZ, StringBytes(record.imagePath)));
  changes.push_back(set(L"DisplayName", REG_SZ, StringBytes(record.displayName)));
  changes.push_back(set(L"ObjectName", REG_SZ, StringBytes(record.objectName)));
  // An empty dependency list deletes the stored value, so an older list cannot survive a rewrite.
  if (record.dependencies.empty()) {
    RegChange drop;
    drop.kind = RegChange::Kind::DeleteValue;
    drop.keyPath = path;
    drop.valueName = L"DependOnService";
    changes.push_back(drop);
  } else {
    changes.push_back(set(L"DependOnService", REG_MULTI_SZ, MultiStringBytes(record.dependencies)));
  }
  // DeleteFlag is written only when set. A false flag adds no change, so the value already stored
  // is neither cleared nor removed.
  if (record.deleteFlag) changes.push_back(set(L"DeleteFlag", REG_DWORD, DwordBytes(1)));
  RegChange security;
  security.kind = RegChange::Kind::CreateKey;
  security.keyPath = path + L"\\Security";
  changes.push_back(security);
  // The descriptor lives in the "Security" value of a "Security" subkey, the same place
  // ReadService looks. An empty descriptor is stored as DefaultSecurity.
  RegChange value = set(L"Security", REG_BINARY, record.security.empty() ? DefaultSecurity() : record.security);
  value.keyPath = path + L"\\Security";
  changes.push_back(value);
  return RegApplyChanges(HKEY_LOCAL_MACHINE, changes);
}

uint32_t SetServiceValue(const std::wstring& name, const std::wstring& valueName, uint32_t type,
                         const std::string& data) {
  if (!ValidKeyName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  HKEY key = nullptr;
  uint32_t rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, KeyPath(name), KEY_SET_VALUE, key);
  // A vanished key maps to ERROR_SERVICE_MARKED_FOR_DELETE. Other open failures, including
  // ERROR_PATH_NOT_FOUND, are returned as they are.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueEx(key, valueName, type, data.data(), static_cast<uint32_t>(data.size()));
  RegCloseKey(key);
  return rc;
}

uint32_t SetServiceSecurity(const std::wstring& name, const std::string& descriptor) {
  if (!ValidKeyName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  HKEY key = nullptr;
  // The key is opened only to confirm the service exists, then closed at once. A missing key gives
  // ERROR_SERVICE_MARKED_FOR_DELETE before any change is applied. The descriptor bytes are written
  // without validation here.
  uint32_t rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, KeyPath(name), KEY_READ, key);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS) return rc;
  RegCloseKey(key);
  RegChange create;
  create.kind = RegChange::Kind::CreateKey;
  create.keyPath = KeyPath(name) + L"\\Security";
  RegChange value;
  value.kind = RegChange::Kind::SetValue;
  value.keyPath = create.keyPath;
  value.valueName = L"Security";
  value.type = REG_BINARY;
  value.data = descriptor;
  return RegApplyChanges(HKEY_LOCAL_MACHINE, {create, value});
}

uint32_t RemoveService(const std::wstring& name) {
  if (!ValidKeyName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  uint32_t rc = RegDeleteTree(HKEY_LOCAL_MACHINE, KeyPath(name));
  // A key that is already gone counts as removed, so removing a service twice succeeds.
  if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  // The run folder is removed through its parent's descriptor by its last name component, so
  // RemoveTree never follows a symlink. Failures here do not change the result.
  const std::string folder = ServiceRunFolder(name);
  const std::string parent = folder.substr(0, folder.rfind('/'));
  const unique_fd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) RemoveTree(fd.get(), folder.substr(folder.rfind('/') + 1).c_str());
  return ERROR_SUCCESS;
}

// One entry grants SERVICE_ALL_ACCESS to the user trustee with id 0. ReadService and WriteService
// use this when no valid descriptor is stored.
std::string DefaultSecurity() { return SelfRelativeWithEntry(TRUSTEE_KIND_USER, 0, SERVICE_ALL_ACCESS); }

uint32_t RightsOf(const std::string& security, const CallerIdentity& caller, uint32_t desired) {
  // uid 0 receives every desired right without a descriptor check. For anyone else, a malformed
  // descriptor or an unreadable DACL grants nothing.
  if (caller.uid == 0) return desired;
  if (!IsValidSelfRelative(security)) return 0;
  bool present = false, defaulted = false;
  ACL* dacl = nullptr;
  if (GetSecurityDescriptorDacl(security.data(), present, dacl, defaulted) != ERROR_SUCCESS) return 0;
  return AccessGranted(dacl, present, caller, desired);
}

DatabaseLock::DatabaseLock() {
  // For any other effective uid, fd_ stays invalid and no lock is taken.
  if (::geteuid() != 0) return;  // only root changes the database
  const std::string root = ServicesRunRoot();
  if (MakeFolders(root, 0755) != ERROR_SUCCESS) return;
  // Writers serialise on an exclusive flock of this file. The lock is held while fd_ keeps the
  // descriptor open, which means for the lifetime of the DatabaseLock.
  fd_.reset(::open((root + "/database.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd_.valid()) {
    // flock is retried when a signal interrupts the wait. Any other failure leaves the descriptor
    // open but unlocked.
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

DatabaseLock::~DatabaseLock() = default;

// ---------------------------------------------------------------- run state

std::string ServiceRunFolder(const std::wstring& name) {
  // Names are folded first, so names that RegFoldName treats as equal share one run folder.
  const std::string folded = WideToUtf8(RegFoldName(name));
  std::string readable;
  for (char c : folded) {
    // The readable part keeps at most 48 bytes. Every byte outside [A-Za-z0-9_-], including each
    // byte of a multibyte UTF-8 character, becomes '_'.
    if (readable.size() >= 48) break;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    readable += plain ? c : '_';
  }
  char hash[20];
  // The hash covers the whole folded name, not just the readable part. "A B" and "A_B" both read
  // as "A_B", but they get different 16-hex-digit suffixes.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(folded)));
  return ServicesRunRoot() + "/" + readable + "." + hash;
}

// Only root creates or repairs run folders. Other users get a folder only if it already exists and
// is sound.
uint32_t OpenRunFolder(const std::wstring& name, bool create, unique_fd& folder) {
  folder.reset();
  const bool root = ::geteuid() == 0;
  const std::string path = ServiceRunFolder(name);
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The soundness check runs on the opened descriptor, so the folder that is checked is the same
  // one returned.
  if (fd.valid() && IsRunFolderSound(fd.get())) {
    if (root) {
      // start.lock is root's; a missing one is made again.
      const unique_fd lock(::openat(fd.get(), "start.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (lock.valid()) {
        ::fchown(lock.get(), 0, 0);
        ::fchmod(lock.get(), 0644);
      }
    }
    folder = std::move(fd);
    return ERROR_SUCCESS;
  }
  // err 0 means something opened but failed the check. ENOTDIR or ELOOP means a non-directory or a
  // symlink sits at the path.
  const int err = fd.valid() ? 0 : errno;
  fd.reset();
  // A non-root caller gets ERROR_FILE_NOT_FOUND only for a plain missing folder with `create`
  // unset. Every other case, including a request to create, is ERROR_ACCESS_DENIED.
  if (!root) return err == ENOENT && !create ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP) return Win32FromErrno(err);
  // Root removes a wrong entry at the path and builds a new folder even when `create` is false.
  // Only a truly missing folder honours !create.
  if (err == 0 || err == ENOTDIR || err == ELOOP) {
    // Not root's folder of the right mode: replaced.
    const std::string parent = ServicesRunRoot();
    const unique_fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parentFd.valid()) RemoveTree(parentFd.get(), path.substr(path.rfind('/') + 1).c_str());
  } else if (!create) {
    return ERROR_FILE_NOT_FOUND;
  }
  const std::string rootFolder = ServicesRunRoot();
  if (uint32_t rc = MakeFolders(rootFolder, 0755); rc != ERROR_SUCCESS) return rc;
  struct stat st {};
  // lstat rejects a symlink in place of the services root. A root folder that is not root's, or is
  // group- or world-writable, is taken back to root:root 0755.
  if (::lstat(rootFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
    if (::chown(rootFolder.c_str(), 0, 0) != 0 || ::chmod(rootFolder.c_str(), 0755) != 0)
      return Win32FromErrno(errno);
  }
  // mkdir uses 0700, so no other user can enter the folder before the fchown and fchmod below.
  // EEXIST is accepted because another process may have created it in between, and the open that
  // follows still refuses a symlink.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Win32FromErrno(errno);
  // Owner and mode are set through the descriptor, so they apply to the directory that was opened.
  // The resulting 01777 is what IsRunFolderSound requires.
  if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 01777) != 0) return Win32FromErrno(errno);
  const unique_fd lock(::openat(fd.get(), "start.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!lock.valid()) return Win32FromErrno(errno);
  ::fchmod(lock.get(), 0644);
  folder = std::move(fd);
  return ERROR_SUCCESS;
}

// Writes one "key=value" line per field, each ending in '\n', with numbers in decimal.
// ParseStatusRecord reads this same form.
std::string FormatStatusRecord(const StatusRecord& record) {
  const SERVICE_STATUS& s = record.status;
  std::string text;
  text += "name=" + WideToUtf8(record.name) + "\n";
  text += "uid=" + std::to_string(record.uid) + "\n";
  text += "pid=" + std::to_string(record.pid) + "\n";
  text += "started=" + std::to_string(record.startedNs) + "\n";
  text += "type=" + std::to_string(s.serviceType) + "\n";
  text += "state=" + std::to_string(s.currentState) + "\n";
  text += "accepted=" + std::to_string(s.controlsAccepted) + "\n";
  text += "win32=" + std::to_string(s.win32ExitCode) + "\n";
  text += "specific=" + std::to_string(s.serviceSpecificExitCode) + "\n";
  text += "checkpoint=" + std::to_string(s.checkPoint) + "\n";
  text += "waithint=" + std::to_string(s.waitHint) + "\n";
  return text;
}

bool ParseStatusRecord(const std::string& text, StatusRecord& record) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  // Each line must end in '\n' and contain '='. Text is split at the first '=', so a value may
  // itself contain '='. A repeated key keeps its last value, and unknown keys are ignored.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // a record always ends with a line end
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Values must be non-empty, at most 20 characters and fully consumed by strtoll, within [low,
  // high]. For example, "state=0" fails the 1..7 range and "uid=4294967296" fails the 32-bit
  // bound.
  auto number = [&](const char* key, int64_t& out, int64_t low, int64_t high) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty() || it->second.size() > 20) return false;
    errno = 0;
    char* endp = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &endp, 10);
    if (errno != 0 || *endp != '\0' || v < low || v > high) return false;
    out = v;
    return true;
  };
  int64_t uid, pid, started, type, state, accepted, win32, specific, checkpoint, waithint;
  const int64_t u32 = 0xFFFFFFFFll;
  // Every field must be present, so an empty text fails on "name".
  if (!fields.count("name") || !number("uid", uid, 0, u32) || !number("pid", pid, 0, INT32_MAX) ||
      !number("started", started, 0, INT64_MAX) || !number("type", type, 0, u32) ||
      !number("state", state, 1, 7) || !number("accepted", accepted, 0, u32) || !number("win32", win32, 0, u32) ||
      !number("specific", specific, 0, u32) || !number("checkpoint", checkpoint, 0, u32) ||
      !number("waithint", waithint, 0, u32))
    return false;
  record.name = Utf8ToWide(fields["name"]);
  record.uid = static_cast<uint32_t>(uid);
  record.pid = pid;
  record.startedNs = started;
  record.status.serviceType = static_cast<uint32_t>(type);
  record.status.currentState = static_cast<uint32_t>(state);
  record.status.controlsAccepted = static_cast<uint32_t>(accepted);
  record.status.win32ExitCode = static_cast<uint32_t>(win32);
  record.status.serviceSpecificExitCode = static_cast<uint32_t>(specific);
  record.status.checkPoint = static_cast<uint32_t>(checkpoint);
  record.status.waitHint = static_cast<uint32_t>(waithint);
  return true;
}

uint32_t WriteStatusRecord(int folder, const StatusRecord& record) {
  // Each uid writes only its own "<uid>.status". The temporary name adds the writer's pid so that
  // concurrent writers do not share a temporary file.
  const std::string target = std::to_string(record.uid) + ".status";
  const std::string temp = target + "." + std::to_string(::getpid()) + ".tmp";
  ::unlinkat(folder, temp.c_str(), 0);
  // A leftover temporary file was unlinked first. O_EXCL with O_NOFOLLOW then guarantees a newly
  // created file, never an existing file or a symlink.
  unique_fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return Win32FromErrno(errno);
  ::fchmod(fd.get(), 0644);
  const std::string text = FormatStatusRecord(record);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes would never make progress, so it is reported as EIO.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (const int closed = fd.close(); closed != 0 && err == 0) err = closed;
  // Renaming replaces the target in one step, so ReadLiveState sees either the whole old record or
  // the whole new one. Any earlier error skips the rename and removes the temporary file.
  if (err == 0 && ::renameat(folder, temp.c_str(), folder, target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return Win32FromErrno(err);
  }
  return ERROR_SUCCESS;
}

LiveState ReadLiveState(const std::wstring& name, const std::string& security) {
  LiveState best;
  const unique_fd folderFd = OpenRunFolderForReading(name);
  if (!folderFd.valid()) return best;
  const int folder = folderFd.get();
  // fdopendir takes ownership of its descriptor, so the listing uses a duplicate. `folder` stays
  // open for the openat calls inside the loop.
  unique_fd listing(::dup(folder));
  DIR* dir = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) return best;
  listing.release();  // the listing owns it now
  const std::wstring folded = RegFoldName(name);
  std::map<uint32_t, bool> trusted;
  while (dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    const size_t dot = file.find('.');
    uint32_t uid = 0;
    // Only names of the form "<uid>.status" are considered. A temporary file such as
    // "0.status.123.tmp" has ".status.123.tmp" after its first dot and is skipped.
    if (dot == std::string::npos || file.substr(dot) != ".status" || !ParseUid(file.substr(0, dot), uid)) continue;
    auto known = trusted.find(uid);
    if (known == trusted.end())
      known = trusted.emplace(uid, uid == 0 || RightsOf(security, CallerForUser(uid), SERVICE_START) != 0).first;
    if (!known->second) continue;
    // Liveness first: a record read after the process was seen dead is its
    // last one, while a process that dies after this look may still have
    // written its final record in between.
    const bool alive = InstanceAlive(folder, uid);
    std::string text;
    StatusRecord record;
    if (!ReadSmallFile(folder, file, uid, text) || !ParseStatusRecord(text, record)) continue;
    // A record must name the uid that owns its file and fold to the same service name. This rules
    // out a file copied from another uid or another service.
    if (record.uid != uid || RegFoldName(record.name) != folded) continue;
    // A live instance beats a dead one. Between two of the same liveness, the later startedNs
    // wins, and on a tie the first one read stays.
    const bool better = !best.found || (alive && !best.alive) ||
                        (alive == best.alive && record.startedNs > best.record.startedNs);
    if (!better) continue;
    best.found = true;
    best.alive = alive;
    best.record = record;
  }
  ::closedir(dir);
  if (best.found) {
    SERVICE_STATUS& s = best.record.status;
    // A dead instance that never reported SERVICE_STOPPED is shown as stopped with
    // ERROR_PROCESS_ABORTED. Its progress fields are cleared.
    if (!best.alive && s.currentState != SERVICE_STOPPED) {
      s.currentState = SERVICE_STOPPED;
      s.controlsAccepted = 0;
      s.win32ExitCode = ERROR_PROCESS_ABORTED;
      s.serviceSpecificExitCode = 0;
      s.checkPoint = 0;
      s.waitHint = 0;
    }
    // A stopped service has no process, so its pid is reported as 0.
    if (s.currentState == SERVICE_STOPPED) best.record.pid = 0;
  }
  return best;
}

// "/proc/self/fd/<n>" names the directory this process holds open. The path therefore reaches the
// file inside that directory, not whatever the run-folder path points to now, and it is valid only
// within this process.
std::string SocketPathIn(int folder, const std::string& fileName) {
  return "/proc/self/fd/" + std::to_string(folder) + "/" + fileName;
}

bool WaitFd(int fd, short events, uint32_t timeoutMs) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    const uint64_t elapsed = GetTickCount64() - start;
    // After an EINTR, only the remaining time is waited. With 1000 ms and an interruption at 300
    // ms, the next poll waits 700 ms. Once the time is used up, the poll only checks and does not
    // wait.
    const int slice = elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, slice);
    // Any returned event counts as ready, including POLLHUP and POLLERR, which poll reports
    // without being asked.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The message is kStartMagic in host byte order, then the name and each argument, each ending in
// NUL. For example, "svc" with ["-v"] gives magic + "svc\0-v\0".
std::string FormatStartMessage(const std::wstring& name, const std::vector<std::wstring>& args) {
  std::string message(reinterpret_cast<const char*>(&kStartMagic), sizeof kStartMagic);
  message += WideToUtf8(name);
  message += '\0';
  for (const auto& arg : args) {
    message += WideToUtf8(arg);
    message += '\0';
  }
  return message;
}

bool ParseStartMessage(const std::string& message, std::wstring& name, std::vector<std::wstring>& args) {
  // Requiring a final NUL means every find below succeeds. Empty arguments come back as empty
  // strings.
  if (message.size() < sizeof kStartMagic + 1 || message.back() != '\0') return false;
  uint32_t magic = 0;
  std::memcpy(&magic, message.data(), sizeof magic);
  if (magic != kStartMagic) return false;
  std::vector<std::wstring> items;
  size_t start = sizeof magic;
  while (start < message.size()) {
    const size_t end = message.find('\0', start);
    items.push_back(Utf8ToWide(message.substr(start, end - start)));
    start = end + 1;
  }
  // The message must carry a non-empty service name. Magic followed by a single "\0" is rejected.
  if (items.empty() || items[0].empty()) return false;
  name = items[0];
  args.assign(items.begin() + 1, items.end());
  return true;
}

bool PeerIdentity(int socket, CallerIdentity& caller) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // SO_PEERCRED reports the peer's uid and gid as they were when it connected.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  caller = CallerIdentity{};
  caller.uid = cred.uid;
  caller.gid = cred.gid;
  std::vector<gid_t> groups(64);
  length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  // A 64-entry buffer is tried first. ERANGE sets `length` to the size needed, and the call is
  // repeated once with that size.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    // If the group list cannot be read, the caller still counts, but with its primary uid and gid
    // only and no supplementary groups.
    if (errno != ERANGE) return true;  // the primary ids still count
    groups.resize(length / sizeof(gid_t));
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return true;
  }
  groups.resize(length / sizeof(gid_t));
  caller.groups.assign(groups.begin(), groups.end());
  return true;
}

}  // namespace platform::service_store
