// Registry store on SQLite; see registry.h.
//
// Schema: table `keys` (id, parent, name, fold) with the root key as id 1,
// table `vals` (key, name, fold, type, data). `fold` is the upper-case fold of
// the name (UTF-8), unique among siblings and the enumeration order. Ids are
// never reused (AUTOINCREMENT), so a handle to a deleted key cannot reach a
// newer key: it gets 1018.
//
// One connection per hive file and process, guarded by a mutex; a process
// forked with open handles reopens the connection on first use (a SQLite
// connection must not cross a fork). Handles are numbers in a process table,
// so a stale or forged handle gives 6 rather than touching memory.
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/locations.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// Another connection's lock is waited for up to this long before SQLite reports busy, which maps
// to ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10000;
// Must equal the user_version set by kSchema. OpenConnection refuses any other version as
// ERROR_REGISTRY_CORRUPT.
constexpr int kSchemaVersion = 1;
// The schema inserts the root key with parent 0. No key ever has id 0, so Walk, FindChild and
// CreateChild use 0 to mean "no key".
constexpr int64_t kRootKeyId = 1;
// Limits how many names a single key path may hold.
constexpr size_t kMaxKeyDepth = 512;
// Rights that change a key or its values.
constexpr uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x10000 | 0x40000 | 0x80000;

// UNIQUE(parent, fold) makes sibling key names unique regardless of case, and the primary key
// (key, fold) does the same for values. CreateHiveFile runs the whole script inside one
// transaction.
const char kSchema[] =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');"
    "PRAGMA user_version = 1;";

// Leaves the code as the thread's last error and returns it.
uint32_t Done(uint32_t code) {
  SetLastError(code);
  return code;
}

// ---------------------------------------------------------------- case fold

wchar_t FoldChar(wchar_t c) {
  // Maps each character to its upper-case form and leaves every other character unchanged; for
  // example, 'a' (0x61) becomes 'A' (0x41). RegFoldName applies it to every character.
  const uint32_t u = static_cast<uint32_t>(c);
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<wchar_t>(u - 0x20) : c;
  // Latin-1.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<wchar_t>(u - 0x20);
  // Latin small y with diaeresis has its capital outside Latin-1.
  if (u == 0xFF) return 0x178;
  // Latin Extended-A: pairs upper/lower, with two runs in the other parity.
  if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177))
    return (u & 1) ? static_cast<wchar_t>(u - 1) : c;
  // In these runs the capital letter sits on the odd code point. For example, 0x13A folds to
  // 0x139, while 0x139 is left as it is.
  if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E))
    return (u & 1) ? c : static_cast<wchar_t>(u - 1);
  // Greek.
  if ((u >= 0x3B1 && u <= 0x3C1) || (u >= 0x3C3 && u <= 0x3CB)) return static_cast<wchar_t>(u - 0x20);
  // Final sigma folds to the same capital as ordinary sigma, so both spellings match.
  if (u == 0x3C2) return 0x3A3;
  if (u == 0x3AC) return 0x386;
  // The accented vowels map to capitals at a different offset: 0x3AD becomes 0x388.
  if (u >= 0x3AD && u <= 0x3AF) return static_cast<wchar_t>(u - 0x25);
  if (u == 0x3CC) return 0x38C;
  // Here 0x3CD becomes 0x38E and 0x3CE becomes 0x38F.
  if (u == 0x3CD || u == 0x3CE) return static_cast<wchar_t>(u - 0x3F);
  // Cyrillic.
  if (u >= 0x430 && u <= 0x44F) return static_cast<wchar_t>(u - 0x20);
  // These letters have their capitals 0x50 below: 0x450 becomes 0x400.
  if (u >= 0x450 && u <= 0x45F) return static_cast<wchar_t>(u - 0x50);
  if ((u >= 0x460 && u <= 0x481) || (u >= 0x48A && u <= 0x4BF) || (u >= 0x4D0 && u <= 0x52F))
    return (u & 1) ? static_cast<wchar_t>(u - 1) : c;
  // In this run the capitals are the odd code points, unlike the runs just above.
  if (u >= 0x4C1 && u <= 0x4CE) return (u & 1) ? c : static_cast<wchar_t>(u - 1);
  if (u == 0x4CF) return 0x4C0;
  // Full-width Latin.
  if (u >= 0xFF41 && u <= 0xFF5A) return static_cast<wchar_t>(u - 0x20);
  // Characters outside the listed ranges are never folded, so names that differ only in the case
  // of other letters stay distinct.
  return c;
}

// ---------------------------------------------------------------- errors

uint32_t FromSqlite(sqlite3* db, int rc) {
  // Extended result codes are masked down to their primary code before mapping.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // a statement of ours that fails: a foreign schema
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN: {
      // When SQLite recorded the operating system's errno, that errno gives the code.
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      return err != 0 ? Win32FromErrno(err) : ERROR_CANTOPEN;
    }
    case SQLITE_IOERR: {
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      // Running out of space or quota is reported as a full disk; every other I/O error becomes
      // ERROR_REGISTRY_IO_FAILED.
      if (err == ENOSPC || err == EDQUOT) return ERROR_DISK_FULL;
      return ERROR_REGISTRY_IO_FAILED;
    }
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// ---------------------------------------------------------------- hives

struct Hive {
  std::mutex mutex;  // one transaction at a time on the connection
  // The hive file; also the key of g_hives.
  std::string path;
  // The folder must stay writable for the connection to write, because SQLite creates its journal
  // beside the file.
  std::string folder;
  // Owned only when pid matches the current process.
  sqlite3* db = nullptr;
  // Stays true until OpenConnection checks access. A write Session on a read-only hive fails with
  // ERROR_ACCESS_DENIED without touching the database.
  bool readOnly = true;
  // The process that opened db. A mismatch reveals a fork, after which Session reopens and the
  // destructor leaves db alone.
  pid_t pid = 0;
  // Together with ino, this identifies the file itself. If the file at the path is replaced,
  // AcquireHive opens a new connection instead of reusing this one.
  dev_t dev = 0;
  ino_t ino = 0;

  ~Hive() {
    // A connection inherited across fork belongs to the parent.
    if (db != nullptr && pid == ::getpid()) sqlite3_close_v2(db);
  }
};

// Guards g_hives and the creation of missing hive files, so two threads never race to create the
// same file.
std::mutex g_hivesMutex;
// The hive for each path. Entries are shared_ptr, so an open handle keeps its Hive and connection
// alive after the entry is replaced.
std::map<std::string, std::shared_ptr<Hive>> g_hives;

// Creates every missing folder of `folder` with `mode`.
uint32_t MakeFolders(const std::string& folder, mode_t mode) {
  std::string path;
  size_t pos = 0;
  // Every prefix ending at a '/' is visited, and so is the whole path. "/a/b" tries "" (skipped),
  // "/a" and "/a/b". The `<=` makes the whole path count even without a trailing '/'.
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    pos = next + 1;
    if (path.empty()) continue;
    // A folder that already exists (EEXIST) is accepted as it is, and its mode is not changed.
    if (::mkdir(path.c_str(), mode) == 0) {
      ::chmod(path.c_str(), mode);  // exact mode, whatever the umask
    } else if (errno != EEXIST) {
      return Win32FromErrno(errno, true);
    }
  }
  return ERROR_SUCCESS;
}

// Makes the hive file complete with its schema under a temporary name and
// links it into place, so that no opener ever sees a hive without schema.
uint32_t CreateHiveFile(const Hive& hive, mode_t folderMode, mode_t fileMode) {
  if (uint32_t rc = MakeFolders(hive.folder, folderMode); rc != ERROR_SUCCESS) return rc;
  // The pid and a per-process counter keep temporary names apart across processes and threads.
  static std::atomic<unsigned> counter{0};
  const std::string temp = hive.path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  ::unlink(temp.c_str());
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOFOLLOW refuses a symbolic link planted at the temporary name.
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  // The schema commits as one transaction, so the file holds either the complete schema or
  // nothing.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  uint32_t result = FromSqlite(db, rc);
  sqlite3_close_v2(db);
  // The mode is set before the link, so the file never appears at the final name with a looser
  // mode.
  if (result == ERROR_SUCCESS && ::chmod(temp.c_str(), fileMode) != 0) result = Win32FromErrno(errno);
  // link fails with EEXIST when another creator got there first. That counts as success, because
  // that file was also linked only once complete. The temporary name is removed in both cases.
  if (result == ERROR_SUCCESS && ::link(temp.c_str(), hive.path.c_str()) != 0 && errno != EEXIST)
    result = Win32FromErrno(errno);
  ::unlink(temp.c_str());
  if (result == ERROR_SUCCESS) {
    // The folder is fsynced so that the new entry survives a crash; a failure to open the folder
    // is ignored.
    const unique_fd dir(::open(hive.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return result;
}

uint32_t OpenConnection(Hive& hive) {
  // Uses the effective ids. A hive is read-only when its file cannot be both read and written, or
  // when its folder cannot be written and searched.
  hive.readOnly = ::faccessat(AT_FDCWD, hive.path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 ||
                  ::faccessat(AT_FDCWD, hive.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking, because Hive::mutex already serialises
  // every use of the connection.
  const int flags = (hive.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_NOFOLLOW;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(hive.path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  int version = -1;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Reads the schema version that kSchema stores. A database without it gives 0 and so fails the
    // check below.
    rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        version = sqlite3_column_int(stmt, 0);
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
  }
  uint32_t result = FromSqlite(db, rc);
  // A readable database with any other version is refused as ERROR_REGISTRY_CORRUPT.
  if (result == ERROR_SUCCESS && version != kSchemaVersion) result = ERROR_REGISTRY_CORRUPT;
  if (result != ERROR_SUCCESS) {
    sqlite3_close_v2(db);
    return result;
  }
  hive.db = db;
  // Records which process owns the connection, for the fork checks in Session and the destructor.
  hive.pid = ::getpid();
  return ERROR_SUCCESS;
}

// The hive of a root, opened (and created when missing). `forWrite` only
// chooses the code when the hive is missing and cannot be made here: 5 for a
// change, 2 for a read.
uint32_t AcquireHive(bool machine, bool forWrite, std::shared_ptr<Hive>& out) {
  // The hive path depends only on the root: one for the machine, one for the current user.
  const std::string folder = PathFromWide(machine ? PlatformDataFolder() : UserDataFolder());
  const std::string path = folder + (machine ? "/machine-registry.db" : "/user-registry.db");
  // The lock covers the stat, the creation and the table lookup together.
  std::lock_guard lock(g_hivesMutex);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR joins ENOENT here, so a missing path is created instead of failing.
    if (errno != ENOENT && errno != ENOTDIR) return Win32FromErrno(errno);
    Hive probe;
    probe.path = path;
    probe.folder = folder;
    const uint32_t rc = CreateHiveFile(probe, machine ? 0755 : 0700, machine ? 0644 : 0600);
    // If the hive cannot be created here, a read gets ERROR_FILE_NOT_FOUND and a change gets
    // ERROR_ACCESS_DENIED. Other creation failures pass through unchanged.
    if (rc == ERROR_ACCESS_DENIED || rc == ERROR_PATH_NOT_FOUND || rc == ERROR_FILE_NOT_FOUND)
      return forWrite ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS) return rc;
    // The file is stat-ed again to get the dev and ino of the file now in place, which may be
    // another creator's.
    if (::stat(path.c_str(), &st) != 0) return Win32FromErrno(errno);
  }
  auto it = g_hives.find(path);
  // The cache is reused only for the same file in the same process. A replaced file, or a forked
  // child, gets a fresh Hive and connection.
  if (it != g_hives.end() && it->second->dev == st.st_dev && it->second->ino == st.st_ino &&
      it->second->pid == ::getpid()) {
    out = it->second;
    return ERROR_SUCCESS;
  }
  auto hive = std::make_shared<Hive>();
  hive->path = path;
  hive->folder = folder;
  hive->dev = st.st_dev;
  hive->ino = st.st_ino;
  if (uint32_t rc = OpenConnection(*hive); rc != ERROR_SUCCESS) return rc;
  // Replaces any stale entry; handles still holding the old Hive keep using it.
  g_hives[path] = hive;
  out = hive;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- handles

struct OpenKey {
  // Keeps the hive open for as long as the handle exists.
  std::shared_ptr<Hive> hive;
  // The key's row id. Ids are never reused, so a deleted key cannot be mistaken for a newer one.
  int64_t id = 0;
  // The rights asked for at open, checked by KeySession::Start on each call.
  uint32_t access = 0;
};

std::mutex g_handlesMutex;
std::unordered_map<uintptr_t, OpenKey> g_handles;
// Increments on each AddHandle, so each open gets a new number.
uintptr_t g_nextHandle = 0x1000;

bool IsMachineRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE; }
bool IsUserRoot(HKEY key) { return key == HKEY_CURRENT_USER; }

uint32_t ResolveHandle(HKEY key, bool forWrite, OpenKey& out) {
  // The two root handles are not in the table. They always mean the root key with full access, and
  // their hive is acquired again on each call.
  if (IsMachineRoot(key) || IsUserRoot(key)) {
    out.id = kRootKeyId;
    out.access = KEY_ALL_ACCESS;
    return AcquireHive(IsMachineRoot(key), forWrite, out.hive);
  }
  std::lock_guard lock(g_handlesMutex);
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
  // An unknown, closed or forged handle gives ERROR_INVALID_HANDLE.
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(const OpenKey& key) {
  std::lock_guard lock(g_handlesMutex);
  const uintptr_t value = g_nextHandle++;
  g_handles.emplace(value, key);
  return reinterpret_cast<HKEY>(value);
}

// ---------------------------------------------------------------- names

uint32_t SplitKeyPath(const std::wstring& path, std::vector<std::wstring>& names) {
  names.clear();
  // An empty path gives no names, meaning the key itself.
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  // Exactly one trailing backslash is dropped. "A\B\" gives A and B. A lone "\" or "A\\B" produces
  // an empty name and is refused.
  const size_t end = (path.back() == L'\\') ? path.size() - 1 : path.size();  // one trailing '\' is allowed
  while (start <= end) {
    size_t next = path.find(L'\\', start);
    if (next == std::wstring::npos || next > end) next = end;
    std::wstring name = path.substr(start, next - start);
    if (name.empty() || name.size() > kMaxKeyNameChars || name.find(L'\0') != std::wstring::npos)
      return ERROR_INVALID_PARAMETER;
    names.push_back(std::move(name));
    start = next + 1;
  }
  // Paths deeper than kMaxKeyDepth are refused before any database work.
  if (names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

bool ValidValueName(const std::wstring& name) {
  // The empty name is allowed; only overlong names and names with NUL are refused.
  return name.size() <= kMaxValueNameChars && name.find(L'\0') == std::wstring::npos;
}

// Lookups in the fold columns use this form, so they match regardless of case.
std::string FoldUtf8(const std::wstring& name) { return WideToUtf8(RegFoldName(name)); }

// ---------------------------------------------------------------- sessions

// One transaction on a hive. The first failure sticks; every later step does
// nothing; Finish commits or rolls back.
class Session {
 public:
  // The hive mutex is held for the Session's whole life, so one transaction at a time runs on the
  // connection.
  Session(Hive& hive, bool write) : hive_(hive), lock_(hive.mutex) {
    if (hive_.pid != ::getpid()) {
      // The inherited connection belongs to the parent and is abandoned, not closed. The child
      // then opens its own.
      hive_.db = nullptr;  // the parent's connection: left alone
      if (uint32_t rc = OpenConnection(hive_); rc != ERROR_SUCCESS) {
        failure_ = rc;
        return;
      }
    }
    // A read-only hive refuses a write session before any transaction starts.
    if (write && hive_.readOnly) {
      failure_ = ERROR_ACCESS_DENIED;
      return;
    }
    // BEGIN IMMEDIATE takes the write lock at once. Contention is then met here, where the busy
    // timeout waits, rather than at a later write inside the transaction.
    Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    // Only a transaction that really began is rolled back later.
    open_ = failure_ == ERROR_SUCCESS;
  }
  ~Session() {
    // Rolls back a transaction that was never passed to Finish.
    if (open_) sqlite3_exec(hive_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool Ok() const { return failure_ == ERROR_SUCCESS; }
  void Fail(uint32_t code) {
    // A later failure never overwrites the first one.
    if (failure_ == ERROR_SUCCESS) failure_ = code;
  }

  // Commits when every step succeeded (and `code` is 0), else rolls back.
  uint32_t Finish(uint32_t code = ERROR_SUCCESS) {
    // A nonzero code is treated as a failure even when every statement succeeded, so the work
    // rolls back.
    Fail(code);
    if (open_) {
      open_ = false;
      if (failure_ == ERROR_SUCCESS) {
        // A failed COMMIT, for example while busy, becomes the result, and an explicit rollback
        // follows.
        const int rc = sqlite3_exec(hive_.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
          failure_ = FromSqlite(hive_.db, rc);
          sqlite3_exec(hive_.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
      } else {
        sqlite3_exec(hive_.db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
    return failure_;
  }

  // A prepared statement of this session.
  class Stmt {
   public:
    // After a failure nothing is prepared and stmt_ stays null, so the binds do nothing and Step
    // returns false.
    Stmt(Session& s, const char* sql) : s_(s) {
      if (!s_.Ok()) return;
      const int rc = sqlite3_prepare_v2(s_.hive_.db, sql, -1, &stmt_, nullptr);
      if (rc != SQLITE_OK) s_.Fail(FromSqlite(s_.hive_.db, rc));
    }
    // sqlite3_finalize is harmless on a null statement.
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Int(int i, int64_t v) {
      if (stmt_ != nullptr) sqlite3_bind_int64(stmt_, i, v);
      return *this;
    }
    Stmt& Text(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, which matters because callers bind
      // temporaries such as FoldUtf8(name).
      if (stmt_ != nullptr) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Stmt& Blob(int i, const std::string& v) {
      if (stmt_ == nullptr) return *this;
      if (v.empty())
        sqlite3_bind_zeroblob(stmt_, i, 0);  // a null pointer would bind NULL
      else
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    // True for a row; false at the end or on failure (see Session::Ok).
    bool Step() {
      // Once the session has failed, no further statement runs.
      if (stmt_ == nullptr || !s_.Ok()) return false;
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      // Any result besides a row or done becomes the session's failure.
      if (rc != SQLITE_DONE) s_.Fail(FromSqlite(s_.hive_.db, rc));
      return false;
    }
    int64_t ColInt(int c) { return sqlite3_column_int64(stmt_, c); }
    std::string ColText(int c) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
      // A NULL column comes back as an empty string.
      return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }
    std::string ColBlob(int c) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
      return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
    }

   private:
    Session& s_;
    sqlite3_stmt* stmt_ = nullptr;
  };

  int Changes() { return sqlite3_changes(hive_.db); }

  // Tells whether a handle's key still exists, so a handle to a deleted key can be caught.
  bool KeyExists(int64_t id) {
    Stmt q(*this, "SELECT 1 FROM keys WHERE id = ?1");
    q.Int(1, id);
    return q.Step();
  }

  // The child's id, 0 when there is none; `stored` receives its stored name.
  int64_t FindChild(int64_t parent, const std::wstring& name, std::wstring* stored = nullptr) {
    // The match uses the fold, and the name column returns the spelling as stored. Asking for
    // "SOFTWARE" finds a key stored as "Software".
    Stmt q(*this, "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2");
    q.Int(1, parent).Text(2, FoldUtf8(name));
    // No row, or a failure, gives 0; the caller checks Ok().
    if (!q.Step()) return 0;
    if (stored != nullptr) *stored = Utf8ToWide(q.ColText(1));
    return q.ColInt(0);
  }

  // A new key keeps the caller's spelling in name and the folded form in fold.
  int64_t CreateChild(int64_t parent, const std::wstring& name) {
    Stmt q(*this, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    q.Int(1, parent).Text(2, WideToUtf8(name)).Text(3, FoldUtf8(name));
    q.Step();
    // The new row id is returned, or 0 when the insert failed, for example on a unique clash.
    return Ok() ? sqlite3_last_insert_rowid(hive_.db) : 0;
  }

  // Walks `names` below `base`: the id, or 0 when a key is missing (and
  // `create` is false). `created` tells whether the last key was made.
  // `storedPath` (when given) receives the path as stored.
  int64_t Walk(int64_t base, const std::vector<std::wstring>& names, bool create, bool* created = nullptr,
               std::wstring* storedPath = nullptr) {
    // The walk starts at base, so no names returns base itself.
    int64_t id = base;
    if (created != nullptr) *created = false;
    if (storedPath != nullptr) storedPath->clear();
    for (const auto& name : names) {
      std::wstring stored = name;
      int64_t child = FindChild(id, name, &stored);
      // Missing keys add the requested spelling. Walking "SOFTWARE\New" over a stored "Software"
      // gives "Software\New".
      if (storedPath != nullptr) *storedPath += (storedPath->empty() ? L"" : L"\\") + stored;
      if (!Ok()) return 0;
      if (child == 0) {
        // Without create, the first missing name stops the walk with 0.
        if (!create) return 0;
        child = CreateChild(id, name);
        if (!Ok()) return 0;
        // Only the last name counts. The else branch resets the flag, so an existing last key
        // reports false even when keys above it were made.
        if (created != nullptr) *created = true;
      } else if (created != nullptr) {
        *created = false;
      }
      id = child;
    }
    return id;
  }

  // Returns false when the value is missing or the session has failed.
  bool LookupValue(int64_t key, const std::wstring& name, uint32_t& type, std::string& data) {
    Stmt q(*this, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    q.Int(1, key).Text(2, FoldUtf8(name));
    if (!q.Step()) return false;
    type = static_cast<uint32_t>(q.ColInt(0));
    data = q.ColBlob(1);
    return true;
  }

  // Upsert keyed on the fold. Setting "MYVAL" over a stored "MyVal" replaces the type and data and
  // keeps the name "MyVal".
  void SetValue(int64_t key, const std::wstring& name, uint32_t type, const std::string& data) {
    // An existing value keeps the case of its name.
    Stmt q(*this,
           "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
           "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    q.Int(1, key).Text(2, WideToUtf8(name)).Text(3, FoldUtf8(name)).Int(4, type).Blob(5, data);
    q.Step();
  }

  bool DeleteValue(int64_t key, const std::wstring& name) {
    Stmt q(*this, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    q.Int(1, key).Text(2, FoldUtf8(name));
    q.Step();
    // Whether a row went away, which lets the caller tell a missing value apart.
    return Ok() && Changes() > 0;
  }

  // True as soon as one subkey exists.
  bool HasChildren(int64_t key) {
    Stmt q(*this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    q.Int(1, key);
    return q.Step();
  }

  // Deletes the key and everything below it; with `keepKey`, only what is
  // below it and its values.
  void DeleteSubtree(int64_t key, bool keepKey) {
    // The recursive set is the key and all its descendants, found through parent links.
    const char* values =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
    const char* keys =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
        "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND id <> ?2";
    {
      // Values are deleted first, while the key rows still exist for the recursion to find the
      // descendants. Deleting the keys first would leave their values unreachable.
      Stmt q(*this, values);
      q.Int(1, key);
      q.Step();
    }
    Stmt q(*this, keys);
    // No key has id 0, so `id <> 0` removes the key itself along with what is below it. Passing
    // the key's own id keeps that key.
    q.Int(1, key).Int(2, keepKey ? key : 0);
    q.Step();
  }

  bool ChildAt(int64_t key, uint32_t index, std::wstring& name) {
    // Each call runs its own query at an offset in fold order. A change between two enumeration
    // calls shifts the indexes.
    Stmt q(*this, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    q.Int(1, key).Int(2, index);
    if (!q.Step()) return false;
    name = Utf8ToWide(q.ColText(0));
    return true;
  }

  bool ValueAt(int64_t key, uint32_t index, RegValueRecord& value) {
    // The same index scheme as ChildAt, applied to values.
    Stmt q(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    q.Int(1, key).Int(2, index);
    if (!q.Step()) return false;
    value.name = Utf8ToWide(q.ColText(0));
    value.type = static_cast<uint32_t>(q.ColInt(1));
    value.data = q.ColBlob(2);
    return true;
  }

  uint32_t Count(const char* sql, int64_t key) {
    Stmt q(*this, sql);
    q.Int(1, key);
    // Gives 0 when the query returns no row or the session has failed.
    return q.Step() ? static_cast<uint32_t>(q.ColInt(0)) : 0;
  }

  // The subkeys are collected and their statement is finalized before recursing, so only one child
  // query is open at a time.
  void ReadTree(int64_t key, RegTreeNode& node) {
    {
      Stmt q(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold");
      q.Int(1, key);
      while (q.Step()) {
        RegValueRecord v;
        v.name = Utf8ToWide(q.ColText(0));
        v.type = static_cast<uint32_t>(q.ColInt(1));
        v.data = q.ColBlob(2);
        node.values.push_back(std::move(v));
      }
    }
    std::vector<std::pair<int64_t, std::wstring>> children;
    {
      Stmt q(*this, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold");
      q.Int(1, key);
      while (q.Step()) children.emplace_back(q.ColInt(0), Utf8ToWide(q.ColText(1)));
    }
    for (auto& [id, name] : children) {
      // After a failure the recursion stops; RegReadTree then throws the partial tree away.
      if (!Ok()) return;
      RegTreeNode child;
      child.name = std::move(name);
      ReadTree(id, child);
      node.subkeys.push_back(std::move(child));
    }
  }

 private:
  void Exec(const char* sql) {
    const int rc = sqlite3_exec(hive_.db, sql, nullptr, nullptr, nullptr);
    // A failed statement becomes the session's failure, for example BEGIN while busy.
    if (rc != SQLITE_OK) Fail(FromSqlite(hive_.db, rc));
  }

  Hive& hive_;
  // Declared after hive_ and destroyed before it. The mutex is released only after the destructor
  // body has run its rollback.
  std::lock_guard<std::mutex> lock_;
  // True between a successful BEGIN and Finish.
  bool open_ = false;
  uint32_t failure_ = ERROR_SUCCESS;
};

// Resolves a handle, checks a right, and starts a session on its key:
// 5 for a missing right or a change on a hive that may not be changed.
struct KeySession {
  OpenKey key;
  std::unique_ptr<Session> session;
  uint32_t Start(HKEY handle, uint32_t right, bool write) {
    if (uint32_t rc = ResolveHandle(handle, write, key); rc != ERROR_SUCCESS) return rc;
    // Root handles carry KEY_ALL_ACCESS; other handles carry the rights they were opened with. A
    // right of 0 always passes.
    if ((key.access & right) != right) return ERROR_ACCESS_DENIED;
    session = std::make_unique<Session>(*key.hive, write);
    // A session that failed to start gives its failure code.
    if (!session->Ok()) return session->Finish();
    // A key deleted since the handle was opened gives ERROR_KEY_DELETED. If the check itself
    // failed, Finish(0) returns the session's own failure instead.
    if (!session->KeyExists(key.id)) return session->Finish(session->Ok() ? ERROR_KEY_DELETED : ERROR_SUCCESS);
    return ERROR_SUCCESS;
  }
};

}  // namespace

std::wstring RegFoldName(std::wstring_view name) {
  // The fold is applied character by character, so the folded name has the same length as the
  // input.
  std::wstring folded(name);
  for (auto& c : folded) c = FoldChar(c);
  return folded;
}

uint32_t RegOpenKeyEx(HKEY key, const std::wstring& subKey, uint32_t access, HKEY& result) {
  result = nullptr;
  std::vector<std::wstring> names;
  if (uint32_t rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return Done(rc);
  // Whether the handle is for writing depends only on the rights requested, not on any right held
  // by the parent handle.
  const bool write = (access & kWriteRights) != 0;
  KeySession ks;
  // The walk is a read; opening needs no right on the parent handle.
  if (uint32_t rc = ks.Start(key, 0, false); rc != ERROR_SUCCESS) return Done(rc);
  // Write rights on a read-only hive are refused even when the key exists.
  if (write && ks.key.hive->readOnly) return Done(ERROR_ACCESS_DENIED);
  const int64_t id = ks.session->Walk(ks.key.id, names, false);
  uint32_t rc = ks.session->Finish();
  // The key was missing while the transaction itself succeeded.
  if (rc == ERROR_SUCCESS && id == 0) rc = ERROR_FILE_NOT_FOUND;
  if (rc != ERROR_SUCCESS) return Done(rc);
  // The new handle carries the requested rights exactly as given.
  result = AddHandle(OpenKey{ks.key.hive, id, access});
  return Done(ERROR_SUCCESS);
}

uint32_t RegCreateKeyEx(HKEY key, const std::wstring& subKey, uint32_t access, HKEY& result, bool* created) {
  result = nullptr;
  if (created != nullptr) *created = false;
  std::vector<std::wstring> names;
  if (uint32_t rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return Done(rc);
  const bool write = (access & kWriteRights) != 0;
  // An existing key opens without a change (so a reader may "create" it).
  {
    KeySession ks;
    // A hive that is missing for reading falls through to the creating pass below, which either
    // creates it or gives ERROR_ACCESS_DENIED.
    if (uint32_t rc = ks.Start(key, 0, false); rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Done(rc);
    // Without a session the read pass is skipped, and the key is treated as missing.
    if (ks.session) {
      const int64_t id = ks.session->Walk(ks.key.id, names, false);
      if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
      if (id != 0) {
        if (write && ks.key.hive->readOnly) return Done(ERROR_ACCESS_DENIED);
        result = AddHandle(OpenKey{ks.key.hive, id, access});
        return Done(ERROR_SUCCESS);
      }
    }
  }
  KeySession ks;
  // A key made by someone else between the two passes is found by Walk, so made stays false.
  if (uint32_t rc = ks.Start(key, KEY_CREATE_SUB_KEY, true); rc != ERROR_SUCCESS) return Done(rc);
  bool made = false;
  const int64_t id = ks.session->Walk(ks.key.id, names, true, &made);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  if (created != nullptr) *created = made;
  result = AddHandle(OpenKey{ks.key.hive, id, access});
  return Done(ERROR_SUCCESS);
}

uint32_t RegCloseKey(HKEY key) {
  // Root handles are not in the table, so closing one always succeeds and changes nothing.
  if (IsMachineRoot(key) || IsUserRoot(key)) return Done(ERROR_SUCCESS);
  std::shared_ptr<Hive> release;  // the hive may close outside the table lock
  {
    std::lock_guard lock(g_handlesMutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == g_handles.end()) return Done(ERROR_INVALID_HANDLE);
    release = std::move(it->second.hive);
    g_handles.erase(it);
  }
  return Done(ERROR_SUCCESS);
}

uint32_t RegQueryValueEx(HKEY key, const std::wstring& name, uint32_t* type, void* data, uint32_t* size) {
  // A data buffer needs a size to say how large it is. A null data pointer only asks for the size.
  if (data != nullptr && size == nullptr) return Done(ERROR_INVALID_PARAMETER);
  if (!ValidValueName(name)) return Done(ERROR_INVALID_PARAMETER);
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS) return Done(rc);
  uint32_t valueType = REG_NONE;
  std::string bytes;
  // A missing value is only noted here; the transaction is still finished before the code is
  // chosen.
  const bool found = ks.session->LookupValue(ks.key.id, name, valueType, bytes);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  if (!found) return Done(ERROR_FILE_NOT_FOUND);
  if (type != nullptr) *type = valueType;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return Done(ERROR_SUCCESS);
  }
  // A buffer that is too small gets ERROR_MORE_DATA with the needed size. For example, *size 64
  // and a 100-byte value leave *size at 100.
  if (*size < needed) {
    *size = needed;
    return Done(ERROR_MORE_DATA);
  }
  if (needed != 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return Done(ERROR_SUCCESS);
}

uint32_t RegSetValueEx(HKEY key, const std::wstring& name, uint32_t type, const void* data, uint32_t size) {
  // Null data is allowed only with size 0, which stores an empty value.
  if (data == nullptr && size != 0) return Done(ERROR_INVALID_PARAMETER);
  if (!ValidValueName(name)) return Done(ERROR_INVALID_PARAMETER);
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS) return Done(rc);
  // The bytes are stored as given; nothing here checks them against the type.
  ks.session->SetValue(ks.key.id, name, type, std::string(static_cast<const char*>(data), size));
  return Done(ks.session->Finish());
}

uint32_t RegDeleteValue(HKEY key, const std::wstring& name) {
  if (!ValidValueName(name)) return Done(ERROR_INVALID_PARAMETER);
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS) return Done(rc);
  const bool deleted = ks.session->DeleteValue(ks.key.id, name);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  // A missing value gives ERROR_FILE_NOT_FOUND after the transaction, which changed nothing, has
  // committed.
  return Done(deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

uint32_t RegEnumKeyEx(HKEY key, uint32_t index, std::wstring& name, size_t bufferChars) {
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_ENUMERATE_SUB_KEYS, false); rc != ERROR_SUCCESS) return Done(rc);
  std::wstring found;
  const bool exists = ks.session->ChildAt(ks.key.id, index, found);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  // An index past the last subkey gives ERROR_NO_MORE_ITEMS, which ends an enumeration.
  if (!exists) return Done(ERROR_NO_MORE_ITEMS);
  // bufferChars counts the terminator, so a 5-character name needs 6.
  if (found.size() + 1 > bufferChars) return Done(ERROR_MORE_DATA);
  name = std::move(found);
  return Done(ERROR_SUCCESS);
}

uint32_t RegEnumValue(HKEY key, uint32_t index, std::wstring& name, uint32_t* type, std::string* data) {
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS) return Done(rc);
  RegValueRecord value;
  const bool exists = ks.session->ValueAt(ks.key.id, index, value);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  // An index past the last value gives ERROR_NO_MORE_ITEMS.
  if (!exists) return Done(ERROR_NO_MORE_ITEMS);
  name = std::move(value.name);
  if (type != nullptr) *type = value.type;
  if (data != nullptr) *data = std::move(value.data);
  return Done(ERROR_SUCCESS);
}

uint32_t RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values) {
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_QUERY_VALUE, false); rc != ERROR_SUCCESS) return Done(rc);
  // Both counts are read in one transaction, so they agree with each other.
  const uint32_t keyCount = ks.session->Count("SELECT count(*) FROM keys WHERE parent = ?1", ks.key.id);
  const uint32_t valueCount = ks.session->Count("SELECT count(*) FROM vals WHERE key = ?1", ks.key.id);
  if (uint32_t rc = ks.session->Finish(); rc != ERROR_SUCCESS) return Done(rc);
  if (subKeys != nullptr) *subKeys = keyCount;
  if (values != nullptr) *values = valueCount;
  return Done(ERROR_SUCCESS);
}

uint32_t RegDeleteKey(HKEY key, const std::wstring& subKey) {
  std::vector<std::wstring> names;
  if (uint32_t rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return Done(rc);
  // An empty path would name the handle's own key, which this call does not delete.
  if (names.empty()) return Done(ERROR_INVALID_PARAMETER);
  KeySession ks;
  // Needs KEY_SET_VALUE on the handle; the key being deleted has no rights of its own to check.
  if (uint32_t rc = ks.Start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS) return Done(rc);
  const int64_t id = ks.session->Walk(ks.key.id, names, false);
  if (!ks.session->Ok()) return Done(ks.session->Finish());
  if (id == 0) return Done(ks.session->Finish(ERROR_FILE_NOT_FOUND));
  // A key that still has subkeys is refused with ERROR_ACCESS_DENIED; RegDeleteTree removes whole
  // subtrees.
  if (ks.session->HasChildren(id)) return Done(ks.session->Finish(ERROR_ACCESS_DENIED));
  // Deletes the key's values and then the key itself.
  ks.session->DeleteSubtree(id, false);
  return Done(ks.session->Finish());
}

uint32_t RegDeleteTree(HKEY key, const std::wstring& subKey) {
  std::vector<std::wstring> names;
  if (uint32_t rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return Done(rc);
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_SET_VALUE, true); rc != ERROR_SUCCESS) return Done(rc);
  const int64_t id = ks.session->Walk(ks.key.id, names, false);
  if (!ks.session->Ok()) return Done(ks.session->Finish());
  if (id == 0) return Done(ks.session->Finish(ERROR_FILE_NOT_FOUND));
  // With an empty path the handle's own key stays, and only its values and subkeys go.
  ks.session->DeleteSubtree(id, names.empty());
  return Done(ks.session->Finish());
}

uint32_t RegReadTree(HKEY key, const std::wstring& subKey, RegTreeNode& tree, std::wstring* storedPath) {
  tree = RegTreeNode{};
  if (storedPath != nullptr) storedPath->clear();
  std::vector<std::wstring> names;
  if (uint32_t rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return Done(rc);
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, false); rc != ERROR_SUCCESS)
    return Done(rc);
  std::wstring stored;
  const int64_t id = ks.session->Walk(ks.key.id, names, false, nullptr, &stored);
  if (!ks.session->Ok()) return Done(ks.session->Finish());
  if (id == 0) return Done(ks.session->Finish(ERROR_FILE_NOT_FOUND));
  // The node's name is the last name as stored. Reading the handle's own key leaves the name
  // empty.
  if (!names.empty()) tree.name = stored.substr(stored.rfind(L'\\') + 1);
  ks.session->ReadTree(id, tree);
  const uint32_t rc = ks.session->Finish();
  if (rc != ERROR_SUCCESS) {
    // On failure the partly read tree is discarded, so callers never see half a tree.
    tree = RegTreeNode{};
    return Done(rc);
  }
  if (storedPath != nullptr) *storedPath = std::move(stored);
  return Done(rc);
}

uint32_t RegApplyChanges(HKEY key, const std::vector<RegChange>& changes, size_t* failedIndex) {
  // Every change runs in one transaction. The first failure rolls back all of them and records its
  // index.
  if (failedIndex != nullptr) *failedIndex = 0;
  KeySession ks;
  if (uint32_t rc = ks.Start(key, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, true); rc != ERROR_SUCCESS) return Done(rc);
  Session& s = *ks.session;
  std::vector<std::wstring> names;
  for (size_t i = 0; i < changes.size(); ++i) {
    const RegChange& change = changes[i];
    // A bad path or value name stops the batch at that change and rolls back the ones before it.
    uint32_t rc = SplitKeyPath(change.keyPath, names);
    if (rc == ERROR_SUCCESS && !ValidValueName(change.valueName)) rc = ERROR_INVALID_PARAMETER;
    if (rc == ERROR_SUCCESS) {
      switch (change.kind) {
        case RegChange::Kind::CreateKey:
          // Creates any missing keys along the path; existing ones are left as they are.
          s.Walk(ks.key.id, names, true);
          break;
        case RegChange::Kind::SetValue: {
          const int64_t id = s.Walk(ks.key.id, names, true);
          if (s.Ok()) s.SetValue(id, change.valueName, change.type, change.data);
          break;
        }
        case RegChange::Kind::DeleteTree: {
          const int64_t id = s.Walk(ks.key.id, names, false);
          // A key that is already missing is not an error. An empty path clears the handle's key
          // but keeps it.
          if (s.Ok() && id != 0) s.DeleteSubtree(id, names.empty());
          break;
        }
        case RegChange::Kind::DeleteValue: {
          const int64_t id = s.Walk(ks.key.id, names, false);
          // Deleting a missing value or key is not an error within a batch.
          if (s.Ok() && id != 0) s.DeleteValue(id, change.valueName);
          break;
        }
      }
    }
    if (rc != ERROR_SUCCESS || !s.Ok()) {
      if (failedIndex != nullptr) *failedIndex = i;
      return Done(s.Finish(rc));
    }
  }
  return Done(s.Finish());
}

uint32_t LoadCodePagesFromRegistry() {
  // The defaults stay when the key or one of its values is missing.
  uint32_t pages[2] = {kCodePage1251, kCodePage866};
  HKEY key = nullptr;
  uint32_t rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCodePageKeyPath, KEY_READ, key);
  if (rc == ERROR_SUCCESS) {
    const wchar_t* names[2] = {L"ACP", L"OEMCP"};
    for (int i = 0; i < 2 && rc == ERROR_SUCCESS; ++i) {
      char buffer[64];
      uint32_t type = REG_NONE;
      uint32_t size = sizeof(buffer);
      // The buffer is 64 bytes; a longer value comes back as ERROR_MORE_DATA, which is reported as
      // invalid data.
      rc = RegQueryValueEx(key, names[i], &type, buffer, &size);
      if (rc == ERROR_FILE_NOT_FOUND) {
        rc = ERROR_SUCCESS;
        continue;
      }
      // A value that is too long or not REG_SZ gives ERROR_INVALID_DATA and stops the load.
      if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && type != REG_SZ)) rc = ERROR_INVALID_DATA;
      if (rc != ERROR_SUCCESS) break;
      // The stored bytes are read as UTF-16LE text. Trailing NULs are stripped, so "1252" followed
      // by a NUL gives 1252.
      std::wstring text = Utf16leToWide(std::string(buffer, size));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      uint64_t page = 0;
      // At most 9 digits keep the number below 10^9, which fits in 32 bits. An empty text, or one
      // with a non-digit, gives ERROR_INVALID_DATA.
      bool digits = !text.empty() && text.size() <= 9;
      for (wchar_t c : text) {
        if (c < L'0' || c > L'9') digits = false;
        else page = page * 10 + static_cast<uint64_t>(c - L'0');
      }
      if (!digits) rc = ERROR_INVALID_DATA;
      else pages[i] = static_cast<uint32_t>(page);
    }
    // The key is closed whether or not reading its values succeeded.
    RegCloseKey(key);
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return Done(rc);
  // SetCodePages gets both pages, defaults included, only when everything read was valid.
  return Done(SetCodePages(pages[0], pages[1]));
}

}  // namespace platform
