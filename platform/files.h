// Files and folders: the file-system services the programs expect, on POSIX.
//
// Paths are wide strings with '/' as the separator; they reach the file system
// as UTF-8. Every function returns a Win32 error code (0 = success) and leaves
// it as the thread's last error too.
//
// Semantics the callers rely on:
// - A rename or move never replaces an existing target: it fails with 183
//   (ERROR_ALREADY_EXISTS) and both files keep their content. A move across
//   file systems copies, syncs and unlinks; a failed copy leaves no target.
// - Copy with failIfExists fails with 80 when the target exists and leaves no
//   partial target on any failure.
// - The read-only attribute is "no write bit for the owner".
// - Share modes: an open names what it allows others (read, write, delete).
//   Within the process a share table refuses conflicting opens with 32
//   (ERROR_SHARING_VIOLATION), as the system does. Across processes (a lease
//   that is taken and released at once) an open that allows readers but no
//   writers fails with 32 while another process holds the file open for
//   writing, and an open that allows nobody fails while another process holds
//   it open at all: that is how a file still being written is left for later,
//   while a log file that a reader holds open (sharing writes) stays writable.
//   Rename, move and delete refuse a file the same way (32): an open of this
//   process that does not share deletion, or, for a regular file, an open in
//   another process.
// - The read-only attribute is enforced as the system does, also for root: an
//   open for writing, a delete or a copy over the file fails with 5.
// - Only regular files are opened: a folder or a FIFO, device or socket at the
//   path gives 5 (a FIFO is never waited on).
// - Folder listings return names sorted by code point; only regular files are
//   listed as files (symlinks, FIFOs, devices and sockets are "other").
// - A path with a control character (U+0001..U+001F), which no name of the
//   system can hold, gives 123 (ERROR_INVALID_NAME); an empty path gives 3.
// - Failure injection for tests: the Nth call of an operation can be made to
//   fail with a chosen code (see InjectFileFault), or the process made to
//   crash at it (InjectFileCrash); off unless a test arms it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Attributes, as the system's attribute bits.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_DEVICE = 0x40;  // FIFOs, devices, sockets
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symlink
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Access and share bits of an open.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;
// With the access bits: a symlink as the last part of the path is refused
// (5), never followed. For inputs that others can swap.
constexpr uint32_t kAccessNoFollow = 8;
constexpr uint32_t kShareNone = 0;
constexpr uint32_t kShareRead = 1;
constexpr uint32_t kShareWrite = 2;
constexpr uint32_t kShareDelete = 4;

enum class Disposition {
  CreateNew,         // fails with 80 when the file exists
  CreateAlways,      // creates or empties (needs write access, else 87)
  OpenExisting,      // fails with 2 (or 3) when missing
  OpenAlways,        // opens or creates
  TruncateExisting,  // opens an existing file and empties it (needs write access)
};

// An open file. Not copyable; move it or close it with CloseFile.
struct FileHandle {
  int fd = -1;
  uint64_t shareEntry = 0;  // the open's entry in the process share table
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();  // closes when still open
  bool IsOpen() const { return fd >= 0; }
};

uint32_t OpenFile(const std::wstring& path, uint32_t access, uint32_t share, Disposition disposition,
                  FileHandle& file);
// Reads up to `size` bytes, looping over short reads; `read` < size only at end of file.
uint32_t ReadFile(FileHandle& file, void* buffer, size_t size, size_t& read);
// Writes all `size` bytes, looping over short writes.
uint32_t WriteFile(FileHandle& file, const void* buffer, size_t size);
uint32_t SeekFile(FileHandle& file, int64_t offset, int whence, uint64_t* position = nullptr);
uint32_t GetFileSizeOf(FileHandle& file, uint64_t& size);
// The device and inode of an open file, as GetFileInfo gives them for a path.
uint32_t GetFileIdOf(FileHandle& file, uint64_t& device, uint64_t& inode);
uint32_t FlushFile(FileHandle& file);
uint32_t SetEndOfFile(FileHandle& file);
void CloseFile(FileHandle& file);

// 100-ns intervals since 1601-01-01 UTC, as the system's file times.
using FileTime = uint64_t;
FileTime FileTimeFromUnix(int64_t seconds, int64_t nanoseconds = 0);
int64_t UnixFromFileTime(FileTime time);

struct FileInfo {
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTime lastWrite = 0;
  bool isRegular = false;    // a regular file (not followed through a symlink)
  bool isDirectory = false;
  bool isSymlink = false;
  uint64_t device = 0;  // with the inode: which file the path named
  uint64_t inode = 0;
};

// Information on a path without following a final symlink.
uint32_t GetFileInfo(const std::wstring& path, FileInfo& info);
uint32_t GetFileAttributes(const std::wstring& path, uint32_t& attributes);
// True when a rename can take the entry at `path` into `folder`: both are on
// one mount of one file system. Another mount of the same file system (a
// bind mount) has the same device, yet a rename across it fails (17), so the
// mounts are compared too. Neither path is followed through a final symlink.
// False when either cannot be looked at.
bool OnOneMount(const std::wstring& path, const std::wstring& folder);
uint32_t SetReadOnly(const std::wstring& path, bool readOnly);
uint32_t SetLastWriteTime(const std::wstring& path, FileTime time);
// Permission bits. An output gets no more of them than its inputs had, as
// `cp` does; the umask still applies. GetModeBits gives the rwx bits of a path
// (not following a final symlink); LimitModeBits clears those of `path` that
// `allowed` lacks (and setuid, setgid, sticky), never adding one;
// LimitNewFileModes makes every file that this thread creates with CreateNew
// or CreateAlways from now on start with no bits beyond `allowed` (0777: no
// limit). These calls are not counted by the fault injection below.
constexpr uint32_t kAllModeBits = 0777;
uint32_t GetModeBits(const std::wstring& path, uint32_t& bits);
uint32_t LimitModeBits(const std::wstring& path, uint32_t allowed);
void LimitNewFileModes(uint32_t allowed);
bool PathExists(const std::wstring& path);    // any kind of entry
bool FileExists(const std::wstring& path);    // a regular file
bool FolderExists(const std::wstring& path);  // a folder

// Durability: SyncFile makes the content of a file durable (fsync), SyncFolder
// the names in a folder (fsync of the folder).
uint32_t SyncFile(const std::wstring& path);
uint32_t SyncFolder(const std::wstring& folder);
// The content of several files made durable in one round: one syncfs of each
// file system they are on writes their data and inodes in one batch and
// flushes the disk's cache once for the round (an fdatasync each flushes it
// once per file); then each file's own write error is read from its
// descriptor. When the round has one file, when the system holds much
// unwritten data (a file system's sync would wait for other writers), or when
// a file system's sync fails, every file's writeback is started and each gets
// its own fdatasync. `results` gets each file's result (0, or the error of its
// open or sync); the first error is returned. The files are taken in rounds
// that hold at most a quarter of the process's descriptor limit open, so any
// number of files can be synced.
uint32_t SyncFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results);
// The same, and the names in each of `folders` made durable with them: a
// folder on a file system that the round synced whole is written by that
// sync; any other is synced (SyncFolder). `folderResults` gets each folder's
// result. A folder's names are durable only as they stood when the call
// began.
uint32_t SyncFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results,
                   const std::vector<std::wstring>& folders, std::vector<uint32_t>& folderResults);
// Starts writing what was written to `file` so far to the disk, without
// waiting: a writer of a large output that is synced once it is whole lets
// the disk work while it goes on (the sync then finds little left to write).
void StartWriteBack(FileHandle& file);

// An advisory lock that tells other processes, on this machine or on others
// that share the folder, that this process works on a file: an open file
// description lock (F_OFD_SETLK, a write lock on the whole file) held for as
// long as `file` stays open. A local file system keeps it in the kernel; NFS
// keeps it on the server, which frees the locks of a client that died once
// its lease runs out. The file is opened for reading and writing without
// following a symlink (a symlink or anything but a regular file gives 5);
// `create` makes a new file (80 when the name exists). 33
// (ERROR_LOCK_VIOLATION) when another holder has the lock. The handle shares
// reading, writing and deletion with every other open of this process, so
// the holder's own opens, renames and deletes of the file are not refused
// because of it.
uint32_t OpenLocked(const std::wstring& path, bool create, FileHandle& file);
// True when a holder keeps a lock of OpenLocked on the file at `path` (a
// handle of this process counts too), tested without taking it; a file that
// this user may not read counts as locked, a missing one (or anything but a
// regular file) as not.
bool IsLockHeld(const std::wstring& path);
// Appends to a file opened with OpenLocked; with `sync` makes it durable.
uint32_t AppendLocked(FileHandle& file, const std::string& bytes, bool sync);
// Reads up to `size` bytes at `offset` of a file opened with OpenLocked,
// without moving its position; `read` gets how many (0 at the end).
uint32_t ReadLocked(FileHandle& file, uint64_t offset, void* buffer, size_t size, size_t& read);
// (SyncFile(s), SyncFolder, OpenLocked, AppendLocked and ReadLocked, the bookkeeping of the
// service's work, are not counted by the failure injection below; the syncs
// and appends are counted by the crash injection.)

// Renames within or across folders of one file system; never replaces (183).
uint32_t RenameFile(const std::wstring& from, const std::wstring& to);
// Moves, across file systems too (copy, sync, unlink); never replaces (183).
uint32_t MoveFile(const std::wstring& from, const std::wstring& to);
uint32_t CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists);
// Renames a regular file within one file system over `to` in one step
// (rename(2)): a reader of `to` finds the old file or the new one, never a
// part. `to` must be missing or a regular file (5 otherwise: a folder or a
// symlink is never replaced); the file that takes its place gets its
// permissions and, where the process may give it, its owner. Counted as
// Rename by the failure injection.
uint32_t ReplaceFile(const std::wstring& from, const std::wstring& to);
uint32_t DeleteFile(const std::wstring& path);
// Deletes each of `paths` as DeleteFile does, several at once: on a file
// system that gives a deleted file's blocks back to the disk as it goes (the
// "discard" mount option) each deletion waits on the disk, and the disk
// serves several such waits together faster than one after another.
// `results` gets each path's result; the first error is returned.
uint32_t DeleteFiles(const std::vector<std::wstring>& paths, std::vector<uint32_t>& results);

// One folder; 183 when it exists.
uint32_t CreateFolder(const std::wstring& path);
// A folder with every missing parent; 183 when the folder already exists,
// 80 when a file of that name exists (the shell's tree creation results).
uint32_t CreateFolderTree(const std::wstring& path);
uint32_t RemoveFolder(const std::wstring& path);
// A folder and everything below it (symlinks removed, never followed).
uint32_t RemoveFolderTree(const std::wstring& path);

struct FolderEntry {
  std::wstring name;
  bool isRegular = false;
  bool isDirectory = false;
  // False when the name cannot be used as a path of this layer: it holds a
  // control character, or its bytes are not UTF-8 (they would not round-trip).
  bool validName = true;
};
// The entries of a folder (without "." and ".."), sorted by name; 3 when the
// folder does not exist, 267 when it is a file.
uint32_t ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries);

// True when another process holds the regular file open (the write-lease test).
// Opens by this process count too: the kernel's test cannot tell them apart.
// False when the test cannot be made (not a regular file, a file system
// without leases, a file of another owner without the lease capability).
bool IsOpenElsewhere(const std::wstring& path);

// The bytes that an unprivileged writer may still put into the file system
// of `folder`.
uint32_t GetFreeSpace(const std::wstring& folder, uint64_t& bytes);

// The private temporary folder of the platform, created when missing, with a
// trailing '/'.
uint32_t GetTempFolder(std::wstring& folder);
// Creates a new empty file "<prefix><hex>.tmp" in the folder and returns its
// path, as the system's unique temporary names do.
uint32_t GetTempFileName(const std::wstring& folder, const std::wstring& prefix, std::wstring& path);

// Path helpers: the text after the last '/', the text before it ("/" for a
// name in the root, "" without any '/'); JoinPath puts one '/' between.
std::wstring FileNameOf(const std::wstring& path);
std::wstring FolderOf(const std::wstring& path);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Failure injection, as in SQLite's I/O tests. Every call of an operation
// (also the calls an operation makes inside, such as the reads and writes of a
// copy) is counted; the call numbered `nth` (1 = the next one) fails with
// `code` without doing anything, or, with `persistent`, that call and every
// later one do. A failed Write writes the first half of its data before it
// fails, as a write cut short by a full disk. Arming an operation restarts
// its count; ClearFileFaults disarms every operation.
enum class FileOp : uint32_t {
  Open,          // OpenFile and the open of a copy's target
  Read,          // ReadFile
  Write,         // WriteFile
  Seek,          // SeekFile
  Flush,         // FlushFile
  SetEnd,        // SetEndOfFile
  Info,          // GetFileInfo, GetFileAttributes, GetFileSizeOf
  SetAttributes, // SetReadOnly, SetLastWriteTime
  Rename,        // RenameFile
  Move,          // MoveFile
  Copy,          // CopyFile
  Delete,        // DeleteFile
  CreateFolder,  // CreateFolder, CreateFolderTree
  RemoveFolder,  // RemoveFolder, RemoveFolderTree
  List,          // ListFolder
  TempName,      // GetTempFolder, GetTempFileName
  Sync,          // SyncFile, SyncFolder, SyncFiles: for crashes only
  Append,        // AppendLocked (a work note's entries): for crashes only
  Count
};
void InjectFileFault(FileOp op, uint32_t nth, uint32_t code, bool persistent = false);
// The calls numbered `nth` to `nth + times - 1` fail with `code`.
void InjectFileFaults(FileOp op, uint32_t nth, uint32_t times, uint32_t code);
void ClearFileFaults();
// Crash injection, as a database's crash tests simulate a crash at each I/O:
// the process ends itself with SIGKILL at the call numbered `nth` (1 = the
// next one), counted over every operation in `ops` and every thread, before
// the call does anything, except that a Write or an Append first writes the
// first half of its data (a write torn by the crash). Arming it again
// restarts the count; ClearFileFaults disarms it.
void InjectFileCrash(const std::vector<FileOp>& ops, uint32_t nth);
// How many calls of the operation were counted since it was armed (0 when not armed).
uint32_t FileOpCalls(FileOp op);

}  // namespace platform
