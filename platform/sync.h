// Events, the clock, sleeping and random numbers.
//
// Events: manual-reset or auto-reset, set and reset from any thread, with a
// timed wait that answers WAIT_OBJECT_0 (signalled) or WAIT_TIMEOUT, as the
// system's event objects do. An auto-reset event releases one waiter and
// returns to "not signalled"; a manual-reset event stays signalled until reset.
//
// Clock: the system time (UTC) and the local time as broken-down records with
// milliseconds, seconds since 1970, a monotonic tick count in milliseconds and
// Sleep. They read one clock source, which tests replace: a manual clock that
// stands still until advanced (Sleep advances it at once), or their own
// functions. Local time follows the C library's time zone (TZ).
//
// Random numbers: 32-bit values from the operating system (getrandom), or from
// a source a test sets (a scripted sequence).
//
// Nothing here fails in a way the callers handle: the OS calls used cannot fail
// with valid arguments; a random source that cannot be read aborts the process
// rather than hand out predictable numbers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/files.h"  // FileTime

namespace platform {

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// An event object. Not copyable; share it by reference or pointer.
struct Event {
  std::mutex lock;
  std::condition_variable changed;
  bool manualReset;
  bool signalled;
  explicit Event(bool manualReset = true, bool initialState = false)
      : manualReset(manualReset), signalled(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

void SetEvent(Event& event);
void ResetEvent(Event& event);
// Waits up to timeoutMs (INFINITE: without limit; 0: only looks). An
// auto-reset event is reset by the wait that it releases. The wait measures
// real (monotonic) time, whatever clock source is set.
uint32_t WaitForEvent(Event& event, uint32_t timeoutMs);

// A broken-down time, as the system's time records.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

void GetSystemTime(SystemTime& time);  // UTC
void GetLocalTime(SystemTime& time);
int64_t UnixTimeNow();      // seconds since 1970-01-01 UTC
int64_t UnixTimeMsNow();    // milliseconds since 1970-01-01 UTC
FileTime FileTimeNow();     // 100-ns intervals since 1601-01-01 UTC
uint64_t GetTickCount64();  // milliseconds of a monotonic clock
uint32_t GetTickCount();    // the same, wrapping at 2^32
void Sleep(uint32_t milliseconds);

// Broken-down time of milliseconds since 1970, as UTC or as local time.
SystemTime SystemTimeFromUnixMs(int64_t unixMs, bool local);

// Calendar arithmetic without a time zone: a broken-down time and the
// 100-ns intervals since 1601-01-01 00:00 on the same time scale (a local
// time gives a "local file time"). SystemTimeToFileTime is false for a time
// that is no calendar time (year 1601..30827, month 1..12, a day of that
// month, hour 0..23, minute and second 0..59, milliseconds 0..999; the day of
// the week is not looked at). FileTimeToSystemTime is false for a value of
// 2^63 or more and fills every field, the day of the week too.
bool SystemTimeToFileTime(const SystemTime& time, FileTime& fileTime);
bool FileTimeToSystemTime(FileTime fileTime, SystemTime& time);

// The clock source: every function above reads it (except event waits).
struct ClockSource {
  int64_t (*unixTimeMs)();    // wall clock, milliseconds since 1970 UTC
  uint64_t (*tickCountMs)();  // monotonic milliseconds
  void (*sleepMs)(uint32_t milliseconds);
};
// nullptr restores the real clock. The source must outlive its use.
void SetClockSource(const ClockSource* source);
// A clock for tests that stands still at the given times until advanced;
// Sleep advances it by the time asked, at once.
void UseManualClock(int64_t unixMs, uint64_t tickMs = 0);
void AdvanceManualClock(uint64_t milliseconds);
void UseRealClock();

// A 32-bit random number from the random source.
uint32_t Random32();
// nullptr restores the operating system's source.
using RandomSource = uint32_t (*)();
void SetRandomSource(RandomSource source);
// A source for tests that hands out the values in order and then starts again.
void UseScriptedRandom(std::vector<uint32_t> values);
void UseSystemRandom();

}  // namespace platform
