// Lamps and acknowledgement; see acknowledgement.h.
#include "monitor/model/acknowledgement.h"

#include "monitor/model/texts.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace quessel {

namespace {

using platform::HKEY;

// Drops the rows that were old before (when some, not all, rows were) and
// counts every row left as old. The icons are the caller's.
void DropOldRows(PackedRows& rows, PageState& state) {
  // An empty page returns before its count is touched, so the count it had stays as it was.
  if (rows.empty()) return;
  // The first oldRowCount rows are dropped only when some rows are newer. With 3 old rows out of
  // 5, the first 3 go and 2 remain. With 5 old out of 5, or a count of 0, nothing is dropped.
  if (state.oldRowCount > 0 && state.oldRowCount < rows.size()) rows.DropFront(state.oldRowCount);
  // Every remaining row now counts as old, so the next "Clear" drops them once newer rows have
  // come.
  state.oldRowCount = static_cast<uint32_t>(rows.size());
}

void FirstAndLast(const PackedRows& rows, std::wstring& first, std::wstring& last) {
  // An empty page gives two empty texts, and these are stored as empty values.
  first = rows.empty() ? std::wstring() : rows.Time(0);
  last = rows.empty() ? std::wstring() : rows.Time(rows.size() - 1);
}

// Reads a stored pair into a page's range: first less one second, and last.
void LoadRange(const std::wstring& firstText, const std::wstring& lastText, PageState& state) {
  platform::SystemTime first{}, last{}, beforeFirst{};
  // An empty or malformed text has no blank or too few fields and fails here, leaving the page's
  // state unchanged.
  if (!ParseLogTime(firstText, first) || !ParseLogTime(lastText, last)) return;
  // The first time's validity is checked inside LogTimeMinusSecond. A first time of 10:00:00 gives
  // 09:59:59 on the same day.
  if (!IsValidLogTime(last) || !LogTimeMinusSecond(first, beforeFirst)) return;
  state.newestShown = beforeFirst;
  state.hiddenUpTo = beforeFirst;
  state.acknowledgedUpTo = last;
}

}  // namespace

// Prefixes the root's display text, so boxes show the key's full name.
std::wstring CurrentUserKeyName(const std::wstring& path) { return quessel::kCurrentUserRoot + path; }

std::wstring ProfileKeyPath(const std::wstring& profile) { return std::wstring(kMonitorKeyPath) + L"\\" + profile; }

AcknowledgedTimes AcknowledgePages(OperationsPage& operations, ErrorsPage& errors) {
  AcknowledgedTimes times;
  DropOldRows(operations.rows, operations.state);
  // Only new icons change: a new success becomes an old success and a new failure an old failure.
  // Rows that were already old keep their icon.
  for (size_t row = 0; row < operations.rows.size(); ++row) {
    const OperationIcon icon = operations.rows.Icon(row);
    if (icon == OperationIcon::NewSucceeded) operations.rows.SetIcon(row, OperationIcon::OldSucceeded);
    if (icon == OperationIcon::NewFailed) operations.rows.SetIcon(row, OperationIcon::OldFailed);
  }
  // The times are taken after the drop, so the stored range begins at the first row that was kept.
  FirstAndLast(operations.rows, times.firstOper, times.lastOper);

  // The last row stays the last one: an open record stays open.
  DropOldRows(errors.rows, errors.state);
  // Every error row gets the single old icon, whatever it was before.
  for (size_t row = 0; row < errors.rows.size(); ++row) errors.rows.SetIcon(row, ErrorIcon::Old);
  FirstAndLast(errors.rows, times.firstError, times.lastError);
  return times;
}

bool StoreAcknowledgedTimes(const std::wstring& profile, const AcknowledgedTimes& times, const ReportTarget& report) {
  const std::wstring path = ProfileKeyPath(profile);
  HKEY key = nullptr;
  // RegCreateKeyEx creates the profile's subkey when it is missing. On failure nothing is written.
  const uint32_t rc = platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path,
                                               platform::KEY_READ | platform::KEY_WRITE, key);
  if (rc != platform::ERROR_SUCCESS) {
    SendErrorBox(report, 0, rc, quessel::kOpenRegisterKey, {CurrentUserKeyName(path)});
    return false;
  }
  // The writes go through the target, so a failed value shows its own box. Their results are
  // ignored, so the remaining values are still written.
  const RegTarget target = MonitorRegTarget(key, report);
  WriteRegStringWide(target, kFirstOperValue, times.firstOper, 0);
  WriteRegStringWide(target, kLastOperValue, times.lastOper, 0);
  WriteRegStringWide(target, kFirstErrorValue, times.firstError, 0);
  WriteRegStringWide(target, kLastErrorValue, times.lastError, 0);
  // True once the key was created, even when a value could not be written.
  platform::RegCloseKey(key);
  return true;
}

uint32_t LoadAcknowledgedState(const std::wstring& profile, OperationsPage& operations, ErrorsPage& errors,
                               const ReportTarget& report) {
  const std::wstring path = ProfileKeyPath(profile);
  HKEY key = nullptr;
  const uint32_t rc =
      platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path, platform::KEY_READ | platform::KEY_WRITE, key);
  // A profile that was never acknowledged has no subkey. This is not an error: both pages stay
  // without a range.
  if (rc == platform::ERROR_FILE_NOT_FOUND) return 0;
  if (rc != platform::ERROR_SUCCESS)
    return SendErrorBox(report, 0, rc, quessel::kOpenRegisterKey, {CurrentUserKeyName(path)});
  const RegTarget target = MonitorRegTarget(key, report);
  AcknowledgedTimes times;
  // A missing value reads as the empty default. It then fails ParseLogTime, so that page gets no
  // range.
  ReadRegString(target, kFirstOperValue, times.firstOper, 0, "");
  ReadRegString(target, kLastOperValue, times.lastOper, 0, "");
  ReadRegString(target, kFirstErrorValue, times.firstError, 0, "");
  ReadRegString(target, kLastErrorValue, times.lastError, 0, "");
  platform::RegCloseKey(key);
  // Each page is loaded on its own, so a bad operations pair leaves the errors range untouched.
  LoadRange(times.firstOper, times.lastOper, operations.state);
  LoadRange(times.firstError, times.lastError, errors.state);
  return 0;
}

}  // namespace quessel
