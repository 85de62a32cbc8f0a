// Lamps and acknowledgement of what the user has seen.
//
// Each profile has two lamps: green lit while nothing new has failed, red lit
// after a new failed operation (one alert per such row: a sound and a flash).
// "Clear" acknowledges a profile: its lamps go back to green, its pages drop
// the rows that were already old, the remaining rows turn old, and the times
// of the first and last rows of each page are stored under the monitor key
// (HKEY_CURRENT_USER\SOFTWARE\ORLANT\halvarnwatch\<profile>, REG_SZ
// "first_oper", "last_oper", "first_error", "last_error", each a log time
// text or empty). At the next start these times give each page its
// acknowledged range (pages.h): nothing before it is shown, the range is shown
// old, what follows is new.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/model/pages.h"
#include "monitor/model/report.h"

namespace quessel {

// The monitor's own key below HKEY_CURRENT_USER; it must exist before the monitor starts.
constexpr const wchar_t* kMonitorKeyPath = L"SOFTWARE\\ORLANT\\halvarnwatch";
// The values of a profile's acknowledged range.
constexpr const char* kFirstOperValue = "first_oper";
constexpr const char* kLastOperValue = "last_oper";
constexpr const char* kFirstErrorValue = "first_error";
constexpr const char* kLastErrorValue = "last_error";

// The icons of the lamps page, by their index in its image list.
enum class LampIcon : uint32_t { GreenLit = 0, RedLit = 1, Off = 2 };

struct ProfileLamps {
  bool alert = false;  // a new failed operation since start or the last "Clear"
  LampIcon Green() const { return alert ? LampIcon::Off : LampIcon::GreenLit; }
  LampIcon Red() const { return alert ? LampIcon::RedLit : LampIcon::Off; }
};

// The four time texts of a profile's acknowledged range.
struct AcknowledgedTimes {
  std::wstring firstOper;
  std::wstring lastOper;
  std::wstring firstError;
  std::wstring lastError;
};

// The changes of "Clear" to a profile's pages: the rows that were already old
// are dropped (unless every row was old), every row left turns old, and the
// times of the first and last row of each page are returned (empty for an
// empty page). The pages' time ranges stay: later records come as new rows.
AcknowledgedTimes AcknowledgePages(OperationsPage& operations, ErrorsPage& errors);

// Stores the times under the profile's subkey, created when missing. False
// when the subkey cannot be created ("Create (open) register key %s" with its
// full name); a value that cannot be written shows its own box and the other
// values are still written.
bool StoreAcknowledgedTimes(const std::wstring& profile, const AcknowledgedTimes& times, const ReportTarget& report);

// Start-up: loads the profile's range into its pages. A missing subkey (or a
// pair of texts that are not both valid log times) leaves a page without a
// range. 0, or the code of a subkey that cannot be opened for another reason,
// after the box "Create (open) register key %s": the monitor then closes.
uint32_t LoadAcknowledgedState(const std::wstring& profile, OperationsPage& operations, ErrorsPage& errors,
                               const ReportTarget& report);

// The full name of a key below HKEY_CURRENT_USER, as boxes show it.
std::wstring CurrentUserKeyName(const std::wstring& path);
// The path of a profile's subkey below HKEY_CURRENT_USER.
std::wstring ProfileKeyPath(const std::wstring& profile);

}  // namespace quessel
