// Events, the clock seams and the random source.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <tuple>

namespace platform {
namespace {

TEST(Events, ManualAndAutoReset) {
  Event manual(true, false);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
  ResetEvent(manual);
  EXPECT_EQ(WaitForEvent(manual, 0), WAIT_TIMEOUT);

  Event automatic(false, true);
  EXPECT_EQ(WaitForEvent(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForEvent(automatic, 0), WAIT_TIMEOUT) << "the wait that released it reset it";
}

TEST(Events, WaitersAreReleasedFromOtherThreadsAndTimeOut) {
  Event stop(true, false);
  uint32_t results[3] = {1, 1, 1};
  std::thread waiters[3];
  for (int i = 0; i < 3; ++i) waiters[i] = std::thread([&, i] { results[i] = WaitForEvent(stop, INFINITE); });
  SetEvent(stop);
  for (auto& t : waiters) t.join();
  for (uint32_t r : results) EXPECT_EQ(r, WAIT_OBJECT_0);

  // An auto-reset event set for a waiter is consumed by it.
  Event one(false, false);
  uint32_t released = 1;
  std::thread waiter([&] { released = WaitForEvent(one, INFINITE); });
  SetEvent(one);
  waiter.join();
  EXPECT_EQ(released, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForEvent(one, 0), WAIT_TIMEOUT);

  // A timed wait on an event nobody sets times out after the time asked.
  Event never(true, false);
  uint64_t start = GetTickCount64();
  EXPECT_EQ(WaitForEvent(never, 30), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 30u);
}

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UseRealClock();
    if (savedTz_.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", savedTz_.c_str(), 1);
    ::tzset();
  }
  void SetTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) savedTz_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::string savedTz_;
};

TEST_F(ClockTest, ManualClockDrivesEveryReading) {
  SetTz("<+03>-3");
  // 2019-03-21 09:05:07.250 UTC, a Thursday.
  const int64_t ms = 1553159107250;
  UseManualClock(ms, 5000);
  SystemTime utc, local;
  GetSystemTime(utc);
  GetLocalTime(local);
  EXPECT_EQ(utc.year, 2019);
  EXPECT_EQ(utc.month, 3);
  EXPECT_EQ(utc.day, 21);
  EXPECT_EQ(utc.dayOfWeek, 4);
  EXPECT_EQ(utc.hour, 9);
  EXPECT_EQ(utc.minute, 5);
  EXPECT_EQ(utc.second, 7);
  EXPECT_EQ(utc.milliseconds, 250);
  EXPECT_EQ(local.hour, 12);
  EXPECT_EQ(local.milliseconds, 250);
  EXPECT_EQ(UnixTimeNow(), 1553159107);
  EXPECT_EQ(FileTimeNow(), FileTimeFromUnix(1553159107, 250000000));
  EXPECT_EQ(GetTickCount64(), 5000u);

  Sleep(15000);  // returns at once, the clock moved on
  EXPECT_EQ(GetTickCount64(), 20000u);
  EXPECT_EQ(UnixTimeMsNow(), ms + 15000);
  AdvanceManualClock(3600 * 1000);
  GetLocalTime(local);
  EXPECT_EQ(local.hour, 13);
  EXPECT_EQ(local.minute, 5);
  EXPECT_EQ(local.second, 22);

  UseManualClock(uint64_t{1} << 32, uint64_t{1} << 32 | 7);
  EXPECT_EQ(GetTickCount(), 7u) << "the 32-bit count wraps";
}

TEST_F(ClockTest, RealClockAndConversions) {
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t now = UnixTimeNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  uint64_t t1 = GetTickCount64();
  uint64_t t2 = GetTickCount64();
  EXPECT_GE(t2, t1);

  SystemTime before1970 = SystemTimeFromUnixMs(-1, false);
  EXPECT_EQ(before1970.year, 1969);
  EXPECT_EQ(before1970.month, 12);
  EXPECT_EQ(before1970.day, 31);
  EXPECT_EQ(before1970.second, 59);
  EXPECT_EQ(before1970.milliseconds, 999);

  static int64_t fixedMs = 86400000;
  static uint64_t ticks = 0;
  static const ClockSource custom{[] { return fixedMs; }, [] { return ticks; }, [](uint32_t ms) { ticks += ms; }};
  SetClockSource(&custom);
  Sleep(40);
  EXPECT_EQ(GetTickCount64(), 40u);
  SystemTime day2;
  GetSystemTime(day2);
  EXPECT_EQ(day2.day, 2);
  EXPECT_EQ(day2.dayOfWeek, 5);  // 1970-01-02 was a Friday
  SetClockSource(nullptr);
  EXPECT_GE(UnixTimeNow(), before);
}

TEST(RandomNumbers, ScriptedAndSystemSources) {
  UseScriptedRandom({7, 0xFFFFFFFF, 42});
  EXPECT_EQ(Random32(), 7u);
  EXPECT_EQ(Random32(), 0xFFFFFFFFu);
  EXPECT_EQ(Random32(), 42u);
  EXPECT_EQ(Random32(), 7u) << "the script starts again";
  SetRandomSource([] { return 5u; });
  EXPECT_EQ(Random32(), 5u);
  UseSystemRandom();
  std::set<uint32_t> seen;
  for (int i = 0; i < 16; ++i) seen.insert(Random32());
  EXPECT_GT(seen.size(), 12u) << "16 draws of 32 bits practically never collide";
}

TEST(CalendarTime, SystemTimeToFileTimeRefusesWhatIsNoCalendarTime) {
  struct Case {
    uint16_t year, month, day, hour, minute, second, ms;
    bool valid;
    FileTime expected;  // when valid
  };
  const Case cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, true, 0},
      {1970, 1, 1, 0, 0, 0, 0, true, 116444736000000000ULL},
      {2024, 2, 29, 23, 59, 59, 999, true, FileTimeFromUnix(1709251199, 999000000)},  // leap day
      {2000, 2, 29, 12, 0, 0, 0, true, FileTimeFromUnix(951825600)},  // divisible by 400: leap
      {1900, 2, 29, 0, 0, 0, 0, false, 0},  // divisible by 100: not leap
      {2023, 2, 29, 0, 0, 0, 0, false, 0},
      {2024, 2, 30, 0, 0, 0, 0, false, 0},
      {2024, 4, 31, 0, 0, 0, 0, false, 0},
      {2024, 1, 0, 0, 0, 0, 0, false, 0},
      {2024, 0, 1, 0, 0, 0, 0, false, 0},
      {2024, 13, 1, 0, 0, 0, 0, false, 0},
      {2024, 1, 1, 24, 0, 0, 0, false, 0},
      {2024, 1, 1, 0, 60, 0, 0, false, 0},
      {2024, 1, 1, 0, 0, 60, 0, false, 0},
      {2024, 1, 1, 0, 0, 0, 1000, false, 0},
      {1600, 12, 31, 23, 59, 59, 0, false, 0},
      {30827, 12, 31, 23, 59, 59, 999, true, 9223149887999990000ULL},
      {30828, 1, 1, 0, 0, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
    SystemTime time;
    time.year = c.year;
    time.month = c.month;
    time.day = c.day;
    time.hour = c.hour;
    time.minute = c.minute;
    time.second = c.second;
    time.milliseconds = c.ms;
    FileTime fileTime = 12345;
    ASSERT_EQ(SystemTimeToFileTime(time, fileTime), c.valid);
    if (!c.valid) {
      EXPECT_EQ(fileTime, 12345u);  // left as it was
      continue;
    }
    EXPECT_EQ(fileTime, c.expected);
    SystemTime back;
    ASSERT_TRUE(FileTimeToSystemTime(fileTime, back));
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.milliseconds),
              std::tie(time.year, time.month, time.day, time.hour, time.minute, time.second, time.milliseconds));
  }
}

TEST(CalendarTime, FileTimeToSystemTimeFillsTheWeekdayAndRoundTrips) {
  SystemTime time;
  ASSERT_TRUE(FileTimeToSystemTime(0, time));
  EXPECT_EQ(time.dayOfWeek, 1);  // 1601-01-01 was a Monday
  ASSERT_TRUE(FileTimeToSystemTime(FileTimeFromUnix(1709164800), time));  // 2024-02-29
  EXPECT_EQ(time.dayOfWeek, 4);  // Thursday
  EXPECT_FALSE(FileTimeToSystemTime(FileTime{1} << 63, time));
  ASSERT_TRUE(FileTimeToSystemTime((FileTime{1} << 63) - 1, time));
  EXPECT_EQ(time.year, 30828);

  // Whole milliseconds round trip over centuries; one second before midnight
  // of a new year is the old year's last second.
  for (FileTime t = 0; t < (FileTime{1} << 62); t = t * 3 + 10000 * 86399001ULL) {
    const FileTime whole = t / 10000 * 10000;
    FileTime again = 0;
    ASSERT_TRUE(FileTimeToSystemTime(whole, time));
    ASSERT_TRUE(SystemTimeToFileTime(time, again));
    EXPECT_EQ(again, whole);
  }
  SystemTime newYear{2025, 1, 0, 1, 0, 0, 0, 0};
  FileTime t = 0;
  ASSERT_TRUE(SystemTimeToFileTime(newYear, t));
  ASSERT_TRUE(FileTimeToSystemTime(t - 10000000, time));
  EXPECT_EQ(std::tie(time.year, time.month, time.day, time.hour, time.minute, time.second),
            std::make_tuple(uint16_t{2024}, uint16_t{12}, uint16_t{31}, uint16_t{23}, uint16_t{59}, uint16_t{59}));
}

}  // namespace
}  // namespace platform
