// The rows of a page, each record's texts kept once.
//
// A page of a busy day holds hundreds of thousands of rows, of which a window
// draws a few dozen at a time. PackedRows keeps each row's texts (the time as
// written in the log, the profile, the record text) once, in UTF-8, packed in
// blocks that never move; a row itself is its icon and where its texts lie
// (24 bytes). Appending a row costs in proportion to its texts, whatever the
// page holds already, and nothing is kept per row beyond that.
//
// A window reads what it draws as UTF-8 views (TimeUtf8, ...); a view stays
// valid until the rows next change. OperationRows and ErrorRows read a row
// back whole as wide texts (rows[i]: a copy).
//
// Changes: any row's icon; the last row's text may grow or be cut (an errors
// record going on in the next hand-off); DropFront removes rows from the top
// (acknowledgement), releases the blocks that held only them and leaves the
// rest where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quessel {

class PackedRows {
 public:
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  uint32_t IconIndex(size_t row) const { return rows_[row].icon; }
  void SetIconIndex(size_t row, uint32_t icon) { rows_[row].icon = icon; }
  std::string_view TimeUtf8(size_t row) const;
  std::string_view ProfileUtf8(size_t row) const;
  std::string_view TextUtf8(size_t row) const;
  std::wstring Time(size_t row) const;
  std::wstring Profile(size_t row) const;
  std::wstring Text(size_t row) const;

  void Append(uint32_t icon, std::wstring_view time, std::wstring_view profile, std::wstring_view text);
  // The last row's text followed by `more` (none: nothing happens).
  void AppendToLastText(std::wstring_view more);
  // Cuts the last row's text at `bytes` (of its UTF-8 text).
  void CutLastText(size_t bytes);
  // Removes the first `count` rows (at most every row).
  void DropFront(size_t count);

  // The bytes of the rows' texts held: the sum of every row's time, profile
  // and text in UTF-8, each kept once.
  size_t TextBytes() const { return textBytes_; }

 private:
  struct Row {
    uint32_t block;
    uint32_t offset;  // the time, then the profile, then the text
    uint32_t timeBytes;
    uint32_t profileBytes;
    uint32_t textBytes;
    uint32_t icon;
  };
  // Room for `bytes` more at the end of the last block; a new block when full.
  std::string& BlockFor(size_t bytes);
  std::string_view Bytes(const Row& row, size_t skip, size_t length) const;

  std::vector<std::string> blocks_;  // each filled within its capacity: never reallocated
  std::vector<Row> rows_;
  size_t textBytes_ = 0;
};

}  // namespace quessel
