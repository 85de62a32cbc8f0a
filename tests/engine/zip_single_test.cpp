// Single-entry ZIP layer: archives in files and memory buffers made and read
// back, the capacity rule of memory archives, stored extensions, the handle
// rules and the result texts.
#include "service/engine/zip_single.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test gets its own fresh folder from mkdtemp, and TearDown removes it with everything in it,
// so archives and extracted files from one test never meet another. Path gives the wide form the
// zip calls take, and Native gives the narrow form for the std streams and the filesystem checks.
class ZipSingle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zip_single_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::wstring Path(const std::string& name) const { return platform::WideFromPath((dir_ / name).string()); }
  std::string Native(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Repeatable, compressible text: each byte is a character of the word list, picked by its position
// plus a seeded random offset of 0 to 4, so the same n and seed always give the same bytes.
// Example: i = 0 with gen() % 5 == 2 picks kWords[2], 'e'. Dropping one from sizeof keeps the
// terminating NUL from ever being picked.
Bytes TextBytes(size_t n, uint32_t seed = 1) {
  static const char kWords[] = "one two three four five six seven eight nine ten\n";
  std::mt19937 gen(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(kWords[(i + gen() % 5) % (sizeof(kWords) - 1)]);
  return out;
}

// The stream truncates any earlier file. An ASSERT failing here ends only this helper, not the
// calling test.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GetZipResultText fills the buffer with the text for code and returns its length, so the check
// against strlen confirms that count matches the NUL-terminated text.
std::string Text(uint32_t code) {
  char buffer[1024];
  uint32_t n = GetZipResultText(code, buffer);
  EXPECT_EQ(n, std::strlen(buffer));
  return buffer;
}

// A memory archive of one memory entry: its bytes, or empty with the failing
// code of the addition or of ZipGetMemory in `code`.
Bytes MemoryZip(const std::wstring& name, const Bytes& data, uint32_t capacity, uint32_t& code) {
  // The buffer lives here and outlives the writer. ZipGetMemory is expected to hand back this very
  // buffer, so the first length bytes are copied out before it is freed.
  Bytes buffer(capacity);
  Bytes result;
  ZipHandle* zip = ZipCreate(buffer.data(), capacity, kZipKindMemory);
  EXPECT_NE(zip, nullptr);
  if (zip == nullptr) return result;
  code = ZipAddEntry(zip, name, data.data(), static_cast<uint32_t>(data.size()), kZipKindMemory);
  // After a failed addition the writer stays failed, so closing it reports ZipResultFailed rather
  // than 0.
  if (code != 0) {
    EXPECT_EQ(ZipClose(zip), ZipResultFailed);
    return result;
  }
  void* memory = nullptr;
  uint32_t length = 0;
  // ZipGetMemory finishes the archive. On success the length stays below capacity because a memory
  // archive must leave one byte free. On failure length comes back as 0.
  code = ZipGetMemory(zip, memory, length);
  EXPECT_EQ(memory, buffer.data());
  if (code == 0) {
    EXPECT_LT(length, capacity);
    result.assign(buffer.begin(), buffer.begin() + length);
  } else {
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(ZipClose(zip), 0u);  // finished already
  return result;
}

TEST_F(ZipSingle, MemoryArchiveRoundTrips) {
  Bytes data = TextBytes(300000);
  uint32_t code = 0;
  Bytes zip = MemoryZip(L"signed.bin", data, 400000, code);
  ASSERT_EQ(code, 0u);

  ZipHandle* reader = ZipOpen(zip.data(), static_cast<uint32_t>(zip.size()), kZipKindMemory, code);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ZipSetBaseFolder(reader), 0u);
  ZipEntryInfo info;
  // Index -1 asks about the archive as a whole: info.index then holds the number of entries, 1
  // here.
  ASSERT_EQ(ZipGetEntry(reader, -1, info), 0u);
  EXPECT_EQ(info.index, 1);
  ASSERT_EQ(ZipGetEntry(reader, 0, info), 0u);
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(info.name, L"signed.bin");
  EXPECT_EQ(info.attributes & kZipAttributeFolder, 0u);
  EXPECT_EQ(info.uncompressedSize, data.size());
  EXPECT_LT(info.compressedSize, data.size());
  // The entry's time is the current time (DOS times keep even seconds).
  int64_t age = std::time(nullptr) - platform::UnixFromFileTime(info.lastWriteTime);
  // The window allows the two-second rounding of DOS times and the time spent compressing the
  // 300000 bytes.
  EXPECT_GE(age, -2);
  EXPECT_LE(age, 5);

  Bytes out(info.uncompressedSize);
  EXPECT_EQ(ZipExtractEntry(reader, 0, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), 0u);
  EXPECT_TRUE(out == data);

  // A buffer one byte short: the data that fits, and "still more".
  Bytes shortBuffer(data.size() - 1);
  EXPECT_EQ(ZipExtractEntry(reader, 0, shortBuffer.data(), static_cast<uint32_t>(shortBuffer.size()), kZipKindMemory),
            ZipResultMore);
  EXPECT_TRUE(std::equal(shortBuffer.begin(), shortBuffer.end(), data.begin()));
  // Index 1 is past the only entry, since valid indices run from 0 to count minus 1, so both
  // extraction and lookup refuse it as a faulty argument.
  EXPECT_EQ(ZipExtractEntry(reader, 1, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), ZipResultArgs);
  EXPECT_EQ(ZipGetEntry(reader, 1, info), ZipResultArgs);
  EXPECT_EQ(ZipCloseReader(reader), 0u);
}

TEST_F(ZipSingle, FileArchiveRoundTripsToTheGivenTarget) {
  Bytes data = TextBytes(3 * 0x80000 + 123, 2);
  WriteBytes(Native("input.dat"), data);
  const int64_t mtime = 1700000000;
  // The entry's time is taken from the source file rather than from now. 1700000000 is even, so
  // two-second DOS rounding cannot shift it, and the round trip must return it exactly.
  ASSERT_EQ(platform::SetLastWriteTime(Path("input.dat"), platform::FileTimeFromUnix(mtime)), 0u);

  std::wstring zipPath = Path("out.zip");
  // The file kinds pass a path where the memory kind passes a buffer, and they give 0 for the
  // size.
  ZipHandle* writer = ZipCreate(const_cast<wchar_t*>(zipPath.c_str()), 0, kZipKindFile);
  ASSERT_NE(writer, nullptr);
  std::wstring source = Path("input.dat");
  // An entry name that would lead out of any folder it were joined to.
  ASSERT_EQ(ZipAddEntry(writer, L"..\\..\\escape.dat", source.c_str(), 0, kZipKindFile), 0u);
  void* memory = nullptr;
  uint32_t length = 0;
  // kZipLastWriterResult asks for the text of the writer side's most recent result, here the
  // refusal just given.
  EXPECT_EQ(ZipGetMemory(writer, memory, length), ZipResultNotMemory);
  EXPECT_EQ(Text(kZipLastWriterResult), "Caller: can only get memory from zipfile memory");
  ASSERT_EQ(ZipClose(writer), 0u);

  uint32_t code = 0;
  ZipHandle* reader = ZipOpen(zipPath.c_str(), 0, kZipKindFile, code);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(ZipSetBaseFolder(reader), 0u);
  ZipEntryInfo info;
  ASSERT_EQ(ZipGetEntry(reader, 0, info), 0u);
  EXPECT_EQ(info.name, L"../../escape.dat");  // '\' stored as '/'
  EXPECT_EQ(platform::UnixFromFileTime(info.lastWriteTime), mtime);
  fs::create_directories(dir_ / "a" / "b");
  std::wstring target = Path("a/b/result.dat");
  // Extraction writes to the target it is given, never to the stored name. Neither the test folder
  // nor its parent gains an escape.dat.
  ASSERT_EQ(ZipExtractEntry(reader, 0, const_cast<wchar_t*>(target.c_str()), 0, kZipKindFile), 0u);
  EXPECT_EQ(ZipCloseReader(reader), 0u);
  EXPECT_TRUE(ReadBytes(Native("a/b/result.dat")) == data);
  EXPECT_FALSE(fs::exists(dir_ / "escape.dat"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.dat"));
}

TEST_F(ZipSingle, EntryNamesAreStoredInTheAnsiCodePage) {
  // "Отчёт\2024.txt": '\' becomes '/', the letters go out in code page 1251.
  Bytes data = TextBytes(100);
  uint32_t code = 0;
  Bytes zip = MemoryZip(L"\u041e\u0442\u0447\u0451\u0442\\2024.txt", data, 4096, code);
  ASSERT_EQ(code, 0u);
  const std::string text = "\xCE\xF2\xF7\xB8\xF2/2024.txt";
  const Bytes stored(text.begin(), text.end());
  // The raw archive bytes must contain the name exactly as encoded above, which shows how it is
  // stored and not just how it reads back.
  EXPECT_NE(std::search(zip.begin(), zip.end(), stored.begin(), stored.end()), zip.end());

  ZipHandle* reader = ZipOpen(zip.data(), static_cast<uint32_t>(zip.size()), kZipKindMemory, code);
  ASSERT_NE(reader, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(ZipGetEntry(reader, 0, info), 0u);
  // Reading decodes the stored name back to the same letters and keeps '/' as the separator.
  EXPECT_EQ(info.name, L"\u041e\u0442\u0447\u0451\u0442/2024.txt");
  EXPECT_EQ(ZipCloseReader(reader), 0u);
}

// Only the final extension counts, and case is ignored: REPORT.ZIP and a.tar.tgz are stored, while
// a.gz.sig, a.zipx and a bare "zip" are deflated. A stored entry's compressed size equals its
// 20000 bytes. Deflated runs of 'x' must shrink below 2000.
TEST_F(ZipSingle, CompressedFormatsAreStoredEverythingElseDeflated) {
  Bytes data(20000, 'x');
  struct Case {
    const wchar_t* name;
    bool stored;
  };
  const Case cases[] = {
      {L"report.zip", true}, {L"REPORT.ZIP", true}, {L"a.Z", true},    {L"a.z", true},    {L"a.zoo", true},
      {L"a.arc", true},      {L"a.lzh", true},      {L"a.arj", true},  {L"a.gz", true},   {L"a.tar.tgz", true},
      {L"a.zipx", false},    {L"zip", false},       {L"a.txt", false}, {L"a.gz.sig", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.name));
    uint32_t code = 0;
    Bytes zip = MemoryZip(c.name, data, 65536, code);
    ASSERT_EQ(code, 0u);
    ZipHandle* reader = ZipOpen(zip.data(), static_cast<uint32_t>(zip.size()), kZipKindMemory, code);
    ASSERT_NE(reader, nullptr);
    ZipEntryInfo info;
    ASSERT_EQ(ZipGetEntry(reader, 0, info), 0u);
    if (c.stored)
      EXPECT_EQ(info.compressedSize, data.size());
    else
      EXPECT_LT(info.compressedSize, data.size() / 10);
    Bytes out(data.size());
    EXPECT_EQ(ZipExtractEntry(reader, 0, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), 0u);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(ZipCloseReader(reader), 0u);
  }
}

TEST_F(ZipSingle, MemoryArchiveMustLeaveOneByteOfItsBufferFree) {
  Bytes data = TextBytes(5000, 3);
  uint32_t code = 0;
  Bytes zip = MemoryZip(L"data.txt", data, 1 << 20, code);
  ASSERT_EQ(code, 0u);
  // need is the exact size of the archive when space is plentiful. The next two calls bracket it.
  const uint32_t need = static_cast<uint32_t>(zip.size());

  // Exactly the archive's size: the last write would fill the buffer.
  MemoryZip(L"data.txt", data, need, code);
  // MemoryZip returns empty whether the failure comes from the addition or from ZipGetMemory
  // writing the directory. Either way, the code must be the size error.
  EXPECT_EQ(code, ZipResultMemorySize);
  // One byte more: the same archive.
  Bytes fits = MemoryZip(L"data.txt", data, need + 1, code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(fits.size(), zip.size());
  // Far too small: the entry itself fails, and the archive stays failed.
  Bytes buffer(100);
  ZipHandle* writer = ZipCreate(buffer.data(), 100, kZipKindMemory);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(ZipAddEntry(writer, L"data.txt", data.data(), static_cast<uint32_t>(data.size()), kZipKindMemory),
            ZipResultMemorySize);
  EXPECT_EQ(Text(kZipLastWriterResult), "Caller: not enough space allocated for memory zipfile");
  // Once an addition has failed, any later addition gives ZipResultFailed. ZipGetMemory repeats
  // the stored size error and overwrites length, from 99 to 0.
  EXPECT_EQ(ZipAddEntry(writer, L"again.txt", data.data(), 10, kZipKindMemory), ZipResultFailed);
  void* memory = nullptr;
  uint32_t length = 99;
  EXPECT_EQ(ZipGetMemory(writer, memory, length), ZipResultMemorySize);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ZipClose(writer), 0u);  // already finished

  // A capacity of 0 is refused at creation, and the writer's last result records why.
  EXPECT_EQ(ZipCreate(buffer.data(), 0, kZipKindMemory), nullptr);
  EXPECT_EQ(Text(kZipLastWriterResult), "Caller: not enough space allocated for memory zipfile");
}

TEST_F(ZipSingle, TwoEntriesAndTheWriterRules) {
  Bytes buffer(65536);
  ZipHandle* writer = ZipCreate(buffer.data(), static_cast<uint32_t>(buffer.size()), kZipKindMemory);
  ASSERT_NE(writer, nullptr);
  Bytes a = TextBytes(1000, 4), b = TextBytes(2000, 5);
  // The refused calls are, in order: an empty name, zero length, null data, an unknown kind (7),
  // and a file source that does not exist.
  EXPECT_EQ(ZipAddEntry(writer, L"", a.data(), 10, kZipKindMemory), ZipResultArgs);
  EXPECT_EQ(ZipAddEntry(writer, L"a.txt", a.data(), 0, kZipKindMemory), ZipResultArgs);
  EXPECT_EQ(ZipAddEntry(writer, L"a.txt", nullptr, 10, kZipKindMemory), ZipResultArgs);
  EXPECT_EQ(ZipAddEntry(writer, L"a.txt", a.data(), 10, 7), ZipResultArgs);
  std::wstring missing = Path("missing.txt");
  EXPECT_EQ(ZipAddEntry(writer, L"m.txt", missing.c_str(), 0, kZipKindFile), ZipResultNoFile);
  // Argument errors leave the archive usable.
  ASSERT_EQ(ZipAddEntry(writer, L"a.txt", a.data(), static_cast<uint32_t>(a.size()), kZipKindMemory), 0u);
  ASSERT_EQ(ZipAddEntry(writer, L"dir\\b.txt", b.data(), static_cast<uint32_t>(b.size()), kZipKindMemory), 0u);
  void* memory = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ZipGetMemory(writer, memory, length), 0u);
  uint32_t again = 0;
  // A second call returns the same length without writing the directory again. After it, additions
  // are refused as ended.
  ASSERT_EQ(ZipGetMemory(writer, memory, again), 0u);  // the directory is written once
  EXPECT_EQ(again, length);
  EXPECT_EQ(ZipAddEntry(writer, L"c.txt", a.data(), 10, kZipKindMemory), ZipResultEnded);
  EXPECT_EQ(Text(kZipLastWriterResult), "Caller: additions to the zip have already been ended");
  EXPECT_EQ(ZipClose(writer), 0u);

  uint32_t code = 0;
  // The reader is opened on just the finished bytes, not on the whole 65536-byte buffer.
  ZipHandle* reader = ZipOpen(buffer.data(), length, kZipKindMemory, code);
  ASSERT_NE(reader, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(ZipGetEntry(reader, -1, info), 0u);
  EXPECT_EQ(info.index, 2);
  ASSERT_EQ(ZipGetEntry(reader, 1, info), 0u);
  EXPECT_EQ(info.name, L"dir/b.txt");
  Bytes out(b.size());
  EXPECT_EQ(ZipExtractEntry(reader, 1, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), 0u);
  EXPECT_TRUE(out == b);
  EXPECT_EQ(ZipCloseReader(reader), 0u);
}

// A file archive is read through a read-ahead buffer: entries taken out of
// order (moves back out of the buffer and forward within it), one whose data
// is larger than the buffer, come back whole.
TEST_F(ZipSingle, FileArchiveEntriesReadInAnyOrder) {
  // Random bytes barely deflate, so entry 1 stays near 300 KiB in the archive.
  std::mt19937 gen(11);
  Bytes noise(300 * 1024);  // stays larger than the read-ahead once deflated
  for (auto& byte : noise) byte = static_cast<uint8_t>(gen());
  const std::vector<Bytes> entries = {TextBytes(10, 6), noise, TextBytes(5000, 7), TextBytes(1, 8)};
  const std::wstring zipPath = Path("many.zip");
  ZipHandle* writer = ZipCreate(const_cast<wchar_t*>(zipPath.c_str()), 0, kZipKindFile);
  ASSERT_NE(writer, nullptr);
  // Entries are named e0 to e3 in order, so index i must name e<i>.
  for (size_t i = 0; i < entries.size(); ++i)
    ASSERT_EQ(ZipAddEntry(writer, L"e" + std::to_wstring(i), entries[i].data(),
                          static_cast<uint32_t>(entries[i].size()), kZipKindMemory),
              0u);
  ASSERT_EQ(ZipClose(writer), 0u);

  uint32_t code = 0;
  ZipHandle* reader = ZipOpen(zipPath.c_str(), 0, kZipKindFile, code);
  ASSERT_NE(reader, nullptr) << code;
  // Going from 3 to 0 and from 2 to 1 moves back. Going from 0 to 2 moves forward. Going from 1 to
  // 3 moves forward past the large entry. Entry 3 and entry 2 are each read twice.
  for (int32_t index : {3, 0, 2, 1, 3, 2}) {
    SCOPED_TRACE(index);
    ZipEntryInfo info;
    ASSERT_EQ(ZipGetEntry(reader, index, info), 0u);
    EXPECT_EQ(info.name, L"e" + std::to_wstring(index));
    Bytes out(entries[index].size());
    ASSERT_EQ(ZipExtractEntry(reader, index, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), 0u);
    EXPECT_TRUE(out == entries[index]);
  }
  EXPECT_EQ(ZipCloseReader(reader), 0u);
}

TEST_F(ZipSingle, WrongKindOfCloseIsRefusedAndTheHandleStaysUsable) {
  Bytes buffer(8192), data = TextBytes(100);
  ZipHandle* writer = ZipCreate(buffer.data(), static_cast<uint32_t>(buffer.size()), kZipKindMemory);
  ASSERT_NE(writer, nullptr);
  // Calls for the wrong side give ZipResultMixed and change nothing, so the writer can still add
  // and finish below.
  EXPECT_EQ(ZipCloseReader(writer), ZipResultMixed);
  ZipEntryInfo info;
  EXPECT_EQ(ZipGetEntry(writer, -1, info), ZipResultMixed);
  EXPECT_EQ(ZipSetBaseFolder(writer), ZipResultMixed);
  EXPECT_EQ(ZipExtractEntry(writer, 0, buffer.data(), 10, kZipKindMemory), ZipResultMixed);
  ASSERT_EQ(ZipAddEntry(writer, L"a.txt", data.data(), static_cast<uint32_t>(data.size()), kZipKindMemory), 0u);
  void* memory = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(ZipGetMemory(writer, memory, length), 0u);
  EXPECT_EQ(ZipClose(writer), 0u);

  uint32_t code = 0;
  ZipHandle* reader = ZipOpen(buffer.data(), length, kZipKindMemory, code);
  ASSERT_NE(reader, nullptr);
  // Closing a reader with the writer's call is also Mixed, and it sets the writer side's last
  // result text. The reader still reads afterwards.
  EXPECT_EQ(ZipClose(reader), ZipResultMixed);
  EXPECT_EQ(Text(kZipLastWriterResult), "Caller: mixing creation and opening of zip");
  EXPECT_EQ(ZipAddEntry(reader, L"b.txt", data.data(), 10, kZipKindMemory), ZipResultMixed);
  EXPECT_EQ(ZipGetMemory(reader, memory, length), ZipResultMixed);
  ASSERT_EQ(ZipGetEntry(reader, 0, info), 0u);
  EXPECT_EQ(info.name, L"a.txt");
  EXPECT_EQ(ZipCloseReader(reader), 0u);
}

// Offsets of the local and central header of a one-entry archive.
void HeaderOffsets(const Bytes& zip, size_t& local, size_t& central) {
  // The local header is taken to sit at offset 0, and the first bytes must carry its signature.
  // central is the last central-header signature found. A central header at offset 0 would be
  // impossible, so 0 means none was found.
  local = 0;
  central = 0;
  for (size_t i = 0; i + 4 <= zip.size(); ++i)
    if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0) central = i;
  ASSERT_EQ(std::memcmp(&zip[0], "PK\x03\x04", 4), 0);
  ASSERT_NE(central, 0u);
}

// Writes v little-endian. Example: 50001 (0xC351) becomes 51 C3 00 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(ZipSingle, ReaderRefusesCorruptArchives) {
  Bytes data = TextBytes(50000, 6);
  uint32_t code = 0;
  Bytes zip = MemoryZip(L"data.txt", data, 65536, code);
  ASSERT_EQ(code, 0u);
  size_t local = 0, central = 0;
  HeaderOffsets(zip, local, central);

  struct Case {
    const char* what;
    void (*edit)(Bytes&, size_t, size_t);
    uint32_t code;
  };
  // Each edit changes the CRC (local +14, central +16) or the plain size (local +22, central +24)
  // in both headers alike, so neither header can be trusted over the other. The deflate case
  // overwrites eight bytes a little past the local header, where the compressed stream runs.
  const Case cases[] = {
      {"crc in both headers", [](Bytes& z, size_t l, size_t c) { z[l + 14] ^= 0x80; z[c + 16] ^= 0x80; },
       ZipResultCorrupt},
      {"size larger than the data",
       [](Bytes& z, size_t l, size_t c) { Put32(z, l + 22, 50001); Put32(z, c + 24, 50001); }, ZipResultCorrupt},
      {"deflate data", [](Bytes& z, size_t l, size_t) { for (int i = 0; i < 8; ++i) z[l + 60 + i] = 0xFF; },
       ZipResultCorrupt},
      {"a bomb by its stated size",
       [](Bytes& z, size_t l, size_t c) {
         Put32(z, l + 22, kArchiveMaxPlainSize);
         Put32(z, c + 24, kArchiveMaxPlainSize);
       },
       ZipResultCorrupt},
  };
  // Every case must fail the same way for a memory target and a file target. out.dat is removed
  // first so nothing is left over from the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = zip;
    c.edit(bad, local, central);
    ZipHandle* reader = ZipOpen(bad.data(), static_cast<uint32_t>(bad.size()), kZipKindMemory, code);
    ASSERT_NE(reader, nullptr);
    Bytes out(data.size() + 10);
    EXPECT_EQ(ZipExtractEntry(reader, 0, out.data(), static_cast<uint32_t>(out.size()), kZipKindMemory), c.code);
    std::wstring target = Path("out.dat");
    fs::remove(Native("out.dat"));
    EXPECT_EQ(ZipExtractEntry(reader, 0, const_cast<wchar_t*>(target.c_str()), 0, kZipKindFile), c.code);
    EXPECT_EQ(ZipCloseReader(reader), 0u);
  }

  // Text bytes are no archive, giving Corrupt. A missing path gives NoFile. A memory size of 0 is
  // a faulty argument.
  Bytes garbage = TextBytes(1000);
  EXPECT_EQ(ZipOpen(garbage.data(), static_cast<uint32_t>(garbage.size()), kZipKindMemory, code), nullptr);
  EXPECT_EQ(code, ZipResultCorrupt);
  std::wstring missing = Path("missing.zip");
  EXPECT_EQ(ZipOpen(missing.c_str(), 0, kZipKindFile, code), nullptr);
  EXPECT_EQ(code, ZipResultNoFile);
  EXPECT_EQ(ZipOpen(garbage.data(), 0, kZipKindMemory, code), nullptr);
  EXPECT_EQ(code, ZipResultArgs);
}

// A path into folders that do not exist cannot be created, so no handle comes back.
TEST_F(ZipSingle, FileTargetsThatCannotBeMade) {
  std::wstring bad = Path("no/such/folder/out.zip");
  EXPECT_EQ(ZipCreate(const_cast<wchar_t*>(bad.c_str()), 0, kZipKindFile), nullptr);
  EXPECT_EQ(Text(kZipLastWriterResult), "Couldn't create/open file");

  // A write that fails half-way through an entry of a file archive.
  Bytes data(3 << 20);
  std::mt19937 gen(8);
  for (auto& byte : data) byte = static_cast<uint8_t>(gen());
  std::wstring zipPath = Path("a.zip");
  ZipHandle* writer = ZipCreate(const_cast<wchar_t*>(zipPath.c_str()), 0, kZipKindFile);
  ASSERT_NE(writer, nullptr);
  // The local header takes the first writes; the 30th is inside the entry's data.
  platform::InjectFileFault(platform::FileOp::Write, 30, platform::ERROR_DISK_FULL, true);
  EXPECT_EQ(ZipAddEntry(writer, L"a.bin", data.data(), static_cast<uint32_t>(data.size()), kZipKindMemory),
            ZipResultWrite);
  // The failed addition leaves the archive failed, so close reports Failed.
  EXPECT_EQ(ZipClose(writer), ZipResultFailed);
  // Faults are cleared so the injected failure cannot reach later writes or tests.
  platform::ClearFileFaults();
}

// minizip does not check its position queries; each one that fails, like
// each seek, fails the entry or the archive rather than leaving wrong header
// offsets in an archive closed as whole.
TEST_F(ZipSingle, AFailedPositionQueryOrSeekFailsTheFileArchive) {
  const std::string data(5000, 'x');
  const std::wstring zipPath = Path("a.zip");
  // Each run deletes the previous archive first. It returns ~0u if creation fails, otherwise the
  // addition's code if that failed, else the close's code.
  const auto make = [&] {
    platform::DeleteFile(zipPath);
    ZipHandle* writer = ZipCreate(const_cast<wchar_t*>(zipPath.c_str()), 0, kZipKindFile);
    if (writer == nullptr) return ~0u;
    const uint32_t added =
        ZipAddEntry(writer, L"a.bin", data.data(), static_cast<uint32_t>(data.size()), kZipKindMemory);
    const uint32_t closed = ZipClose(writer);
    return added != 0 ? added : closed;
  };
  platform::InjectFileFault(platform::FileOp::Seek, 0, 0);  // counts the calls
  ASSERT_EQ(make(), 0u);
  const uint32_t calls = platform::FileOpCalls(platform::FileOp::Seek);
  platform::ClearFileFaults();
  // Every seek the clean run made, from first to last, is failed in turn. Each failure must
  // surface as ZipResultWrite.
  ASSERT_GT(calls, 2u);
  for (uint32_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    platform::InjectFileFault(platform::FileOp::Seek, nth, platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(make(), ZipResultWrite);
    platform::ClearFileFaults();
  }
}

TEST(ZipResultTexts, EveryCodeHasItsText) {
  // Codes steps of 0x100 are file and data results, steps of 0x10000 are caller errors, and
  // multiples of 0x1000000 are internal errors. Values between them, like 0x1000 and 0x3000000,
  // fall back to the unknown text.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "Success"},
      {0x100, "Culdn't duplicate handle"},
      {0x200, "Couldn't create/open file"},
      {0x300, "Failed to allocate memory"},
      {0x400, "Error writing to file"},
      {0x500, "File not found in the zipfile"},
      {0x600, "Still more data to unzip"},
      {0x700, "Zipfile is corrupt or not a zipfile"},
      {0x800, "Error reading file"},
      {0x10000, "Caller: faulty arguments"},
      {0x20000, "Caller: can only get memory from zipfile memory"},
      {0x30000, "Caller: not enough space allocated for memory zipfile"},
      {0x40000, "Caller: there was a previous error"},
      {0x50000, "Caller: additions to the zip have already been ended"},
      {0x60000, "Zip-bug: the anticipated size turned out wrong"},
      {0x70000, "Caller: the file had already been partially unzipped"},
      {0x80000, "Caller: mixing creation and opening of zip"},
      {0x1000000, "Zip-bug: internal initialisation not completed"},
      {0x2000000, "Zip-bug: trying to seek the unseekable"},
      {0x4000000, "Zip-bug: tried to change mind, but not allowed"},
      {0x5000000, "Zip-bug: an internal error during flation"},
      {0x1000, "Unknown zip result code"},
      {0x3000000, "Unknown zip result code"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(Text(code), text) << std::hex << code;
  // Code 1: the writer side's last result.
  Bytes buffer(10);
  EXPECT_EQ(ZipCreate(buffer.data(), 0, kZipKindMemory), nullptr);
  EXPECT_EQ(Text(1), "Caller: not enough space allocated for memory zipfile");
  ZipHandle* writer = ZipCreate(buffer.data(), 10, kZipKindMemory);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(Text(1), "Success");
  // The 10-byte buffer is too small even for the directory of no entries, so finishing fails with
  // the size error.
  EXPECT_EQ(ZipClose(writer), ZipResultMemorySize);  // even an empty directory needs 22 bytes
}

}  // namespace
