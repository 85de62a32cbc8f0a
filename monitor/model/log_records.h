// The records of the service's logs as the monitor reads them.
//
// An operations line is   time " | " word profile " | " status " | " text
// and an errors record is time " | " text, its further lines (an error
// stack) carrying no separator. The time is "HH:MM:SS DD/MM/YYYY" in local
// time. The status word of success is "Success" or "Успех" (the English and
// the Russian service write them), whatever edition the monitor is: any other
// word is a failure.
//
// ParseLogTime reads the fields as the service's readers always did (leading
// digits, no range check); a time is compared only through LogTimeLater and
// friends, which refuse a time that is no calendar time, so such a line is
// never shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"

namespace quessel {

// The field separator of the log lines.
constexpr std::wstring_view kFieldSeparator = L" | ";
// Joins the lines of one errors record.
constexpr std::wstring_view kRecordLineJoiner = L" \r\n";

// True when `text` has the form of a log time: a blank; before it at least
// three ':'-fields (hour, minute, second), after it at least three '/'-fields
// (day, month, year), each read as its leading digits (none: 0) in 16 bits.
// Only those six fields of `time` are written.
bool ParseLogTime(std::wstring_view text, platform::SystemTime& time);

// True when the time is a calendar date and time of day (it converts to a
// file time). Unset (year 0) and impossible times are not valid.
bool IsValidLogTime(const platform::SystemTime& time);
// a > b, both valid.
bool LogTimeLater(const platform::SystemTime& a, const platform::SystemTime& b);
// The time one second earlier (milliseconds and day of week 0); false when
// the time is not valid.
bool LogTimeMinusSecond(const platform::SystemTime& time, platform::SystemTime& earlier);
inline bool LogTimeSet(const platform::SystemTime& time) { return time.year != 0; }

// Splits at " | " from the left, at most three times: up to four fields, the
// last one keeping any further separators.
std::vector<std::wstring> SplitLogFields(std::wstring_view line);

// True for the success word of either edition.
bool IsSuccessWord(std::wstring_view word);

// One operations line.
struct OperationRecord {
  std::wstring timeText;  // as written in the log
  platform::SystemTime time{};
  std::wstring profile;
  bool succeeded = false;
  std::wstring text;
};
// False for a line of another shape: fewer than four fields, a profile
// field without a blank, or a time that is not a valid log time.
bool ParseOperationLine(std::wstring_view line, OperationRecord& record);

// One errors record.
struct ErrorRecord {
  std::wstring timeText;
  platform::SystemTime time{};
  std::wstring text;  // from the first separator to the second, or the whole rest
  bool cut = false;   // the record has a second separator: `text` ends before it
};

// True for a line that starts an errors record: " | " after its first character.
bool StartsErrorRecord(std::wstring_view line);

// Groups lines into records: each line that starts a record begins one, other
// lines join the current record with " \r\n". Lines before the first record
// are returned in `leading` (a record begun in an earlier read goes on there).
std::vector<std::wstring> GroupErrorRecords(const std::vector<std::wstring>& lines, std::vector<std::wstring>* leading);

// False for a record whose time is not a valid log time.
bool ParseErrorRecord(std::wstring_view record, ErrorRecord& parsed);

// The text of a record as the record viewer shows it: broken into lines at
// the separators the service writes. An operations text has " | " and the
// blank after a closing parenthesis (") ", "), ", "). ") turned into line
// breaks; an errors text " | ", the blank after a full stop (". ") and after
// a closing parenthesis followed by ',' or '.'. Breaks are CR LF.
std::wstring RecordViewText(std::wstring_view text, bool errorsRecord);

}  // namespace quessel
