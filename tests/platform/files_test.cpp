// Files and folders on real folders: never-replacing renames and moves, copies
// that leave no partial target, share modes within and across processes, the
// read-only attribute, listings, temporary files and failure injection.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures/held_open.h"
#include "platform/file_errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"

// Declared by hand because posix_spawnp takes the environment to hand to the child.
extern char** environ;

namespace platform {
namespace {

// A fresh folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  // mkdtemp fills in the X's inside the string's own buffer. On failure path_ stays empty, ok()
  // reports false and the destructor removes nothing.
  explicit TempFolder(const char* base = "/tmp") {
    std::string pattern = std::string(base) + "/halvarn-files-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TempFolder() {
    // Removal goes through RemoveFolderTree, which elsewhere is shown to clear read-only files and
    // links as well.
    if (!path_.empty()) RemoveFolderTree(WideFromPath(path_));
  }
  bool ok() const { return !path_.empty(); }
  const std::string& native() const { return path_; }
  std::wstring wide() const { return WideFromPath(path_); }
  // Joins with JoinPath, so dir / L"a/b" yields a wide path inside the folder, ready for the
  // functions under test.
  std::wstring operator/(const std::wstring& name) const { return JoinPath(wide(), name); }

 private:
  std::string path_;
};

// Converts a wide path to the native byte path for direct POSIX and stream calls.
std::string N(const std::wstring& path) { return PathFromWide(path); }

void WriteText(const std::wstring& path, const std::string& content) {
  // Binary mode with truncation writes the content byte for byte and replaces any earlier text.
  std::ofstream out(N(path), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadText(const std::wstring& path) {
  std::ifstream in(N(path), std::ios::binary);
  // If the file cannot be opened, the insertion yields nothing and the result is an empty string.
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<FolderEntry> entries;
  std::vector<std::wstring> names;
  // A failed listing gives an empty vector, so comparisons against expected names fail instead of
  // crashing. Callers rely on ListFolder's own ordering.
  if (ListFolder(folder, entries) == 0)
    for (const auto& e : entries) names.push_back(e.name);
  return names;
}


// A spawned `sleep` whose standard input is the file.
class SleepHoldingOpen {
 public:
  explicit SleepHoldingOpen(const std::wstring& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 of the child is opened read-only on the path before sleep starts, so another
    // process holds the file until the destructor kills it.
    posix_spawn_file_actions_addopen(&actions, 0, N(path).c_str(), O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    // glibc returns once the program runs, so the file is open by then.
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SleepHoldingOpen() {
    // SIGKILL followed by waitpid reaps the child, so its descriptor is closed before the next
    // assertion or the folder's removal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class Files : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  // Faults are cleared even after a failed test, so an armed injection never carries over to the
  // next one.
  void TearDown() override { ClearFileFaults(); }
  // Constructed before SetUp runs; SetUp only checks that mkdtemp succeeded.
  TempFolder dir;
};

// ---- rename and move never replace ----

TEST_F(Files, RenameNeverReplacesAndReportsMissingParts) {
  WriteText(dir / L"a.txt", "alpha");
  WriteText(dir / L"b.txt", "beta");
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);

  struct Case {
    std::wstring from, to;
    uint32_t code;
  };
  // Each case must fail with the same code from RenameFile and MoveFile and leave that code in
  // GetLastError. Renaming a file onto itself counts as an existing target, and an empty source is
  // a missing path rather than a missing file.
  const Case cases[] = {
      {dir / L"a.txt", dir / L"b.txt", ERROR_ALREADY_EXISTS},   // onto a file
      {dir / L"a.txt", dir / L"sub", ERROR_ALREADY_EXISTS},     // onto a folder
      {dir / L"a.txt", dir / L"a.txt", ERROR_ALREADY_EXISTS},   // onto itself
      {dir / L"none.txt", dir / L"c.txt", ERROR_FILE_NOT_FOUND},
      {dir / L"no/none.txt", dir / L"c.txt", ERROR_PATH_NOT_FOUND},
      {dir / L"a.txt", dir / L"no/c.txt", ERROR_PATH_NOT_FOUND},
      {dir / L"a\n.txt", dir / L"c.txt", ERROR_INVALID_NAME},
      {dir / L"a.txt", dir / L"c\r.txt", ERROR_INVALID_NAME},
      {L"", dir / L"c.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.from) + " -> " + N(c.to));
    EXPECT_EQ(RenameFile(c.from, c.to), c.code);
    EXPECT_EQ(GetLastError(), c.code);
    // MoveFile runs after the refused RenameFile, so both calls see the same unchanged tree.
    EXPECT_EQ(MoveFile(c.from, c.to), c.code);
  }
  EXPECT_EQ(ReadText(dir / L"a.txt"), "alpha");
  EXPECT_EQ(ReadText(dir / L"b.txt"), "beta");
  // After all nine refusals both files keep their text and no stray name has appeared.
  EXPECT_EQ(Names(dir.wide()), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"sub"}));

  // A free name: the file and a folder move; a name with '%' is ordinary.
  EXPECT_EQ(RenameFile(dir / L"a.txt", dir / L"sub/50%s%n.txt"), 0u);
  // The '%' sequences stay literal in the stored name.
  EXPECT_EQ(ReadText(dir / L"sub/50%s%n.txt"), "alpha");
  // A whole folder moves to a free name together with its content.
  EXPECT_EQ(MoveFile(dir / L"sub", dir / L"moved"), 0u);
  EXPECT_EQ(ReadText(dir / L"moved/50%s%n.txt"), "alpha");
}

TEST_F(Files, ReplaceFileTakesTheTargetsPlaceOnlyOverAFile) {
  WriteText(dir / L"new.txt", "new");
  WriteText(dir / L"old.txt", "old");
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);
  ASSERT_EQ(::symlink("old.txt", N(dir / L"link").c_str()), 0);
  struct Case {
    std::wstring from, to;
    uint32_t code;
  };
  // Only a regular file can be replaced. A folder or a symbolic link as target, and a folder as
  // source, are refused with ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {dir / L"new.txt", dir / L"sub", ERROR_ACCESS_DENIED},   // a folder is never replaced
      {dir / L"new.txt", dir / L"link", ERROR_ACCESS_DENIED},  // nor a symlink
      {dir / L"sub", dir / L"other", ERROR_ACCESS_DENIED},     // only a file takes a place
      {dir / L"none.txt", dir / L"old.txt", ERROR_FILE_NOT_FOUND},
      {dir / L"new.txt", dir / L"no/old.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.from) + " -> " + N(c.to));
    EXPECT_EQ(ReplaceFile(c.from, c.to), c.code);
  }
  // A fault on the first rename call makes the whole replace fail, and old.txt must still hold
  // "old" afterwards.
  InjectFileFault(FileOp::Rename, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReplaceFile(dir / L"new.txt", dir / L"old.txt"), ERROR_ACCESS_DENIED);
  ClearFileFaults();
  EXPECT_EQ(ReadText(dir / L"old.txt"), "old");

  // The old file's permissions and owner stay with the name.
  ASSERT_EQ(::chmod(N(dir / L"old.txt").c_str(), 0604), 0);
  ASSERT_EQ(::chmod(N(dir / L"new.txt").c_str(), 0660), 0);
  // Giving the file other owner ids needs root, so ownership is only set and checked then.
  if (::geteuid() == 0) { ASSERT_EQ(::chown(N(dir / L"old.txt").c_str(), 4321, 4322), 0); }
  EXPECT_EQ(ReplaceFile(dir / L"new.txt", dir / L"old.txt"), 0u);
  EXPECT_EQ(ReadText(dir / L"old.txt"), "new");
  struct stat replaced;
  ASSERT_EQ(::stat(N(dir / L"old.txt").c_str(), &replaced), 0);
  // The name keeps mode 0604 from the old file, although the new file was 0660.
  EXPECT_EQ(replaced.st_mode & 07777, 0604u);
  if (::geteuid() == 0) {
    EXPECT_EQ(replaced.st_uid, 4321u);
    EXPECT_EQ(replaced.st_gid, 4322u);
  }
  // With a free target, ReplaceFile acts as a plain rename; new.txt and old.txt are gone
  // afterwards.
  EXPECT_EQ(ReplaceFile(dir / L"old.txt", dir / L"fresh.txt"), 0u);  // a free name
  EXPECT_EQ(Names(dir.wide()), (std::vector<std::wstring>{L"fresh.txt", L"link", L"sub"}));
}

TEST_F(Files, MoveAcrossFileSystemsCopiesAndNeverReplaces) {
  TempFolder other("/dev/shm");
  ASSERT_TRUE(other.ok());
  struct stat a, b;
  ASSERT_EQ(::stat(dir.native().c_str(), &a), 0);
  ASSERT_EQ(::stat(other.native().c_str(), &b), 0);
  // Compares st_dev: on one device MoveFile could rename instead of copying, which is not what
  // this test exercises.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";

  // 3 MiB with a pattern, so that the copy takes several reads and writes.
  std::string content;
  // The varying byte pattern makes a misplaced or repeated block change the copied content.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) content.push_back(static_cast<char>(i * 7 + i / 251));
  WriteText(dir / L"big.bin", content);
  // A stamp with a sub-second part checks that the copy carries the last-write time over exactly.
  const FileTime stamp = FileTimeFromUnix(1500000000, 123400);
  ASSERT_EQ(SetLastWriteTime(dir / L"big.bin", stamp), 0u);

  // Onto an existing name on the other file system: 183, both kept.
  WriteText(other / L"taken.bin", "kept");
  EXPECT_EQ(MoveFile(dir / L"big.bin", other / L"taken.bin"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText(other / L"taken.bin"), "kept");
  // Compared with == inside EXPECT_TRUE, so a failure does not print two 3 MiB strings.
  EXPECT_TRUE(ReadText(dir / L"big.bin") == content);

  // RenameFile stays on one file system.
  EXPECT_EQ(RenameFile(dir / L"big.bin", other / L"big.bin"), ERROR_NOT_SAME_DEVICE);

  // A write that fails half way: no target, no stray file, the source intact.
  InjectFileFault(FileOp::Write, 2, ERROR_DISK_FULL);
  EXPECT_EQ(MoveFile(dir / L"big.bin", other / L"big.bin"), ERROR_DISK_FULL);
  ClearFileFaults();
  EXPECT_EQ(Names(other.wide()), (std::vector<std::wstring>{L"taken.bin"}));
  EXPECT_TRUE(ReadText(dir / L"big.bin") == content);

  // A file another process still holds stays where it is.
  {
    // A writer in another process makes the move refuse. The braces close the descriptor before
    // the move that is meant to succeed.
    fixtures::HeldOpen writer(dir / L"big.bin", O_WRONLY);
    ASSERT_TRUE(writer.Held());
    EXPECT_EQ(MoveFile(dir / L"big.bin", other / L"big.bin"), ERROR_SHARING_VIOLATION);
  }

  // With no holder left, the move completes: the source name is gone, and the content and stamp
  // arrive intact.
  ASSERT_EQ(MoveFile(dir / L"big.bin", other / L"big.bin"), 0u);
  EXPECT_FALSE(PathExists(dir / L"big.bin"));
  EXPECT_TRUE(ReadText(other / L"big.bin") == content);
  FileInfo info;
  ASSERT_EQ(GetFileInfo(other / L"big.bin", info), 0u);
  EXPECT_EQ(info.lastWrite, stamp);
  EXPECT_EQ(Names(other.wide()), (std::vector<std::wstring>{L"big.bin", L"taken.bin"}));
}

// ---- copy ----

TEST_F(Files, CopyFailIfExistsAndReplace) {
  WriteText(dir / L"src.txt", "source");
  WriteText(dir / L"dst.txt", "target, longer than the source");
  // failIfExists refuses with ERROR_FILE_EXISTS and leaves the longer target as it was.
  EXPECT_EQ(CopyFile(dir / L"src.txt", dir / L"dst.txt", true), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadText(dir / L"dst.txt"), "target, longer than the source");
  EXPECT_EQ(CopyFile(dir / L"src.txt", dir / L"dst.txt", false), 0u);
  // The replaced target is exactly the shorter source, with no tail of the old content left.
  EXPECT_EQ(ReadText(dir / L"dst.txt"), "source");
  EXPECT_EQ(CopyFile(dir / L"src.txt", dir / L"new.txt", true), 0u);
  EXPECT_EQ(ReadText(dir / L"new.txt"), "source");
  EXPECT_EQ(ReadText(dir / L"src.txt"), "source");

  struct Case {
    std::wstring from, to;
    bool failIfExists;
    uint32_t code;
  };
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);
  WriteText(dir / L"ro.txt", "read-only");
  ASSERT_EQ(SetReadOnly(dir / L"ro.txt", true), 0u);
  // Copying onto itself gives a sharing violation. A folder as target or source, and a read-only
  // target, give access denied.
  const Case cases[] = {
      {dir / L"none.txt", dir / L"x.txt", true, ERROR_FILE_NOT_FOUND},
      {dir / L"src.txt", dir / L"no/x.txt", true, ERROR_PATH_NOT_FOUND},
      {dir / L"src.txt", dir / L"src.txt", false, ERROR_SHARING_VIOLATION},  // onto itself
      {dir / L"src.txt", dir / L"sub", false, ERROR_ACCESS_DENIED},          // onto a folder
      {dir / L"src.txt", dir / L"ro.txt", false, ERROR_ACCESS_DENIED},       // onto a read-only file
      {dir / L"sub", dir / L"x.txt", true, ERROR_ACCESS_DENIED},             // a folder as source
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.from) + " -> " + N(c.to));
    EXPECT_EQ(CopyFile(c.from, c.to, c.failIfExists), c.code);
  }
  EXPECT_EQ(ReadText(dir / L"ro.txt"), "read-only");
  // None of the refused copies left a file behind, and the read-only target kept its text.
  EXPECT_EQ(Names(dir.wide()),
            (std::vector<std::wstring>{L"dst.txt", L"new.txt", L"ro.txt", L"src.txt", L"sub"}));

  // The read-only attribute and the time travel with the copy.
  ASSERT_EQ(CopyFile(dir / L"ro.txt", dir / L"ro-copy.txt", true), 0u);
  // The copy of a read-only file comes out read-only as well.
  uint32_t attributes = 0;
  ASSERT_EQ(GetFileAttributes(dir / L"ro-copy.txt", attributes), 0u);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
}

TEST_F(Files, CopyThatFailsLeavesNoPartialTarget) {
  // Five MiB takes several reads and writes, which the cases that fail the second read or the
  // third write depend on.
  std::string content(5 * 1024 * 1024 + 17, 'x');
  WriteText(dir / L"src.bin", content);
  WriteText(dir / L"old.bin", "old content");
  struct Case {
    const char* what;
    FileOp op;
    uint32_t nth;
    uint32_t code;
  };
  // Each case fails one call, chosen by kind and ordinal. Opens 1 and 2 are the source and the
  // target, as the case names say.
  const Case cases[] = {
      {"first write, cut short half way", FileOp::Write, 1, ERROR_DISK_FULL},
      {"a later write", FileOp::Write, 3, ERROR_DISK_FULL},
      {"second read", FileOp::Read, 2, ERROR_GEN_FAILURE},
      {"sync", FileOp::Flush, 1, ERROR_GEN_FAILURE},
      {"source open", FileOp::Open, 1, ERROR_SHARING_VIOLATION},
      {"target open", FileOp::Open, 2, ERROR_ACCESS_DENIED},
      {"the copy itself", FileOp::Copy, 1, ERROR_NOT_READY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool failIfExists : {true, false}) {
      InjectFileFault(c.op, c.nth, c.code);
      // The copy to a free name fails with the injected code. The fault fires once only, so the
      // next copy onto old.bin succeeds.
      EXPECT_EQ(CopyFile(dir / L"src.bin", dir / L"new.bin", failIfExists), c.code);
      EXPECT_EQ(CopyFile(dir / L"src.bin", dir / L"old.bin", false), 0u) << "one failure only";
      ClearFileFaults();
      // Restores old.bin after that copy replaced it, so the next check can tell a kept target
      // from an overwritten one.
      WriteText(dir / L"old.bin", "old content");
      InjectFileFault(c.op, c.nth, c.code);
      EXPECT_EQ(CopyFile(dir / L"src.bin", dir / L"old.bin", false), c.code);
      ClearFileFaults();
      EXPECT_TRUE(ReadText(dir / L"old.bin") == "old content");
      EXPECT_EQ(Names(dir.wide()), (std::vector<std::wstring>{L"old.bin", L"src.bin"}));
    }
  }
  // With every fault cleared, the same copy completes in full.
  EXPECT_EQ(CopyFile(dir / L"src.bin", dir / L"new.bin", true), 0u);
  EXPECT_TRUE(ReadText(dir / L"new.bin") == content);
}

// Runs `work` in a child that has become `nobody`; the codes it returns.
std::vector<uint32_t> RunAsNobody(std::vector<uint32_t> (*work)(const std::wstring&), const std::wstring& folder) {
  // The pipe carries the child's codes back as raw uint32_t values, because the child cannot
  // report to gtest.
  int result[2];
  if (::pipe(result) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    std::vector<uint32_t> codes;
    // setgid must come first, because once the uid is dropped the group can no longer be changed.
    // If either call fails, the parent receives no codes and the comparison fails. Both calls need
    // privilege.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) codes = work(folder);
    (void)!::write(result[1], codes.data(), codes.size() * sizeof(uint32_t));
    ::_exit(0);
  }
  ::close(result[1]);
  // The parent closed its write end first, so read sees end of file once the child exits. Only
  // whole four-byte codes are collected.
  std::vector<uint32_t> codes;
  uint32_t code = 0;
  while (::read(result[0], &code, sizeof code) == sizeof code) codes.push_back(code);
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  return codes;
}

TEST_F(Files, CopyAndMoveWorkForAnOrdinaryUser) {
  // Without root's capabilities the unnamed copy is linked through /proc.
  ASSERT_EQ(::chmod(dir.native().c_str(), 0777), 0);
  WriteText(dir / L"src.txt", "source");
  // The folder is open to all and the source readable by all, so the unprivileged child can read
  // src.txt and create files beside it.
  ASSERT_EQ(::chmod(N(dir / L"src.txt").c_str(), 0644), 0);
  // The child copies, repeats the copy with failIfExists, replaces the copy, tries to rename it
  // onto src.txt, then renames it to a free name.
  auto work = [](const std::wstring& folder) {
    return std::vector<uint32_t>{
        CopyFile(JoinPath(folder, L"src.txt"), JoinPath(folder, L"copy.txt"), true),
        CopyFile(JoinPath(folder, L"src.txt"), JoinPath(folder, L"copy.txt"), true),
        CopyFile(JoinPath(folder, L"src.txt"), JoinPath(folder, L"copy.txt"), false),
        RenameFile(JoinPath(folder, L"copy.txt"), JoinPath(folder, L"src.txt")),
        RenameFile(JoinPath(folder, L"copy.txt"), JoinPath(folder, L"renamed.txt")),
    };
  };
  EXPECT_EQ(RunAsNobody(work, dir.wide()),
            (std::vector<uint32_t>{0, ERROR_FILE_EXISTS, 0, ERROR_ALREADY_EXISTS, 0}));
  EXPECT_EQ(ReadText(dir / L"renamed.txt"), "source");
  EXPECT_EQ(Names(dir.wide()), (std::vector<std::wstring>{L"renamed.txt", L"src.txt"}));
}

// ---- share modes ----

TEST_F(Files, ShareTableRefusesConflictingOpensInProcess) {
  const std::wstring path = dir / L"f.txt";
  WriteText(path, "data");
  struct Case {
    uint32_t heldAccess, heldShare, access, share;
    bool allowed;
  };
  // Short aliases keep the case table readable.
  const uint32_t R = kAccessRead, W = kAccessWrite, SR = kShareRead, SW = kShareWrite;
  // An open is allowed only when each side's access is covered by the other side's share flags.
  // The last case shows that a holder with no access still denies others through kShareNone.
  const Case cases[] = {
      {R, SR, R, SR, true},            // two readers sharing reads
      {R, SR, R | W, SR, false},       // a writer where the holder shares only reads
      {R, SR | SW, W, SW, false},      // a writer that denies the holder's reads
      {R, SR | SW, W, SR | SW, true},  // both share everything needed
      {W, SR, R, SR, false},           // a reader that denies writers while one writes
      {W, SR, R, SR | SW, true},       // a reader that lets the writer go on
      {R, kShareNone, R, SR, false},   // the holder allows nobody
      {R, SR, R, kShareNone, false},   // the new open allows nobody
      {0, kShareNone, R, SR, false},   // even an attribute-only holder can deny
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heldAccess << "/" << c.heldShare << " then " << c.access << "/" << c.share);
    // Both handles are declared inside the loop, so they close at the end of each case before the
    // next holder opens.
    FileHandle held, second;
    ASSERT_EQ(OpenFile(path, c.heldAccess, c.heldShare, Disposition::OpenExisting, held), 0u);
    uint32_t code = OpenFile(path, c.access, c.share, Disposition::OpenExisting, second);
    EXPECT_EQ(code, c.allowed ? 0u : ERROR_SHARING_VIOLATION);
    EXPECT_EQ(second.IsOpen(), c.allowed);
  }
  // After the holder closes, the exclusive open succeeds.
  FileHandle exclusive;
  // Succeeds because every handle from the loop has closed.
  EXPECT_EQ(OpenFile(path, R | W, kShareNone, Disposition::OpenExisting, exclusive), 0u);

  // Delete and rename need the holder to share deletion.
  FileHandle other;
  // The exclusive holder does not share deletion, so DeleteFile and RenameFile are refused.
  EXPECT_EQ(DeleteFile(path), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(RenameFile(path, dir / L"g.txt"), ERROR_SHARING_VIOLATION);
  CloseFile(exclusive);
  // A holder that shares deletion lets the open file be renamed and then deleted.
  ASSERT_EQ(OpenFile(path, R, SR | kShareDelete, Disposition::OpenExisting, other), 0u);
  EXPECT_EQ(RenameFile(path, dir / L"g.txt"), 0u);
  EXPECT_EQ(DeleteFile(dir / L"g.txt"), 0u);
  // A moved handle keeps its record; closing the last one frees the inode.
  FileHandle moved = std::move(other);
  // The move leaves other closed and gives moved the open record.
  EXPECT_FALSE(other.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
}

TEST_F(Files, AnotherProcessHoldingTheFileIsInUse) {
  const std::wstring path = dir / L"busy.txt";
  WriteText(path, "being written");
  // IsOpenElsewhere looks for holders in other processes, not at this process's own handles.
  EXPECT_FALSE(IsOpenElsewhere(path));

  {
    fixtures::HeldOpen writer(path, O_WRONLY);
    ASSERT_TRUE(writer.Held());
    EXPECT_TRUE(IsOpenElsewhere(path));
    FileHandle file;
    // A writer elsewhere refuses an exclusive open, and also a reader that shares only reads,
    // since that reader would deny the writer.
    EXPECT_EQ(OpenFile(path, kAccessRead | kAccessWrite, kShareNone, Disposition::OpenExisting, file),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenFile(path, kAccessRead, kShareRead, Disposition::OpenExisting, file), ERROR_SHARING_VIOLATION);
    // Nothing was emptied by a create that was refused.
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareNone, Disposition::CreateAlways, file), ERROR_SHARING_VIOLATION);
    // Nor opened to append by a writer that denies other writers (a log).
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareRead, Disposition::OpenAlways, file), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText(path), "being written");
    // Nor is it renamed (claimed) or deleted while it is being written.
    EXPECT_EQ(RenameFile(path, dir / L"busy.txt.xtp"), ERROR_SHARING_VIOLATION);
    // MoveFile is refused like RenameFile, and DeleteFile likewise, so the listing still shows
    // only busy.txt.
    EXPECT_EQ(MoveFile(path, dir / L"busy.txt.xtp"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DeleteFile(path), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Names(dir.wide()), std::vector<std::wstring>{L"busy.txt"});
    // An open that lets writers go on is not refused (a reader of a log file).
    EXPECT_EQ(OpenFile(path, kAccessRead, kShareRead | kShareWrite, Disposition::OpenExisting, file), 0u);
  }
  {
    // A plain spawned process holding the file on its standard input is detected in the same way
    // as the fixture.
    SleepHoldingOpen sleeper(path);
    ASSERT_TRUE(sleeper.running());
    EXPECT_TRUE(IsOpenElsewhere(path));
    FileHandle file;
    // Even a reader elsewhere makes an open that shares nothing fail.
    EXPECT_EQ(OpenFile(path, kAccessRead, kShareNone, Disposition::OpenExisting, file), ERROR_SHARING_VIOLATION);
  }
  // Once the sleeper is killed and reaped, no holder is left and the exclusive open succeeds.
  EXPECT_FALSE(IsOpenElsewhere(path));
  FileHandle file;
  EXPECT_EQ(OpenFile(path, kAccessRead | kAccessWrite, kShareNone, Disposition::OpenExisting, file), 0u);
}

// Denying writers only refuses a writer elsewhere: a log file that a reader
// holds open (sharing writes) can still be opened for appending.
TEST_F(Files, DenyingWritersOnlyIgnoresReadersElsewhere) {
  const std::wstring path = dir / L"log.txt";
  WriteText(path, "line\r\n");
  {
    fixtures::HeldOpen reader(path, O_RDONLY);
    ASSERT_TRUE(reader.Held());
    FileHandle file;
    // Only a reader is held elsewhere, so a writer that denies other writers may open it for
    // appending.
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareRead, Disposition::OpenAlways, file), 0u);
    CloseFile(file);
    EXPECT_EQ(OpenFile(path, kAccessRead, kShareRead, Disposition::OpenExisting, file), 0u);
    CloseFile(file);
    // Denying readers as well still waits for every holder.
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareNone, Disposition::OpenAlways, file), ERROR_SHARING_VIOLATION);
  }
  {
    fixtures::HeldOpen writer(path, O_WRONLY);
    ASSERT_TRUE(writer.Held());
    FileHandle file;
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareRead, Disposition::OpenAlways, file), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenFile(path, kAccessWrite, kShareRead, Disposition::CreateAlways, file), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadText(path), "line\r\n");
  }
  FileHandle file;
  // With no holder left, the appending open succeeds.
  EXPECT_EQ(OpenFile(path, kAccessWrite, kShareRead, Disposition::OpenAlways, file), 0u);
}

TEST_F(Files, OwnReadersDoNotHideAWriterElsewhere) {
  const std::wstring path = dir / L"f.txt";
  WriteText(path, "x");
  FileHandle mine;
  ASSERT_EQ(OpenFile(path, kAccessRead, kShareRead, Disposition::OpenExisting, mine), 0u);
  FileHandle second;
  // Two of this process's own readers that share reads coexist.
  EXPECT_EQ(OpenFile(path, kAccessRead, kShareRead, Disposition::OpenExisting, second), 0u);
  CloseFile(second);
  fixtures::HeldOpen writer(path, O_WRONLY);
  ASSERT_TRUE(writer.Held());
  // Holding its own reader, this process still sees the writer elsewhere.
  EXPECT_EQ(OpenFile(path, kAccessRead, kShareRead, Disposition::OpenExisting, second), ERROR_SHARING_VIOLATION);
}

// ---- opens, dispositions, attributes ----

TEST_F(Files, DispositionsAndWhatCannotBeOpened) {
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);
  ASSERT_EQ(::mkfifo(N(dir / L"pipe").c_str(), 0600), 0);
  WriteText(dir / L"f.txt", "0123456789");
  WriteText(dir / L"ro.txt", "ro");
  ASSERT_EQ(SetReadOnly(dir / L"ro.txt", true), 0u);

  struct Case {
    std::wstring path;
    uint32_t access;
    Disposition disposition;
    uint32_t code;
  };
  const uint32_t R = kAccessRead, W = kAccessWrite;
  // A file used as a folder in the path gives path not found. TruncateExisting without write
  // access is an invalid parameter, and a FIFO is refused rather than opened.
  const Case cases[] = {
      {dir / L"f.txt", W, Disposition::CreateNew, ERROR_FILE_EXISTS},
      {dir / L"none", R, Disposition::OpenExisting, ERROR_FILE_NOT_FOUND},
      {dir / L"no/none", R, Disposition::OpenExisting, ERROR_PATH_NOT_FOUND},
      {dir / L"no/none", W, Disposition::CreateAlways, ERROR_PATH_NOT_FOUND},
      {dir / L"f.txt/x", R, Disposition::OpenExisting, ERROR_PATH_NOT_FOUND},
      {dir / L"none", W, Disposition::TruncateExisting, ERROR_FILE_NOT_FOUND},
      {dir / L"f.txt", R, Disposition::TruncateExisting, ERROR_INVALID_PARAMETER},
      {dir / L"sub", R, Disposition::OpenExisting, ERROR_ACCESS_DENIED},   // a folder
      {dir / L"sub", W, Disposition::OpenAlways, ERROR_ACCESS_DENIED},
      {dir / L"pipe", R, Disposition::OpenExisting, ERROR_ACCESS_DENIED},  // a FIFO, never waited on
      {dir / L"pipe", W, Disposition::OpenExisting, ERROR_ACCESS_DENIED},
      {dir / L"ro.txt", R | W, Disposition::OpenExisting, ERROR_ACCESS_DENIED},  // read-only, also for root
      {dir / L"ro.txt", W, Disposition::CreateAlways, ERROR_ACCESS_DENIED},
      {dir / L"ro.txt", R, Disposition::OpenExisting, 0},
      {dir / L"bad\nname", W, Disposition::CreateAlways, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.path));
    FileHandle file;
    // Each open shares reads only. The handle lives inside the loop, so it closes before the next
    // case.
    EXPECT_EQ(OpenFile(c.path, c.access, kShareRead, c.disposition, file), c.code);
  }
  // The refused CreateAlways on the read-only file emptied nothing.
  EXPECT_EQ(ReadText(dir / L"ro.txt"), "ro");

  // CreateAlways empties, OpenAlways keeps, CreateNew makes a new file.
  FileHandle file;
  ASSERT_EQ(OpenFile(dir / L"f.txt", R | W, kShareNone, Disposition::OpenAlways, file), 0u);
  uint64_t size = 0;
  EXPECT_EQ(GetFileSizeOf(file, size), 0u);
  EXPECT_EQ(size, 10u);
  // Seeking to 4 and calling SetEndOfFile keeps "0123". A negative absolute position is refused
  // afterwards.
  ASSERT_EQ(SeekFile(file, 4, SEEK_SET), 0u);
  EXPECT_EQ(SetEndOfFile(file), 0u);
  EXPECT_EQ(SeekFile(file, -1, SEEK_SET), ERROR_INVALID_PARAMETER);
  CloseFile(file);
  EXPECT_EQ(ReadText(dir / L"f.txt"), "0123");
  ASSERT_EQ(OpenFile(dir / L"f.txt", W, kShareNone, Disposition::CreateAlways, file), 0u);
  ASSERT_EQ(WriteFile(file, "new", 3), 0u);
  char buffer[8];
  size_t got = 0;
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, got), ERROR_ACCESS_DENIED);  // opened for writing only
  CloseFile(file);
  EXPECT_EQ(ReadText(dir / L"f.txt"), "new");
  ASSERT_EQ(OpenFile(dir / L"n.txt", R | W, kShareNone, Disposition::CreateNew, file), 0u);
  ASSERT_EQ(WriteFile(file, "abc", 3), 0u);
  // Rewinds to read back what was just written. got is 3 although the buffer holds 8.
  ASSERT_EQ(SeekFile(file, 0, SEEK_SET), 0u);
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, got), 0u);
  EXPECT_EQ(std::string(buffer, got), "abc");
  // A zero-length write with a null buffer is accepted.
  EXPECT_EQ(WriteFile(file, nullptr, 0), 0u);
}

TEST_F(Files, AttributesAndReadOnly) {
  WriteText(dir / L"f.txt", "abc");
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);
  ASSERT_EQ(::symlink("f.txt", N(dir / L"link").c_str()), 0);
  ASSERT_EQ(::mkfifo(N(dir / L"pipe").c_str(), 0600), 0);

  struct Case {
    std::wstring path;
    uint32_t attributes;
  };
  // A regular file reports only the archive attribute. A link reports reparse point rather than
  // its target's attributes, and a FIFO reports device.
  const Case cases[] = {
      {dir / L"f.txt", FILE_ATTRIBUTE_ARCHIVE},
      {dir / L"sub", FILE_ATTRIBUTE_DIRECTORY},
      {dir / L"link", FILE_ATTRIBUTE_REPARSE_POINT},
      {dir / L"pipe", FILE_ATTRIBUTE_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.path));
    uint32_t attributes = 0;
    EXPECT_EQ(GetFileAttributes(c.path, attributes), 0u);
    EXPECT_EQ(attributes, c.attributes);
  }
  uint32_t attributes = 0;
  EXPECT_EQ(GetFileAttributes(dir / L"none", attributes), ERROR_FILE_NOT_FOUND);
  // On failure the output is set to INVALID_FILE_ATTRIBUTES rather than left at 0.
  EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributes(dir / L"no/none", attributes), ERROR_PATH_NOT_FOUND);

  EXPECT_TRUE(FileExists(dir / L"f.txt"));
  // FileExists does not follow the link and is false for a folder. PathExists accepts a FIFO.
  EXPECT_FALSE(FileExists(dir / L"link"));
  EXPECT_FALSE(FileExists(dir / L"sub"));
  EXPECT_TRUE(FolderExists(dir / L"sub"));
  EXPECT_TRUE(PathExists(dir / L"pipe"));
  EXPECT_FALSE(PathExists(dir / L"none"));

  ASSERT_EQ(SetReadOnly(dir / L"f.txt", true), 0u);
  ASSERT_EQ(GetFileAttributes(dir / L"f.txt", attributes), 0u);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  // Read-only blocks deletion but not renaming.
  EXPECT_EQ(DeleteFile(dir / L"f.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RenameFile(dir / L"f.txt", dir / L"g.txt"), 0u);  // renaming a read-only file is allowed
  ASSERT_EQ(SetReadOnly(dir / L"g.txt", false), 0u);
  EXPECT_EQ(DeleteFile(dir / L"g.txt"), 0u);

  EXPECT_EQ(DeleteFile(dir / L"sub"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteFile(dir / L"none"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFile(dir / L"no/none"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DeleteFile(dir / L"link"), 0u);  // the link goes, never its target

  const FileTime stamp = FileTimeFromUnix(1234567890, 500000000);
  WriteText(dir / L"t.txt", "t");
  ASSERT_EQ(SetLastWriteTime(dir / L"t.txt", stamp), 0u);
  FileInfo info;
  ASSERT_EQ(GetFileInfo(dir / L"t.txt", info), 0u);
  EXPECT_EQ(info.lastWrite, stamp);
  EXPECT_EQ(info.size, 1u);
  EXPECT_TRUE(info.isRegular);
  // 1234567890.5 seconds comes back as 1234567890, dropping the fraction.
  EXPECT_EQ(UnixFromFileTime(stamp), 1234567890);
  EXPECT_EQ(FileTimeFromUnix(0), 116444736000000000u);
  // -1 s plus 0.5 s is -0.5 s, and it comes back as -1: the conversion rounds down, not toward
  // zero, which would give 0.
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(-1, 500000000)), -1);
}

// ---- folders ----

TEST_F(Files, FolderTreesAndListings) {
  struct Case {
    std::wstring path;
    uint32_t code;
  };
  WriteText(dir / L"file", "f");
  // An existing leaf gives ERROR_ALREADY_EXISTS, even with a trailing slash. A file at the path
  // gives ERROR_FILE_EXISTS and a file on the way gives path not found. "a//d/" creates a/d.
  const Case trees[] = {
      {dir / L"a/b/c", 0},
      {dir / L"a/b/c", ERROR_ALREADY_EXISTS},
      {dir / L"a/b/c/", ERROR_ALREADY_EXISTS},
      {dir / L"file", ERROR_FILE_EXISTS},
      {dir / L"file/x", ERROR_PATH_NOT_FOUND},
      {dir / L"a//d/", 0},
  };
  for (const auto& c : trees) {
    SCOPED_TRACE(N(c.path));
    EXPECT_EQ(CreateFolderTree(c.path), c.code);
  }
  EXPECT_TRUE(FolderExists(dir / L"a/d"));
  EXPECT_EQ(CreateFolder(dir / L"a"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateFolder(dir / L"x/y"), ERROR_PATH_NOT_FOUND);
  // RemoveFolder refuses a non-empty folder, a file and a missing name, and removes the empty a/d.
  EXPECT_EQ(RemoveFolder(dir / L"a"), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(RemoveFolder(dir / L"file"), ERROR_DIRECTORY);
  EXPECT_EQ(RemoveFolder(dir / L"none"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RemoveFolder(dir / L"a/d"), 0u);

  // A listing: sorted by code point, kinds told apart, odd names flagged.
  WriteText(dir / L"a/b/B.txt", "");
  // The names below are written out of order, so the listing must sort them.
  WriteText(dir / L"a/b/a.txt", "");
  WriteText(dir / L"a/b/\u0416.txt", "");
  WriteText(dir / L"a/b/line\nbreak.txt", "");
  ASSERT_EQ(::symlink("a.txt", N(dir / L"a/b/link").c_str()), 0);
  ASSERT_EQ(::mkfifo(N(dir / L"a/b/pipe").c_str(), 0600), 0);
  { std::ofstream out(N(dir / L"a/b") + "/raw\xff.txt"); }
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(dir / L"a/b", entries), 0u);
  std::vector<std::wstring> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Code-point order puts "B.txt" (0x42) before "a.txt" (0x61), and 'r' (0x72) before U+0416. The
  // byte 0xFF, not valid UTF-8, is listed as U+FFFD.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B.txt", L"a.txt", L"c", L"line\nbreak.txt", L"link", L"pipe",
                                              L"raw\uFFFD.txt", L"\u0416.txt"}));
  for (const auto& e : entries) {
    SCOPED_TRACE(N(e.name));
    EXPECT_EQ(e.isDirectory, e.name == L"c");
    // isRegular is false for the subfolder, the link and the FIFO.
    EXPECT_EQ(e.isRegular, e.name != L"c" && e.name != L"link" && e.name != L"pipe");
    // validName is false for the name with a line break and for the one that needed a replacement
    // character.
    EXPECT_EQ(e.validName, e.name != L"line\nbreak.txt" && e.name != L"raw\uFFFD.txt");
  }
  EXPECT_EQ(ListFolder(dir / L"none", entries), ERROR_PATH_NOT_FOUND);
  // A failed listing leaves the vector empty.
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(ListFolder(dir / L"file", entries), ERROR_DIRECTORY);

  // Tree removal takes links away without following them.
  TempFolder outside;
  WriteText(outside / L"keep.txt", "keep");
  // A link inside the tree points to a folder outside it, and a read-only file sits inside. The
  // removal must take both and leave keep.txt untouched.
  ASSERT_EQ(::symlink(outside.native().c_str(), N(dir / L"a/b/c/out").c_str()), 0);
  ASSERT_EQ(SetReadOnly(dir / L"a/b/a.txt", true), 0u);
  EXPECT_EQ(RemoveFolderTree(dir / L"a"), 0u);
  EXPECT_FALSE(PathExists(dir / L"a"));
  EXPECT_EQ(ReadText(outside / L"keep.txt"), "keep");
  // A second removal reports the tree missing, and a file is refused with ERROR_DIRECTORY.
  EXPECT_EQ(RemoveFolderTree(dir / L"a"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RemoveFolderTree(dir / L"file"), ERROR_DIRECTORY);
}

// ---- temporary files ----

TEST_F(Files, TempFolderIsPrivateAndNamesAreUnique) {
  const std::string root = dir.native() + "/root";
  // The root variable points under the test folder, so GetTempFolder creates its folder there.
  ASSERT_EQ(::setenv("HALVARN_PLATFORM_ROOT", root.c_str(), 1), 0);
  std::wstring folder;
  ASSERT_EQ(GetTempFolder(folder), 0u);
  EXPECT_EQ(folder, WideFromPath(root) + L"/var/tmp/halvarn-platform/");
  struct stat st;
  ASSERT_EQ(::lstat(N(folder).c_str(), &st), 0);
  // The folder is created private to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened up by someone: closed again. Taken over by another user: refused.
  ASSERT_EQ(::chmod(N(folder).c_str(), 0777), 0);
  // The second call finds the folder opened up and sets it back to 0700.
  ASSERT_EQ(GetTempFolder(folder), 0u);
  ASSERT_EQ(::lstat(N(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Scripted numbers: the second name is taken, so the third number is used.
  UseScriptedRandom({0x1A2B, 0x1A2B, 0xBEEF});
  // Names are the prefix, the number in four uppercase hex digits and ".tmp". The repeated 0x1A2B
  // finds its name taken, so the next scripted number is used.
  std::wstring first, second;
  EXPECT_EQ(GetTempFileName(folder, L"~xx", first), 0u);
  EXPECT_EQ(GetTempFileName(folder, L"~xx", second), 0u);
  UseSystemRandom();
  EXPECT_EQ(first, folder + L"~xx1A2B.tmp");
  EXPECT_EQ(second, folder + L"~xxBEEF.tmp");
  ASSERT_EQ(::stat(N(first).c_str(), &st), 0);
  // The name is reserved by creating an empty file readable and writable by its owner only.
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::wstring path;
  // A missing folder gives ERROR_DIRECTORY, and a prefix holding a slash gives ERROR_INVALID_NAME.
  EXPECT_EQ(GetTempFileName(dir / L"none", L"~xx", path), ERROR_DIRECTORY);
  EXPECT_EQ(GetTempFileName(folder, L"a/b", path), ERROR_INVALID_NAME);

  // A folder owned by another uid is refused, and the output is cleared. The chown needs root.
  ASSERT_EQ(::chown(N(folder).c_str(), 65534, 65534), 0);
  EXPECT_EQ(GetTempFolder(folder), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(folder.empty());
  ::unsetenv("HALVARN_PLATFORM_ROOT");
}

// ---- durability ----

// A round of syncs over files on two file systems, with names that cannot be
// synced among them: each name gets its own result, whether the round syncs
// each file system once or falls back to a sync per file.
TEST_F(Files, SyncFilesGivesEachFileItsOwnResult) {
  TempFolder other("/dev/shm");
  ASSERT_TRUE(other.ok());
  // A link, even to an existing file, is refused with ERROR_CANT_RESOLVE_FILENAME instead of being
  // followed.
  ASSERT_EQ(::symlink("/etc/hostname", N(dir / L"link").c_str()), 0);
  WriteText(dir / L"a.bin", std::string(10000, 'a'));
  WriteText(dir / L"b.bin", "b");
  WriteText(other / L"c.bin", "c");
  const std::vector<std::wstring> paths = {dir / L"missing", dir / L"a.bin", dir / L"link", other / L"c.bin",
                                           dir / L"b.bin"};
  std::vector<uint32_t> results;
  // The missing file comes first in the list, so its code is returned although the link fails
  // later.
  EXPECT_EQ(SyncFiles(paths, results), ERROR_FILE_NOT_FOUND) << "the first error";
  // results line up with paths by index.
  EXPECT_EQ(results, (std::vector<uint32_t>{ERROR_FILE_NOT_FOUND, 0, ERROR_CANT_RESOLVE_FILENAME, 0, 0}));

  EXPECT_EQ(SyncFiles({dir / L"a.bin", dir / L"b.bin", other / L"c.bin"}, results), 0u);
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0}));
  // An empty list returns 0 and empties results.
  EXPECT_EQ(SyncFiles({}, results), 0u);
  EXPECT_TRUE(results.empty());
}

// Folders synced with the files: each gets its own result, whether the
// files' round wrote its file system whole (two files) or not (one file);
// a folder that cannot be synced gives the first error after the files'.
TEST_F(Files, SyncFilesWithFoldersGivesEachFolderItsOwnResult) {
  TempFolder other("/dev/shm");
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(CreateFolder(dir / L"sub"), 0u);
  WriteText(dir / L"a.bin", "a");
  WriteText(dir / L"b.bin", "b");
  const std::vector<std::wstring> folders = {dir / L"sub", dir / L"none/gone", other.wide()};
  std::vector<uint32_t> results, folderResults;
  for (const std::vector<std::wstring>& files :
       {std::vector<std::wstring>{dir / L"a.bin", dir / L"b.bin"}, std::vector<std::wstring>{dir / L"a.bin"}}) {
    // For both file lists, each file syncs, and the missing folder's code is returned with every
    // folder's code kept in order.
    EXPECT_EQ(SyncFiles(files, results, folders, folderResults), ERROR_PATH_NOT_FOUND) << files.size();
    EXPECT_EQ(results, std::vector<uint32_t>(files.size(), 0));
    EXPECT_EQ(folderResults, (std::vector<uint32_t>{0, ERROR_PATH_NOT_FOUND, 0}));
  }
  // When a file fails too, its code is returned ahead of the folder's, and the folder's own code
  // is still recorded.
  EXPECT_EQ(SyncFiles({dir / L"missing"}, results, {dir / L"none/gone"}, folderResults), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(folderResults, std::vector<uint32_t>{ERROR_PATH_NOT_FOUND});
}

TEST_F(Files, DeleteFilesGivesEachPathItsOwnResult) {
  // Enough files for several deleting at once, among them the refusals.
  std::vector<std::wstring> paths;
  // Forty files; index 5 is never written.
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir / (L"f" + std::to_wstring(i) + L".bin"));
    if (i != 5) WriteText(paths.back(), "x");  // the sixth is missing
  }
  ASSERT_EQ(SetReadOnly(paths[17], true), 0u);
  FileHandle held;  // our own open that does not share deletion
  // This handle does not share deletion, so deleting index 30 is refused from within this process.
  ASSERT_EQ(OpenFile(paths[30], kAccessRead, kShareRead, Disposition::OpenExisting, held), 0u);
  std::vector<uint32_t> results;
  // Index 5 fails first in the given order, so its code is returned although indices 17 and 30
  // also fail.
  EXPECT_EQ(DeleteFiles(paths, results), ERROR_FILE_NOT_FOUND) << "the first failure in the order given";
  ASSERT_EQ(results.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const uint32_t expected = i == 5 ? ERROR_FILE_NOT_FOUND
                              : i == 17 ? ERROR_ACCESS_DENIED
                              : i == 30 ? ERROR_SHARING_VIOLATION
                                        : 0u;
    EXPECT_EQ(results[i], expected) << i;
  }
  // Only the read-only file and the held file remain.
  EXPECT_EQ(Names(dir.wide()), (std::vector<std::wstring>{L"f17.bin", L"f30.bin"}));

  // Under failure injection the nth deletion counted is the nth path.
  CloseFile(held);
  ASSERT_EQ(SetReadOnly(paths[17], false), 0u);
  const std::vector<std::wstring> rest = {paths[17], paths[30]};
  // The second counted deletion is paths[30]; paths[17] is deleted before it.
  InjectFileFault(FileOp::Delete, 2, ERROR_LOCK_VIOLATION);
  EXPECT_EQ(DeleteFiles(rest, results), ERROR_LOCK_VIOLATION);
  ClearFileFaults();
  EXPECT_EQ(results, (std::vector<uint32_t>{0, ERROR_LOCK_VIOLATION}));
  // An empty list returns 0 and empties results.
  EXPECT_EQ(DeleteFiles({}, results), 0u);
  EXPECT_TRUE(results.empty());
}

TEST_F(Files, SyncFolderFollowsALinkToAFolderAndSyncFileNone) {
  // A rule's folder may be a link to the folder; a file to sync never is.
  ASSERT_EQ(CreateFolder(dir / L"real"), 0u);
  ASSERT_EQ(::symlink(N(dir / L"real").c_str(), N(dir / L"linked").c_str()), 0);
  WriteText(dir / L"real/a.bin", "a");
  ASSERT_EQ(::symlink(N(dir / L"real/a.bin").c_str(), N(dir / L"file-link").c_str()), 0);
  // A link to a folder is followed, as is the folder itself.
  EXPECT_EQ(SyncFolder(dir / L"linked"), 0u);
  EXPECT_EQ(SyncFolder(dir / L"real"), 0u);
  EXPECT_EQ(SyncFolder(dir / L"missing"), ERROR_FILE_NOT_FOUND);
  // A regular file is refused with some nonzero code.
  EXPECT_NE(SyncFolder(dir / L"real/a.bin"), 0u) << "not a folder";
  EXPECT_EQ(SyncFile(dir / L"real/a.bin"), 0u);
  // SyncFile refuses a link to a file.
  EXPECT_EQ(SyncFile(dir / L"file-link"), ERROR_CANT_RESOLVE_FILENAME);
}

// ---- failure injection ----

TEST_F(Files, InjectedFaultsHitTheNthCallOnly) {
  WriteText(dir / L"f.txt", "0123456789");
  InjectFileFault(FileOp::Open, 2, ERROR_TOO_MANY_OPEN_FILES);
  FileHandle a, b, c;
  EXPECT_EQ(OpenFile(dir / L"f.txt", kAccessRead, kShareRead, Disposition::OpenExisting, a), 0u);
  // Only the second open fails; the third succeeds, and the count includes all three calls.
  EXPECT_EQ(OpenFile(dir / L"f.txt", kAccessRead, kShareRead, Disposition::OpenExisting, b), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(OpenFile(dir / L"f.txt", kAccessRead, kShareRead, Disposition::OpenExisting, c), 0u);
  EXPECT_EQ(FileOpCalls(FileOp::Open), 3u);

  // Persistent: the Nth and every later call fail.
  InjectFileFault(FileOp::Delete, 1, ERROR_ACCESS_DENIED, true);
  // The final true makes the fault persistent, so both deletions are refused.
  EXPECT_EQ(DeleteFile(dir / L"f.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteFile(dir / L"f.txt"), ERROR_ACCESS_DENIED);
  // b never opened, so only a and c need closing.
  CloseFile(a);
  CloseFile(c);

  // A write cut short leaves the first half of its data.
  FileHandle w;
  ASSERT_EQ(OpenFile(dir / L"w.txt", kAccessWrite, kShareNone, Disposition::CreateNew, w), 0u);
  InjectFileFault(FileOp::Write, 1, ERROR_DISK_FULL);
  // The cut write keeps the first 4 of its 8 bytes.
  EXPECT_EQ(WriteFile(w, "abcdefgh", 8), ERROR_DISK_FULL);
  CloseFile(w);
  EXPECT_EQ(ReadText(dir / L"w.txt"), "abcd");

  ClearFileFaults();
  // Clearing resets the call counters as well as the faults, so the deletion now succeeds.
  EXPECT_EQ(FileOpCalls(FileOp::Open), 0u);
  EXPECT_EQ(DeleteFile(dir / L"f.txt"), 0u);
}

// A crash armed at the Nth step ends a child with SIGKILL there: the steps
// before it done, a write or an append torn half way, nothing after it; the
// count runs over the kinds armed only (the opens and the read are not steps).
TEST_F(Files, AnInjectedCrashEndsTheProcessAtTheNthStep) {
  // What stands after each cut: the names, the data file's and the note's bytes.
  struct Case {
    uint32_t nth;
    std::vector<std::wstring> names;
    std::string data, note;
  };
  // Counted steps: 1 write, 2 rename, 3 sync, 4 append, 5 delete. A cut at the write leaves
  // "abcd", a cut at the rename leaves a.txt whole, and a cut at the append leaves "1234". Case 6
  // lies beyond the last step, so the child finishes and b.txt is deleted.
  const Case cases[] = {
      {1, {L"a.txt"}, "abcd", ""},
      {2, {L"a.txt"}, "abcdefgh", ""},
      {3, {L"b.txt"}, "abcdefgh", ""},
      {4, {L"b.txt", L"n.note"}, "abcdefgh", "1234"},
      {5, {L"b.txt", L"n.note"}, "abcdefgh", "12345678"},
      {6, {L"n.note"}, "", "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    // A fresh folder for each case, so names from an earlier cut cannot show up.
    const TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Armed only in the forked child, so the SIGKILL never reaches the test process.
      InjectFileCrash({FileOp::Write, FileOp::Rename, FileOp::Sync, FileOp::Append, FileOp::Delete}, c.nth);
      FileHandle file, note;
      bool ok = OpenFile(folder / L"a.txt", kAccessWrite, kShareNone, Disposition::CreateNew, file) == 0 &&
                WriteFile(file, "abcdefgh", 8) == 0;
      CloseFile(file);
      ok = ok && RenameFile(folder / L"a.txt", folder / L"b.txt") == 0 && SyncFile(folder / L"b.txt") == 0;
      std::string read(8, '\0');
      size_t got = 0;
      ok = ok && OpenLocked(folder / L"n.note", true, note) == 0 && AppendLocked(note, "12345678", false) == 0 &&
           ReadLocked(note, 0, read.data(), read.size(), got) == 0 && DeleteFile(folder / L"b.txt") == 0;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The first five ordinals kill the child. The sixth never fires, so the child must exit with
    // 0.
    if (c.nth <= 5) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Names(folder.wide()), c.names);
    // Case 6 expects no data file, so only the note is checked.
    if (!c.data.empty()) {
      EXPECT_EQ(ReadText(folder / c.names[0]), c.data);
    }
    if (c.names.back() == L"n.note") {
      EXPECT_EQ(ReadText(folder / L"n.note"), c.note);
    }
  }
  // Disarmed, nothing ends the process.
  InjectFileCrash({FileOp::Delete}, 1);
  // A crash armed and then cleared fires nowhere, as the deletion below shows.
  ClearFileFaults();
  WriteText(dir / L"f.txt", "f");
  EXPECT_EQ(DeleteFile(dir / L"f.txt"), 0u);
}

// ---- file-error causes ----

TEST(FileErrors, CausesOfWin32CodesAndTheirTexts) {
  struct Case {
    uint32_t win32;
    FileErrorCause cause;
  };
  // Two codes map to BadPath. ERROR_NOT_ENOUGH_MEMORY and a code outside the list both fall back
  // to Generic.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, FileErrorCause::FileNotFound},
      {ERROR_PATH_NOT_FOUND, FileErrorCause::BadPath},
      {ERROR_INVALID_NAME, FileErrorCause::BadPath},
      {ERROR_TOO_MANY_OPEN_FILES, FileErrorCause::TooManyOpenFiles},
      {ERROR_ACCESS_DENIED, FileErrorCause::AccessDenied},
      {ERROR_DIR_NOT_EMPTY, FileErrorCause::RemoveCurrentFolder},
      {ERROR_SEEK, FileErrorCause::BadSeek},
      {ERROR_GEN_FAILURE, FileErrorCause::HardIo},
      {ERROR_SHARING_VIOLATION, FileErrorCause::SharingViolation},
      {ERROR_LOCK_VIOLATION, FileErrorCause::LockViolation},
      {ERROR_DISK_FULL, FileErrorCause::DiskFull},
      {ERROR_HANDLE_EOF, FileErrorCause::EndOfFile},
      {ERROR_NOT_ENOUGH_MEMORY, FileErrorCause::Generic},
      {0xE1718004, FileErrorCause::Generic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.win32);
    EXPECT_EQ(FileErrorCauseFromWin32(c.win32), c.cause);
    // The numeric code is the enum value itself.
    EXPECT_EQ(FileErrorCodeFromWin32(c.win32), static_cast<uint32_t>(c.cause));
  }
  EXPECT_STREQ(FileErrorCauseText(13), L"The disk is full");
  EXPECT_STREQ(FileErrorCauseText(11), L"The file is in use by another program");
  std::vector<std::wstring> texts;
  // Every cause in the known range has a text.
  for (uint32_t cause = kFirstFileErrorCause; cause <= kLastFileErrorCause; ++cause) {
    ASSERT_NE(FileErrorCauseText(cause), nullptr) << cause;
    texts.emplace_back(FileErrorCauseText(cause));
  }
  std::sort(texts.begin(), texts.end());
  // After sorting, unique finds no adjacent duplicates, so no two causes share a text.
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "every cause has its own text";
  // Values outside the known causes, here 0 and 15, give nullptr.
  EXPECT_EQ(FileErrorCauseText(0), nullptr);
  EXPECT_EQ(FileErrorCauseText(15), nullptr);
}

}  // namespace
}  // namespace platform
