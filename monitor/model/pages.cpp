// The operations and errors pages; see pages.h.
#include "monitor/model/pages.h"

namespace monitor {

namespace {

enum class Placement { Hidden, Old, New };

// Where a record of the given time goes on a page, by the rules of pages.h.
Placement PlaceRecord(PageState& state, const platform::SystemTime& time, LinesMode mode) {
  const bool startRange = LogTimeSet(state.acknowledgedUpTo) && !state.pastAcknowledged;
  if (startRange && !LogTimeLater(time, state.hiddenUpTo)) return Placement::Hidden;
  if (mode == LinesMode::Reread && LogTimeSet(state.newestShown) && !LogTimeLater(time, state.newestShown))
    return Placement::Hidden;
  if (startRange) {
    if (!LogTimeLater(time, state.acknowledgedUpTo)) return Placement::Old;
    state.pastAcknowledged = true;
  }
  return Placement::New;
}

// Takes a record of the given time onto the page unless it is hidden: it
// becomes the newest shown, and counts when old.
bool AdmitRecord(PageState& state, const platform::SystemTime& time, LinesMode mode, bool& old) {
  const Placement placement = PlaceRecord(state, time, mode);
  if (placement == Placement::Hidden) return false;
  old = placement == Placement::Old;
  if (old) ++state.oldRowCount;
  state.newestShown = time;
  return true;
}

}  // namespace

OperationsReadResult OnOperationsRead(OperationsPage& page, const std::vector<std::wstring>& lines, LinesMode mode) {
  OperationsReadResult result;
  for (const std::wstring& line : lines) {
    OperationRecord record;
    bool old = false;
    if (!ParseOperationLine(line, record) || !AdmitRecord(page.state, record.time, mode, old)) continue;
    OperationRow row;
    row.icon = old ? (record.succeeded ? OperationIcon::OldSucceeded : OperationIcon::OldFailed)
                   : (record.succeeded ? OperationIcon::NewSucceeded : OperationIcon::NewFailed);
    row.time = std::move(record.timeText);
    row.profile = std::move(record.profile);
    row.text = std::move(record.text);
    page.rows.push_back(std::move(row));
    result.lastStatus = record.succeeded ? 0u : 1u;
    if (!old && !record.succeeded) ++result.alerts;
    ++result.rowsAdded;
  }
  return result;
}

size_t OnErrorsRead(ErrorsPage& page, const std::vector<std::wstring>& lines, LinesMode mode) {
  std::vector<std::wstring> leading;
  const std::vector<std::wstring> records = GroupErrorRecords(lines, &leading);
  if (mode != LinesMode::Growth) page.openRecordRow.reset();
  // Lines that go on with the last record of the previous hand-off.
  for (const std::wstring& line : leading) {
    if (!page.openRecordRow || *page.openRecordRow >= page.rows.size()) break;
    std::wstring& text = page.rows[*page.openRecordRow].text;
    text.append(kRecordLineJoiner).append(line);
    const size_t cut = text.find(kFieldSeparator);
    if (cut != std::wstring::npos) {  // a second separator ends the shown field
      text.resize(cut);
      page.openRecordRow.reset();
    }
  }
  size_t added = 0;
  for (const std::wstring& text : records) {
    page.openRecordRow.reset();
    ErrorRecord record;
    bool old = false;
    if (!ParseErrorRecord(text, record) || !AdmitRecord(page.state, record.time, mode, old)) continue;
    page.rows.push_back(ErrorRow{old ? ErrorIcon::Old : ErrorIcon::New, std::move(record.timeText),
                                 std::move(record.text)});
    if (!record.cut) page.openRecordRow = page.rows.size() - 1;
    ++added;
  }
  return added;
}

std::optional<size_t> FindErrorRecord(const ErrorsPage& page, const std::wstring& jumpTime) {
  if (jumpTime.empty()) return std::nullopt;
  for (size_t i = 0; i < page.rows.size(); ++i)
    if (page.rows[i].time == jumpTime) return i;
  return std::nullopt;
}

}  // namespace monitor
