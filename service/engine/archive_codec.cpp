// gzip and ZIP codec of one file or one memory buffer (see archive_codec.h).
#include "service/engine/archive_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include <zlib.h>

#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/zip_io.h"

namespace {

using platform::Disposition;
using platform::FileHandle;

// The zlib interface version the codec is written against.
constexpr const char* kZlibVersion = "1.2.11";
// Highest zlib compression level, used for both the gzip streams and the ZIP entries.
constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
// In zlib, 15 window bits plus 16 selects the gzip wrapper, for both deflateInit2 and
// inflateInit2.
constexpr int kGzipWindowBits = 31;
// Negative window bits give raw deflate data with no wrapper, which is the form ZIP entries store.
constexpr int kRawWindowBits = -15;
// Room for a ZIP entry name; the name array below adds one more byte, so a NUL always ends it.
constexpr int kHeaderNameBytes = 256;
constexpr const char* kNotSingleFileText = "Only zipfiles with one archived file are supported";

// The decompression bound shared by GunzipFileSteps, GunzipBufferSteps and UnzipSingleFileSteps;
// only SetArchivePlainSizeLimit changes it.
uint32_t g_plainSizeLimit = kArchiveMaxPlainSize;

struct CodeText {
  uint32_t code;
  const char* text;
};

// GetArchiveErrorText searches this table linearly; a code not listed gets a fixed "not found"
// text.
constexpr CodeText kTexts[] = {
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
};

// The buffer matches the 1024 bytes that GetArchiveErrorText writes at most.
std::wstring ArchiveErrorText(uint32_t code) {
  char buffer[1024];
  GetArchiveErrorText(code, buffer);
  return platform::AnsiToWide(buffer);
}

// Fills the caller's error text from the table when it is still empty.
uint32_t Fail(uint32_t code, std::wstring& errorText) {
  // Code 0 never touches the text, and a text already set by a step function (such as the
  // single-file text of UnzipSingleFileSteps) is kept.
  if (code != 0 && errorText.empty()) errorText = ArchiveErrorText(code);
  return code;
}

std::unique_ptr<uint8_t[]> NewChunk() {
  // With nothrow, an allocation failure gives a null pointer, which callers turn into
  // ArchiveErrNoMemory instead of an exception.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kArchiveChunkSize]);
}

// The 32-bit size of an open file, with the size codes of its side.
uint32_t SizeOf32(FileHandle& file, uint32_t& size, uint32_t sizeError, uint32_t emptyError) {
  uint64_t size64 = 0;
  // A size query failure and a file of 4 GiB or more give the same size code, so callers can keep
  // sizes in 32 bits.
  if (platform::GetFileSizeOf(file, size64) != 0 || size64 > 0xFFFFFFFFu) return sizeError;
  if (size64 == 0) return emptyError;
  size = static_cast<uint32_t>(size64);
  return 0;
}

// Splits a size into full chunks and a final chunk that is never empty.
void SplitChunks(uint32_t size, uint32_t& fullChunks, uint32_t& finalChunk) {
  // The caller must pass a size above zero. For example, 0x100000 gives 2 full chunks and
  // remainder 0, which becomes 1 full chunk plus a final 0x80000. A size of 0x80001 gives 1 full
  // chunk plus a final 1 byte.
  fullChunks = size / kArchiveChunkSize;
  finalChunk = size % kArchiveChunkSize;
  if (finalChunk == 0) {
    --fullChunks;
    finalChunk = kArchiveChunkSize;
  }
}

uint32_t ReadExactly(FileHandle& file, uint8_t* buffer, uint32_t size) {
  size_t read = 0;
  // A short read fails like a read error; only plain sources are read this way, hence the
  // plain-side code.
  if (platform::ReadFile(file, buffer, size, read) != 0 || read != size) return ArchiveErrPlainRead;
  return 0;
}

// Calendar fields of a local file time.
std::tm FieldsOf(platform::FileTime localTime) {
  // The value already includes the local offset, so gmtime_r yields local calendar fields without
  // applying another offset.
  time_t seconds = static_cast<time_t>(platform::UnixFromFileTime(localTime));
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

// Fills the gzip header: text flag, time, operating system 0, the name.
void FillGzipHeader(gz_header& header, std::string& name, const std::wstring& headerName,
                    platform::FileTime localTime) {
  // header.name points into `name`, and zlib keeps a pointer to `header` until it writes it. The
  // caller must keep both alive until deflate has emitted the header, which is why callers declare
  // them next to the stream.
  name = platform::WideToAnsi(headerName);
  std::memset(&header, 0, sizeof(header));
  header.text = 1;
  header.time = static_cast<uLong>(FileTimeToTimeT(localTime));
  header.os = 0;
  header.extra = Z_NULL;
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.comment = Z_NULL;
  header.hcrc = 0;
}

int StartGzipDeflate(z_stream& stream) {
  std::memset(&stream, 0, sizeof(stream));
  // Zeroing the stream leaves zalloc, zfree and opaque null, so zlib uses its default allocators.
  // The call is the expanded form of the deflateInit2 macro, with version and struct size passed
  // explicitly.
  return deflateInit2_(&stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY, kZlibVersion,
                       static_cast<int>(sizeof(z_stream)));
}

// The output written between two starts of its writeback: the disk writes a
// large archive while it is made, and the sync at its settling finds little left.
constexpr uint64_t kWriteBackStep = 8 << 20;

// Deflates the stream's pending input, writing each round of output to the
// target, until a round leaves output space unused. `unstarted` counts the
// bytes written since the target's writeback was last started.
uint32_t DeflateToFile(z_stream& stream, int flush, uint8_t* out, FileHandle& target, uint64_t& unstarted) {
  // Each round offers a full chunk of output; deflate may need several rounds for one input chunk
  // when it holds back pending output.
  for (;;) {
    stream.next_out = out;
    stream.avail_out = kArchiveChunkSize;
    int ret = deflate(&stream, flush);
    // Z_BUF_ERROR without flushing only says that no progress was possible:
    // the previous round filled the output exactly and nothing is pending.
    bool ok = ret == Z_OK || (flush == Z_FINISH && ret == Z_STREAM_END) || (flush == Z_NO_FLUSH && ret == Z_BUF_ERROR);
    if (!ok) return ArchiveErrDeflate;
    uint32_t produced = kArchiveChunkSize - stream.avail_out;
    if (produced > 0 && platform::WriteFile(target, out, produced) != 0) return ArchiveErrArchivedWrite;
    // With 0x80000-byte rounds, 16 full rounds reach the 8 MiB step and start a writeback.
    if ((unstarted += produced) >= kWriteBackStep) {
      platform::StartWriteBack(target);
      unstarted = 0;
    }
    // Unused output space means deflate has taken all input for this flush mode, or has ended the
    // stream.
    if (stream.avail_out != 0) return 0;
  }
}

uint32_t GzipFileSteps(const std::string& source, const std::string& target, const std::wstring& headerName) {
  std::unique_ptr<uint8_t[]> in = NewChunk();
  std::unique_ptr<uint8_t[]> out = NewChunk();
  if (!in || !out) return ArchiveErrNoMemory;

  std::wstring sourcePath = platform::WideFromPath(source);
  FileHandle sourceFile;
  if (platform::OpenFile(sourcePath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone, Disposition::OpenExisting,
                         sourceFile) != 0)
    return ArchiveErrPlainOpen;
  FileHandle targetFile;
  // The target is created before the source's size is checked, so an empty or oversized source
  // still leaves an empty target behind.
  if (platform::OpenFile(platform::WideFromPath(target), platform::kAccessWrite, platform::kShareNone,
                         Disposition::CreateAlways, targetFile) != 0)
    return ArchiveErrArchivedCreate;

  uint32_t size = 0;
  if (uint32_t code = SizeOf32(sourceFile, size, ArchiveErrPlainSize, ArchiveErrPlainEmpty)) return code;
  platform::FileInfo info;
  // The last-write time becomes the gzip header time, converted to local time below.
  if (platform::GetFileInfo(sourcePath, info) != 0) return ResultModifyTimeUnavailable;

  uint32_t fullChunks = 0, finalChunk = 0;
  // SizeOf32 has already rejected size 0, which SplitChunks cannot handle.
  SplitChunks(size, fullChunks, finalChunk);

  z_stream stream;
  if (StartGzipDeflate(stream) != Z_OK) return ArchiveErrPackInit;
  // From here on, deflateEnd runs on every return, including the early error returns below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, deflateEnd);
  gz_header header;
  std::string name;
  FillGzipHeader(header, name, headerName, FileTimeToLocalFileTime(info.lastWrite));
  // The header must be set after init and before the first deflate call, because zlib writes it
  // with the first output.
  if (deflateSetHeader(&stream, &header) != Z_OK) return ResultGzipHeaderNotSet;

  uint64_t unstarted = 0;
  for (uint32_t i = 0; i < fullChunks; ++i) {
    if (uint32_t code = ReadExactly(sourceFile, in.get(), kArchiveChunkSize)) return code;
    stream.next_in = in.get();
    stream.avail_in = kArchiveChunkSize;
    if (uint32_t code = DeflateToFile(stream, Z_NO_FLUSH, out.get(), targetFile, unstarted)) return code;
  }
  // The final chunk is never empty, so the Z_FINISH round always carries input and ends the stream
  // with a trailer.
  if (uint32_t code = ReadExactly(sourceFile, in.get(), finalChunk)) return code;
  stream.next_in = in.get();
  stream.avail_in = finalChunk;
  return DeflateToFile(stream, Z_FINISH, out.get(), targetFile, unstarted);
}

// The gzip reader: inflate over the source's chunks. It reads as zlib's gzip
// file reader does (data that does not begin as gzip passes through as it is,
// members that follow each other are joined, other bytes after a member are
// ignored), except that a stream cut short is always an error: zlib's reader
// misses a cut that falls on one of its read boundaries.
struct GzipSource {
  FileHandle& file;
  uint8_t* buffer;   // kArchiveChunkSize bytes
  size_t next = 0;   // the first unread byte
  size_t have = 0;   // unread bytes from `next`
  bool end = false;  // the file has no more bytes
};

// Reads until at least `want` bytes are unread or the file ends.
uint32_t Fill(GzipSource& source, size_t want) {
  // `want` must not exceed kArchiveChunkSize, or the loop below would ask for room that the buffer
  // lacks. Callers ask for 1 or 2.
  if (source.have >= want || source.end) return 0;
  // Moving the unread bytes to the front gives the read its largest room and keeps a 2-byte magic
  // check contiguous.
  if (source.next > 0) {
    std::memmove(source.buffer, source.buffer + source.next, source.have);
    source.next = 0;
  }
  while (source.have < want && !source.end) {
    size_t room = kArchiveChunkSize - source.have;
    size_t read = 0;
    if (uint32_t code = platform::ReadFile(source.file, source.buffer + source.have, room, read)) return code;
    source.have += read;
    // A read shorter than the room offered is taken as end of file, so later Fill calls do not
    // read again.
    if (read < room) source.end = true;
  }
  return 0;
}

bool AtGzipMagic(const GzipSource& source) {
  return source.have >= 2 && source.buffer[source.next] == 0x1F && source.buffer[source.next + 1] == 0x8B;
}

// A reader error as zlib's reader reports it: its number, and the text
// "<path>: <message>".
uint32_t ReaderError(int number, const std::string& path, const std::wstring& message, std::wstring& errorText) {
  // The text replaces any earlier error text, and the number is returned unchanged. Negative zlib
  // numbers become large unsigned codes, which GunzipFile recognizes.
  errorText = platform::Utf8ToWide(path) + L": " + message;
  return static_cast<uint32_t>(number);
}

uint32_t FileReadError(uint32_t code, const std::string& path, std::wstring& errorText) {
  std::wstring message;
  // The system text for the read error, with trailing line breaks stripped by the next line;
  // without one, a generic "read error" is used.
  if (!platform::SystemMessageText(code, message)) message = L"read error";
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
  return ReaderError(Z_ERRNO, path, message, errorText);
}

uint32_t GunzipFileSteps(const std::string& source, const std::string& target, std::wstring& errorText) {
  std::unique_ptr<uint8_t[]> in = NewChunk();
  std::unique_ptr<uint8_t[]> out = NewChunk();
  if (!in || !out) return ArchiveErrNoMemory;

  std::wstring sourcePath = platform::WideFromPath(source);
  // Error texts show the caller's path string as given, not the converted wide path.
  const std::string& nativePath = source;
  FileHandle sourceFile;
  if (platform::OpenFile(sourcePath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone, Disposition::OpenExisting,
                         sourceFile) != 0)
    return ArchiveErrArchivedOpen;
  uint32_t size = 0;
  // The size only rejects empty and 4 GiB-or-larger sources; the value itself is not used
  // afterwards.
  if (uint32_t code = SizeOf32(sourceFile, size, ArchiveErrArchivedSize, ArchiveErrArchivedEmpty)) return code;
  FileHandle targetFile;
  if (platform::OpenFile(platform::WideFromPath(target), platform::kAccessWrite, platform::kShareNone,
                         Disposition::CreateAlways, targetFile) != 0)
    return ArchiveErrPlainCreate;

  // The reader starts empty and not at end, so the first Fill reads from the file.
  GzipSource reader{sourceFile, in.get()};
  if (uint32_t code = Fill(reader, 2)) return FileReadError(code, nativePath, errorText);
  // A file of fewer than 2 bytes, or without the gzip magic, takes this passthrough path and is
  // copied unchanged.
  if (!AtGzipMagic(reader)) {
    // Not gzip: copied as it is.
    for (;;) {
      if (reader.have > 0 && platform::WriteFile(targetFile, in.get() + reader.next, reader.have) != 0)
        return ArchiveErrPlainWrite;
      // Everything in the buffer is written, so the next Fill reads into an empty buffer.
      reader.next = reader.have = 0;
      if (reader.end) return 0;
      if (uint32_t code = Fill(reader, 1)) return FileReadError(code, nativePath, errorText);
    }
  }

  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit2_(&stream, kGzipWindowBits, kZlibVersion, static_cast<int>(sizeof(z_stream))) != Z_OK)
    return ArchiveErrUnpackInit;
  // inflateEnd now runs on every return after a successful init.
  std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, inflateEnd);
  uint64_t total = 0;
  for (;;) {
    // Input is refilled only when used up. If the file has ended at that point, the stream was cut
    // short.
    if (reader.have == 0) {
      if (uint32_t code = Fill(reader, 1)) return FileReadError(code, nativePath, errorText);
      if (reader.have == 0) return ArchiveErrNoEnd;  // the file ends inside the stream
    }
    stream.next_in = in.get() + reader.next;
    stream.avail_in = static_cast<uInt>(reader.have);
    stream.next_out = out.get();
    stream.avail_out = kArchiveChunkSize;
    int ret = inflate(&stream, Z_NO_FLUSH);
    // Whatever inflate consumed is removed from the reader, so the unread tail stays available
    // after a member ends.
    reader.next += reader.have - stream.avail_in;
    reader.have = stream.avail_in;
    switch (ret) {
      case Z_OK:
      case Z_STREAM_END:
      // Z_BUF_ERROR only means no progress this round, so the loop continues. Running out of input
      // is caught above as ArchiveErrNoEnd.
      case Z_BUF_ERROR:
        break;
      // A gzip stream never asks for a dictionary, so this is reported like a bad method.
      case Z_NEED_DICT:
        return ReaderError(Z_DATA_ERROR, nativePath, L"unknown compression method", errorText);
      case Z_MEM_ERROR:
        return ReaderError(Z_MEM_ERROR, nativePath, L"out of memory", errorText);
      case Z_DATA_ERROR:
        return ReaderError(Z_DATA_ERROR, nativePath,
                           platform::AnsiToWide(stream.msg != nullptr ? stream.msg : "compressed data error"),
                           errorText);
      default:
        return ReaderError(Z_STREAM_ERROR, nativePath, L"internal error: inflate stream corrupt", errorText);
    }
    uint32_t produced = kArchiveChunkSize - stream.avail_out;
    if (produced > 0) {
      total += produced;
      // The bound is checked before writing, so the output never reaches it; reaching it exactly
      // also fails. For example, with a bound of 1000 and 600 bytes per round, the second round
      // gives a total of 1200 and fails after only 600 bytes were written.
      if (total >= g_plainSizeLimit) return ArchiveErrPlainSize;
      if (platform::WriteFile(targetFile, out.get(), produced) != 0) return ArchiveErrPlainWrite;
    }
    if (ret == Z_STREAM_END) {
      // Two bytes are needed for the magic test even when a member ends at the buffer's end.
      if (uint32_t code = Fill(reader, 2)) return FileReadError(code, nativePath, errorText);
      if (!AtGzipMagic(reader)) return 0;
      // The reset keeps the 31 window bits, so the next member is parsed with its own gzip header.
      inflateReset(&stream);  // another member follows
    }
  }
}

// Grows a heap blob to hold decompressed or compressed output.
struct HeapOutput {
  HeapBlob blob;
  // Bytes allocated, tracked apart from the blob's length, which Finish sets.
  size_t capacity = 0;
  uint8_t* data() const { return blob.Data(); }
  bool Reserve(size_t needed) {
    if (needed <= capacity) return true;
    // The blob grows to `needed` when that is more than twice the capacity, and doubles otherwise.
    // From 0, needing 0x80000 gives 0x80000. Needing 0x100000 then gives 0x100000, and needing
    // 0x180000 after that doubles to 0x200000.
    size_t grown = capacity < needed / 2 ? needed : capacity * 2;
    if (grown < needed) grown = needed;
    if (!blob.Resize(grown)) return false;
    capacity = grown;
    return true;
  }
  // Points the stream's output at `round` bytes after what it has written so
  // far, growing the blob. False when memory runs out.
  bool NextRound(z_stream& stream, uint32_t round) {
    // total_out counts everything this stream has written into the blob, so it marks where the
    // next round begins.
    const size_t used = stream.total_out;
    if (!Reserve(used + round)) return false;
    stream.next_out = data() + used;
    stream.avail_out = round;
    return true;
  }
  // Gives the blob away, trimmed to `used` bytes.
  void Finish(size_t used, HeapBlob& output) {
    // Trimming is attempted only when it would shrink a non-empty blob; the length is set either
    // way.
    if (used > 0 && used < capacity) (void)blob.Resize(used);
    blob.SetLength(static_cast<uint32_t>(used));
    output = std::move(blob);
    capacity = 0;
  }
};

uint32_t GzipBufferSteps(const DataBlob& input, HeapBlob& output, const std::wstring& headerName) {
  z_stream stream;
  // The stream is started and its header set before the input is checked, so an empty input
  // returns through the deflateEnd guard.
  if (StartGzipDeflate(stream) != Z_OK) return ArchiveErrPackInit;
  std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, deflateEnd);
  gz_header header;
  std::string name;
  FillGzipHeader(header, name, headerName, LocalFileTimeNow());
  if (deflateSetHeader(&stream, &header) != Z_OK) return ResultGzipHeaderNotSet;
  if (input.length == 0 || input.data == nullptr) return ArchiveErrPlainEmpty;

  // Output rounds of the input's length each, appended to one buffer.
  HeapOutput out;
  stream.next_in = input.data;
  stream.avail_in = input.length;
  for (;;) {
    // This guard keeps the output length within 32 bits for Finish's SetLength. For example,
    // total_out 0xFFFFF000 with 0x2000 more input fails.
    if (stream.total_out + input.length > 0xFFFFFFFFu) return ArchiveErrDeflate;
    // Each round offers as many output bytes as the input holds. Data that deflate makes larger
    // than its input needs a second round, appended after the first.
    if (!out.NextRound(stream, input.length)) return ArchiveErrNoMemory;
    int ret = deflate(&stream, Z_FINISH);
    if (ret != Z_OK && ret != Z_STREAM_END) return ArchiveErrDeflate;
    // Unused output space under Z_FINISH means the stream is complete, and so does Z_STREAM_END.
    if (ret == Z_STREAM_END || stream.avail_out != 0) break;
  }
  // output receives the blob with exactly total_out bytes as its length.
  out.Finish(stream.total_out, output);
  return 0;
}

uint32_t GunzipBufferSteps(const DataBlob& input, HeapBlob& output, std::wstring& zlibMessage) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit2_(&stream, kGzipWindowBits, kZlibVersion, static_cast<int>(sizeof(z_stream))) != Z_OK)
    return ArchiveErrUnpackInit;
  std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, inflateEnd);
  gz_header header;
  std::memset(&header, 0, sizeof(header));
  // zlib only fills a header that is registered after init and before the first inflate. Its name,
  // extra and comment pointers are null, so those fields are skipped rather than stored.
  if (inflateGetHeader(&stream, &header) != Z_OK) return ResultGzipHeaderNotRead;
  if (input.length == 0 || input.data == nullptr) return ArchiveErrArchivedEmpty;

  HeapOutput out;
  stream.next_in = input.data;
  stream.avail_in = input.length;
  for (;;) {
    if (!out.NextRound(stream, kArchiveChunkSize)) return ArchiveErrNoMemory;
    int ret = inflate(&stream, Z_NO_FLUSH);
    // Unlike the file reader, the buffer reader maps each failure to a code; only Z_DATA_ERROR and
    // similar cases keep zlib's message.
    if (ret == Z_MEM_ERROR) return ArchiveErrNoMemory;
    if (ret == Z_BUF_ERROR) return ArchiveErrNoEnd;  // input used up inside the stream
    if (ret != Z_OK && ret != Z_STREAM_END) {
      if (stream.msg != nullptr) zlibMessage = platform::AnsiToWide(stream.msg);
      return ArchiveErrInflate;
    }
    // Checked after each round, so the output may pass the bound by up to one chunk before
    // failing.
    if (stream.total_out >= g_plainSizeLimit) return ArchiveErrPlainSize;
    // The loop stops at the first member's end; any later members or bytes are ignored.
    if (ret == Z_STREAM_END) break;
    // Output space left with the stream unfinished means inflate stopped for want of input.
    if (stream.avail_out != 0) return ArchiveErrNoEnd;
  }
  out.Finish(stream.total_out, output);
  return 0;
}

uint32_t ZipSingleFileSteps(const std::string& source, const std::string& zipPath, const std::wstring& entryName) {
  // The entry name is converted to the ANSI code page and back before the OEM conversion.
  std::string oemName = platform::WideToOem(platform::AnsiToWide(platform::WideToAnsi(entryName)));

  std::unique_ptr<uint8_t[]> in = NewChunk();
  if (!in) return ArchiveErrNoMemory;
  std::wstring sourcePath = platform::WideFromPath(source);
  FileHandle sourceFile;
  if (platform::OpenFile(sourcePath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone, Disposition::OpenExisting,
                         sourceFile) != 0)
    return ArchiveErrPlainOpen;
  uint32_t size = 0;
  if (uint32_t code = SizeOf32(sourceFile, size, ArchiveErrPlainSize, ArchiveErrPlainEmpty)) return code;
  uint32_t fullChunks = 0, finalChunk = 0;
  SplitChunks(size, fullChunks, finalChunk);

  ZipStream stream;
  if (platform::OpenFile(platform::WideFromPath(zipPath), platform::kAccessWrite, platform::kShareNone,
                         Disposition::CreateAlways, stream.file) != 0)
    return ArchiveErrArchivedCreate;
  zlib_filefunc64_def functions = ZipStreamFunctions();
  // The archive is written through ZipStreamFunctions over stream.file. `stream` is declared
  // before the closer, so it is still alive when the closer runs zipClose.
  zipFile zip = zipOpen2_64(&stream, APPEND_STATUS_CREATE, nullptr, &functions);
  if (zip == nullptr) return ArchiveErrArchivedCreate;
  // The archive is closed on every path; a failed one stays on disk.
  auto closeZip = [](zipFile z) { return zipClose(z, nullptr); };
  std::unique_ptr<void, decltype(closeZip)> zipCloser(zip, closeZip);

  platform::FileInfo info;
  if (platform::GetFileInfo(sourcePath, info) != 0) return ResultModifyTimeUnavailable;
  zip_fileinfo entryInfo{};
  // Like the gzip header, the entry time is the source's last-write time in local time.
  entryInfo.tmz_date = ZipTimeFromLocal(FileTimeToLocalFileTime(info.lastWrite));
  entryInfo.dosDate = 0;
  entryInfo.internal_fa = 0;
  entryInfo.external_fa = 0;
  // Passing 0 for raw lets minizip deflate the data itself with the raw window bits. There are no
  // extra fields, comment or password, and the final 0 leaves zip64 off, since sizes here are
  // 32-bit.
  if (zipOpenNewFileInZip3_64(zip, oemName.c_str(), &entryInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel,
                              0, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0) != ZIP_OK)
    return ArchiveErrArchivedWrite;

  // The inclusive bound adds the final chunk as the last round. For example, size 0x80001 reads
  // 0x80000 bytes, then 1 byte.
  for (uint32_t i = 0; i <= fullChunks; ++i) {
    uint32_t n = i < fullChunks ? kArchiveChunkSize : finalChunk;
    if (uint32_t code = ReadExactly(sourceFile, in.get(), n)) return code;
    if (zipWriteInFileInZip(zip, in.get(), n) != ZIP_OK) return ArchiveErrArchivedWrite;
  }
  // minizip does not check its position queries: a failed one leaves wrong
  // offsets in the headers of an archive it closes as if whole.
  if (zipClose(zipCloser.release(), nullptr) != ZIP_OK || stream.error != 0) return ArchiveErrArchivedWrite;
  return 0;
}

uint32_t UnzipSingleFileSteps(const std::string& zipPath, const std::string& target, std::wstring& errorText) {
  std::unique_ptr<uint8_t[]> buffer = NewChunk();
  if (!buffer) return ArchiveErrNoMemory;
  std::wstring archivePath = platform::WideFromPath(zipPath);
  // One open serves the size check and minizip's reads.
  ZipStream stream;
  if (platform::OpenFile(archivePath, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareNone, Disposition::OpenExisting,
                         stream.file) != 0)
    return ArchiveErrArchivedOpen;
  uint32_t size = 0;
  // Only rejects empty or 4 GiB-or-larger archives; minizip then reads through the same handle.
  if (uint32_t code = SizeOf32(stream.file, size, ArchiveErrArchivedSize, ArchiveErrArchivedEmpty)) return code;
  zlib_filefunc64_def functions = ZipStreamFunctions();
  // `stream` is declared before this closer, so unzClose still has the file when it runs.
  unzFile zip = unzOpen2_64(&stream, &functions);
  if (zip == nullptr) return ArchiveErrArchivedOpen;
  std::unique_ptr<void, int (*)(unzFile)> zipCloser(zip, unzClose);
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return ArchiveErrArchivedOpen;
  // An archive of more entries is refused before any output is created.
  if (global.number_entry > 1) {
    errorText = platform::AnsiToWide(kNotSingleFileText);
    return ResultZipNotSingleFile;
  }

  unz_file_info64 entry{};
  char name[kHeaderNameBytes + 1] = {};
  // The name length passed leaves the last byte of the zeroed array as a terminating NUL.
  if (unzGetCurrentFileInfo64(zip, &entry, name, kHeaderNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK)
    return ArchiveErrArchivedOpen;
  // The part after the last '/' or '\' is the base name. For example, "docs/a.txt" gives "a.txt",
  // while "docs/" gives an empty base name, which is treated as a folder.
  const char* baseName = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') baseName = p + 1;
  if (*baseName == '\0') {
    errorText = platform::AnsiToWide(kNotSingleFileText);
    return ResultZipNotSingleFile;
  }
  // The entry's stated size is checked first; the byte count during extraction is checked again in
  // the read loop.
  if (entry.uncompressed_size >= g_plainSizeLimit) return ArchiveErrPlainSize;

  if (unzOpenCurrentFile(zip) != UNZ_OK) return ArchiveErrArchivedOpen;
  // This closer is declared after zipCloser, so on an early return it closes the entry before the
  // archive.
  std::unique_ptr<void, int (*)(unzFile)> entryCloser(zip, unzCloseCurrentFile);
  std::wstring targetPath = platform::WideFromPath(target);
  FileHandle targetFile;
  if (platform::OpenFile(targetPath, platform::kAccessWrite, platform::kShareNone, Disposition::CreateAlways,
                         targetFile) != 0)
    return ArchiveErrPlainCreate;
  uint64_t total = 0;
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer.get(), kArchiveChunkSize);
    // Any failure reported by minizip's read, including bad compressed data, is given the
    // plain-write code.
    if (n < 0) return ArchiveErrPlainWrite;
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    // As in the gunzip reader, reaching the bound fails before those bytes are written.
    if (total >= g_plainSizeLimit) return ArchiveErrPlainSize;
    if (platform::WriteFile(targetFile, buffer.get(), static_cast<size_t>(n)) != 0) return ArchiveErrPlainWrite;
  }
  // The data must be whole: its size and CRC as the entry states them.
  if (unzCloseCurrentFile(entryCloser.release()) != UNZ_OK || total != entry.uncompressed_size)
    return ArchiveErrInflate;
  // The target was opened without sharing, so it is closed before its time is set by path. The
  // time setting's result does not change the return code.
  platform::CloseFile(targetFile);
  platform::SetLastWriteTime(targetPath, FileTimeFromZipTime(entry.tmu_date));
  return 0;
}

}  // namespace

uint32_t GzipFile(const std::string& source, const std::string& target, const std::wstring& headerName,
                  std::wstring& errorText) {
  return Fail(GzipFileSteps(source, target, headerName), errorText);
}

uint32_t GunzipFile(const std::string& source, const std::string& target, std::wstring& errorText) {
  uint32_t code = GunzipFileSteps(source, target, errorText);
  // zlib's negative error numbers come with the reader's message already.
  if (static_cast<int32_t>(code) < 0) return code;
  // Any other failure gets its table text, unless the step function already filled the text.
  return Fail(code, errorText);
}

uint32_t GzipBuffer(const DataBlob& input, HeapBlob& output, const std::wstring& headerName,
                    std::wstring& errorText) {
  // The output is released first, so a failure leaves it empty.
  output.Release();
  return Fail(GzipBufferSteps(input, output, headerName), errorText);
}

uint32_t GunzipBuffer(const DataBlob& input, HeapBlob& output, std::wstring& errorText) {
  output.Release();
  std::wstring zlibMessage;
  uint32_t code = GunzipBufferSteps(input, output, zlibMessage);
  if (code == 0) return 0;
  // These two codes replace the text with their table texts; every other failure sets zlib's
  // message, which may be empty.
  if (code == ArchiveErrNoEnd || code == ArchiveErrPlainSize)
    errorText = ArchiveErrorText(code);
  else
    errorText = zlibMessage;
  return code;
}

uint32_t ZipSingleFile(const std::string& source, const std::string& zipPath, const std::wstring& entryName,
                       std::wstring& errorText) {
  return Fail(ZipSingleFileSteps(source, zipPath, entryName), errorText);
}

uint32_t UnzipSingleFile(const std::string& zipPath, const std::string& target, std::wstring& errorText) {
  // The single-file text set in the step function survives, because Fail only fills an empty text.
  return Fail(UnzipSingleFileSteps(zipPath, target, errorText), errorText);
}

uint32_t GetArchiveErrorText(uint32_t code, char* buffer) {
  const char* text = "Error description not found";
  // Every entry is checked; codes in the table are distinct, so at most one matches.
  for (const CodeText& entry : kTexts)
    if (entry.code == code) text = entry.text;
  // snprintf cuts the text to 1023 characters and always adds a NUL within the 1024 bytes.
  std::snprintf(buffer, 1024, "%s", text);
  return 0;
}

int64_t FileTimeToTimeT(platform::FileTime localTime) {
  // The fields are the local calendar time, and mktime reads them back as local time to give
  // seconds since 1970 in UTC.
  std::tm fields = FieldsOf(localTime);
  fields.tm_wday = 0;
  fields.tm_yday = 0;
  // -1 lets mktime decide whether daylight saving applies on that date; tm_wday and tm_yday are
  // ignored by mktime.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

platform::FileTime LocalFileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The seconds and nanoseconds are converted to a UTC file time first, then shifted to local
  // time.
  return FileTimeToLocalFileTime(platform::FileTimeFromUnix(now.tv_sec, now.tv_nsec));
}

platform::FileTime FileTimeToLocalFileTime(platform::FileTime utcTime) {
  time_t seconds = static_cast<time_t>(platform::UnixFromFileTime(utcTime));
  std::tm local{};
  // The offset is that of the given UTC instant, so dates on the other side of a daylight saving
  // change get their own offset.
  localtime_r(&seconds, &local);
  // File time units are 10,000,000 per second. For example, an offset of +7200 s adds
  // 72,000,000,000 units.
  return utcTime + static_cast<platform::FileTime>(static_cast<int64_t>(local.tm_gmtoff) * 10000000);
}

uint32_t ArchivePlainSizeLimit() { return g_plainSizeLimit; }

uint32_t SetArchivePlainSizeLimit(uint32_t limit) {
  // The old bound is returned so a caller can restore it later; the change affects every later
  // decompression in this process.
  uint32_t previous = g_plainSizeLimit;
  g_plainSizeLimit = limit;
  return previous;
}
