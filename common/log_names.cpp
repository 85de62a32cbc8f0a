// Log file names, record times and the default log folder; see log_names.h.
#include "common/log_names.h"

#include <initializer_list>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

// A decimal number read like the C runtime's atoi (leading digits; none
// gives 0), held in 64 bits and stopped before it could overflow.
int64_t LeadingNumber(std::wstring_view text) {
  int64_t value = 0;
  for (wchar_t c : text) {
    // Stopping once the value passes 100000000000 keeps value * 10 + 9 well inside int64; a longer
    // run of digits reads as that capped prefix.
    if (c < L'0' || c > L'9' || value > 100000000000LL) break;
    value = value * 10 + (c - L'0');
  }
  return value;
}

bool Digits(std::wstring_view text, size_t minimum, size_t maximum) {
  // The length is checked first, so an empty field fails whenever the minimum is above zero.
  if (text.size() < minimum || text.size() > maximum) return false;
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

// Splits the text before the first blank of a log file name at '.'.
std::vector<std::wstring_view> DateFields(std::wstring_view name) {
  std::vector<std::wstring_view> fields;
  // With no blank, substr(0, npos) takes the whole name.
  const size_t blank = name.find(L' ');
  std::wstring_view date = name.substr(0, blank);
  for (;;) {
    const size_t dot = date.find(L'.');
    // Every field is pushed, even an empty one, so "a..b" gives "a", "" and "b".
    fields.push_back(date.substr(0, dot));
    if (dot == std::wstring_view::npos) break;
    date.remove_prefix(dot + 1);
  }
  return fields;
}

}  // namespace

bool LogDateLater(const LogNameKey& a, const LogNameKey& b) {
  return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

bool LogKeyGreater(const LogNameKey& a, const LogNameKey& b) {
  return std::tie(a.year, a.month, a.day, a.part) > std::tie(b.year, b.month, b.day, b.part);
}

bool ParseOwnLogName(std::wstring_view name, const std::wstring& logName, LogNameKey& key) {
  const size_t blank = name.find(L' ');
  // The text after the first blank must equal the log name plus ".txt" exactly, so "north
  // sales.txt" never matches the log "sales".
  if (blank == std::wstring_view::npos || name.substr(blank + 1) != logName + L".txt") return false;
  const std::vector<std::wstring_view> fields = DateFields(name);
  // Three fields mean the day's first file and four mean a part; the digit counts below then
  // refuse a short year or a single-digit month, such as "1.02.03".
  if (fields.size() < 3 || fields.size() > 4) return false;
  if (!Digits(fields[0], 4, 4) || !Digits(fields[1], 2, 2) || !Digits(fields[2], 2, 2)) return false;
  if (fields.size() == 4 && !Digits(fields[3], 2, 9)) return false;
  key.year = LeadingNumber(fields[0]);
  key.month = LeadingNumber(fields[1]);
  key.day = LeadingNumber(fields[2]);
  // A name without a part field is part 0, the first file of the day.
  key.part = fields.size() == 4 ? LeadingNumber(fields[3]) : 0;
  return true;
}

bool ParseChosenLogName(std::wstring_view name, LogNameKey& key) {
  const std::vector<std::wstring_view> fields = DateFields(name);
  // Fields are not checked for digits here; a field that does not start with a digit reads as 0,
  // and fields past the fourth are ignored.
  if (fields.size() < 3) return false;
  key.year = LeadingNumber(fields[0]);
  key.month = LeadingNumber(fields[1]);
  key.day = LeadingNumber(fields[2]);
  key.part = fields.size() >= 4 ? LeadingNumber(fields[3]) : 0;
  return true;
}

// The numbers are formatted; the log name is appended as it stands.
std::wstring LogDayFileName(const LogNameKey& date, const std::wstring& logName) {
  // %02lld pads each number to at least two digits, so month 3 gives "03", and wider numbers are
  // printed in full.
  return platform::FormatW(L"%02lld.%02lld.%02lld ", static_cast<long long>(date.year),
                           static_cast<long long>(date.month), static_cast<long long>(date.day)) +
         logName + L".txt";
}

std::wstring LogPartFileName(const LogNameKey& date, int64_t part, const std::wstring& logName) {
  // The part is padded the same way: 1 gives "01" and 100 gives "100".
  return platform::FormatW(L"%02lld.%02lld.%02lld.%02lld ", static_cast<long long>(date.year),
                           static_cast<long long>(date.month), static_cast<long long>(date.day),
                           static_cast<long long>(part)) +
         logName + L".txt";
}

std::wstring FormatLogTime(const platform::SystemTime& time) {
  // The fields are printed in the order hour, minute, second, day, month, year.
  return platform::FormatW(L"%02d:%02d:%02d %02d/%02d/%02d", time.hour, time.minute, time.second, time.day,
                           time.month, time.year);
}

uint32_t MakeDefaultLogFolder(std::wstring& folder) {
  const std::wstring parent = platform::JoinPath(platform::CommonAppDataFolder(), kDefaultLogFolderParent);
  const std::wstring leaf = platform::JoinPath(parent, kDefaultLogFolderName);
  // The parent is created first, so the leaf has a folder to be made in; an existing level counts
  // as success.
  for (const std::wstring& path : {parent, leaf}) {
    const uint32_t rc = platform::CreateFolder(path);
    if (rc != platform::ERROR_SUCCESS && rc != platform::ERROR_ALREADY_EXISTS) {
      // On failure, `folder` names the level that failed, which may be the parent rather than the
      // leaf.
      folder = path;
      return rc;
    }
  }
  folder = leaf;
  return platform::ERROR_SUCCESS;
}
