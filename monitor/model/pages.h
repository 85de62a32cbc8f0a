// The operations and errors pages of one profile, as models a window renders.
//
// The poller hands over the lines of one log file at a time (poller.h);
// OnOperationsRead and OnErrorsRead append a row for every record to show.
// Rows are only appended here; AcknowledgePages (acknowledgement.h) removes
// rows from the top and turns the rest old. A page keeps each record's texts
// once (page_rows.h): a window draws its rows from the page itself.
//
// Which records are shown. The poller hands over only lines it has not handed
// over before (it reads each file on from the byte offset already seen), so a
// record is appended whatever its time: records written in the same second
// as the last row shown, or after the clock was set back, are shown. Two
// cases still filter by time:
// - At start, a profile with an acknowledged range (acknowledgement.h) hides
//   the records up to `hiddenUpTo` (the range's first time less one second)
//   and shows the records up to `acknowledgedUpTo` as old, until the first
//   record later than the range: every record after it is new.
// - Lines of a file read again from its start (LinesMode::Reread: a file that
//   became shorter than what was read) are shown only when later than the
//   newest row shown, so nothing is shown twice.
// A record whose time is not a valid log time is never shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/model/log_records.h"
#include "monitor/model/page_rows.h"
#include "platform/sync.h"

namespace quessel {

// How the lines of one hand-off relate to the lines handed over before.
enum class LinesMode {
  Growth,   // what a file read before has grown by: it goes on from the last hand-off
  NewFile,  // a file not read before, from its start
  Reread,   // a file read again from its start: may repeat rows already shown
};

// The icons of the operations page, by their index in the page's image list.
enum class OperationIcon : uint32_t { NewSucceeded = 0, NewFailed = 1, OldSucceeded = 2, OldFailed = 3 };
// The icons of the errors page.
enum class ErrorIcon : uint32_t { New = 0, Old = 1 };

// A row read back whole.
struct OperationRow {
  OperationIcon icon = OperationIcon::NewSucceeded;
  std::wstring time;     // column 1: the time as written in the log
  std::wstring profile;  // column 2
  std::wstring text;     // column 3
};

struct ErrorRow {
  ErrorIcon icon = ErrorIcon::New;
  std::wstring time;  // column 1
  std::wstring text;  // column 2
};

// The rows of a page with their icons typed; rows[i] reads row i back.
class OperationRows : public PackedRows {
 public:
  OperationIcon Icon(size_t row) const { return static_cast<OperationIcon>(IconIndex(row)); }
  void SetIcon(size_t row, OperationIcon icon) { SetIconIndex(row, static_cast<uint32_t>(icon)); }
  void Append(OperationIcon icon, std::wstring_view time, std::wstring_view profile, std::wstring_view text) {
    PackedRows::Append(static_cast<uint32_t>(icon), time, profile, text);
  }
  OperationRow operator[](size_t row) const { return {Icon(row), Time(row), Profile(row), Text(row)}; }
};

class ErrorRows : public PackedRows {
 public:
  ErrorIcon Icon(size_t row) const { return static_cast<ErrorIcon>(IconIndex(row)); }
  void SetIcon(size_t row, ErrorIcon icon) { SetIconIndex(row, static_cast<uint32_t>(icon)); }
  void Append(ErrorIcon icon, std::wstring_view time, std::wstring_view text) {
    PackedRows::Append(static_cast<uint32_t>(icon), time, {}, text);
  }
  ErrorRow operator[](size_t row) const { return {Icon(row), Time(row), Text(row)}; }
};

// What both pages keep beside their rows.
struct PageState {
  platform::SystemTime newestShown{};       // time of the newest row shown; year 0: none
  platform::SystemTime hiddenUpTo{};        // start of the range loaded at start, less a second
  platform::SystemTime acknowledgedUpTo{};  // end of the range loaded at start; year 0: none
  uint32_t oldRowCount = 0;                 // rows shown as old
  bool pastAcknowledged = false;            // a record later than the range was seen
};

struct OperationsPage {
  OperationRows rows;
  PageState state;
  std::wstring jumpTime;  // the time text of the row last right-double-clicked
};

struct ErrorsPage {
  ErrorRows rows;
  PageState state;
  // The last row is the last record of the previous hand-off and may go on:
  // lines at the start of the next hand-off of the same file
  // (LinesMode::Growth) join it.
  bool lastRowOpen = false;
};

// What a hand-off of operations lines did.
struct OperationsReadResult {
  size_t rowsAdded = 0;
  size_t alerts = 0;  // new failed rows: one alert each (sound and flash)
  // 0 when the last row added succeeded, 1 when it failed; unset when no row was added.
  std::optional<uint32_t> lastStatus;
};

OperationsReadResult OnOperationsRead(OperationsPage& page, const std::vector<std::wstring>& lines, LinesMode mode);
// The number of rows added; a row that was extended does not count.
size_t OnErrorsRead(ErrorsPage& page, const std::vector<std::wstring>& lines, LinesMode mode);

// The first row of the errors page whose time text equals `jumpTime` exactly;
// none for an empty or unmatched time.
std::optional<size_t> FindErrorRecord(const ErrorsPage& page, const std::wstring& jumpTime);

}  // namespace quessel
