// The CRL reload rule; see crl_schedule.h.
#include "common/crl_schedule.h"

#include "common/config_records.h"

int64_t ReadInt64(const std::wstring& text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == L' ' || (text[pos] >= L'\t' && text[pos] <= L'\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';
  uint64_t value = 0;
  // A negative number may reach one more than INT64_MAX in magnitude, so "-9223372036854775808"
  // reads exactly as INT64_MIN.
  const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
  for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - L'0');
    // Stops before value * 10 + digit would pass the limit and saturates, ignoring the remaining
    // digits.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(value);
  return value == uint64_t{INT64_MAX} + 1 ? INT64_MIN : -static_cast<int64_t>(value);
}

CrlEntryState FindCrlEntry(const std::vector<std::wstring>& entries, const std::wstring& name, int32_t periodHours,
                           int64_t now) {
  CrlEntryState state;
  // Converted in 64 bits, so a large hour count cannot overflow.
  const int64_t periodMinutes = static_cast<int64_t>(periodHours) * 60;
  std::vector<std::wstring> parts;
  for (size_t i = 0; i < entries.size(); ++i) {
    SplitByDoubleSemicolon(entries[i], parts);
    if (parts.size() < 2 || parts[0] != name) continue;
    state.found = true;
    state.position = i;
    // Both times are cut to whole minutes: with a 1-hour period, an entry at 3600 s is still young
    // at now 7199 (60 + 60 > 119) and due at 7200. Any young entry of the name clears `due`, and
    // `position` ends at the last match.
    if (ReadInt64(parts[1]) / 60 + periodMinutes > now / 60) state.due = false;
  }
  return state;
}
