// The rows of a page; see page_rows.h.
#include "monitor/model/page_rows.h"

#include <algorithm>

#include "platform/text.h"

namespace quessel {

namespace {

// A page's first block is small; later ones grow with the page up to this.
constexpr size_t kFirstBlockBytes = 4 << 10;
constexpr size_t kLargestBlockBytes = 1 << 20;

}  // namespace

std::string& PackedRows::BlockFor(size_t bytes) {
  if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= bytes) return blocks_.back();
  const size_t capacity = std::max(bytes, std::clamp(textBytes_, kFirstBlockBytes, kLargestBlockBytes));
  blocks_.emplace_back().reserve(capacity);
  return blocks_.back();
}

std::string_view PackedRows::Bytes(const Row& row, size_t skip, size_t length) const {
  return std::string_view(blocks_[row.block]).substr(row.offset + skip, length);
}

std::string_view PackedRows::TimeUtf8(size_t row) const {
  const Row& r = rows_[row];
  return Bytes(r, 0, r.timeBytes);
}

std::string_view PackedRows::ProfileUtf8(size_t row) const {
  const Row& r = rows_[row];
  return Bytes(r, r.timeBytes, r.profileBytes);
}

std::string_view PackedRows::TextUtf8(size_t row) const {
  const Row& r = rows_[row];
  return Bytes(r, r.timeBytes + r.profileBytes, r.textBytes);
}

std::wstring PackedRows::Time(size_t row) const { return platform::Utf8ToWide(TimeUtf8(row)); }
std::wstring PackedRows::Profile(size_t row) const { return platform::Utf8ToWide(ProfileUtf8(row)); }
std::wstring PackedRows::Text(size_t row) const { return platform::Utf8ToWide(TextUtf8(row)); }

void PackedRows::Append(uint32_t icon, std::wstring_view time, std::wstring_view profile, std::wstring_view text) {
  const std::string time8 = platform::WideToUtf8(time);
  const std::string profile8 = platform::WideToUtf8(profile);
  const std::string text8 = platform::WideToUtf8(text);
  const size_t bytes = time8.size() + profile8.size() + text8.size();
  std::string& block = BlockFor(bytes);
  rows_.push_back(Row{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size()),
                      static_cast<uint32_t>(time8.size()), static_cast<uint32_t>(profile8.size()),
                      static_cast<uint32_t>(text8.size()), icon});
  block.append(time8).append(profile8).append(text8);
  textBytes_ += bytes;
}

// The last row lies at the end of the last block: it grows there, or moves
// whole into a new block when that one is full.
void PackedRows::AppendToLastText(std::wstring_view more) {
  if (rows_.empty() || more.empty()) return;
  const std::string more8 = platform::WideToUtf8(more);
  Row& last = rows_.back();
  std::string& block = blocks_[last.block];
  if (block.capacity() - block.size() < more8.size()) {
    const size_t rowBytes = last.timeBytes + last.profileBytes + last.textBytes;
    std::string& moved = BlockFor(rowBytes + more8.size());
    std::string& from = blocks_[last.block];  // BlockFor may have moved the block objects
    const size_t offset = moved.size();
    moved.append(from, last.offset, rowBytes);
    from.resize(last.offset);
    last.block = static_cast<uint32_t>(blocks_.size() - 1);
    last.offset = static_cast<uint32_t>(offset);
  }
  blocks_[last.block].append(more8);
  last.textBytes += static_cast<uint32_t>(more8.size());
  textBytes_ += more8.size();
}

void PackedRows::CutLastText(size_t bytes) {
  if (rows_.empty()) return;
  Row& last = rows_.back();
  if (bytes >= last.textBytes) return;
  textBytes_ -= last.textBytes - bytes;
  last.textBytes = static_cast<uint32_t>(bytes);
  blocks_[last.block].resize(last.offset + last.timeBytes + last.profileBytes + bytes);
}

// Rows lie in the blocks in their order: the blocks before the first row
// left held only rows dropped, and are released. The rest stays in place.
void PackedRows::DropFront(size_t count) {
  count = std::min(count, rows_.size());
  for (size_t i = 0; i < count; ++i) textBytes_ -= rows_[i].timeBytes + rows_[i].profileBytes + rows_[i].textBytes;
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(count));
  if (rows_.empty()) {
    blocks_.clear();
    return;
  }
  for (size_t block = 0; block < rows_.front().block; ++block) std::string().swap(blocks_[block]);
}

}  // namespace quessel
