// Comparison of log times; see log_records.h.
#include "monitor/model/log_records.h"

#include <tuple>

namespace monitor {

namespace {
bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}
}  // namespace

bool IsValidLogTime(const platform::SystemTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60;
}

bool LogTimeLater(const platform::SystemTime& a, const platform::SystemTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) >
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

bool LogTimeMinusSecond(const platform::SystemTime& time, platform::SystemTime& earlier) {
  if (!IsValidLogTime(time)) return false;
  platform::SystemTime t = time;
  t.milliseconds = 0;
  t.dayOfWeek = 0;
  if (t.second > 0) { --t.second; earlier = t; return true; }
  t.second = 59;
  if (t.minute > 0) { --t.minute; earlier = t; return true; }
  t.minute = 59;
  if (t.hour > 0) { --t.hour; earlier = t; return true; }
  t.hour = 23;
  if (t.day > 1) { --t.day; earlier = t; return true; }
  if (t.month > 1) { --t.month; } else { t.month = 12; --t.year; }
  t.day = static_cast<uint16_t>(DaysInMonth(t.year, t.month));
  if (!IsValidLogTime(t)) return false;
  earlier = t;
  return true;
}

}  // namespace monitor
