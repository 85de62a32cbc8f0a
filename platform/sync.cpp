// Events, the clock, sleeping and random numbers; see sync.h.
#include "platform/sync.h"

#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// ---- real clock ----

int64_t RealUnixTimeMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Whole seconds are scaled to milliseconds and the nanoseconds truncated, e.g. 12 s and
  // 345678901 ns give 12345 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t RealTickCountMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Monotonic time does not follow changes of the wall clock, so intervals measured with the tick
  // count never go backwards.
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void RealSleepMs(uint32_t milliseconds) {
  // Splits the request into seconds and nanoseconds, e.g. 2500 ms becomes 2 s and 500000000 ns.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // nanosleep writes the time still left into `left`, so a sleep cut short by a signal resumes
  // with only the remainder. Any other failure ends the sleep.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// This is the default source. g_clock is atomic so a test may switch sources while other threads
// read the time.
constexpr ClockSource kRealClock{RealUnixTimeMs, RealTickCountMs, RealSleepMs};
std::atomic<const ClockSource*> g_clock{&kRealClock};

// ---- manual clock ----

std::atomic<int64_t> g_manualUnixMs{0};
// The manual clock keeps its wall and tick values apart, so a test can start them at unrelated
// times.
std::atomic<uint64_t> g_manualTickMs{0};

int64_t ManualUnixTimeMs() { return g_manualUnixMs.load(); }
uint64_t ManualTickCountMs() { return g_manualTickMs.load(); }
// Sleeping on the manual clock never blocks: it moves both manual values forward by the time asked
// and returns at once.
void ManualSleepMs(uint32_t milliseconds) { AdvanceManualClock(milliseconds); }

constexpr ClockSource kManualClock{ManualUnixTimeMs, ManualTickCountMs, ManualSleepMs};

// ---- random sources ----

uint32_t SystemRandom() {
  uint32_t value = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where the last
  // read stopped until all four bytes are set.
  while (got < sizeof(value)) {
    ssize_t n = ::getrandom(bytes + got, sizeof(value) - got, 0);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other failure aborts below.
      if (errno == EINTR) continue;
      // Predictable numbers would be worse than stopping.
      std::fputs("platform: the system random source cannot be read\n", stderr);
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

// Atomic so that Random32 can read the current source from any thread while a test swaps it.
std::atomic<RandomSource> g_random{SystemRandom};

std::mutex g_scriptLock;
std::vector<uint32_t> g_script;
size_t g_scriptNext = 0;

uint32_t ScriptedRandom() {
  std::lock_guard<std::mutex> hold(g_scriptLock);
  // An empty script yields 0 for every call.
  if (g_script.empty()) return 0;
  uint32_t value = g_script[g_scriptNext];
  // Wraps to the start after the last value, e.g. a script {5, 7} yields 5, 7, 5, 7 and so on.
  g_scriptNext = (g_scriptNext + 1) % g_script.size();
  return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, since dayOfYear starts at March, so the February days belong to
  // the year before. Example 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
  // dayOfEra 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2;
  // Negative years round the era down, so yearOfEra stays in 0..399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  // Reverses DaysFromCivil, so day 0 gives 1970-01-01 back. Negative day counts pick an earlier
  // era by rounding down.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so mp 10 and 11 become January and February and belong to
  // the next year, hence the year correction below.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yearOfEra + era * 400 + (month <= 2);
}

bool LeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in 1..12, since kDays is indexed by month - 1.
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to 1970-01-01, and 100-ns intervals in a millisecond and a day.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t kIntervalsPerMs = 10000;
constexpr int64_t kMsPerDay = 86400000;

}  // namespace

// ---- events ----

void SetEvent(Event& event) {
  {
    // The flag is set under the lock and waiters are woken after it is released, so a woken waiter
    // does not block again at once on the mutex.
    std::lock_guard<std::mutex> hold(event.lock);
    event.signalled = true;
  }
  // A manual-reset event stays set, so every waiter may pass. An auto-reset event is cleared by
  // the first waiter it releases, so waking more would only send the rest back to wait.
  if (event.manualReset)
    event.changed.notify_all();
  else
    event.changed.notify_one();
}

void ResetEvent(Event& event) {
  std::lock_guard<std::mutex> hold(event.lock);
  event.signalled = false;
}

uint32_t WaitForEvent(Event& event, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(event.lock);
  // The predicate rechecks the flag after each wakeup, so spurious wakeups keep waiting. So does a
  // waiter that loses the race for an auto-reset signal.
  auto isSet = [&event] { return event.signalled; };
  if (timeoutMs == 0) {
    if (!isSet()) return WAIT_TIMEOUT;  // only a look: no system call
  } else if (timeoutMs == INFINITE) {
    event.changed.wait(hold, isSet);
  } else if (!event.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), isSet)) {
    return WAIT_TIMEOUT;
  }
  // The flag is cleared under the same lock as the check, so an auto-reset signal releases exactly
  // one wait. That includes a zero-timeout look that finds it set.
  if (!event.manualReset) event.signalled = false;
  return WAIT_OBJECT_0;
}

// ---- clock ----

SystemTime SystemTimeFromUnixMs(int64_t unixMs, bool local) {
  int64_t seconds = unixMs / 1000;
  int64_t millis = unixMs % 1000;
  // Division truncates toward zero, so a negative time moves to the previous second with a
  // positive remainder: -1 ms becomes second -1 and millisecond 999.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  time_t t = static_cast<time_t>(seconds);
  tm fields{};
  // The reentrant forms fill `fields` rather than a shared static buffer. Local time applies the
  // TZ setting.
  if (local)
    ::localtime_r(&t, &fields);
  else
    ::gmtime_r(&t, &fields);
  SystemTime out;
  out.year = static_cast<uint16_t>(fields.tm_year + 1900);
  out.month = static_cast<uint16_t>(fields.tm_mon + 1);
  out.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  out.day = static_cast<uint16_t>(fields.tm_mday);
  out.hour = static_cast<uint16_t>(fields.tm_hour);
  out.minute = static_cast<uint16_t>(fields.tm_min);
  out.second = static_cast<uint16_t>(fields.tm_sec);
  out.milliseconds = static_cast<uint16_t>(millis);
  return out;
}

int64_t UnixTimeMsNow() { return g_clock.load()->unixTimeMs(); }

int64_t UnixTimeNow() {
  int64_t ms = UnixTimeMsNow();
  // Rounds toward negative infinity: -1 ms and -1000 ms both give -1 s, while 1999 ms gives 1 s.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void GetSystemTime(SystemTime& time) { time = SystemTimeFromUnixMs(UnixTimeMsNow(), false); }
void GetLocalTime(SystemTime& time) { time = SystemTimeFromUnixMs(UnixTimeMsNow(), true); }

FileTime FileTimeNow() {
  int64_t ms = UnixTimeMsNow();
  int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  // The nanosecond part stays in 0..999000000 because seconds was floored, e.g. -1 ms gives second
  // -1 and 999000000 ns.
  return FileTimeFromUnix(seconds, (ms - seconds * 1000) * 1000000);
}

uint64_t GetTickCount64() { return g_clock.load()->tickCountMs(); }
// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
void Sleep(uint32_t milliseconds) { g_clock.load()->sleepMs(milliseconds); }

// A null source falls back to the real clock, so readers are never left with a null pointer to
// call.
void SetClockSource(const ClockSource* source) { g_clock.store(source != nullptr ? source : &kRealClock); }

void UseManualClock(int64_t unixMs, uint64_t tickMs) {
  g_manualUnixMs.store(unixMs);
  g_manualTickMs.store(tickMs);
  // The times are stored before the pointer switches, so no reader of the manual clock sees values
  // left from an earlier use.
  g_clock.store(&kManualClock);
}

void AdvanceManualClock(uint64_t milliseconds) {
  // Both values move by the same amount, keeping wall time and tick count in step.
  g_manualUnixMs.fetch_add(static_cast<int64_t>(milliseconds));
  g_manualTickMs.fetch_add(milliseconds);
}

void UseRealClock() { g_clock.store(&kRealClock); }

// ---- random numbers ----

uint32_t Random32() { return g_random.load()(); }

void SetRandomSource(RandomSource source) { g_random.store(source != nullptr ? source : SystemRandom); }

void UseScriptedRandom(std::vector<uint32_t> values) {
  {
    std::lock_guard<std::mutex> hold(g_scriptLock);
    // The script and its position are replaced under the lock before the source switches, so the
    // first scripted number is values[0].
    g_script = std::move(values);
    g_scriptNext = 0;
  }
  g_random.store(ScriptedRandom);
}

void UseSystemRandom() { g_random.store(SystemRandom); }

bool SystemTimeToFileTime(const SystemTime& time, FileTime& fileTime) {
  // The month is checked against 1..12 before DaysInMonth is called. DaysInMonth relies on that
  // short-circuit order to keep its table index in range.
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour > 23 || time.minute > 59 || time.second > 59 ||
      time.milliseconds > 999)
    return false;
  // Shifts the epoch from 1970 to 1601, e.g. 1601-01-01 gives -134774 + 134774 = 0 days.
  const int64_t days = DaysFromCivil(time.year, time.month, time.day) + kDays1601To1970;
  const int64_t ms = days * kMsPerDay + ((time.hour * 60 + time.minute) * 60 + time.second) * 1000 + time.milliseconds;
  // 1970-01-01 00:00 gives 134774 days, 11644473600000 ms and 116444736000000000 intervals.
  fileTime = static_cast<FileTime>(ms) * kIntervalsPerMs;
  return true;
}

bool FileTimeToSystemTime(FileTime fileTime, SystemTime& time) {
  // Values of 2^63 or more are refused, so the cast below to int64_t is never negative and every
  // remainder stays non-negative.
  if (fileTime >= (FileTime{1} << 63)) return false;
  const int64_t ms = static_cast<int64_t>(fileTime / kIntervalsPerMs);
  const int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  int64_t year = 0, month = 0, day = 0;
  CivilFromDays(days - kDays1601To1970, year, month, day);
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(month);
  time.day = static_cast<uint16_t>(day);
  // Day 0 is a Monday, so adding 1 lines the result up with 0 = Sunday.
  time.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  time.milliseconds = static_cast<uint16_t>(rest % 1000);
  rest /= 1000;
  time.second = static_cast<uint16_t>(rest % 60);
  rest /= 60;
  time.minute = static_cast<uint16_t>(rest % 60);
  time.hour = static_cast<uint16_t>(rest / 60);
  return true;
}

}  // namespace platform
