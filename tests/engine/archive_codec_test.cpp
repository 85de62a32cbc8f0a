// gzip and ZIP codec of one file or buffer: header bytes read back with zlib's
// own header reader, chunk boundaries, refusals, truncated and corrupt
// streams, bombs, and the single-entry ZIP rules.
#include "service/engine/archive_codec.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kChunk = 0x80000;

// A fresh folder per test, removed afterwards.
class ArchiveCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place with a unique name, so each test gets its own
    // folder; a null return fails SetUp and the test body is not run.
    std::string pattern = (fs::temp_directory_path() / "archive_codec_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The bomb test lowers the output limit, so it is put back to kArchiveMaxPlainSize here and no
    // later test inherits the lowered value.
    SetArchivePlainSizeLimit(kArchiveMaxPlainSize);
    fs::remove_all(dir_);
  }
  // A path in the folder, as the codec takes it (ANSI code page; names here are ASCII).
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Set in SetUp, then removed with all its contents in TearDown.
  fs::path dir_;
};

// The seed fixes the sequence, so a given size and seed give the same bytes on every call. Keeping
// only the low eight bits of each draw gives data that deflate cannot shrink.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Text-like data: compressible, but not trivially.
Bytes TextBytes(size_t n) {
  // A fixed seed of 7 makes TextBytes(n) repeatable, which the ZIP refusal test relies on when it
  // compares its output with a fresh TextBytes(30).
  static const char kWords[] = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu\n";
  std::mt19937 gen(7);
  Bytes out(n);
  // Each byte is the word character at position i plus a random 0 to 2, wrapped by the string
  // length without its terminating NUL. The output repeats, but not at a fixed period.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(kWords[(i + gen() % 3) % (sizeof(kWords) - 1)]);
  return out;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  // trunc lets a later, shorter write replace a file left by an earlier case in the same test.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or cannot be opened reads back as an empty vector, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Last-write time in whole seconds (even, as DOS times keep them).
constexpr int64_t kMtime = 1700000000;  // 2023-11-14 22:13:20 UTC

void SetMtime(const std::string& path, int64_t seconds) {
  // A zero return from the platform call means success, as with every platform and codec call in
  // these tests.
  ASSERT_EQ(platform::SetLastWriteTime(platform::WideFromPath(path), platform::FileTimeFromUnix(seconds)), 0u);
}

int64_t MtimeOf(const std::string& path) {
  platform::FileInfo info;
  // EXPECT rather than ASSERT, so a failed query still returns whatever lastWrite holds and the
  // caller's comparison reports the mismatch.
  EXPECT_EQ(platform::GetFileInfo(platform::WideFromPath(path), info), 0u);
  return platform::UnixFromFileTime(info.lastWrite);
}

// What zlib's own header reader finds in a gzip stream, and the data.
struct GzipReadBack {
  int result = Z_OK;
  // -1 marks a header field that zlib never filled in, so a header that is not read fails every
  // field check rather than passing by chance.
  int text = -1, os = -1, xflags = -1, hcrc = -1, done = 0;
  bool hasExtra = false, hasComment = false;
  uint32_t time = 0;
  std::string name;
  Bytes data;
};

GzipReadBack ReadGzip(const Bytes& gz) {
  GzipReadBack r;
  z_stream s{};
  // Window bits 31 are 15 plus 16, which tells zlib to accept only a gzip wrapper and to check its
  // trailer.
  EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
  gz_header h{};
  // zlib copies the name, comment and extra field into these buffers up to their max sizes. The
  // vectors start zeroed, so the name is always terminated.
  std::vector<Bytef> name(1024), comment(256), extra(256);
  h.name = name.data();
  h.name_max = static_cast<uInt>(name.size());
  h.comment = comment.data();
  h.comm_max = static_cast<uInt>(comment.size());
  h.extra = extra.data();
  h.extra_max = static_cast<uInt>(extra.size());
  // inflateGetHeader must come after inflateInit2 and before the first inflate, or the header is
  // read without being reported.
  EXPECT_EQ(inflateGetHeader(&s, &h), Z_OK);
  s.next_in = const_cast<Bytef*>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  Bytef out[65536];
  do {
    s.next_out = out;
    s.avail_out = sizeof(out);
    r.result = inflate(&s, Z_NO_FLUSH);
    r.data.insert(r.data.end(), out, out + (sizeof(out) - s.avail_out));
  } while (r.result == Z_OK);
  inflateEnd(&s);
  r.done = h.done;
  r.text = h.text;
  r.os = h.os;
  r.xflags = h.xflags;
  r.hcrc = h.hcrc;
  r.time = static_cast<uint32_t>(h.time);
  // Bytes 0x04 (FEXTRA) and 0x10 (FCOMMENT) of the flag byte at offset 3 are tested directly, so
  // an extra field or comment is detected even if zlib reports nothing.
  r.hasExtra = h.extra_len != 0 || (gz.size() > 3 && (gz[3] & 0x04) != 0);
  r.hasComment = gz.size() > 3 && (gz[3] & 0x10) != 0;
  r.name = reinterpret_cast<const char*>(name.data());
  return r;
}

std::string Text(uint32_t code) {
  char buffer[1024];
  // The codec fills the buffer with the text for the code; 0 means the call succeeded.
  EXPECT_EQ(GetArchiveErrorText(code, buffer), 0u);
  return buffer;
}

// ---- gzip of files ----

TEST_F(ArchiveCodec, GzipFileWritesTheHeaderAndDataAcrossChunkBoundaries) {
  // "Отчёт №1.txt": the header name goes out in the ANSI code page (1251).
  const std::wstring headerName = L"\u041e\u0442\u0447\u0451\u0442 \u21161.txt";
  const std::string ansiName = "\xCE\xF2\xF7\xB8\xF2 \xB9\x31.txt";
  struct Case {
    size_t size;
    bool random;
  };
  // Sizes sit on both sides of the 512 KiB chunk. One byte, one short of a chunk, exactly one, one
  // over, two exact chunks and three chunks plus a 17-byte tail all exercise the last-chunk
  // handling.
  const Case cases[] = {
      {1, false},
      {kChunk - 1, true},
      {kChunk, true},       // one final chunk of 512 KiB
      {kChunk + 1, true},
      {2 * kChunk, true},   // 1 MiB: one full chunk, a final chunk of 512 KiB
      {2 * kChunk, false},  // the same, compressible
      {3 * kChunk + 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Seeding with the size gives each random case different data.
    Bytes source = c.random ? RandomBytes(c.size, static_cast<uint32_t>(c.size)) : TextBytes(c.size);
    WriteBytes(Path("in"), source);
    // The source's last-write time is set before packing, so the header time can be compared with
    // kMtime.
    SetMtime(Path("in"), kMtime);
    std::wstring error;
    ASSERT_EQ(GzipFile(Path("in"), Path("out.gz"), headerName, error), 0u);
    EXPECT_TRUE(error.empty());

    Bytes gz = ReadBytes(Path("out.gz"));
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(gz[0], 0x1F);
    EXPECT_EQ(gz[1], 0x8B);
    EXPECT_EQ(gz[2], 8);         // deflate
    EXPECT_EQ(gz[3], 0x01 | 0x08);  // text flag and a name; no extra, comment or header CRC
    GzipReadBack back = ReadGzip(gz);
    EXPECT_EQ(back.result, Z_STREAM_END);
    EXPECT_EQ(back.done, 1);
    EXPECT_EQ(back.text, 1);
    EXPECT_EQ(back.os, 0);
    EXPECT_EQ(back.xflags, 2);  // what deflate sets for level 9
    EXPECT_EQ(back.hcrc, 0);
    EXPECT_FALSE(back.hasExtra);
    EXPECT_FALSE(back.hasComment);
    EXPECT_EQ(back.time, static_cast<uint32_t>(kMtime));
    EXPECT_EQ(back.name, ansiName);
    // The whole inflated stream must equal the source, which also checks the trailer's CRC and
    // length.
    EXPECT_TRUE(back.data == source);

    // And back through both readers.
    ASSERT_EQ(GunzipFile(Path("out.gz"), Path("back"), error), 0u) << platform::WideToUtf8(error);
    EXPECT_TRUE(ReadBytes(Path("back")) == source);
    // The same stream also goes through the in-memory reader, so the file and buffer paths are
    // checked against each other.
    DataBlob in{static_cast<uint32_t>(gz.size()), gz.data()};
    HeapBlob out;
    ASSERT_EQ(GunzipBuffer(in, out, error), 0u);
    EXPECT_TRUE(Bytes(out.Data(), out.Data() + out.Length()) == source);
  }
}

TEST_F(ArchiveCodec, GzipFileTimeIsTheSourcesLastWriteInAnotherZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // The skip comes before TZ is changed, so nothing needs restoring on that path.
  if (!fs::exists("/usr/share/zoneinfo/Europe/Moscow")) GTEST_SKIP() << "no time zone data";
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  WriteBytes(Path("in"), TextBytes(100));
  SetMtime(Path("in"), kMtime);
  std::wstring error;
  uint32_t code = GzipFile(Path("in"), Path("out.gz"), L"in", error);
  // TZ is restored before the ASSERT, so a failed pack does not leave the Moscow zone set for
  // later tests.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  ASSERT_EQ(code, 0u);
  // The header holds UTC seconds, so the local zone must not shift the stored time away from
  // kMtime.
  EXPECT_EQ(ReadGzip(ReadBytes(Path("out.gz"))).time, static_cast<uint32_t>(kMtime));
}

TEST_F(ArchiveCodec, GzipFileRefusals) {
  WriteBytes(Path("empty"), {});
  std::wstring error;
  EXPECT_EQ(GzipFile(Path("empty"), Path("out.gz"), L"x", error), ArchiveErrPlainEmpty);
  EXPECT_EQ(platform::WideToUtf8(error), "Unarchived data file size is zero");

  error.clear();
  EXPECT_EQ(GzipFile(Path("missing"), Path("out2.gz"), L"x", error), ArchiveErrPlainOpen);
  EXPECT_EQ(platform::WideToUtf8(error), "Unarchived data file opening failure");
  // A missing source is found before the target is created, so no empty archive is left behind.
  EXPECT_FALSE(fs::exists(Path("out2.gz")));

  WriteBytes(Path("in"), TextBytes(10));
  error.clear();
  // The target's folder does not exist, so creating the archive fails after the source was opened.
  EXPECT_EQ(GzipFile(Path("in"), Path("no/such/folder.gz"), L"x", error), ArchiveErrArchivedCreate);

  // A text already there is kept.
  error = L"earlier";
  EXPECT_EQ(GzipFile(Path("empty"), Path("out.gz"), L"x", error), ArchiveErrPlainEmpty);
  EXPECT_EQ(error, L"earlier");
}

TEST_F(ArchiveCodec, GzipFileWriteFailureIsReported) {
  WriteBytes(Path("in"), RandomBytes(3 * kChunk, 1));
  // A write during packing fails with ERROR_DISK_FULL. Three chunks of random data give the codec
  // more than one chunk to compress and write.
  platform::InjectFileFault(platform::FileOp::Write, 2, platform::ERROR_DISK_FULL);
  std::wstring error;
  uint32_t code = GzipFile(Path("in"), Path("out.gz"), L"in", error);
  // Faults are cleared before the checks, so a failed expectation cannot leave them active for
  // later tests.
  platform::ClearFileFaults();
  EXPECT_EQ(code, ArchiveErrArchivedWrite);
  EXPECT_EQ(platform::WideToUtf8(error), "Archived data writing to file failure");
}

// minizip does not check its position queries; each one that fails, like
// each seek, fails the archive rather than leaving wrong header offsets.
TEST_F(ArchiveCodec, ZipFileFailsOnEveryFailedPositionQueryOrSeek) {
  WriteBytes(Path("in"), TextBytes(5000));
  std::wstring error;
  // The first run fails nothing and only counts the seek calls that one full ZipSingleFile makes.
  platform::InjectFileFault(platform::FileOp::Seek, 0, 0);  // counts the calls
  ASSERT_EQ(ZipSingleFile(Path("in"), Path("whole.zip"), L"in", error), 0u);
  const uint32_t calls = platform::FileOpCalls(platform::FileOp::Seek);
  platform::ClearFileFaults();
  // More than two calls are needed for the loop below to fail queries and seeks at different
  // points of writing.
  ASSERT_GT(calls, 2u);
  for (uint32_t nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    // Each run starts without the archive left by the previous one.
    platform::DeleteFile(platform::WideFromPath(Path("out.zip")));
    platform::InjectFileFault(platform::FileOp::Seek, nth, platform::ERROR_ACCESS_DENIED);
    // Whichever seek or position query fails, the result is the same ArchivedWrite code.
    EXPECT_EQ(ZipSingleFile(Path("in"), Path("out.zip"), L"in", error), ArchiveErrArchivedWrite);
    platform::ClearFileFaults();
  }
}

// ---- gunzip of files ----

TEST_F(ArchiveCodec, GunzipFileCopiesDataThatIsNotGzip) {
  // One byte cannot hold the two-byte gzip magic. kChunk plus 3 makes the copy cross a chunk
  // boundary. Each input is copied through unchanged.
  for (size_t size : {size_t{1}, size_t{2}, size_t{kChunk + 3}}) {
    Bytes plain = TextBytes(size);
    WriteBytes(Path("plain"), plain);
    std::wstring error;
    ASSERT_EQ(GunzipFile(Path("plain"), Path("copy"), error), 0u);
    EXPECT_TRUE(ReadBytes(Path("copy")) == plain);
  }
}

TEST_F(ArchiveCodec, GunzipFileRefusesTruncatedAndCorruptStreams) {
  Bytes source = TextBytes(3 * kChunk);
  WriteBytes(Path("in"), source);
  std::wstring error;
  ASSERT_EQ(GzipFile(Path("in"), Path("good.gz"), L"in", error), 0u);
  Bytes gz = ReadBytes(Path("good.gz"));

  // Cut inside the header, inside the data, inside the trailer.
  for (size_t keep : {size_t{12}, gz.size() / 2, gz.size() - 5, gz.size() - 1}) {
    SCOPED_TRACE(keep);
    WriteBytes(Path("cut.gz"), Bytes(gz.begin(), gz.begin() + static_cast<long>(keep)));
    error.clear();
    EXPECT_EQ(GunzipFile(Path("cut.gz"), Path("out"), error), ArchiveErrNoEnd);
    EXPECT_EQ(platform::WideToUtf8(error), "Unable to define end of archived data");
  }

  // A wrong CRC in the trailer: zlib's error number and its reader's message.
  Bytes bad = gz;
  // The trailer is the CRC-32 followed by the length, four bytes each, so size minus 8 is the
  // first CRC byte.
  bad[bad.size() - 8] ^= 0x01;
  WriteBytes(Path("bad.gz"), bad);
  error = L"replaced";
  uint32_t code = GunzipFile(Path("bad.gz"), Path("out"), error);
  // The file reader passes zlib's negative result through as the code, and its text is the path
  // followed by zlib's message.
  EXPECT_EQ(static_cast<int32_t>(code), Z_DATA_ERROR);
  EXPECT_EQ(platform::WideToUtf8(error), Path("bad.gz") + ": incorrect data check");

  // Corrupt deflate data in the middle.
  bad = gz;
  // Bytes 40 to 59 lie past the 13-byte header, inside the deflate data.
  for (size_t i = 40; i < 60; ++i) bad[i] = 0xFF;
  WriteBytes(Path("bad2.gz"), bad);
  error.clear();
  code = GunzipFile(Path("bad2.gz"), Path("out"), error);
  EXPECT_EQ(static_cast<int32_t>(code), Z_DATA_ERROR);
  EXPECT_FALSE(error.empty());
}

TEST_F(ArchiveCodec, GunzipFileJoinsMembersAndIgnoresWhatFollows) {
  Bytes a = TextBytes(kChunk + 10), b = RandomBytes(1000, 9);
  std::wstring error;
  WriteBytes(Path("a"), a);
  WriteBytes(Path("b"), b);
  ASSERT_EQ(GzipFile(Path("a"), Path("a.gz"), L"a", error), 0u);
  ASSERT_EQ(GzipFile(Path("b"), Path("b.gz"), L"b", error), 0u);
  Bytes joined = ReadBytes(Path("a.gz")), second = ReadBytes(Path("b.gz"));
  // Two complete members joined into one file must unpack to both inputs, one after the other.
  joined.insert(joined.end(), second.begin(), second.end());
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());

  WriteBytes(Path("two.gz"), joined);
  ASSERT_EQ(GunzipFile(Path("two.gz"), Path("out"), error), 0u);
  EXPECT_TRUE(ReadBytes(Path("out")) == both);

  Bytes junk = ReadBytes(Path("b.gz"));
  // Bytes after a complete member that do not start another gzip member are dropped without an
  // error.
  for (char c : std::string("trailing text")) junk.push_back(static_cast<uint8_t>(c));
  WriteBytes(Path("junk.gz"), junk);
  ASSERT_EQ(GunzipFile(Path("junk.gz"), Path("out"), error), 0u);
  EXPECT_TRUE(ReadBytes(Path("out")) == b);
}

TEST_F(ArchiveCodec, GunzipFileReadErrorGivesTheReadersNumberAndText) {
  WriteBytes(Path("a"), RandomBytes(3 * kChunk, 4));
  std::wstring error;
  ASSERT_EQ(GzipFile(Path("a"), Path("a.gz"), L"a", error), 0u);
  // A read of the archive fails with ERROR_READ_FAULT, which the reader reports as Z_ERRNO.
  platform::InjectFileFault(platform::FileOp::Read, 2, platform::ERROR_READ_FAULT);
  uint32_t code = GunzipFile(Path("a.gz"), Path("out"), error);
  platform::ClearFileFaults();
  EXPECT_EQ(static_cast<int32_t>(code), Z_ERRNO);
  std::wstring expected;
  ASSERT_TRUE(platform::SystemMessageText(platform::ERROR_READ_FAULT, expected));
  expected.resize(expected.size() - 2);  // without the line break
  // The expected text is the path, a colon and a space, then the system message without its line
  // break.
  EXPECT_EQ(error, platform::WideFromPath(Path("a.gz")) + L": " + expected);
}

TEST_F(ArchiveCodec, GunzipFileRefusals) {
  std::wstring error;
  WriteBytes(Path("empty.gz"), {});
  EXPECT_EQ(GunzipFile(Path("empty.gz"), Path("out"), error), ArchiveErrArchivedEmpty);
  EXPECT_EQ(platform::WideToUtf8(error), "Archived data file size is zero");
  error.clear();
  EXPECT_EQ(GunzipFile(Path("missing.gz"), Path("out"), error), ArchiveErrArchivedOpen);
  WriteBytes(Path("x.gz"), TextBytes(10));
  error.clear();
  // The archive exists but the output folder does not, so creating the plain file is what fails.
  EXPECT_EQ(GunzipFile(Path("x.gz"), Path("no/such/out"), error), ArchiveErrPlainCreate);
}

// A gzip stream of `size` zero bytes, made in memory.
Bytes GzipOfZeros(uint64_t size) {
  z_stream s{};
  // Level 9 with window bits 31 writes a gzip wrapper, the same container the codec reads.
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // One zeroed mebibyte is fed again and again, so a 64 MiB stream needs no 64 MiB buffer.
  Bytes zeros(1 << 20, 0), out;
  Bytef buf[65536];
  uint64_t left = size;
  int ret = Z_OK;
  do {
    // On each pass n is the rest or one mebibyte, whichever is smaller. With size 0, n is 0 and
    // the first pass already finishes the stream.
    uInt n = static_cast<uInt>(left < zeros.size() ? left : zeros.size());
    left -= n;
    s.next_in = zeros.data();
    s.avail_in = n;
    // Z_FINISH goes with the last piece of input only, so the stream ends exactly once.
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      s.next_out = buf;
      s.avail_out = sizeof(buf);
      ret = deflate(&s, flush);
      out.insert(out.end(), buf, buf + (sizeof(buf) - s.avail_out));
    } while (s.avail_out == 0);
  } while (left > 0);
  EXPECT_EQ(ret, Z_STREAM_END);
  deflateEnd(&s);
  return out;
}

TEST_F(ArchiveCodec, GunzipStopsBombsAtTheOutputLimit) {
  // The limit is lowered for the test; the rule is the same at 0x7FFFFFC8.
  const uint32_t limit = 3 * kChunk + 100;
  // Here the limit is 3 × 524288 + 100 = 1572964 bytes.
  SetArchivePlainSizeLimit(limit);
  struct Case {
    uint64_t size;
    uint32_t code;
  };
  // One byte under the limit unpacks. Exactly the limit is already refused, so the output must
  // stay strictly below it. 64 MiB of zeros is a small stream that would grow far beyond it.
  const Case cases[] = {{limit - 1, 0}, {limit, ArchiveErrPlainSize}, {64ull << 20, ArchiveErrPlainSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes gz = GzipOfZeros(c.size);
    WriteBytes(Path("bomb.gz"), gz);
    std::wstring error;
    EXPECT_EQ(GunzipFile(Path("bomb.gz"), Path("out"), error), c.code);
    // Even when refused, the written file stays below the limit, since writing stops before the
    // limit is reached.
    EXPECT_LT(fs::file_size(Path("out")), limit);
    DataBlob in{static_cast<uint32_t>(gz.size()), gz.data()};
    HeapBlob out;
    error.clear();
    EXPECT_EQ(GunzipBuffer(in, out, error), c.code);
    if (c.code == 0) {
      EXPECT_EQ(out.Length(), c.size);
    } else {
      // A refused buffer leaves the output empty rather than holding a partial result.
      EXPECT_EQ(out.Data(), nullptr);
      EXPECT_EQ(platform::WideToUtf8(error), "Unarchived data file size definition failure");
    }
  }
}

// ---- gzip of buffers ----

TEST_F(ArchiveCodec, GzipBufferRoundTripsAndSetsTheHeader) {
  for (size_t size : {size_t{1}, size_t{100}, size_t{kChunk}, size_t{2 * kChunk + 5}}) {
    SCOPED_TRACE(size);
    // Data over 1000 bytes is random, so the large cases cannot shrink; the small ones are text.
    Bytes source = size > 1000 ? RandomBytes(size, 3) : TextBytes(size);
    DataBlob in{static_cast<uint32_t>(source.size()), source.data()};
    HeapBlob gz;
    std::wstring error;
    // The header's time comes from the precise clock; time() reads a coarse
    // one that can still show the last second just after a second begins.
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    // The two readings bracket the call, so the header time must lie between them, bounds
    // included.
    const int64_t before = clock.tv_sec;
    ASSERT_EQ(GzipBuffer(in, gz, L"\u0434\u0430\u043d\u043d\u044b\u0435.bin", error), 0u);
    clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t after = clock.tv_sec;
    Bytes gzBytes(gz.Data(), gz.Data() + gz.Length());
    GzipReadBack back = ReadGzip(gzBytes);
    EXPECT_EQ(back.result, Z_STREAM_END);
    EXPECT_EQ(back.name, "\xE4\xE0\xED\xED\xFB\xE5.bin");
    EXPECT_EQ(back.text, 1);
    EXPECT_EQ(back.os, 0);
    EXPECT_GE(static_cast<int64_t>(back.time), before);
    EXPECT_LE(static_cast<int64_t>(back.time), after);
    EXPECT_TRUE(back.data == source);

    HeapBlob plain;
    // The packed result is fed back to the reader to complete the round trip.
    ASSERT_EQ(GunzipBuffer(gz.Get(), plain, error), 0u);
    EXPECT_TRUE(Bytes(plain.Data(), plain.Data() + plain.Length()) == source);
  }
}

TEST_F(ArchiveCodec, BufferRefusals) {
  std::wstring error;
  // A zero length with a null pointer is the empty input for both buffer calls.
  DataBlob empty{0, nullptr};
  HeapBlob out;
  EXPECT_EQ(GzipBuffer(empty, out, L"x", error), ArchiveErrPlainEmpty);
  EXPECT_EQ(platform::WideToUtf8(error), "Unarchived data file size is zero");
  EXPECT_EQ(out.Data(), nullptr);

  error = L"old text";
  EXPECT_EQ(GunzipBuffer(empty, out, error), ArchiveErrArchivedEmpty);
  EXPECT_TRUE(error.empty());  // zlib gave no message

  // Not gzip: zlib's own text for a wrong header.
  Bytes plain = TextBytes(1000);
  DataBlob in{static_cast<uint32_t>(plain.size()), plain.data()};
  // Unlike GunzipFile, which copies input that is not gzip, the buffer reader refuses it with
  // ArchiveErrInflate and zlib's header text.
  EXPECT_EQ(GunzipBuffer(in, out, error), ArchiveErrInflate);
  EXPECT_EQ(platform::WideToUtf8(error), "incorrect header check");
  EXPECT_EQ(out.Data(), nullptr);
}

TEST_F(ArchiveCodec, GunzipBufferRefusesTruncatedAndCorruptStreams) {
  Bytes source = RandomBytes(kChunk + 999, 11);
  DataBlob in{static_cast<uint32_t>(source.size()), source.data()};
  HeapBlob gz;
  std::wstring error;
  ASSERT_EQ(GzipBuffer(in, gz, L"x", error), 0u);
  Bytes gzBytes(gz.Data(), gz.Data() + gz.Length());
  gz.Release();

  // Cut in the header, in the data at and off a 512 KiB round, in the trailer.
  for (size_t keep : {size_t{5}, size_t{kChunk}, gzBytes.size() / 2, gzBytes.size() - 4, gzBytes.size() - 1}) {
    SCOPED_TRACE(keep);
    DataBlob cut{static_cast<uint32_t>(keep), gzBytes.data()};
    HeapBlob out;
    error.clear();
    EXPECT_EQ(GunzipBuffer(cut, out, error), ArchiveErrNoEnd);
    EXPECT_EQ(out.Data(), nullptr);
    EXPECT_EQ(platform::WideToUtf8(error), "Unable to define end of archived data");
  }

  Bytes bad = gzBytes;
  // Size minus 6 is the third of the four CRC bytes, which start at size minus 8.
  bad[bad.size() - 6] ^= 0x40;  // the CRC in the trailer
  DataBlob badBlob{static_cast<uint32_t>(bad.size()), bad.data()};
  HeapBlob out;
  // For the same bad CRC, the buffer reader gives ArchiveErrInflate and zlib's bare message. The
  // file reader gives Z_DATA_ERROR with the path in front.
  EXPECT_EQ(GunzipBuffer(badBlob, out, error), ArchiveErrInflate);
  EXPECT_EQ(platform::WideToUtf8(error), "incorrect data check");
}

// ---- ZIP of one file ----

struct ZipEntry {
  std::string name;  // raw bytes as stored
  Bytes data;
};

// An archive made directly with minizip, for the reader's refusals.
void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  // APPEND_STATUS_CREATE makes a new archive. With no entries, zipClose still writes an archive
  // that holds none.
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0),
              ZIP_OK);
    // An empty entry such as the folder "dir/" is opened and closed with no data written.
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The offsets of the local and central headers of a one-entry archive.
void HeaderOffsets(const Bytes& zip, size_t& local, size_t& central) {
  local = 0;
  central = 0;
  // The whole archive is scanned, and the last central-header signature found is kept. The local
  // header must start at offset 0.
  for (size_t i = 0; i + 4 <= zip.size(); ++i)
    if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0) central = i;
  ASSERT_EQ(std::memcmp(&zip[0], "PK\x03\x04", 4), 0);
  ASSERT_NE(central, 0u);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  // ZIP stores numbers little-endian, so the lowest byte goes first.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(ArchiveCodec, ZipSingleFileRoundTripsWithNameAndTime) {
  // "Отчёт.txt" in the OEM code page (866).
  const std::wstring entryName = L"\u041e\u0442\u0447\u0451\u0442.txt";
  const std::string oemName = "\x8E\xE2\xE7\xF1\xE2.txt";
  for (size_t size : {size_t{1}, size_t{kChunk}, size_t{2 * kChunk + 1}}) {
    SCOPED_TRACE(size);
    Bytes source = RandomBytes(size, 5);
    WriteBytes(Path("in"), source);
    SetMtime(Path("in"), kMtime);
    std::wstring error;
    ASSERT_EQ(ZipSingleFile(Path("in"), Path("a.zip"), entryName, error), 0u);

    unzFile uf = unzOpen64(Path("a.zip").c_str());
    ASSERT_NE(uf, nullptr);
    unz_global_info64 global{};
    ASSERT_EQ(unzGetGlobalInfo64(uf, &global), UNZ_OK);
    EXPECT_EQ(global.number_entry, 1u);
    unz_file_info64 info{};
    char name[300] = {};
    ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(std::string(name), oemName);
    EXPECT_EQ(info.flag & 0x800, 0u);  // not marked UTF-8
    EXPECT_EQ(info.compression_method, static_cast<uLong>(Z_DEFLATED));
    EXPECT_EQ(info.uncompressed_size, size);
    // No external attributes are stored for the entry.
    EXPECT_EQ(info.external_fa, 0u);
    unzClose(uf);

    ASSERT_EQ(UnzipSingleFile(Path("a.zip"), Path("back"), error), 0u) << platform::WideToUtf8(error);
    EXPECT_TRUE(ReadBytes(Path("back")) == source);
    EXPECT_EQ(MtimeOf(Path("back")), kMtime);  // the entry's time, read as local time
    // The entry's name only labels it; unpacking writes to the given target and creates no file
    // under that name.
    EXPECT_FALSE(fs::exists(dir_ / platform::WideToUtf8(entryName)));
  }
}

TEST_F(ArchiveCodec, UnzipSingleFileRefusesWhatIsNotOneFile) {
  const std::string notSingle = "Only zipfiles with one archived file are supported";
  MakeZip(Path("two.zip"), {{"a.txt", TextBytes(10)}, {"b.txt", TextBytes(20)}});
  // A single entry that is a folder counts as not one file.
  MakeZip(Path("folder.zip"), {{"dir/", {}}});
  // An archive with no entries fails to open, not the single-file check.
  MakeZip(Path("none.zip"), {});
  // A name with both separators is still one file. It unpacks to the target, and its path is not
  // used.
  MakeZip(Path("nested.zip"), {{"dir\\sub/file.txt", TextBytes(30)}});
  struct Case {
    const char* zip;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"two.zip", ResultZipNotSingleFile, notSingle},
      {"folder.zip", ResultZipNotSingleFile, notSingle},
      {"none.zip", ArchiveErrArchivedOpen, "Archived data file opening failure"},
      {"nested.zip", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    std::wstring error;
    EXPECT_EQ(UnzipSingleFile(Path(c.zip), Path("out"), error), c.code);
    EXPECT_EQ(platform::WideToUtf8(error), c.text);
  }
  // "out" now holds the nested case's data, because that was the only case that succeeded.
  EXPECT_TRUE(ReadBytes(Path("out")) == TextBytes(30));
  EXPECT_FALSE(fs::exists(dir_ / "dir"));  // the entry's own path is never used

  // Unlike GzipFile, which keeps an earlier text, this call replaces what error held.
  std::wstring error = L"replaced";
  EXPECT_EQ(UnzipSingleFile(Path("two.zip"), Path("out"), error), ResultZipNotSingleFile);
  EXPECT_EQ(platform::WideToUtf8(error), notSingle);

  // Bytes that are not an archive fail to open; an empty file is refused as empty before any open.
  WriteBytes(Path("plain.zip"), TextBytes(500));
  error.clear();
  EXPECT_EQ(UnzipSingleFile(Path("plain.zip"), Path("out"), error), ArchiveErrArchivedOpen);
  WriteBytes(Path("empty.zip"), {});
  error.clear();
  EXPECT_EQ(UnzipSingleFile(Path("empty.zip"), Path("out"), error), ArchiveErrArchivedEmpty);
}

TEST_F(ArchiveCodec, UnzipSingleFileRefusesDataThatDoesNotMatchItsEntry) {
  // 70000 bytes is more than 64 KiB, so the stated sizes are four-byte values worth editing.
  Bytes source = TextBytes(70000);
  WriteBytes(Path("in"), source);
  std::wstring error;
  ASSERT_EQ(ZipSingleFile(Path("in"), Path("good.zip"), L"in.txt", error), 0u);
  Bytes zip = ReadBytes(Path("good.zip"));
  size_t local = 0, central = 0;
  HeaderOffsets(zip, local, central);

  struct Case {
    const char* what;
    void (*edit)(Bytes&, size_t, size_t);
    uint32_t code;
  };
  // The CRC sits at offset 14 of the local header and 16 of the central one. The uncompressed size
  // sits at 22 and 24. Put32 writes sizes at those offsets.
  const Case cases[] = {
      // One CRC byte flipped where both headers state it: the data does not match.
      {"crc", [](Bytes& z, size_t l, size_t c) { z[l + 14] ^= 1; z[c + 16] ^= 1; }, ArchiveErrInflate},
      // The two headers disagree: the entry cannot be opened.
      {"crc central only", [](Bytes& z, size_t, size_t c) { z[c + 16] ^= 1; }, ArchiveErrArchivedOpen},
      // A stated size larger than the data.
      {"size", [](Bytes& z, size_t l, size_t c) { Put32(z, l + 22, 70001); Put32(z, c + 24, 70001); },
       ArchiveErrInflate},
      // A bomb as the entry states it: refused before anything is written.
      {"bomb", [](Bytes& z, size_t l, size_t c) {
         // The size the entry states is checked against the limit before the target is created.
         Put32(z, l + 22, kArchiveMaxPlainSize); Put32(z, c + 24, kArchiveMaxPlainSize); },
       ArchiveErrPlainSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = zip;
    c.edit(bad, local, central);
    WriteBytes(Path("bad.zip"), bad);
    // The target is removed before each case, so the final check sees only what these cases left.
    fs::remove(Path("out"));
    error.clear();
    EXPECT_EQ(UnzipSingleFile(Path("bad.zip"), Path("out"), error), c.code);
    // The reported text is always the codec's own text for the returned code.
    EXPECT_EQ(platform::WideToUtf8(error), Text(c.code));
  }
  EXPECT_FALSE(fs::exists(Path("out")));  // the bomb's target was never made
}

TEST_F(ArchiveCodec, ZipSingleFileRefusals) {
  std::wstring error;
  WriteBytes(Path("empty"), {});
  EXPECT_EQ(ZipSingleFile(Path("empty"), Path("a.zip"), L"e", error), ArchiveErrPlainEmpty);
  error.clear();
  EXPECT_EQ(ZipSingleFile(Path("missing"), Path("a.zip"), L"e", error), ArchiveErrPlainOpen);
  WriteBytes(Path("in"), TextBytes(10));
  error.clear();
  // The archive's folder does not exist, so creation fails after the source was opened.
  EXPECT_EQ(ZipSingleFile(Path("in"), Path("no/such/a.zip"), L"e", error), ArchiveErrArchivedCreate);
}

// ---- texts and times ----

TEST(ArchiveCodecTexts, EveryCodeHasItsText) {
  // Codes 0 and 0x40002 have no text. ResultZipNotSingleFile has none here either, although
  // UnzipSingleFile sets its own message for it.
  const std::pair<uint32_t, const char*> cases[] = {
      {ArchiveErrNoMemory, "Not enough memory"},
      {ArchiveErrPackInit, "Packaging procedure initialization failure"},
      {ArchiveErrUnpackInit, "Unpackaging procedure initialization failure"},
      {ArchiveErrArchivedCreate, "Archived data file creation failure"},
      {ArchiveErrPlainCreate, "Unarchived data file creation failure"},
      {ArchiveErrArchivedSize, "Archived data file size definition failure"},
      {ArchiveErrPlainSize, "Unarchived data file size definition failure"},
      {ArchiveErrArchivedEmpty, "Archived data file size is zero"},
      {ArchiveErrPlainEmpty, "Unarchived data file size is zero"},
      {ArchiveErrArchivedOpen, "Archived data file opening failure"},
      {ArchiveErrPlainOpen, "Unarchived data file opening failure"},
      {ArchiveErrArchivedRead, "Archived data reading from file failure"},
      {ArchiveErrPlainRead, "Unarchived data reading from file failure"},
      {ArchiveErrArchivedWrite, "Archived data writing to file failure"},
      {ArchiveErrPlainWrite, "Unarchived data writing to file failure"},
      {ArchiveErrDeflate, "Data archivation failure"},
      {ArchiveErrInflate, "Data unarchivation failure"},
      {ArchiveErrNoEnd, "Unable to define end of archived data"},
      {ResultModifyTimeUnavailable, "Unable to get last modify time of archived data file"},
      {ResultGzipHeaderNotSet, "Unable to set gzip file header"},
      {ResultGzipHeaderNotRead, "Unable to get gzip file header"},
      {0, "Error description not found"},
      {0x40002, "Error description not found"},
      {ResultZipNotSingleFile, "Error description not found"},
  };
  // The code is printed in hex when a text does not match.
  for (const auto& [code, text] : cases) EXPECT_EQ(Text(code), text) << std::hex << code;
}

TEST(ArchiveCodecTimes, FileTimeToTimeTReadsTheFieldsAsLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* zone;
    int64_t utc;
  };
  // UTC gives a zero offset, Moscow a positive one and New York a negative one, each checked
  // against the C library's own offset.
  const Case cases[] = {{"UTC", kMtime}, {"Europe/Moscow", kMtime}, {"America/New_York", 1690000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // A zone whose data is missing is skipped, while the other zones still run.
    if (!fs::exists(std::string("/usr/share/zoneinfo/") + c.zone)) continue;
    setenv("TZ", c.zone, 1);
    tzset();
    platform::FileTime utc = platform::FileTimeFromUnix(c.utc);
    platform::FileTime local = FileTimeToLocalFileTime(utc);
    time_t t = static_cast<time_t>(c.utc);
    std::tm fields{};
    localtime_r(&t, &fields);
    // File times count 100 ns steps, so dividing the difference by 10^7 gives seconds. These must
    // equal tm_gmtoff for that instant.
    EXPECT_EQ(static_cast<int64_t>(local - utc) / 10000000, fields.tm_gmtoff);
    // Reading the shifted fields back as local time must return the original UTC seconds.
    EXPECT_EQ(FileTimeToTimeT(local), c.utc);
  }
  // TZ is restored once after all zones, to what it was before the test.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
