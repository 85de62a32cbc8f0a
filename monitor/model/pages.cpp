// The operations and errors pages; see pages.h.
#include "monitor/model/pages.h"

#include "platform/text.h"

namespace quessel {

namespace {

constexpr std::string_view kFieldSeparatorUtf8 = " | ";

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
    const OperationIcon icon = old ? (record.succeeded ? OperationIcon::OldSucceeded : OperationIcon::OldFailed)
                                   : (record.succeeded ? OperationIcon::NewSucceeded : OperationIcon::NewFailed);
    page.rows.Append(icon, record.timeText, record.profile, record.text);
    result.lastStatus = record.succeeded ? 0u : 1u;
    if (!old && !record.succeeded) ++result.alerts;
    ++result.rowsAdded;
  }
  return result;
}

size_t OnErrorsRead(ErrorsPage& page, const std::vector<std::wstring>& lines, LinesMode mode) {
  std::vector<std::wstring> leading;
  const std::vector<std::wstring> records = GroupErrorRecords(lines, &leading);
  if (mode != LinesMode::Growth) page.lastRowOpen = false;
  // Lines that go on with the last record of the previous hand-off.
  for (const std::wstring& line : leading) {
    if (!page.lastRowOpen || page.rows.empty()) break;
    std::wstring more(kRecordLineJoiner);
    page.rows.AppendToLastText(more.append(line));
    // A second separator ends the shown field (it may begin at the joint).
    const size_t cut = page.rows.TextUtf8(page.rows.size() - 1).find(kFieldSeparatorUtf8);
    if (cut != std::string_view::npos) {
      page.rows.CutLastText(cut);
      page.lastRowOpen = false;
    }
  }
  size_t added = 0;
  for (const std::wstring& text : records) {
    page.lastRowOpen = false;
    ErrorRecord record;
    bool old = false;
    if (!ParseErrorRecord(text, record) || !AdmitRecord(page.state, record.time, mode, old)) continue;
    page.rows.Append(old ? ErrorIcon::Old : ErrorIcon::New, record.timeText, record.text);
    page.lastRowOpen = !record.cut;
    ++added;
  }
  return added;
}

std::optional<size_t> FindErrorRecord(const ErrorsPage& page, const std::wstring& jumpTime) {
  if (jumpTime.empty()) return std::nullopt;
  const std::string wanted = platform::WideToUtf8(jumpTime);
  for (size_t i = 0; i < page.rows.size(); ++i)
    if (page.rows.TimeUtf8(i) == wanted) return i;
  return std::nullopt;
}

}  // namespace quessel
