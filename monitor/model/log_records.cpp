// The records of the service's logs; see log_records.h.
#include "monitor/model/log_records.h"

#include "common/log_names.h"

namespace quessel {

namespace {

// Leading decimal digits, none giving 0, kept in 16 bits as the record's fields are.
uint16_t LeadingNumber16(std::wstring_view text) {
  // Reading stops at the first non-digit: "12a" gives 12, "a" gives 0. The cast at each step wraps
  // the value modulo 65536, so "70000" gives 4464.
  uint16_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = static_cast<uint16_t>(value * 10 + (c - L'0'));
  }
  return value;
}

// "a::b" gives "a", "" and "b". A text with no separator gives one field holding the whole text.
std::vector<std::wstring_view> SplitAt(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring_view> fields;
  for (;;) {
    const size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::wstring_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

bool ParseLogTime(std::wstring_view text, platform::SystemTime& time) {
  const size_t blank = text.find(L' ');
  if (blank == std::wstring_view::npos) return false;
  // The clock is read from before the first blank and the date from everything after it. Trailing
  // text after the year stays in the third date field, but only its leading digits are read.
  const std::vector<std::wstring_view> clock = SplitAt(text.substr(0, blank), L':');
  const std::vector<std::wstring_view> date = SplitAt(text.substr(blank + 1), L'/');
  // Fields beyond the third are ignored.
  if (clock.size() < 3 || date.size() < 3) return false;
  time.hour = LeadingNumber16(clock[0]);
  time.minute = LeadingNumber16(clock[1]);
  time.second = LeadingNumber16(clock[2]);
  time.day = LeadingNumber16(date[0]);
  time.month = LeadingNumber16(date[1]);
  time.year = LeadingNumber16(date[2]);
  return true;
}

std::vector<std::wstring> SplitLogFields(std::wstring_view line) {
  std::vector<std::wstring> fields;
  // At most three cuts, so the text field keeps any further separators.
  for (int cut = 0; cut < 3; ++cut) {
    const size_t at = line.find(kFieldSeparator);
    if (at == std::wstring_view::npos) break;
    fields.emplace_back(line.substr(0, at));
    line.remove_prefix(at + kFieldSeparator.size());
  }
  // The rest becomes the last field; a line with no separator is returned as one field.
  fields.emplace_back(line);
  return fields;
}

bool IsSuccessWord(std::wstring_view word) {
  return word == kEnglishLogWords.success || word == kRussianLogWords.success;
}

bool ParseOperationLine(std::wstring_view line, OperationRecord& record) {
  std::vector<std::wstring> fields = SplitLogFields(line);
  if (fields.size() < 4) return false;
  // The second field is a word, a blank and the profile; the profile is everything after the first
  // blank.
  const size_t blank = fields[1].find(L' ');
  if (blank == std::wstring::npos) return false;
  platform::SystemTime time{};
  if (!ParseLogTime(fields[0], time) || !IsValidLogTime(time)) return false;
  record.timeText = std::move(fields[0]);
  record.time = time;
  record.profile = fields[1].substr(blank + 1);
  // Any word other than either success word counts as a failure.
  record.succeeded = IsSuccessWord(fields[2]);
  record.text = std::move(fields[3]);
  return true;
}

bool StartsErrorRecord(std::wstring_view line) {
  const size_t at = line.find(kFieldSeparator);
  // A line that begins with " | " does not start a record; it joins the current one.
  return at != std::wstring_view::npos && at > 0;
}

std::vector<std::wstring> GroupErrorRecords(const std::vector<std::wstring>& lines,
                                            std::vector<std::wstring>* leading) {
  std::vector<std::wstring> records;
  for (const std::wstring& line : lines) {
    if (StartsErrorRecord(line)) {
      records.push_back(line);
    } else if (!records.empty()) {
      records.back().append(kRecordLineJoiner).append(line);
    } else if (leading != nullptr) {
      // Continuation lines that come before any record are dropped when no `leading` list is
      // given.
      leading->push_back(line);
    }
  }
  return records;
}

bool ParseErrorRecord(std::wstring_view record, ErrorRecord& parsed) {
  const std::vector<std::wstring> fields = SplitLogFields(record);
  if (fields.size() < 2) return false;
  platform::SystemTime time{};
  if (!ParseLogTime(fields[0], time) || !IsValidLogTime(time)) return false;
  parsed.timeText = fields[0];
  parsed.time = time;
  parsed.text = fields[1];
  // The record is marked cut when a third field exists, meaning text followed the second
  // separator.
  parsed.cut = fields.size() > 2;
  return true;
}

namespace {

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::wstring RecordViewText(std::wstring_view text, bool errorsRecord) {
  std::wstring shown(text);
  // Separators are broken first, then the punctuation breaks.
  ReplaceAll(shown, kFieldSeparator, L"\r\n");
  ReplaceAll(shown, errorsRecord ? L". " : L") ", errorsRecord ? L".\r\n" : L")\r\n");
  ReplaceAll(shown, L"), ", L")\r\n");
  ReplaceAll(shown, L"). ", L")\r\n");
  return shown;
}

}  // namespace quessel
