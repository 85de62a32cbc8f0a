// ZIP archives of one entry, in a file or in a memory buffer (see zip_single.h),
// over minizip with the streams of zip_io.h.
#include "service/engine/zip_single.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include <zlib.h>

#include "common/result_codes.h"
#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/engine/file_util.h"
#include "service/engine/zip_io.h"

// One handle type serves both sides: `writer`, fixed at creation, decides whether `zip` or `unz`
// is used, and every public call checks it first. The handle is heap-allocated and `stream` is
// given by address to minizip in ZipCreate or ZipOpen, so it lives exactly as long as the handle.
struct ZipHandle {
  bool writer = false;
  ZipStream stream;
  zipFile zip = nullptr;   // writer, until finished
  unzFile unz = nullptr;   // reader
  bool finished = false;   // writer: the central directory is written (or failed)
  uint32_t failure = 0;    // writer: the failure that ended its use
  // Empty until ZipSetBaseFolder sets it; ExtractEntry joins relative target paths onto it only
  // when it is not empty.
  std::wstring baseFolder; // reader
};

namespace {

using platform::Disposition;

// Size of the heap buffers that AddEntry reads files through and ExtractEntry decompresses into,
// 524 288 bytes; it also fits the unsigned counts minizip takes.
constexpr uint32_t kChunk = 0x80000;
constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
// A negative window size asks zlib for raw deflate, with no zlib header or trailer, which is what
// a ZIP entry holds; level 9 is the strongest compression and memLevel 8 is zlib's usual value.
constexpr int kRawWindowBits = -15;
// Bit 11 of an entry's general-purpose flags: its name is UTF-8. ZipGetEntry decodes the name as
// UTF-8 or ANSI by this bit.
constexpr uint16_t kUtf8NameFlag = 0x800;
constexpr size_t kMaxNameChars = 259;

// Each side's last result is recorded by Writer or Reader, which return the code unchanged so that
// calls can end with `return Writer(code)`.
uint32_t g_lastWriterResult = 0;
uint32_t g_lastReaderResult = 0;

uint32_t Writer(uint32_t code) { return g_lastWriterResult = code; }
uint32_t Reader(uint32_t code) { return g_lastReaderResult = code; }

struct CodeText {
  uint32_t code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {ZipResultOk, "Success"},
    {ZipResultDuplicateHandle, "Culdn't duplicate handle"},
    {ZipResultNoFile, "Couldn't create/open file"},
    {ZipResultNoAlloc, "Failed to allocate memory"},
    {ZipResultWrite, "Error writing to file"},
    {ZipResultNotFound, "File not found in the zipfile"},
    {ZipResultMore, "Still more data to unzip"},
    {ZipResultCorrupt, "Zipfile is corrupt or not a zipfile"},
    {ZipResultRead, "Error reading file"},
    {ZipResultArgs, "Caller: faulty arguments"},
    {ZipResultNotMemory, "Caller: can only get memory from zipfile memory"},
    {ZipResultMemorySize, "Caller: not enough space allocated for memory zipfile"},
    {ZipResultFailed, "Caller: there was a previous error"},
    {ZipResultEnded, "Caller: additions to the zip have already been ended"},
    {ZipResultMissize, "Zip-bug: the anticipated size turned out wrong"},
    {ZipResultPartlyUnzipped, "Caller: the file had already been partially unzipped"},
    {ZipResultMixed, "Caller: mixing creation and opening of zip"},
    {ZipResultNotInitialised, "Zip-bug: internal initialisation not completed"},
    {ZipResultSeek, "Zip-bug: trying to seek the unseekable"},
    {ZipResultNoChange, "Zip-bug: tried to change mind, but not allowed"},
    {ZipResultFlate, "Zip-bug: an internal error during flation"},
};

// Extensions of data that is compressed already: stored as it is.
constexpr const wchar_t* kStoredExtensions[] = {L".Z", L".zip", L".zoo", L".arc", L".lzh", L".arj", L".gz", L".tgz"};

// Case-insensitive suffix match against each extension. For "data.TGZ", n is 4 and the last four
// characters ".TGZ" match ".tgz", so the entry is stored. Names shorter than an extension are
// skipped by the size test.
bool IsStoredName(const std::wstring& name) {
  for (const wchar_t* extension : kStoredExtensions) {
    size_t n = std::wcslen(extension);
    if (name.size() >= n && platform::EqualsNoCase(std::wstring_view(name).substr(name.size() - n), extension))
      return true;
  }
  return false;
}

// Why a writer's I/O failed: the memory buffer ran full, or a file call failed.
uint32_t WriteFailure(const ZipHandle& handle) {
  return handle.stream.full ? ZipResultMemorySize : ZipResultWrite;
}

// Ends a writer's use after a failure; later additions get ZipResultFailed.
uint32_t FailWriter(ZipHandle& handle, uint32_t code) {
  // Only the first failure is kept, so the cause that ended the archive survives later errors.
  // Each later code is still returned and recorded as the last writer result.
  if (handle.failure == 0) handle.failure = code;
  return Writer(code);
}

// Writes the central directory; the handle is finished whatever the result.
uint32_t Finish(ZipHandle& handle) {
  // `finished` is set before zipClose, so even a failing close blocks further additions and a
  // second Finish. ZipGetMemory then returns the stored failure, and ZipClose skips Finish.
  handle.finished = true;
  int result = zipClose(handle.zip, nullptr);
  handle.zip = nullptr;
  // A close that minizip reports as ZIP_OK still counts as failed when the stream recorded an I/O
  // error. The earlier failure, if any, is kept.
  if ((result != ZIP_OK || handle.stream.error != 0) && handle.failure == 0) handle.failure = WriteFailure(handle);
  return handle.failure;
}

// Checks run in a fixed order. A failed archive reports ZipResultFailed even after it was
// finished. Memory entries need a nonzero length, and for file entries `length` is not used.
uint32_t AddEntry(ZipHandle& handle, const std::wstring& name, const void* source, uint32_t length, uint32_t kind) {
  if (handle.failure != 0) return Writer(ZipResultFailed);
  if (handle.finished) return Writer(ZipResultEnded);
  if (name.empty() || source == nullptr) return Writer(ZipResultArgs);
  if (kind == kZipKindMemory && length == 0) return Writer(ZipResultArgs);
  if (kind != kZipKindMemory && kind != kZipKindFile) return Writer(ZipResultArgs);

  // The slash-normalized name is used both for the stored ANSI name and for the stored-or-deflated
  // choice.
  std::wstring storedName = NormalizeSlashes(name);
  std::string ansiName = platform::WideToAnsi(storedName);

  zip_fileinfo info{};
  platform::FileHandle file;
  // For memory `size` stays `length`; for a file, GetFileSizeOf replaces it.
  uint64_t size = length;
  if (kind == kZipKindFile) {
    std::wstring path = static_cast<const wchar_t*>(source);
    platform::FileInfo fileInfo;
    // A file that cannot be opened or measured returns ZipResultNoFile through Writer, not
    // FailWriter. Nothing has been written yet, so the archive stays usable for another addition.
    if (platform::OpenFile(path, platform::kAccessRead, platform::kShareRead, Disposition::OpenExisting, file) != 0 ||
        platform::GetFileInfo(path, fileInfo) != 0 || platform::GetFileSizeOf(file, size) != 0)
      return Writer(ZipResultNoFile);
    info.tmz_date = ZipTimeFromLocal(FileTimeToLocalFileTime(fileInfo.lastWrite));
  } else {
    info.tmz_date = ZipTimeFromLocal(LocalFileTimeNow());
  }

  bool stored = IsStoredName(storedName);
  // Sizes the 32-bit header fields cannot hold need ZIP64 records. A 4 GiB file (0x100000000
  // bytes) gives zip64 = 1. A memory entry reaches it only with a length of exactly 0xFFFFFFFF.
  int zip64 = size >= 0xFFFFFFFFu ? 1 : 0;
  // Stored entries get method 0 and level 0. Any failure from here on goes through FailWriter and
  // ends the writer's use, because the archive's contents may now be partial.
  if (zipOpenNewFileInZip3_64(handle.zip, ansiName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              stored ? 0 : Z_DEFLATED, stored ? 0 : kLevel, 0, kRawWindowBits, kMemLevel,
                              Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK)
    return FailWriter(handle, WriteFailure(handle));

  if (kind == kZipKindMemory) {
    if (zipWriteInFileInZip(handle.zip, source, length) != ZIP_OK) return FailWriter(handle, WriteFailure(handle));
  } else {
    // A nothrow allocation, so a lack of memory becomes ZipResultNoAlloc instead of an exception.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
    if (!buffer) return FailWriter(handle, ZipResultNoAlloc);
    uint64_t done = 0;
    while (done < size) {
      size_t read = 0;
      // want is the smaller of what remains and kChunk. A 1 200 000-byte file is read as 524 288,
      // 524 288 and 151 424 bytes.
      size_t want = size - done < kChunk ? static_cast<size_t>(size - done) : kChunk;
      // A short read fails as well. Otherwise the entry would hold fewer bytes than the size
      // measured before writing began.
      if (platform::ReadFile(file, buffer.get(), want, read) != 0 || read != want)
        return FailWriter(handle, ZipResultRead);
      if (zipWriteInFileInZip(handle.zip, buffer.get(), static_cast<unsigned>(read)) != ZIP_OK)
        return FailWriter(handle, WriteFailure(handle));
      done += read;
    }
  }
  // minizip does not check its position queries: a failed one (kept by the
  // stream) leaves wrong offsets in the entry's headers.
  if (zipCloseFileInZip(handle.zip) != ZIP_OK || handle.stream.error != 0)
    return FailWriter(handle, WriteFailure(handle));
  return Writer(ZipResultOk);
}

// Makes entry `index` the current one of a reader.
uint32_t GoToEntry(ZipHandle& handle, int32_t index, unz_file_info64& entry, std::string& name) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(handle.unz, &global) != UNZ_OK) return ZipResultCorrupt;
  // A negative index or one at or past the entry count is the caller's error (ZipResultArgs), not
  // a corrupt archive.
  if (index < 0 || static_cast<uint64_t>(index) >= global.number_entry) return ZipResultArgs;
  if (unzGoToFirstFile(handle.unz) != UNZ_OK) return ZipResultCorrupt;
  // minizip moves between entries only one step at a time, so reaching entry `index` takes `index`
  // steps from the first.
  for (int32_t i = 0; i < index; ++i)
    if (unzGoToNextFile(handle.unz) != UNZ_OK) return ZipResultCorrupt;
  // The first query learns the name's length. The second fills `name`, which is sized to exactly
  // that many characters.
  if (unzGetCurrentFileInfo64(handle.unz, &entry, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return ZipResultCorrupt;
  name.assign(entry.size_filename, '\0');
  if (entry.size_filename > 0 &&
      unzGetCurrentFileInfo64(handle.unz, &entry, name.data(), entry.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK)
    return ZipResultCorrupt;
  return ZipResultOk;
}

// Where extracted data goes: a file or the caller's buffer.
struct ExtractTarget {
  platform::FileHandle file;
  uint8_t* memory = nullptr;
  uint32_t capacity = 0;
  // Bytes actually delivered to the target. ExtractEntry compares this count with the entry's
  // stated uncompressed size.
  uint64_t written = 0;
};

// For memory, copies only what still fits. With capacity 100, 90 bytes written and n = 30: room is
// 10, fits is 10, written becomes 100 and the result is ZipResultMore, which ends extraction. A
// file target takes all n bytes or fails with ZipResultWrite.
uint32_t PutData(ExtractTarget& target, const uint8_t* data, size_t n) {
  if (target.memory != nullptr) {
    uint64_t room = target.capacity - target.written;
    size_t fits = n < room ? n : static_cast<size_t>(room);
    std::memcpy(target.memory + target.written, data, fits);
    target.written += fits;
    return fits == n ? ZipResultOk : ZipResultMore;
  }
  if (platform::WriteFile(target.file, data, n) != 0) return ZipResultWrite;
  target.written += n;
  return ZipResultOk;
}

uint32_t ExtractEntry(ZipHandle& handle, int32_t index, void* targetRef, uint32_t capacity, uint32_t kind) {
  if (targetRef == nullptr || (kind != kZipKindFile && kind != kZipKindMemory)) return ZipResultArgs;
  unz_file_info64 entry{};
  std::string name;
  if (uint32_t code = GoToEntry(handle, index, entry, name)) return code;
  // The stated size is checked before any target file is created or any data is read.
  if (entry.uncompressed_size >= kArchiveMaxPlainSize) return ZipResultCorrupt;

  ExtractTarget target;
  if (kind == kZipKindMemory) {
    target.memory = static_cast<uint8_t*>(targetRef);
    target.capacity = capacity;
  } else {
    std::wstring path = static_cast<const wchar_t*>(targetRef);
    // A relative target is taken from the base folder. A path that starts with '/', or any path
    // when no base folder is set, is used as given.
    if (!handle.baseFolder.empty() && (path.empty() || path[0] != L'/'))
      path = platform::JoinPath(handle.baseFolder, path);
    // CreateAlways replaces an existing file at the target. kShareNone keeps others out while the
    // data is written.
    if (platform::OpenFile(path, platform::kAccessWrite, platform::kShareNone, Disposition::CreateAlways,
                           target.file) != 0)
      return ZipResultNoFile;
  }

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
  if (!buffer) return ZipResultNoAlloc;
  if (unzOpenCurrentFile(handle.unz) != UNZ_OK) return ZipResultCorrupt;
  // Closes the current entry on every early return, including ZipResultMore and write failures.
  // release() below hands the close to the explicit call, whose result is checked, so the entry is
  // not closed twice.
  std::unique_ptr<void, int (*)(unzFile)> entryCloser(handle.unz, unzCloseCurrentFile);
  for (;;) {
    int n = unzReadCurrentFile(handle.unz, buffer.get(), kChunk);
    // A negative count is a minizip or zlib error while reading the entry's data.
    if (n < 0) return ZipResultCorrupt;
    if (n == 0) break;
    if (uint32_t code = PutData(target, buffer.get(), static_cast<size_t>(n))) return code;
  }
  // The data must be whole: its size and CRC as the entry states them.
  if (unzCloseCurrentFile(entryCloser.release()) != UNZ_OK || target.written != entry.uncompressed_size)
    return ZipResultCorrupt;
  return ZipResultOk;
}

}  // namespace

// Example: length 1000 with name "a.txt" (5 ANSI bytes). zlib's compressBound(1000) is 1000 + 0 +
// 0 + 0 + 13 = 1013, the names add 10, and kRecords is 1123, giving 2146. The name is measured in
// ANSI because that is how it is stored.
uint32_t ZipMemoryCapacity(uint32_t length, const std::wstring& name) {
  // Local header (30) and central record (46), each with the name, the end
  // record (22), the free byte, and room to spare for what minizip adds.
  constexpr uint64_t kRecords = 30 + 46 + 22 + 1 + 1024;
  const uint64_t nameBytes = platform::WideToAnsi(name).size();
  const uint64_t capacity = compressBound(length) + 2 * nameBytes + kRecords;
  // The sum is computed in 64 bits, so a length near UINT32_MAX gives 0 instead of wrapping.
  return capacity > UINT32_MAX ? 0 : static_cast<uint32_t>(capacity);
}

ZipHandle* ZipCreate(void* target, uint32_t capacity, uint32_t kind) {
  if (target == nullptr || (kind != kZipKindFile && kind != kZipKindMemory)) {
    Writer(ZipResultArgs);
    return nullptr;
  }
  if (kind == kZipKindMemory && capacity == 0) {
    Writer(ZipResultMemorySize);
    return nullptr;
  }
  // unique_ptr frees the handle on every failure return. It is released to the caller only once
  // minizip has opened the archive.
  std::unique_ptr<ZipHandle> handle(new (std::nothrow) ZipHandle);
  if (!handle) {
    Writer(ZipResultNoAlloc);
    return nullptr;
  }
  handle->writer = true;
  if (kind == kZipKindMemory) {
    OpenZipMemoryStream(handle->stream, static_cast<uint8_t*>(target), capacity, true);
  } else if (platform::OpenFile(static_cast<const wchar_t*>(target), platform::kAccessWrite, platform::kShareNone,
                                Disposition::CreateAlways, handle->stream.file) != 0) {
    Writer(ZipResultNoFile);
    return nullptr;
  }
  zlib_filefunc64_def functions = ZipStreamFunctions();
  // APPEND_STATUS_CREATE starts a new archive at the start of the stream. A null result is
  // reported as ZipResultNoFile even for memory.
  handle->zip = zipOpen2_64(&handle->stream, APPEND_STATUS_CREATE, nullptr, &functions);
  if (handle->zip == nullptr) {
    Writer(ZipResultNoFile);
    return nullptr;
  }
  Writer(ZipResultOk);
  return handle.release();
}

uint32_t ZipAddEntry(ZipHandle* zip, const std::wstring& name, const void* source, uint32_t length, uint32_t kind) {
  if (zip == nullptr) return Writer(ZipResultArgs);
  if (!zip->writer) return Writer(ZipResultMixed);
  return AddEntry(*zip, name, source, length, kind);
}

uint32_t ZipGetMemory(ZipHandle* zip, void*& buffer, uint32_t& length) {
  if (zip == nullptr) return Writer(ZipResultArgs);
  if (!zip->writer) return Writer(ZipResultMixed);
  // Only a memory archive has `stream.memory`, so a file archive gets ZipResultNotMemory.
  if (zip->stream.memory == nullptr) return Writer(ZipResultNotMemory);
  buffer = zip->stream.memory;
  // `buffer` is set even on failure, and `length` stays 0 unless the archive finished cleanly.
  length = 0;
  // Finishes at most once. A second call finds `finished` set and either returns the stored
  // failure or gives the same `stream.size` again. After this, ZipAddEntry returns ZipResultEnded.
  uint32_t code = zip->finished ? zip->failure : Finish(*zip);
  if (code != 0) return Writer(code);
  length = static_cast<uint32_t>(zip->stream.size);
  return Writer(ZipResultOk);
}

uint32_t ZipClose(ZipHandle* zip) {
  if (zip == nullptr) return Writer(ZipResultArgs);
  if (!zip->writer) return Writer(ZipResultMixed);
  uint32_t code = ZipResultOk;
  // Finishes only when ZipGetMemory has not. An archive that had already failed reports
  // ZipResultFailed instead of the original cause. Once finished, even after a failure, ZipClose
  // returns ZipResultOk.
  if (!zip->finished) {
    bool failedBefore = zip->failure != 0;
    code = Finish(*zip);
    if (failedBefore) code = ZipResultFailed;
  }
  delete zip;
  return Writer(code);
}

ZipHandle* ZipOpen(const void* source, uint32_t length, uint32_t kind, uint32_t& code) {
  // Starts as ZipResultArgs so the argument check below reports it. Every null return leaves
  // `code` nonzero.
  code = ZipResultArgs;
  if (source == nullptr || (kind != kZipKindFile && kind != kZipKindMemory) ||
      (kind == kZipKindMemory && length == 0)) {
    Reader(code);
    return nullptr;
  }
  std::unique_ptr<ZipHandle> handle(new (std::nothrow) ZipHandle);
  if (!handle) {
    Reader(code = ZipResultNoAlloc);
    return nullptr;
  }
  if (kind == kZipKindMemory) {
    // The reader's memory stream is opened with the flag false, unlike the writer's, so the
    // const_cast does not lead to writes.
    OpenZipMemoryStream(handle->stream, static_cast<uint8_t*>(const_cast<void*>(source)), length, false);
  } else if (platform::OpenFile(static_cast<const wchar_t*>(source), platform::kAccessRead, platform::kShareRead,
                                Disposition::OpenExisting, handle->stream.file) != 0) {
    Reader(code = ZipResultNoFile);
    return nullptr;
  }
  zlib_filefunc64_def functions = ZipStreamFunctions();
  handle->unz = unzOpen2_64(&handle->stream, &functions);
  if (handle->unz == nullptr) {
    // A stream I/O error during opening is a read failure. Any other refusal by minizip means the
    // data is not an archive it accepts.
    Reader(code = handle->stream.error != 0 ? ZipResultRead : ZipResultCorrupt);
    return nullptr;
  }
  Reader(code = ZipResultOk);
  return handle.release();
}

uint32_t ZipSetBaseFolder(ZipHandle* zip) {
  if (zip == nullptr) return Reader(ZipResultArgs);
  if (zip->writer) return Reader(ZipResultMixed);
  zip->baseFolder = L"/";
  return Reader(ZipResultOk);
}

uint32_t ZipGetEntry(ZipHandle* zip, int32_t index, ZipEntryInfo& info) {
  if (zip == nullptr) return Reader(ZipResultArgs);
  if (zip->writer) return Reader(ZipResultMixed);
  // `info` is reset first, so a failed call leaves only defaults.
  info = ZipEntryInfo{};
  if (index == -1) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip->unz, &global) != UNZ_OK) return Reader(ZipResultCorrupt);
    info.index = static_cast<int32_t>(global.number_entry);
    return Reader(ZipResultOk);
  }
  unz_file_info64 entry{};
  std::string name;
  if (uint32_t code = GoToEntry(*zip, index, entry, name)) return Reader(code);
  info.index = index;
  info.name = (entry.flag & kUtf8NameFlag) != 0 ? platform::Utf8ToWide(name) : platform::AnsiToWide(name);
  // Names are cut to kMaxNameChars (259) wide characters.
  if (info.name.size() > kMaxNameChars) info.name.resize(kMaxNameChars);
  // The low byte of the external attributes is kept. A name ending in '/' or '\', such as "dir/",
  // also gets kZipAttributeFolder (0x10).
  info.attributes = static_cast<uint32_t>(entry.external_fa & 0xFF);
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) info.attributes |= kZipAttributeFolder;
  info.lastWriteTime = FileTimeFromZipTime(entry.tmu_date);
  // A ZIP entry carries one time, so creation and last-access times repeat the last-write time.
  info.creationTime = info.lastWriteTime;
  info.lastAccessTime = info.lastWriteTime;
  info.compressedSize = entry.compressed_size;
  info.uncompressedSize = entry.uncompressed_size;
  return Reader(ZipResultOk);
}

uint32_t ZipExtractEntry(ZipHandle* zip, int32_t index, void* target, uint32_t capacity, uint32_t kind) {
  if (zip == nullptr) return Reader(ZipResultArgs);
  if (zip->writer) return Reader(ZipResultMixed);
  return Reader(ExtractEntry(*zip, index, target, capacity, kind));
}

uint32_t ZipCloseReader(ZipHandle* zip) {
  if (zip == nullptr) return Reader(ZipResultArgs);
  if (zip->writer) return Reader(ZipResultMixed);
  // The handle is deleted whatever unzClose returns. A failed close is reported as
  // ZipResultCorrupt.
  int result = unzClose(zip->unz);
  delete zip;
  return Reader(result == UNZ_OK ? ZipResultOk : ZipResultCorrupt);
}

ZipHandle* OpenSingleFileZip(const void* source, uint32_t length, uint32_t kind, ZipEntryInfo& entry,
                             uint32_t& code) {
  code = 0;
  ZipHandle* zip = ZipOpen(source, length, kind, code);
  if (zip == nullptr) {
    // When ZipOpen gives no code, ZipResultArgs is used instead.
    if (code == 0) code = ZipResultArgs;
    return nullptr;
  }
  code = ZipSetBaseFolder(zip);
  if (code == 0) code = ZipGetEntry(zip, -1, entry);
  // Index -1 puts the entry count in `entry.index`. Anything but exactly 1, such as 0 or 2
  // entries, is not a single-file archive.
  if (code == 0 && entry.index != 1) code = ResultZipNotSingleFile;
  // Entry 0 is fetched so `entry` describes the file and its folder bit can be tested.
  if (code == 0) code = ZipGetEntry(zip, 0, entry);
  if (code == 0 && (entry.attributes & kZipAttributeFolder) != 0) code = ResultZipNotSingleFile;
  if (code == 0) return zip;
  // Closing updates the reader's last result, but `code` keeps the failure that ended the open.
  ZipCloseReader(zip);
  return nullptr;
}

uint32_t GetZipResultText(uint32_t code, char* buffer) {
  // Only the writer side has this shortcut. Any other code is looked up as given, and an unknown
  // one gets the fallback text.
  if (code == kZipLastWriterResult) code = g_lastWriterResult;
  const char* text = "Unknown zip result code";
  for (const CodeText& entry : kTexts)
    if (entry.code == code) text = entry.text;
  // snprintf stops at 1023 characters plus a NUL but returns the full length, so the return value
  // is clamped to what was copied.
  int n = std::snprintf(buffer, 1024, "%s", text);
  return static_cast<uint32_t>(n < 1024 ? n : 1023);
}

std::wstring ZipResultText(uint32_t code) {
  char text[1024] = {};
  GetZipResultText(code, text);
  // Texts are ANSI and are widened through the ANSI code page.
  return platform::AnsiToWide(text);
}
