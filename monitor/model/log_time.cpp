// Comparison of log times, through the calendar conversion of the platform;
// see log_records.h.
#include "monitor/model/log_records.h"

namespace quessel {

namespace {

constexpr platform::FileTime kOneSecond = 10'000'000;

bool ToFileTime(const platform::SystemTime& time, platform::FileTime& fileTime) {
  return platform::SystemTimeToFileTime(time, fileTime);
}

}  // namespace

// A time is valid exactly when the platform converts it to a FileTime; the converted value is
// discarded.
bool IsValidLogTime(const platform::SystemTime& time) {
  platform::FileTime fileTime = 0;
  return ToFileTime(time, fileTime);
}

bool LogTimeLater(const platform::SystemTime& a, const platform::SystemTime& b) {
  platform::FileTime first = 0, second = 0;
  // If either time fails conversion the result is false, so an invalid time is never later than
  // anything.
  return ToFileTime(a, first) && ToFileTime(b, second) && first > second;
}

bool LogTimeMinusSecond(const platform::SystemTime& time, platform::SystemTime& earlier) {
  platform::FileTime fileTime = 0;
  // A FileTime below one second cannot step back without going under zero, so it fails instead.
  if (!ToFileTime(time, fileTime) || fileTime < kOneSecond) return false;
  platform::SystemTime result{};
  if (!platform::FileTimeToSystemTime(fileTime - kOneSecond, result)) return false;
  // Milliseconds and weekday are zeroed; `earlier` stays untouched on any failure.
  result.milliseconds = 0;
  result.dayOfWeek = 0;
  earlier = result;
  return true;
}

}  // namespace quessel
