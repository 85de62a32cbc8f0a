// The daily log files of the service: their names, the time text of a
// record, the words of an operations line, and the default log folder.
//
// Each profile writes two logs a day into the log folder: the operations log
// "YYYY.MM.DD <profile>.txt" and the errors log "YYYY.MM.DD <profile> -
// errors.txt"; a file grown past the size limit goes on in the parts
// "YYYY.MM.DD.01 <log>.txt", ".02", ... (".100" and on after 99). The service
// writes them and the monitor reads them; both recognise a log's files by the
// exact name, so "north sales" is never taken for "sales".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sync.h"

// The errors log's name is the profile name followed by this.
constexpr const wchar_t* kErrorsLogSuffix = L" - errors";

// The date and part number a log file name carries (part 0: the day's first file).
struct LogNameKey {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t part = 0;
};

// `a` is of a later day than `b` (parts not compared).
bool LogDateLater(const LogNameKey& a, const LogNameKey& b);
// `a` is of a later day, or of the same day and a later part, than `b`.
bool LogKeyGreater(const LogNameKey& a, const LogNameKey& b);

// True for a name that is exactly "YYYY.MM.DD[.NN] <logName>.txt" (four,
// two and two digits; a part of 2 to 9 digits), filling `key`. A name of
// another log ending in the same words is refused.
bool ParseOwnLogName(std::wstring_view name, const std::wstring& logName, LogNameKey& key);

// The date and part of a name the writer chose before: at least three
// '.'-separated fields before the first blank, each read like atoi.
bool ParseChosenLogName(std::wstring_view name, LogNameKey& key);

// "YYYY.MM.DD <logName>.txt" and "YYYY.MM.DD.NN <logName>.txt" (at least two
// digits per field).
std::wstring LogDayFileName(const LogNameKey& date, const std::wstring& logName);
std::wstring LogPartFileName(const LogNameKey& date, int64_t part, const std::wstring& logName);

// The time text that starts every record: "hh:mm:ss DD/MM/YYYY".
std::wstring FormatLogTime(const platform::SystemTime& time);

// The words of an operations line in one edition:
//   time " | " profile word + profile " | " success|error " | " message
struct LogWords {
  const wchar_t* profile;  // with its trailing blank
  const wchar_t* success;  // the status of code 0
  const wchar_t* error;    // the status of any other code
};
// Both editions' words: a reader understands either, whatever its own edition.
constexpr LogWords kEnglishLogWords{L"Profile: ", L"Success", L"Error"};
constexpr LogWords kRussianLogWords{L"Профиль: ", L"Успех", L"Ошибка"};

// The default log folder, below the common application-data folder, used
// when "LogPath" is empty.
constexpr const wchar_t* kDefaultLogFolderParent = L"ORLANT";
constexpr const wchar_t* kDefaultLogFolderName = L"Halvarn";

// Creates the default log folder level by level (an existing level is fine)
// and sets `folder` to it: 0; or the creation's Win32 error with `folder`
// set to the level that could not be made.
uint32_t MakeDefaultLogFolder(std::wstring& folder);
