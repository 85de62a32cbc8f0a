// File utilities on real folders: listing by masks, ZIP name separators, and
// the whole-file reader and writer with their stages and file-error causes.
#include "service/engine/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/result_codes.h"
#include "fixtures/held_open.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

using platform::FileErrorCause;
using platform::JoinPath;
using platform::PathFromWide;
using platform::WideFromPath;

// Converts a FileErrorCause to the uint32_t code that ReadWholeFile and WriteWholeFile return, so
// expectations compare values of the same type.
uint32_t Cause(FileErrorCause cause) { return static_cast<uint32_t>(cause); }

// A uniquely named folder under /tmp, made when the object is built and removed with everything in
// it when it is destroyed. If mkdtemp fails, the path stays empty: ok() is then false and the
// destructor removes nothing.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable buffer
    // rather than a string literal.
    std::string pattern = "/tmp/halvarn-fileutil-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempFolder() {
    if (!path_.empty()) platform::RemoveFolderTree(WideFromPath(path_));
  }
  bool ok() const { return !path_.empty(); }
  const std::string& native() const { return path_; }
  std::wstring wide() const { return WideFromPath(path_); }
  // Joins a child name onto the folder's wide path, so a test can write dir / L"a.txt".
  std::wstring operator/(const std::wstring& name) const { return JoinPath(wide(), name); }

 private:
  std::string path_;
};

// Replaces any earlier content with exactly these bytes. Binary mode keeps zero bytes, CR and LF
// unchanged.
void WriteText(const std::wstring& path, const std::string& content) {
  std::ofstream out(PathFromWide(path), std::ios::binary | std::ios::trunc);
  out << content;
}

// Returns the file's raw bytes. A file that cannot be opened yields an empty string rather than an
// error.
std::string ReadText(const std::wstring& path) {
  std::ifstream in(PathFromWide(path), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}


// What the child process sends back through the pipe: the result code of ReadWholeFile and the
// stage it set.
struct ReadOutcome {
  uint32_t code;
  uint32_t stage;
};

// ReadWholeFile run by a child that has become `nobody`.
ReadOutcome ReadAsNobody(const std::wstring& path) {
  // The parent keeps result[0], the read end; the child writes to result[1].
  int result[2];
  // If no pipe can be made, there is no fork, and the outcome is code 0xFFFFFFFF with stage 0.
  if (::pipe(result) != 0) return {0xFFFFFFFF, 0};
  pid_t pid = ::fork();
  // Only the child runs this block. The group is changed before the user, because after setuid
  // gives up root the process can no longer change its group.
  if (pid == 0) {
    ::close(result[0]);
    // 0xFFFFFFFE marks that the ids could not be dropped. This keeps that case apart from a real
    // read result and from a pipe failure.
    ReadOutcome out{0xFFFFFFFE, 0};
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      ArrayBlob data;
      out.code = ReadWholeFile(path, out.stage, data);
    }
    (void)!::write(result[1], &out, sizeof out);
    ::_exit(0);
  }
  ::close(result[1]);
  // Starts as the failure marker, in case the child sends nothing.
  ReadOutcome out{0xFFFFFFFF, 0};
  // A short read, such as when the child ended before writing, is reported like a pipe failure.
  if (::read(result[0], &out, sizeof out) != sizeof out) out = {0xFFFFFFFF, 0};
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  // The child has already been reaped by waitpid, so none is left behind.
  return out;
}

class FileUtil : public ::testing::Test {
 protected:
  // Each test gets a fresh folder; if it could not be made, the test stops here.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  // Clears injected faults, so that one armed but never triggered in one test cannot hit the next.
  void TearDown() override { platform::ClearFileFaults(); }
  TempFolder dir;
};

// ---- FindFilesByMasks ----

TEST_F(FileUtil, MasksListMatchingRegularFilesOnce) {
  WriteText(dir / L"a.txt", "a");
  WriteText(dir / L"B.TXT", "b");
  WriteText(dir / L"a.txtx", "x");
  WriteText(dir / L"c.dat", "c");
  // A name holding printf conversions checks that names are handled as data, not as format
  // strings.
  WriteText(dir / L"50%s%n.txt", "%");
  // Names with LF or CR exist on disk but are never listed.
  WriteText(dir / L"bad\nname.txt", "lf");
  WriteText(dir / L"bad\rname.txt", "cr");
  { std::ofstream raw(dir.native() + "/raw\xfe.txt"); }
  // A folder whose name matches *.txt is not listed; the same holds below for a read-only folder,
  // a symbolic link to a.txt and a FIFO, since only regular files are listed.
  ASSERT_EQ(platform::CreateFolder(dir / L"sub.txt"), 0u);
  ASSERT_EQ(platform::CreateFolder(dir / L"ro.txt"), 0u);
  ASSERT_EQ(platform::SetReadOnly(dir / L"ro.txt", true), 0u);
  ASSERT_EQ(::symlink("a.txt", (dir.native() + "/link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.native() + "/fifo.txt").c_str(), 0600), 0);

  // before is the list passed in, masks the masks searched, and names the whole list expected
  // afterwards, in order.
  struct Case {
    std::vector<std::wstring> before;
    std::vector<std::wstring> masks;
    std::vector<std::wstring> names;
  };
  // The expected orders show the rules. Matches are appended mask by mask. Within one mask, names
  // come in byte order, so '5' comes before 'B' and 'B' before 'a'. Matching ignores case: *.TXT
  // finds a.txt, and ?.txt finds B.TXT. A name already in the list is not added again, but the
  // comparison is exact, so A.TXT does not stand for a.txt. No masks leaves the list unchanged.
  const Case cases[] = {
      {{}, {L"*.txt", L"*.TXT"}, {L"50%s%n.txt", L"B.TXT", L"a.txt"}},
      {{}, {L"*.TXT"}, {L"50%s%n.txt", L"B.TXT", L"a.txt"}},
      {{}, {L"b*", L"*.*"}, {L"B.TXT", L"50%s%n.txt", L"a.txt", L"a.txtx", L"c.dat"}},
      {{L"a.txt"}, {L"*.txt"}, {L"a.txt", L"50%s%n.txt", L"B.TXT"}},           // already there
      {{L"A.TXT"}, {L"a.*"}, {L"A.TXT", L"a.txt", L"a.txtx"}},                // compared exactly
      {{}, {L"?.txt"}, {L"B.TXT", L"a.txt"}},
      {{}, {L"*.zip"}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    // The trace shows the first mask, so a failing case can be found.
    SCOPED_TRACE(PathFromWide(c.masks.empty() ? L"(none)" : c.masks[0]));
    std::vector<std::wstring> names = c.before;
    EXPECT_EQ(FindFilesByMasks(dir.wide(), names, c.masks), 0u);
    EXPECT_EQ(names, c.names);
  }
}

// Files whose names the service cannot use are not listed, and are told
// once each (whatever masks match them) with the reason.
TEST_F(FileUtil, UnusableNamesAreToldApartOnce) {
  // With ".txt" the names are 251 and 252 characters long. The first is still listed; the second
  // is refused with ERROR_FILENAME_EXCED_RANGE.
  const std::wstring claimable = std::wstring(247, L'c') + L".txt", tooLong = std::wstring(248, L'l') + L".txt";
  for (const std::wstring& name : {claimable, tooLong, std::wstring(L"ok.txt"), std::wstring(L"tab\tname.txt")})
    WriteText(dir / name, "x");
  { std::ofstream raw(dir.native() + "/raw\xfe.txt"); }
  // A symbolic link with a 254-character name appears neither in names nor in refused. Entries
  // that are not regular files are left out before any name check.
  ASSERT_EQ(::symlink("ok.txt", (dir.native() + "/" + std::string(250, 's') + ".txt").c_str()), 0);

  std::vector<std::wstring> names;
  std::vector<RefusedName> refused;
  // Both masks match every file. A refused name is still reported once, not once per matching
  // mask.
  ASSERT_EQ(FindFilesByMasks(dir.wide(), names, {L"*.txt", L"*"}, &refused), 0u);
  EXPECT_EQ(names, (std::vector<std::wstring>{claimable, L"ok.txt"}));
  std::vector<std::pair<uint32_t, bool>> reasons;  // code, name kept as listed
  // The flag is false only for the entry of the file made from raw bytes, whose name the test does
  // not compare.
  for (const RefusedName& r : refused) reasons.push_back({r.code, r.name == tooLong || r.name == L"tab\tname.txt"});
  // Sorting makes the check independent of the order in which the folder returns its entries.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::pair<uint32_t, bool>>{{platform::ERROR_INVALID_NAME, false},
                                                            {platform::ERROR_INVALID_NAME, true},
                                                            {platform::ERROR_FILENAME_EXCED_RANGE, true}}));
}

TEST_F(FileUtil, MaskSearchErrors) {
  WriteText(dir / L"file", "f");
  // The list starts with an entry, to show that a failed search leaves it exactly as it was.
  std::vector<std::wstring> names{L"kept"};
  EXPECT_EQ(FindFilesByMasks(dir / L"missing", names, {L"*"}), platform::ERROR_PATH_NOT_FOUND);
  // A path that is missing several levels deep gets the same ERROR_PATH_NOT_FOUND as a missing
  // last level.
  EXPECT_EQ(FindFilesByMasks(dir / L"missing/deeper", names, {L"*"}), platform::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FindFilesByMasks(dir / L"file", names, {L"*"}), platform::ERROR_DIRECTORY);
  EXPECT_EQ(names, std::vector<std::wstring>{L"kept"});
  // The first listing call fails with ERROR_NOT_READY, and that code is returned unchanged.
  platform::InjectFileFault(platform::FileOp::List, 1, platform::ERROR_NOT_READY);
  EXPECT_EQ(FindFilesByMasks(dir.wide(), names, {L"*"}), platform::ERROR_NOT_READY);
  EXPECT_EQ(names, std::vector<std::wstring>{L"kept"});
}

// ---- NormalizeSlashes ----

TEST(NormalizeSlashes, BackslashesBecomeTheSeparator) {
  // Only backslashes change. Forward slashes and every other character, including non-ASCII ones,
  // stay as they are.
  EXPECT_EQ(NormalizeSlashes(L"/a/b\\c"), L"/a/b/c");
  EXPECT_EQ(NormalizeSlashes(L"dir\\sub\\\u0416.txt"), L"dir/sub/\u0416.txt");
  EXPECT_EQ(NormalizeSlashes(L"plain"), L"plain");
  EXPECT_EQ(NormalizeSlashes(L""), L"");
}

// ---- ReadWholeFile ----

TEST_F(FileUtil, ReadWholeFileStagesAndCauses) {
  // The embedded zero byte checks that the read goes by length, not up to the first zero.
  WriteText(dir / L"data.bin", std::string("ab\0cd", 5));
  WriteText(dir / L"50%s%n.txt", "percent");
  // An empty file is refused at the size stage with ResultFileSizeOutOfRange, so a size of zero is
  // outside the accepted range.
  WriteText(dir / L"empty", "");
  ASSERT_EQ(platform::CreateFolder(dir / L"folder"), 0u);
  ASSERT_EQ(::mkfifo((dir.native() + "/fifo").c_str(), 0600), 0);

  struct Case {
    std::wstring path;
    uint32_t code;
    uint32_t stage;
    std::string content;
  };
  // A success leaves stage at 0. Every open failure reports kWholeFileStageOpen: a missing file
  // gives FileNotFound, a missing folder gives BadPath, a folder or FIFO gives AccessDenied, and
  // names with LF or CR, as well as the empty path, give BadPath.
  const Case cases[] = {
      {dir / L"data.bin", 0, 0, std::string("ab\0cd", 5)},
      {dir / L"50%s%n.txt", 0, 0, "percent"},
      {dir / L"empty", ResultFileSizeOutOfRange, kWholeFileStageSize, ""},
      {dir / L"none", Cause(FileErrorCause::FileNotFound), kWholeFileStageOpen, ""},
      {dir / L"missing/none", Cause(FileErrorCause::BadPath), kWholeFileStageOpen, ""},
      {dir / L"folder", Cause(FileErrorCause::AccessDenied), kWholeFileStageOpen, ""},
      {dir / L"fifo", Cause(FileErrorCause::AccessDenied), kWholeFileStageOpen, ""},
      {dir / L"line\nfeed", Cause(FileErrorCause::BadPath), kWholeFileStageOpen, ""},
      {dir / L"carriage\rreturn", Cause(FileErrorCause::BadPath), kWholeFileStageOpen, ""},
      {L"", Cause(FileErrorCause::BadPath), kWholeFileStageOpen, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PathFromWide(c.path));
    uint32_t stage = 0;
    ArrayBlob data;  // holding something before: whatever it held goes
    // The blob starts with 7 bytes, so each case also checks that the old contents are released on
    // failure and replaced on success.
    ASSERT_TRUE(data.Allocate(7));
    data.SetLength(7);
    EXPECT_EQ(ReadWholeFile(c.path, stage, data), c.code);
    EXPECT_EQ(stage, c.stage);
    if (c.code == 0) {
      ASSERT_NE(data.Data(), nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data.Data()), data.Length()), c.content);
      // The reader puts a zero byte at index Length(), just past the data, so the buffer holds one
      // byte more than the data.
      EXPECT_EQ(data.Data()[data.Length()], 0) << "a zero byte follows the data";
    } else {
      // After a failure the blob is empty: no data pointer and a length of 0.
      EXPECT_EQ(data.Data(), nullptr);
      EXPECT_EQ(data.Length(), 0u);
    }
  }
}

TEST_F(FileUtil, ReadWholeFileOfAFileInUseOrUnreadable) {
  const std::wstring path = dir / L"busy.bin";
  WriteText(path, "content");
  uint32_t stage = 0;
  ArrayBlob data;
  {
    // Another descriptor open for writing makes the read fail at the open stage with
    // SharingViolation.
    fixtures::HeldOpen writer(path, O_WRONLY);
    ASSERT_TRUE(writer.Held());
    EXPECT_EQ(ReadWholeFile(path, stage, data), Cause(FileErrorCause::SharingViolation));
    EXPECT_EQ(stage, kWholeFileStageOpen);
  }
  {
    fixtures::HeldOpen reader(path, O_RDONLY);  // not even readers are allowed
    ASSERT_TRUE(reader.Held());
    EXPECT_EQ(ReadWholeFile(path, stage, data), Cause(FileErrorCause::SharingViolation));
  }
  {
    // Even the platform's own handle, opened with read and write sharing, blocks the read. Any
    // open holder makes it fail.
    platform::FileHandle mine;
    ASSERT_EQ(platform::OpenFile(path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
                                 platform::Disposition::OpenExisting, mine),
              0u);
    EXPECT_EQ(ReadWholeFile(path, stage, data), Cause(FileErrorCause::SharingViolation));
  }
  // Once every holder has closed the file, the same read succeeds.
  ASSERT_EQ(ReadWholeFile(path, stage, data), 0u);

  // Unreadable for a user other than root.
  ASSERT_EQ(::chmod(dir.native().c_str(), 0755), 0);
  // The folder stays 0755 so that only the file's own mode, 0000, denies the child. The read runs
  // as another user because root would ignore the mode.
  ASSERT_EQ(::chmod(PathFromWide(path).c_str(), 0000), 0);
  ReadOutcome out = ReadAsNobody(path);
  EXPECT_EQ(out.code, Cause(FileErrorCause::AccessDenied));
  EXPECT_EQ(out.stage, kWholeFileStageOpen);

  // A read that fails: stage 3 and the cause.
  ASSERT_EQ(::chmod(PathFromWide(path).c_str(), 0644), 0);
  // The first read call fails with ERROR_GEN_FAILURE. This is reported as HardIo at
  // kWholeFileStageRead, and the blob is left empty.
  platform::InjectFileFault(platform::FileOp::Read, 1, platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(ReadWholeFile(path, stage, data), Cause(FileErrorCause::HardIo));
  EXPECT_EQ(stage, kWholeFileStageRead);
  EXPECT_EQ(data.Data(), nullptr);
}

// One test for the two sizes at the limit: the second allocates and reads 2 GiB.
TEST_F(FileUtil, ReadWholeFileSizeLimit) {
  const std::wstring path = dir / L"sparse.bin";
  int fd = ::open(PathFromWide(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate makes a sparse file of 0x7FFFFFC8 bytes without writing them. This is the first size
  // refused at the size stage.
  ASSERT_EQ(::ftruncate(fd, 0x7FFFFFC8), 0);
  ::close(fd);  // an open descriptor of any process makes the file "in use"
  uint32_t stage = 0;
  ArrayBlob data;
  EXPECT_EQ(ReadWholeFile(path, stage, data), ResultFileSizeOutOfRange);
  EXPECT_EQ(stage, kWholeFileStageSize);
  EXPECT_EQ(data.Data(), nullptr);

  // One byte less is read whole; mark its first and last bytes to see both arrive.
  fd = ::open(PathFromWide(path).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // One byte smaller, 0x7FFFFFC7, is the largest size that is read whole.
  ASSERT_EQ(::ftruncate(fd, 0x7FFFFFC7), 0);
  ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
  ASSERT_EQ(::pwrite(fd, "Z", 1, 0x7FFFFFC6), 1);
  ::close(fd);
  stage = 0;
  ASSERT_EQ(ReadWholeFile(path, stage, data), 0u);
  EXPECT_EQ(stage, 0u);
  ASSERT_NE(data.Data(), nullptr);
  EXPECT_EQ(data.Length(), 0x7FFFFFC7u);
  EXPECT_EQ(data.Data()[0], 'A');
  // The bytes between the two marks are holes of the sparse file and read as zero.
  EXPECT_EQ(data.Data()[1], 0);
  EXPECT_EQ(data.Data()[0x7FFFFFC5], 0);
  EXPECT_EQ(data.Data()[0x7FFFFFC6], 'Z');
  // The zero byte placed after the data, at index Length() = 0x7FFFFFC7.
  EXPECT_EQ(data.Data()[0x7FFFFFC7], 0);
}

// ---- WriteWholeFile ----

TEST_F(FileUtil, WriteWholeFileReplacesContentAndReportsStages) {
  const std::wstring path = dir / L"out.bin";
  // The earlier content is longer, so the check shows the writer truncates the file rather than
  // overwriting only its start.
  WriteText(path, "an older and much longer content");
  uint8_t bytes[] = {'n', 'e', 'w', 0, 1};
  uint32_t stage = 0;
  EXPECT_EQ(WriteWholeFile(path, stage, DataBlob{5, bytes}), 0u);
  EXPECT_EQ(ReadText(path), std::string("new\0\1", 5));
  // AppendWholeFile creates a file that does not exist yet.
  EXPECT_EQ(AppendWholeFile(dir / L"fresh.bin", stage, DataBlob{3, bytes}), 0u);
  EXPECT_EQ(ReadText(dir / L"fresh.bin"), "new");
  // A length of zero with null data succeeds and leaves an empty file.
  EXPECT_EQ(WriteWholeFile(dir / L"zero.bin", stage, DataBlob{0, nullptr}), 0u);
  EXPECT_EQ(ReadText(dir / L"zero.bin"), "");

  WriteText(dir / L"ro.bin", "read-only");
  ASSERT_EQ(platform::SetReadOnly(dir / L"ro.bin", true), 0u);
  ASSERT_EQ(platform::CreateFolder(dir / L"folder"), 0u);
  struct Case {
    std::wstring path;
    uint32_t code;
  };
  // Each of these fails at kWholeFileStageOpen. A read-only file or a folder gives AccessDenied; a
  // missing folder or a name with LF gives BadPath.
  const Case cases[] = {
      {dir / L"ro.bin", Cause(FileErrorCause::AccessDenied)},
      {dir / L"folder", Cause(FileErrorCause::AccessDenied)},
      {dir / L"missing/out.bin", Cause(FileErrorCause::BadPath)},
      {dir / L"new\nline.bin", Cause(FileErrorCause::BadPath)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PathFromWide(c.path));
    stage = 0;
    EXPECT_EQ(WriteWholeFile(c.path, stage, DataBlob{5, bytes}), c.code);
    EXPECT_EQ(stage, kWholeFileStageOpen);
  }
  // The refused write left the read-only file's content unchanged.
  EXPECT_EQ(ReadText(dir / L"ro.bin"), "read-only");

  {
    fixtures::HeldOpen reader(path, O_RDONLY);
    ASSERT_TRUE(reader.Held());
    // A reader holding the file makes the writer fail at open with SharingViolation. This happens
    // before any truncation, so the earlier content stays.
    EXPECT_EQ(WriteWholeFile(path, stage, DataBlob{3, bytes}), Cause(FileErrorCause::SharingViolation));
    EXPECT_EQ(stage, kWholeFileStageOpen);
    EXPECT_EQ(ReadText(path), std::string("new\0\1", 5)) << "a refused create empties nothing";
  }

  // A write cut short by a full disk: stage 2, cause 13, the part stays.
  platform::InjectFileFault(platform::FileOp::Write, 1, platform::ERROR_DISK_FULL);
  // The first write call fails with ERROR_DISK_FULL, reported as DiskFull at kWholeFileStageWrite.
  // The truncation is not undone, and the two bytes already written remain.
  EXPECT_EQ(WriteWholeFile(path, stage, DataBlob{4, bytes}), Cause(FileErrorCause::DiskFull));
  EXPECT_EQ(stage, kWholeFileStageWrite);
  EXPECT_EQ(ReadText(path), "ne");
}

TEST(DataBlob, LayoutAsTheCryptoLibraryExchangesIt) {
  // The blob is 16 bytes, with length at offset 0 and data at offset 8. Changing a field's type or
  // order changes this layout and fails the test.
  EXPECT_EQ(sizeof(DataBlob), 16u);
  EXPECT_EQ(offsetof(DataBlob, length), 0u);
  EXPECT_EQ(offsetof(DataBlob, data), 8u);
}

}  // namespace
