// UNPK on real folders and real ZIP archives: folders and files with Latin
// and Cyrillic (OEM) names taken through the ANSI code page, '\' separators,
// empty archives, entries that would leave "Path Out" ('..', absolute names,
// a symlink on the way), files and folders in the way with and without
// conflict names, damaged archives leaving nothing behind, archives laid out
// by hand whose entries overlap, archives of the zip tool, more entries than
// the descriptor limit, the permission bits of the files, and the temporary
// extension.
#include "service/ops/unpack.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "platform/process.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/work_note.h"

namespace {

using roadtest::Ansi;
using Names_ = std::vector<std::wstring>;

struct Entry {
  std::string name;  // as stored (OEM bytes)
  std::string data;
};

constexpr uint32_t kArchivedOpen = 0x40020;  // the archive codec's codes
constexpr uint32_t kInflate = 0x40027;

std::string Oem(const std::wstring& name) { return platform::WideToOem(name); }

class Unpack : public roadtest::RoadTest {
 public:
  uint32_t Run(std::vector<std::wstring> names) { return UnpackFiles(Call(names)); }

  // A ZIP archive of `entries` (stored, not compressed, when `stored`).
  static void MakeZip(const std::wstring& path, const std::vector<Entry>& entries, bool stored = false) {
    zipFile zf = zipOpen64(platform::PathFromWide(path).c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const Entry& entry : entries) {
      zip_fileinfo info{};
      ASSERT_EQ(zipOpenNewFileInZip64(zf, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      stored ? 0 : Z_DEFLATED, stored ? 0 : 6, 0),
                ZIP_OK);
      if (!entry.data.empty()) {
        ASSERT_EQ(zipWriteInFileInZip(zf, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
      }
      ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
  }

  std::wstring Message(const std::wstring& name, size_t size) const {
    return L"Rule 1. Unpacking files from archive '" + In(name) + L"' (size: " + std::to_wstring(size) +
           L") to directory '" + out + L"'";
  }
  std::string Success(const std::wstring& name, size_t size, int files) const {
    return OpsLine(true, Message(name, size) + L" (unpacked files: " + std::to_wstring(files) + L")");
  }
  std::string Failed(const std::wstring& name, size_t size) const {
    return OpsLine(false, Message(name, size) + L". File moved to error directory with name " + Err(name));
  }
};

TEST_F(Unpack, FoldersFilesAndCyrillicNames) {
  MakeZip(In(L"arc.zip"), {{"a/", ""},
                           {"a/b.txt", "bee"},
                           {"c.txt", "sea"},
                           {Oem(L"Отчёты\\Январь.txt\\"), ""},  // a folder entry, '\' separators
                           {Oem(L"Отчёты\\Январь.txt\\итог.txt"), "итог"}});
  const size_t size = Read(In(L"arc.zip")).size();
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Read(Out(L"a/b.txt")), "bee");
  EXPECT_EQ(Read(Out(L"c.txt")), "sea");
  EXPECT_EQ(Read(Out(L"Отчёты/Январь.txt/итог.txt")), "итог");
  EXPECT_EQ(Names(out), (Names_{L"a", L"c.txt", L"Отчёты"}));
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(OpsRecords(), Success(L"arc.zip", size, 3));
  EXPECT_EQ(ErrorRecords(), "");
}

TEST_F(Unpack, AnEmptyArchiveAndTheTemporaryExtension) {
  MakeZip(In(L"empty.zip"), {});
  const size_t size = Read(In(L"empty.zip")).size();
  MakeZip(In(L"busy.zip.xtp"), {{"x.txt", "x"}});
  EXPECT_EQ(Run({L"busy.zip.xtp", L"empty.zip"}), 0u);
  EXPECT_EQ(OpsRecords(), Success(L"empty.zip", size, 0));
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(Names(in), Names_{L"busy.zip.xtp"});
  EXPECT_EQ(Names(out), Names_{});
}

TEST_F(Unpack, SeparatorsAtTheEndsOfANameAreTrimmed) {
  MakeZip(In(L"arc.zip"), {{"/tmp/evil.txt", "one"}, {"\\top.txt", "two"}, {"/d/", ""}, {"/d/x.txt", "three"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Read(Out(L"tmp/evil.txt")), "one");
  EXPECT_EQ(Read(Out(L"top.txt")), "two");
  EXPECT_EQ(Read(Out(L"d/x.txt")), "three");
  EXPECT_FALSE(platform::PathExists(L"/tmp/evil.txt"));
  EXPECT_EQ(Names(err), Names_{});
}

TEST_F(Unpack, EntriesThatWouldLeaveTheOutputFolderAreRefused) {
  const std::string refused[] = {"../evil.txt", "a/../../evil.txt", "a/..", "/../evil.txt",
                                 "C:\\evil.txt", "C:evil.txt"};
  for (const std::string& name : refused) {
    NewCase();
    MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {name, "evil"}});
    const size_t size = Read(In(L"arc.zip")).size();
    EXPECT_EQ(Run({L"arc.zip"}), 0u) << name;
    EXPECT_EQ(Names(out), Names_{}) << name;
    EXPECT_EQ(Names(in), Names_{}) << name;
    EXPECT_EQ(Names(err), Names_{L"arc.zip"}) << name;
    EXPECT_FALSE(platform::PathExists(out + L"/../evil.txt")) << name;
    EXPECT_FALSE(platform::PathExists(L"/tmp/evil.txt")) << name;
    EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size)) << name;
    EXPECT_EQ(ErrorRecords(),
              ErrorLine(platform::ERROR_INVALID_NAME, L"Entry name leads outside the unpacking directory",
                        L"Rule 1. Unpacking entry '" + roadtest::Wide(name) + L"'"))
        << name;
  }
}

TEST_F(Unpack, ASymlinkOnTheWayIsNeverFollowed) {
  const std::wstring outside = out + L"/../outside";
  ASSERT_EQ(platform::CreateFolderTree(outside), 0u);
  ASSERT_EQ(::symlink(platform::PathFromWide(outside).c_str(), platform::PathFromWide(Out(L"link")).c_str()), 0);
  MakeZip(In(L"arc.zip"), {{"link/x.txt", "x"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(outside), Names_{});
  EXPECT_EQ(Names(err), Names_{L"arc.zip"});
  EXPECT_NE(ErrorRecords().find(roadtest::CodeText(ResultUnpackNameConflict)), std::string::npos);

  // With conflict names the entry lands in a real folder beside the link.
  NewCase();
  const std::wstring outside2 = out + L"/../outside";
  ASSERT_EQ(platform::CreateFolderTree(outside2), 0u);
  ASSERT_EQ(::symlink(platform::PathFromWide(outside2).c_str(), platform::PathFromWide(Out(L"link")).c_str()), 0);
  profile.renameConfFiles = 1;
  MakeZip(In(L"arc.zip"), {{"link/x.txt", "x"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(outside2), Names_{});
  const Names_ made = Names(out);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], L"link");
  EXPECT_EQ(Read(Out(made[1] + L"/x.txt")), "x");
}

TEST_F(Unpack, AFileInTheWayOfAFolder) {
  Write(Out(L"a"), "plain file");
  MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {"a/x.txt", "x"}});
  const size_t size = Read(In(L"arc.zip")).size();
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(out), Names_{L"a"});
  EXPECT_EQ(Names(err), Names_{L"arc.zip"});
  EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultUnpackNameConflict, L"Name conflict between unpacking directory and existing file was occurred",
                      L"Rule 1. Creating directory '" + out + L"'"));

  // With conflict names: a folder "a~" + 8 hex digits, reused by the next archive.
  // (The scripted seed gives the number 0xd091bb5c.)
  NewCase();
  platform::UseScriptedRandom({5489});
  profile.renameConfFiles = 1;
  Write(Out(L"a"), "plain file");
  MakeZip(In(L"one.zip"), {{"a/x.txt", "x"}});
  MakeZip(In(L"two.zip"), {{"a/y.txt", "y"}});
  EXPECT_EQ(Run({L"one.zip", L"two.zip"}), 0u);
  EXPECT_EQ(Names(out), (Names_{L"a", L"a~d091bb5c"}));
  EXPECT_EQ(Names(Out(L"a~d091bb5c")), (Names_{L"x.txt", L"y.txt"}));
  EXPECT_EQ(Names(in), Names_{});
}

TEST_F(Unpack, AnExistingConflictFolderIsTakenFirstOrElseTheLastAfterTheFirstName) {
  struct Case {
    const char* name;
    Names_ files, folders, links;  // beside "a", a file
    std::wstring taken;
  };
  const Case cases[] = {
      {"the first name is a folder", {}, {L"a~00000001", L"a~00000002"}, {}, L"a~00000001"},
      {"the first name is a file", {L"a~00000000"}, {L"a~00000001", L"a~00000002"}, {}, L"a~00000002"},
      {"the first name is a symlink to a folder", {}, {L"a~00000001", L"a~00000002"}, {L"a~00000000"}, L"a~00000002"},
      {"a file between two folders", {L"a~00000002"}, {L"a~00000001", L"a~00000003"}, {}, L"a~00000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    profile.renameConfFiles = 1;
    Write(Out(L"a"), "plain file");
    for (const std::wstring& file : c.files) Write(Out(file), "file");
    for (const std::wstring& folder : c.folders) ASSERT_EQ(platform::CreateFolder(Out(folder)), 0u);
    for (const std::wstring& link : c.links)
      ASSERT_EQ(::symlink(platform::PathFromWide(Out(c.folders[0])).c_str(), platform::PathFromWide(Out(link)).c_str()),
                0);
    MakeZip(In(L"one.zip"), {{"a/x.txt", "x"}});
    ASSERT_EQ(Run({L"one.zip"}), 0u);
    EXPECT_EQ(Names(err), Names_{});
    EXPECT_EQ(Names(Out(c.taken)), Names_{L"x.txt"});
    for (const std::wstring& folder : c.folders)
      if (folder != c.taken) { EXPECT_EQ(Names(Out(folder)), Names_{}) << Ansi(folder); }
  }
}

TEST_F(Unpack, AFileOfTheSameName) {
  Write(Out(L"c.txt"), "old");
  MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {"sub/second.txt", "two"}, {"c.txt", "new"}});
  const size_t size = Read(In(L"arc.zip")).size();
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  // What was unpacked before the conflict is deleted again (folders stay).
  EXPECT_EQ(Names(out), (Names_{L"c.txt", L"sub"}));
  EXPECT_EQ(Names(Out(L"sub")), Names_{});
  EXPECT_EQ(Read(Out(L"c.txt")), "old");
  EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"c.txt")));

  NewCase();
  profile.renameConfFiles = 1;
  Write(Out(L"c.txt"), "old");
  MakeZip(In(L"arc.zip"), {{"c.txt", "new"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  const Names_ made = Names(out);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].substr(0, 2), L"c~");
  EXPECT_EQ(made[1].substr(made[1].size() - 4), L".txt");
  EXPECT_EQ(Read(Out(made[1])), "new");
  EXPECT_EQ(Read(Out(L"c.txt")), "old");
}

TEST_F(Unpack, NamesTakenByAnEarlierEntryOfTheSameArchive) {
  // The files of an archive are put in place together at its end; an entry
  // still sees the names that earlier entries of the archive take.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    uint32_t code;  // 0: unpacked
    std::wstring action;
  };
  const Case cases[] = {
      {"a file named twice", {{"c.txt", "first"}, {"c.txt", "second"}}, 80, L"Rule 1. Create file %OUT%/c.txt"},
      {"a file, then a folder of its name",
       {{"a", "file"}, {"a/x.txt", "x"}},
       ResultUnpackNameConflict,
       L"Rule 1. Creating directory '%OUT%'"},
      {"distinct names", {{"a", "file"}, {"b/x.txt", "x"}}, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    MakeZip(In(L"arc.zip"), c.entries);
    const size_t size = Read(In(L"arc.zip")).size();
    EXPECT_EQ(Run({L"arc.zip"}), 0u);
    if (c.code == 0) {
      EXPECT_EQ(Read(Out(L"a")), "file");
      EXPECT_EQ(Read(Out(L"b/x.txt")), "x");
      EXPECT_EQ(OpsRecords(), Success(L"arc.zip", size, 2));
      continue;
    }
    std::wstring action = c.action;
    action.replace(action.find(L"%OUT%"), 5, out);
    EXPECT_EQ(Names(err), Names_{L"arc.zip"});
    for (const std::wstring& name : Names(out)) EXPECT_TRUE(platform::FolderExists(Out(name))) << Ansi(name);
    EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size));
    const std::string errors = ErrorRecords();
    EXPECT_NE(errors.find(Ansi(action)), std::string::npos) << errors;
  }
}

TEST_F(Unpack, ADamagedArchiveLeavesNothingBehind) {
  // Not a ZIP archive at all.
  Write(In(L"junk.zip"), "this is not an archive");
  EXPECT_EQ(Run({L"junk.zip"}), 0u);
  EXPECT_EQ(Names(err), Names_{L"junk.zip"});
  EXPECT_EQ(OpsRecords(), Failed(L"junk.zip", 22));
  EXPECT_EQ(ErrorRecords(), ErrorLine(kArchivedOpen, L"Archived data file opening failure", L"Rule 1. "));

  // The third entry's data does not match its CRC: the two files before it
  // and its own partial file are deleted.
  NewCase();
  MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {"dir/second.txt", "two"}, {"third.txt", "THIRD ENTRY DATA"}},
          true);
  std::string bytes = Read(In(L"arc.zip"));
  const size_t at = bytes.find("THIRD ENTRY DATA");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  Write(In(L"arc.zip"), bytes);
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(out), Names_{L"dir"});
  EXPECT_EQ(Names(Out(L"dir")), Names_{});
  EXPECT_EQ(Names(err), Names_{L"arc.zip"});
  EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", bytes.size()));
  EXPECT_EQ(ErrorRecords(), ErrorLine(kInflate, L"Archived data of the entry is damaged",
                                      L"Rule 1. Unpacking entry 'third.txt'"));
}

TEST_F(Unpack, AFailedWriteRemovesEveryFileOfTheArchive) {
  MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {"dir/second.txt", "two"}, {"third.txt", "three"}});
  const size_t size = Read(In(L"arc.zip")).size();
  platform::InjectFileFault(platform::FileOp::Write, 3, 112);  // a full disk on the third file
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(out), Names_{L"dir"});
  EXPECT_EQ(Names(Out(L"dir")), Names_{});
  EXPECT_EQ(Names(err), Names_{L"arc.zip"});
  EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size));
  EXPECT_EQ(ErrorRecords(), ErrorLine(112, L"There is not enough space on the disk",
                                      L"Rule 1. Write into file " + Out(L"third.txt") + L" (size: 0)"));
}

TEST_F(Unpack, ANameTooLongForItsBufferIsRefused) {
  const std::string longName = "d/" + std::string(300, 'n') + ".txt";
  MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {longName, "x"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(err), Names_{L"arc.zip"});
  EXPECT_EQ(ErrorRecords(), ErrorLine(platform::ERROR_INVALID_NAME, L"Entry name is too long",
                                      L"Rule 1. Unpacking entry '" + roadtest::Wide(longName.substr(0, 255)) + L"'"));
}

// Archives laid out by hand: local headers with their data, central records
// that may point anywhere and state any sizes, and the end record.
namespace raw {

void U16(std::string& zip, uint32_t v) { zip.append({char(v & 0xFF), char((v >> 8) & 0xFF)}); }
void U32(std::string& zip, uint32_t v) { U16(zip, v & 0xFFFF), U16(zip, v >> 16); }

struct Sizes {
  uint32_t method = 0;  // 0 stored, Z_DEFLATED
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t plain = 0;
};

Sizes Stored(const std::string& data) {
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return {0, crc, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size())};
}

void Fields(std::string& zip, const Sizes& sizes, const std::string& name) {
  U16(zip, 20), U16(zip, 0), U16(zip, sizes.method), U16(zip, 0), U16(zip, 0x21);  // version, flags, method, 1980-01-01
  U32(zip, sizes.crc), U32(zip, sizes.compressed), U32(zip, sizes.plain);
  U16(zip, static_cast<uint32_t>(name.size())), U16(zip, 0);
}

// A local header and its data; returns the header's offset.
size_t Local(std::string& zip, const std::string& name, const Sizes& sizes, const std::string& data) {
  const size_t offset = zip.size();
  U32(zip, 0x04034b50);
  Fields(zip, sizes, name);
  zip += name + data;
  return offset;
}

void Central(std::string& zip, const std::string& name, const Sizes& sizes, size_t localOffset) {
  U32(zip, 0x02014b50), U16(zip, 20);
  Fields(zip, sizes, name);
  U16(zip, 0), U16(zip, 0), U16(zip, 0), U32(zip, 0), U32(zip, static_cast<uint32_t>(localOffset));
  zip += name;
}

void End(std::string& zip, size_t entries, size_t directory) {
  const size_t directorySize = zip.size() - directory;
  U32(zip, 0x06054b50), U16(zip, 0), U16(zip, 0), U16(zip, static_cast<uint32_t>(entries));
  U16(zip, static_cast<uint32_t>(entries));
  U32(zip, static_cast<uint32_t>(directorySize)), U32(zip, static_cast<uint32_t>(directory)), U16(zip, 0);
}

std::string Name(size_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "z%05zu.bin", i);
  return text;
}

// Raw deflate of `size` zeros.
std::string DeflatedZeros(uint64_t size, uint32_t& crc) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::string stream;
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  uLong sum = crc32(0, nullptr, 0);
  std::vector<uint8_t> chunk(1 << 16);
  for (uint64_t done = 0; done < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(zeros.size(), size - done));
    sum = crc32(sum, zeros.data(), static_cast<uInt>(piece));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    done += piece;
    const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      stream.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  crc = static_cast<uint32_t>(sum);
  return stream;
}

}  // namespace raw

// Entries that state more than the output folder has room for (each its own
// few bytes of data, 1 GiB stated) are refused before anything is written.
TEST_F(Unpack, AnArchiveLargerThanTheRoomOfTheOutputFolderIsRefused) {
  constexpr uint64_t kGiB = 1ull << 30;
  uint64_t free = 0;
  ASSERT_EQ(platform::GetFreeSpace(out, free), 0u);
  const size_t entries = static_cast<size_t>(std::min<uint64_t>(free / kGiB + 2, 65535));

  std::string zip;
  std::vector<size_t> offsets;
  raw::Sizes sizes = raw::Stored("data");
  sizes.plain = static_cast<uint32_t>(kGiB);
  for (size_t i = 0; i < entries; ++i) offsets.push_back(raw::Local(zip, raw::Name(i), sizes, "data"));
  const size_t directory = zip.size();
  for (size_t i = 0; i < entries; ++i) raw::Central(zip, raw::Name(i), sizes, offsets[i]);
  raw::End(zip, entries, directory);
  Write(In(L"big.zip"), zip);

  EXPECT_EQ(Run({L"big.zip"}), 0u);
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Names(err), Names_{L"big.zip"});
  EXPECT_EQ(OpsRecords(), Failed(L"big.zip", zip.size()));
  // The free space is the machine's: only its form is known.
  std::string expected = ErrorLine(platform::ERROR_DISK_FULL,
                                   L"Unpacked files would not fit into the free space of the directory",
                                   L"Rule 1. Unpacking " + std::to_wstring(entries * kGiB) + L" bytes into directory '" +
                                       out + L"' (free space: ");
  expected.resize(expected.size() - 2);  // the line's end
  const std::string records = ErrorRecords();
  EXPECT_EQ(records.substr(0, expected.size()), expected);
  EXPECT_TRUE(records.ends_with(" bytes)\r\n")) << records;
}

// Entries whose spans (local header and data) overlap each other or the
// central directory make a malformed archive, refused before anything is
// written: a bomb of many entries on one stream of zeros would otherwise
// write the whole stream once per entry. Entries laid out apart are unpacked.
TEST_F(Unpack, EntriesThatOverlapAreRefusedBeforeAnythingIsWritten) {
  uint32_t zerosCrc = 0;
  const std::string zeros = raw::DeflatedZeros(64u << 20, zerosCrc);
  const raw::Sizes shared{Z_DEFLATED, zerosCrc, static_cast<uint32_t>(zeros.size()), 64u << 20};
  struct Case {
    const char* what;
    std::function<std::string()> make;
    bool refused;
    bool unreadable = false;  // refused as an archive that cannot be read, not for overlapping
  };
  const Case cases[] = {
      {"three entries on one stream of 64 MiB",
       [&] {
         std::string zip;
         raw::Local(zip, raw::Name(0), shared, zeros);
         const size_t directory = zip.size();
         for (size_t i = 0; i < 3; ++i) raw::Central(zip, raw::Name(i), shared, 0);
         raw::End(zip, 3, directory);
         return zip;
       },
       true},
      {"an entry's local header inside another entry's data",
       [] {
         std::string inner;
         raw::Local(inner, "b.txt", raw::Stored("bee"), "bee");
         std::string zip;
         raw::Local(zip, "a.txt", raw::Stored(inner), inner);
         const size_t directory = zip.size();
         raw::Central(zip, "a.txt", raw::Stored(inner), 0);
         raw::Central(zip, "b.txt", raw::Stored("bee"), 30 + 5);
         raw::End(zip, 2, directory);
         return zip;
       },
       true},
      {"an entry's data running into the central directory",
       [] {
         std::string zip;
         raw::Local(zip, "a.txt", raw::Stored("abc"), "abc");
         const size_t directory = zip.size();
         raw::Sizes longer = raw::Stored("abc");
         longer.compressed = longer.plain = 3 + 10;
         raw::Central(zip, "a.txt", longer, 0);
         raw::End(zip, 1, directory);
         return zip;
       },
       true},
      {"more records in the central directory than the end record counts",
       [] {
         std::string zip;
         raw::Local(zip, "a.txt", raw::Stored("abc"), "abc");
         const size_t second = raw::Local(zip, "b.txt", raw::Stored("bee"), "bee");
         const size_t directory = zip.size();
         raw::Central(zip, "a.txt", raw::Stored("abc"), 0);
         raw::Central(zip, "b.txt", raw::Stored("bee"), second);
         raw::End(zip, 1, directory);
         return zip;
       },
       true, true},
      {"entries apart, with a gap between them",
       [] {
         std::string zip;
         raw::Local(zip, "a.txt", raw::Stored("abc"), "abc");
         zip += "gap";
         const size_t second = raw::Local(zip, "b.txt", raw::Stored("bee"), "bee");
         const size_t directory = zip.size();
         raw::Central(zip, "a.txt", raw::Stored("abc"), 0);
         raw::Central(zip, "b.txt", raw::Stored("bee"), second);
         raw::End(zip, 2, directory);
         return zip;
       },
       false},
  };
  for (const Case& c : cases) {
    NewCase();
    const std::string zip = c.make();
    Write(In(L"arc.zip"), zip);
    EXPECT_EQ(Run({L"arc.zip"}), 0u) << c.what;
    EXPECT_EQ(Names(in), Names_{}) << c.what;
    if (!c.refused) {
      EXPECT_EQ(Names(out), (Names_{L"a.txt", L"b.txt"})) << c.what;
      EXPECT_EQ(Read(Out(L"b.txt")), "bee") << c.what;
      EXPECT_EQ(OpsRecords(), Success(L"arc.zip", zip.size(), 2)) << c.what;
      continue;
    }
    EXPECT_EQ(Names(out), Names_{}) << c.what;
    EXPECT_EQ(Names(err), Names_{L"arc.zip"}) << c.what;
    EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", zip.size())) << c.what;
    EXPECT_EQ(ErrorRecords(),
              c.unreadable
                  ? ErrorLine(kArchivedOpen, L"Archived data file opening failure", L"Rule 1. ")
                  : ErrorLine(ResultZipOverlap, L"Entries of the archive overlap each other or its central directory",
                              L"Rule 1. "))
        << c.what;
  }
}

// An entry of UNAR's limit or more is refused before anything is written;
// one byte less is unpacked.
TEST_F(Unpack, AnEntryOfTheLimitOfOneUnarchivedFileIsRefused) {
  const uint32_t previous = SetArchivePlainSizeLimit(1000);
  for (const size_t size : {999, 1000}) {
    NewCase();
    MakeZip(In(L"arc.zip"), {{"first.txt", "one"}, {"big.bin", std::string(size, 'b')}});
    const size_t archive = Read(In(L"arc.zip")).size();
    EXPECT_EQ(Run({L"arc.zip"}), 0u);
    if (size < 1000) {
      EXPECT_EQ(Names(out), (Names_{L"big.bin", L"first.txt"}));
      EXPECT_EQ(OpsRecords(), Success(L"arc.zip", archive, 2));
      continue;
    }
    EXPECT_EQ(Names(out), Names_{});
    EXPECT_EQ(Names(err), Names_{L"arc.zip"});
    EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", archive));
    EXPECT_EQ(ErrorRecords(), ErrorLine(0x4001D, L"Unarchived data file size of the entry is out of range",
                                        L"Rule 1. Unpacking entry 'big.bin'"));
  }
  SetArchivePlainSizeLimit(previous);
}

// Entry names are stored in the OEM code page and taken through the ANSI
// one: a character that the ANSI page lacks ('░' of the OEM page) becomes '?'.
TEST_F(Unpack, EntryNamesGoThroughTheAnsiCodePage) {
  ASSERT_EQ(platform::OemToWide("\xB0"), L"\u2591");
  MakeZip(In(L"arc.zip"), {{"a\xB0" "b.txt", "shade"}, {Oem(L"Итог\u2591/c.txt"), "sea"}});
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  EXPECT_EQ(Names(out), (Names_{L"a?b.txt", L"Итог?"}));
  EXPECT_EQ(Read(Out(L"a?b.txt")), "shade");
  EXPECT_EQ(Read(Out(L"Итог?/c.txt")), "sea");
  EXPECT_EQ(ErrorRecords(), "");
}

// Archives of the common zip tool (Info-ZIP), with its extra fields, a
// folder entry and an empty file.
TEST_F(Unpack, ArchivesOfTheZipToolAreUnpacked) {
  const std::wstring zip = L"/usr/bin/zip";
  if (!platform::FileExists(zip)) GTEST_SKIP() << "the zip program is not installed (scripts/install-deps.sh)";
  const std::wstring source = platform::FolderOf(in) + L"/source";
  ASSERT_EQ(platform::CreateFolderTree(source + L"/d/e"), 0u);
  ASSERT_EQ(platform::CreateFolderTree(source + L"/empty"), 0u);
  const std::string big(100000, 'b');
  Write(source + L"/a.txt", "alpha");
  Write(source + L"/d/b.bin", big);
  Write(source + L"/d/e/c.txt", "");
  platform::ProcessOptions options;
  options.workingFolder = source;
  options.nullStdio = true;
  platform::ProcessInfo process;
  ASSERT_EQ(platform::StartProcess({zip, L"-q", L"-r", in + L"/tool.zip", L"."}, options, process), 0u);
  ASSERT_EQ(platform::WaitForProcess(process, 60000), 0u);
  ASSERT_EQ(process.exitCode, 0u);
  platform::CloseProcess(process);
  const size_t size = Read(In(L"tool.zip")).size();

  EXPECT_EQ(Run({L"tool.zip"}), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(OpsRecords(), Success(L"tool.zip", size, 3));
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Names(out), (Names_{L"a.txt", L"d", L"empty"}));
  EXPECT_EQ(Read(Out(L"a.txt")), "alpha");
  EXPECT_TRUE(Read(Out(L"d/b.bin")) == big);
  EXPECT_EQ(Read(Out(L"d/e/c.txt")), "");
}

// An archive of more entries than the process may hold descriptors: every
// entry is unpacked (the staged files are synced a bounded number at a time).
TEST_F(Unpack, MoreEntriesThanTheDescriptorLimit) {
  size_t open = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  const rlim_t limit = static_cast<rlim_t>(open + 48);
  const size_t entries = static_cast<size_t>(limit) * 3;
  std::vector<Entry> content;
  for (size_t i = 0; i < entries; ++i)
    content.push_back({"d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt", std::to_string(i)});
  MakeZip(In(L"many.zip"), content);
  const size_t size = Read(In(L"many.zip")).size();

  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit low = before;
  low.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const uint32_t result = Run({L"many.zip"});
  ::setrlimit(RLIMIT_NOFILE, &before);

  EXPECT_EQ(result, 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(OpsRecords(), Success(L"many.zip", size, static_cast<int>(entries)));
  size_t found = 0;
  for (size_t folder = 0; folder < 4; ++folder) found += Names(Out(L"d" + std::to_wstring(folder))).size();
  EXPECT_EQ(found, entries);
  const size_t last = entries - 1;
  EXPECT_EQ(Read(Out(L"d" + std::to_wstring(last % 4) + L"/f" + std::to_wstring(last) + L".txt")),
            std::to_string(last));
}

#if defined(__SANITIZE_ADDRESS__)
// The growth of the heap while a HeapPeak lives: the address sanitizer's
// hooks count every block allocated and freed, on every thread.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

class HeapPeak {
 public:
  HeapPeak() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(Allocated, Freed) != 0;
    EXPECT_TRUE(installed);
    current_ = peak_ = 0;
    counting_ = true;
  }
  ~HeapPeak() { counting_ = false; }
  int64_t Growth() const { return peak_; }

 private:
  static void Allocated(const volatile void*, size_t size) {
    if (!counting_) return;
    const int64_t now = current_ += static_cast<int64_t>(size);
    for (int64_t peak = peak_; now > peak && !peak_.compare_exchange_weak(peak, now);) {
    }
  }
  static void Freed(const volatile void* p) {
    if (counting_ && p != nullptr) current_ -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
  }
  static inline std::atomic<bool> counting_{false};
  static inline std::atomic<int64_t> current_{0}, peak_{0};
};
#endif

// An archive of many entries with long names unpacks in memory that does not
// grow with their names (a few dozen bytes an entry): the files are listed
// in the work note as they are staged, not kept in memory, and settled from
// the note a piece at a time. Kept in memory, they took 49 MB here.
TEST_F(Unpack, ManyEntriesInBoundedMemory) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the heap is counted through the address sanitizer's hooks";
#else
  constexpr size_t kEntries = 10000;
  constexpr int64_t kBound = 8 << 20;
  const std::string folder(150, 'f');
  std::vector<Entry> content;
  for (size_t i = 0; i < kEntries; ++i)
    content.push_back({folder + std::to_string(i % 8) + "/" + std::string(60, 'n') + std::to_string(i) + ".txt",
                       std::to_string(i)});
  content.push_back({content[5].name, "again"});  // a name taken by an earlier entry: a conflict name
  profile.renameConfFiles = 1;
  MakeZip(In(L"many.zip"), content);
  content.clear();
  const size_t size = Read(In(L"many.zip")).size();

  uint32_t result = 0;
  int64_t growth = 0;
  {
    HeapPeak peak;
    result = Run({L"many.zip"});
    growth = peak.Growth();
  }
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(OpsRecords(), Success(L"many.zip", size, static_cast<int>(kEntries + 1)));
  EXPECT_LT(growth, kBound) << "peak growth of the heap while unpacking: " << growth << " bytes";
  size_t found = 0;
  for (size_t f = 0; f < 8; ++f) found += Names(Out(platform::WideFromPath(folder) + std::to_wstring(f))).size();
  EXPECT_EQ(found, kEntries + 1);
  const std::wstring fifth = platform::WideFromPath(std::string(60, 'n')) + L"5";
  const std::wstring folderOfFifth = Out(platform::WideFromPath(folder) + L"5");
  EXPECT_EQ(Read(folderOfFifth + L"/" + fifth + L".txt"), "5");
  size_t again = 0;
  for (const std::wstring& name : Names(folderOfFifth))
    if (name.rfind(fifth + L"~", 0) == 0 && Read(folderOfFifth + L"/" + name) == "again") ++again;
  EXPECT_EQ(again, 1u);
  const size_t last = kEntries - 1;
  EXPECT_EQ(Read(Out(platform::WideFromPath(folder) + std::to_wstring(last % 8) + L"/" +
                     platform::WideFromPath(std::string(60, 'n')) + std::to_wstring(last) + L".txt")),
            std::to_string(last));
#endif
}

// A rename that fails while an archive's files are put in place, past the
// first piece of the list that settling reads back from the work note: the
// files placed are taken back and the archive fails as one never settled;
// a name taken in that instant, with conflict names on, gives that file a
// conflict name and the archive unpacks.
TEST_F(Unpack, ARenameThatFailsWhileFilesArePutInPlace) {
  constexpr size_t kEntries = 3000, kFailing = 2000;  // the file whose rename fails
  struct Case {
    const char* what;
    uint32_t fault;
    bool renaming;
    uint32_t code;  // 0: unpacked
  };
  const Case cases[] = {
      {"denied", platform::ERROR_ACCESS_DENIED, true, platform::ERROR_ACCESS_DENIED},
      {"taken, no conflict names", platform::ERROR_ALREADY_EXISTS, false, 80},
      {"taken, conflict names", platform::ERROR_ALREADY_EXISTS, true, 0},
  };
  std::vector<Entry> content;
  for (size_t i = 0; i < kEntries; ++i) content.push_back({"d/f" + std::to_string(i) + ".txt", std::to_string(i)});
  const std::wstring failing = L"f" + std::to_wstring(kFailing - 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    profile.renameConfFiles = c.renaming ? 1 : 0;
    MakeZip(In(L"arc.zip"), content);
    const size_t size = Read(In(L"arc.zip")).size();
    platform::InjectFileFault(platform::FileOp::Rename, 1 + kFailing, c.fault);  // after the claim's rename
    EXPECT_EQ(Run({L"arc.zip"}), 0u);
    platform::ClearFileFaults();
    const Names_ made = Names(Out(L"d"));
    // Nothing of the service's own stays: no staged file, no note.
    for (const Names_& names : {made, Names(in)})
      EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::wstring& name) { return IsWorkName(name); }));
    if (c.code != 0) {
      EXPECT_EQ(made, Names_{});
      EXPECT_EQ(Names(err), Names_{L"arc.zip"});
      EXPECT_EQ(OpsRecords(), Failed(L"arc.zip", size));
      const std::string errors = ErrorRecords();
      EXPECT_NE(errors.find(roadtest::CodeText(c.code) + " - "), std::string::npos) << errors;
      EXPECT_NE(errors.find(Ansi(L"Rule 1. Create file " + Out(L"d/" + failing + L".txt") + L"\r\n")), std::string::npos)
          << errors;
      continue;
    }
    EXPECT_EQ(made.size(), kEntries);
    EXPECT_FALSE(platform::PathExists(Out(L"d/" + failing + L".txt")));
    const auto conflict = std::find_if(made.begin(), made.end(), [&](const std::wstring& name) {
      return name.rfind(failing + L"~", 0) == 0;
    });
    ASSERT_NE(conflict, made.end());
    EXPECT_EQ(Read(Out(L"d/" + *conflict)), std::to_string(kFailing - 1));
    EXPECT_EQ(Read(Out(L"d/f0.txt")), "0");
    EXPECT_EQ(Read(Out(L"d/f2999.txt")), "2999");
    EXPECT_EQ(OpsRecords(), Success(L"arc.zip", size, static_cast<int>(kEntries)));
    EXPECT_EQ(ErrorRecords(), "");
  }
}

// Unpacked files carry no permission bit that their archive lacks (the
// umask still applies); the folders made are left as the umask makes them.
TEST_F(Unpack, FilesAreNoMoreOpenThanTheirArchive) {
  for (const mode_t archiveMode : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(testing::Message() << std::oct << archiveMode);
    NewCase();
    MakeZip(In(L"arc.zip"), {{"a.txt", "one"}, {"d/b.txt", "two"}});
    ASSERT_EQ(::chmod(platform::PathFromWide(In(L"arc.zip")).c_str(), archiveMode), 0);
    const mode_t previous = ::umask(022);
    const uint32_t result = Run({L"arc.zip"});
    ::umask(previous);
    ASSERT_EQ(result, 0u);
    for (const wchar_t* name : {L"a.txt", L"d/b.txt"}) {
      struct stat st {};
      ASSERT_EQ(::stat(platform::PathFromWide(Out(name)).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, archiveMode) << std::oct << (st.st_mode & 07777);
    }
  }
}

TEST_F(Unpack, TheStopEventAndAnUnwritableLog) {
  MakeZip(In(L"arc.zip"), {{"x.txt", "x"}});
  platform::Event stop(true, true);
  g_stopEvent.store(&stop);
  EXPECT_EQ(Run({L"arc.zip"}), 0u);
  g_stopEvent.store(nullptr);
  EXPECT_EQ(Names(in), Names_{L"arc.zip"});
  EXPECT_EQ(OpsRecords(), "");

  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  EXPECT_NE(Run({L"arc.zip"}), 0u);
}

}  // namespace
