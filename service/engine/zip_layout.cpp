// The layout check of ZIP archives; see zip_layout.h.
#include "service/engine/zip_layout.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/result_codes.h"
#include "service/engine/archive_codec.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;        // "PK\5\6"
constexpr uint32_t kEnd64Signature = 0x06064b50;      // "PK\6\6"
constexpr uint32_t kLocator64Signature = 0x07064b50;  // "PK\6\7"
constexpr uint32_t kCentralSignature = 0x02014b50;    // "PK\1\2"
constexpr uint32_t kLocalSignature = 0x04034b50;      // "PK\3\4"
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 65535;
constexpr uint16_t kZip64ExtraId = 0x0001;
// The central directory is read through a window of this size.
constexpr size_t kWindow = 1 << 20;

uint64_t Le(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

// Reads exactly `size` bytes at `offset`; ArchiveErrArchivedOpen when the file ends first.
uint32_t ReadAt(platform::FileHandle& file, uint64_t offset, uint8_t* buffer, size_t size) {
  if (uint32_t rc = platform::SeekFile(file, static_cast<int64_t>(offset), SEEK_SET)) return rc;
  size_t read = 0;
  if (uint32_t rc = platform::ReadFile(file, buffer, size, read)) return rc;
  return read == size ? 0 : ArchiveErrArchivedOpen;
}

// Where the central directory is, from the end record.
struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;  // as recorded (before the shift)
  uint64_t size = 0;
  uint64_t shift = 0;   // bytes in front of the archive
};

uint32_t FindDirectory(platform::FileHandle& file, uint64_t fileSize, Directory& directory) {
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSize + kMaxComment));
  std::vector<uint8_t> tail(tailSize);
  if (uint32_t rc = ReadAt(file, fileSize - tailSize, tail.data(), tailSize)) return rc;
  size_t end = tailSize;  // the end record's place in the tail; none found while tailSize
  for (size_t at = tailSize >= kEndSize ? tailSize - kEndSize + 1 : 0; at-- > 0;)
    if (Le(&tail[at], 4) == kEndSignature) {
      end = at;
      break;
    }
  if (end == tailSize) return ArchiveErrArchivedOpen;
  const uint64_t endPosition = fileSize - tailSize + end;
  directory.entries = Le(&tail[end + 10], 2);
  directory.size = Le(&tail[end + 12], 4);
  directory.offset = Le(&tail[end + 16], 4);
  uint64_t directoryEnd = endPosition;  // the record that follows the central directory

  uint8_t locator[kLocatorSize];
  if (endPosition >= kLocatorSize && ReadAt(file, endPosition - kLocatorSize, locator, kLocatorSize) == 0 &&
      Le(locator, 4) == kLocator64Signature) {
    uint8_t end64[kEnd64Size];
    const uint64_t end64Position = Le(locator + 8, 8);
    if (uint32_t rc = ReadAt(file, end64Position, end64, kEnd64Size)) return rc;
    if (Le(end64, 4) != kEnd64Signature) return ArchiveErrArchivedOpen;
    directory.entries = Le(end64 + 32, 8);
    directory.size = Le(end64 + 40, 8);
    directory.offset = Le(end64 + 48, 8);
    directoryEnd = end64Position;
  }
  if (directory.offset > directoryEnd || directory.size > directoryEnd - directory.offset)
    return ArchiveErrArchivedOpen;
  directory.shift = directoryEnd - directory.offset - directory.size;
  return 0;
}

// The central directory read forward through a window.
class DirectoryReader {
 public:
  DirectoryReader(platform::FileHandle& file, uint64_t start, uint64_t size)
      : file_(file), next_(start), left_(size), window_(kWindow) {}

  // Makes `size` bytes available at data(); ArchiveErrArchivedOpen past the directory's end.
  uint32_t Need(size_t size) {
    if (held_ - at_ >= size) return 0;
    std::copy(window_.begin() + static_cast<ptrdiff_t>(at_), window_.begin() + static_cast<ptrdiff_t>(held_),
              window_.begin());
    held_ -= at_;
    at_ = 0;
    const size_t more = static_cast<size_t>(std::min<uint64_t>(left_, window_.size() - held_));
    if (more > 0) {
      if (uint32_t rc = ReadAt(file_, next_, window_.data() + held_, more)) return rc;
      held_ += more, next_ += more, left_ -= more;
    }
    return held_ >= size ? 0 : ArchiveErrArchivedOpen;
  }
  const uint8_t* data() const { return window_.data() + at_; }
  void Skip(size_t size) { at_ += size; }
  // Whether one more central directory record follows within the directory.
  bool MoreRecords() { return Need(4) == 0 && Le(data(), 4) == kCentralSignature; }

 private:
  platform::FileHandle& file_;
  uint64_t next_, left_;
  std::vector<uint8_t> window_;
  size_t held_ = 0, at_ = 0;
};

struct Span {
  uint64_t start = 0;
  uint64_t size = 0;  // compressed data; the local header is added once read
};

// One central directory record: where its entry's local header is, and its compressed size.
uint32_t ReadRecord(DirectoryReader& reader, Span& span) {
  if (uint32_t rc = reader.Need(kCentralSize)) return rc;
  const uint8_t* record = reader.data();
  if (Le(record, 4) != kCentralSignature) return ArchiveErrArchivedOpen;
  uint64_t compressed = Le(record + 20, 4);
  const uint64_t plain = Le(record + 24, 4);
  uint64_t offset = Le(record + 42, 4);
  const size_t nameSize = Le(record + 28, 2), extraSize = Le(record + 30, 2), commentSize = Le(record + 32, 2);
  const size_t whole = kCentralSize + nameSize + extraSize + commentSize;
  if (uint32_t rc = reader.Need(whole)) return rc;
  // ZIP64: the values that do not fit are in the extra field 1, in this order.
  const uint8_t* extra = reader.data() + kCentralSize + nameSize;
  for (size_t at = 0; at + 4 <= extraSize;) {
    const size_t fieldSize = Le(extra + at + 2, 2);
    if (at + 4 + fieldSize > extraSize) break;
    if (Le(extra + at, 2) == kZip64ExtraId) {
      const uint8_t* value = extra + at + 4;
      const uint8_t* valuesEnd = value + fieldSize;
      if (plain == 0xFFFFFFFF && value + 8 <= valuesEnd) value += 8;
      if (compressed == 0xFFFFFFFF && value + 8 <= valuesEnd) compressed = Le(value, 8), value += 8;
      if (offset == 0xFFFFFFFF && value + 8 <= valuesEnd) offset = Le(value, 8);
      break;
    }
    at += 4 + fieldSize;
  }
  reader.Skip(whole);
  span = {offset, compressed};
  return 0;
}

}  // namespace

uint32_t CheckZipLayout(platform::FileHandle& file) {
  uint64_t fileSize = 0;
  if (uint32_t rc = platform::GetFileSizeOf(file, fileSize)) return rc;
  Directory directory;
  if (uint32_t rc = FindDirectory(file, fileSize, directory)) return rc;
  const uint64_t directoryStart = directory.offset + directory.shift;

  std::vector<Span> spans;
  DirectoryReader reader(file, directoryStart, directory.size);
  for (uint64_t index = 0; index < directory.entries; ++index) {
    Span span;
    if (uint32_t rc = ReadRecord(reader, span)) return rc;
    if (span.start > UINT64_MAX - directory.shift) return ResultZipOverlap;
    span.start += directory.shift;
    spans.push_back(span);
  }
  // More records than the end record counts (a writer that stopped its
  // 16-bit count at 65 535 without a ZIP64 end record): the entries past the
  // count would be left out unseen, so the archive is not read at all.
  if (reader.MoreRecords()) return ArchiveErrArchivedOpen;
  // Local headers in file order; each span then ends after its data.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (Span& span : spans) {
    uint8_t local[kLocalSize];
    if (span.start > fileSize || fileSize - span.start < kLocalSize) return ResultZipOverlap;
    if (uint32_t rc = ReadAt(file, span.start, local, kLocalSize)) return rc;
    if (Le(local, 4) != kLocalSignature) return ArchiveErrArchivedOpen;
    const uint64_t header = kLocalSize + Le(local + 26, 2) + Le(local + 28, 2);
    if (span.size > fileSize || header + span.size > fileSize - span.start) return ResultZipOverlap;
    span.size += header;
  }
  // The central directory is one span more; then no span may begin before the one before it ends.
  const Span central{directoryStart, directory.size};
  spans.insert(std::upper_bound(spans.begin(), spans.end(), central,
                                [](const Span& a, const Span& b) { return a.start < b.start; }),
               central);
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].start + spans[i - 1].size) return ResultZipOverlap;
  return 0;
}

namespace {

void PutLe(std::string& bytes, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t AddZip64End(platform::FileHandle& file, uint64_t entries) {
  uint64_t size = 0;
  if (uint32_t rc = platform::GetFileSizeOf(file, size)) return rc;
  if (size < kEndSize + kLocatorSize) return ArchiveErrArchivedOpen;
  const uint64_t endAt = size - kEndSize;
  uint8_t end[kEndSize];
  if (uint32_t rc = ReadAt(file, endAt, end, sizeof end)) return rc;
  if (Le(end, 4) != kEndSignature || Le(end + 20, 2) != 0) return ArchiveErrArchivedOpen;
  uint8_t locator[kLocatorSize];
  if (uint32_t rc = ReadAt(file, endAt - kLocatorSize, locator, sizeof locator)) return rc;
  if (Le(locator, 4) == kLocator64Signature) return 0;  // minizip wrote them (offsets past 4 GiB)
  std::string tail;
  PutLe(tail, kEnd64Signature, 4);
  PutLe(tail, kEnd64Size - 12, 8);  // the record's size after this field
  PutLe(tail, 45, 2);               // made by, needed: 4.5
  PutLe(tail, 45, 2);
  PutLe(tail, 0, 4);                // this disk, the directory's disk
  PutLe(tail, 0, 4);
  PutLe(tail, entries, 8);          // entries on this disk, in all
  PutLe(tail, entries, 8);
  PutLe(tail, Le(end + 12, 4), 8);  // the central directory's size
  PutLe(tail, Le(end + 16, 4), 8);  // and where it starts
  PutLe(tail, kLocator64Signature, 4);
  PutLe(tail, 0, 4);
  PutLe(tail, endAt, 8);            // where the ZIP64 end record starts
  PutLe(tail, 1, 4);
  tail.append(reinterpret_cast<const char*>(end), sizeof end);
  if (uint32_t rc = platform::SeekFile(file, static_cast<int64_t>(endAt), SEEK_SET)) return rc;
  return platform::WriteFile(file, tail.data(), tail.size());
}

}  // namespace

uint32_t AddZip64EndRecord(const std::wstring& path, uint64_t entries) {
  if (entries < 0xFFFF) return 0;
  platform::FileHandle file;
  if (uint32_t rc = platform::OpenFile(path, platform::kAccessRead | platform::kAccessWrite, platform::kShareNone,
                                       platform::Disposition::OpenExisting, file))
    return rc;
  const uint32_t rc = AddZip64End(file, entries);
  platform::CloseFile(file);
  return rc;
}
