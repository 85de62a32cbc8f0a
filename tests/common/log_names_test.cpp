/*
 * Checks the naming rule of daily log files. A name is a dotted date of four, two and two digits,
 * an optional part of two to nine digits, one space, the log name and a lowercase .txt.
 * ParseOwnLogName accepts a file only when the rest of the name equals the log name exactly.
 * ParseChosenLogName accepts any name that has at least the three date fields. Names made by
 * LogDayFileName and LogPartFileName parse back to the same key, and keys order by date, then by
 * part.
 */
#include "common/log_names.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(LogNames, OnlyExactNamesOfTheLogAreItsOwn) {
  struct Case {
    const wchar_t* name;
    const wchar_t* log;
    bool own;
    LogNameKey key;
  };
  // The first four cases bound the part: two digits with a leading zero, three digits without
  // padding, and nine digits at most. Parts of one or ten digits are rejected further down.
  const Case cases[] = {
      {L"2026.03.07 sales.txt", L"sales", true, {2026, 3, 7, 0}},
      {L"2026.03.07.01 sales.txt", L"sales", true, {2026, 3, 7, 1}},
      {L"2026.03.07.100 sales.txt", L"sales", true, {2026, 3, 7, 100}},
      {L"2026.12.31.123456789 sales - errors.txt", L"sales - errors", true, {2026, 12, 31, 123456789}},
      // Another profile's files whose names end the same way.
      {L"2026.03.07 north sales.txt", L"sales", false, {}},
      {L"2026.03.07 sales - errors.txt", L"sales", false, {}},
      {L"2026.03.07 x - errors.txt", L"errors", false, {}},
      // Malformed dates and parts.
      {L"2026.3.07 sales.txt", L"sales", false, {}},
      {L"26.03.07 sales.txt", L"sales", false, {}},
      {L"2026.03.7 sales.txt", L"sales", false, {}},
      {L"2026.03.07.1 sales.txt", L"sales", false, {}},
      {L"2026.03.07.1234567890 sales.txt", L"sales", false, {}},
      {L"2026.03.07.01.02 sales.txt", L"sales", false, {}},
      {L"2026.03 sales.txt", L"sales", false, {}},
      {L"2026.0a.07 sales.txt", L"sales", false, {}},
      {L"2026-03-07 sales.txt", L"sales", false, {}},
      {L"2026.03.07.  sales.txt", L"sales", false, {}},
      {L"2026.03.07 sales.TXT", L"sales", false, {}},
      {L"2026.03.07sales.txt", L"sales", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.name));
    LogNameKey key;
    ASSERT_EQ(ParseOwnLogName(c.name, c.log, key), c.own);
    // Key fields are compared only for accepted names.
    if (!c.own) continue;
    EXPECT_EQ(key.year, c.key.year);
    EXPECT_EQ(key.month, c.key.month);
    EXPECT_EQ(key.day, c.key.day);
    EXPECT_EQ(key.part, c.key.part);
  }
}

TEST(LogNames, NamesAreMadeAsTheyAreParsedAndOrderedByDayThenPart) {
  const LogNameKey day{2026, 3, 7, 0};
  EXPECT_EQ(LogDayFileName(day, L"sales"), L"2026.03.07 sales.txt");
  EXPECT_EQ(LogPartFileName(day, 1, L"sales - errors"), L"2026.03.07.01 sales - errors.txt");
  // Parts below 100 are padded to two digits, and larger parts are written as they are.
  EXPECT_EQ(LogPartFileName(day, 100, L"sales"), L"2026.03.07.100 sales.txt");
  LogNameKey key;
  ASSERT_TRUE(ParseOwnLogName(LogPartFileName(day, 42, L"sales"), L"sales", key));
  EXPECT_EQ(key.part, 42);

  // A name the writer chose before is read loosely: three fields at least.
  ASSERT_TRUE(ParseChosenLogName(L"2026.03.07.05 anything.txt", key));
  EXPECT_EQ(key.part, 5);
  EXPECT_FALSE(ParseChosenLogName(L"2026.03 sales.txt", key));

  // LogDateLater compares only the date, so a later part of the same day does not count as later.
  // LogKeyGreater compares date and then part and is strict, so no key is greater than itself.
  const LogNameKey later{2026, 3, 8, 0}, part2{2026, 3, 7, 2};
  EXPECT_TRUE(LogDateLater(later, part2));
  EXPECT_FALSE(LogDateLater(part2, day));  // same day
  EXPECT_TRUE(LogKeyGreater(part2, day));
  EXPECT_TRUE(LogKeyGreater(later, part2));
  EXPECT_FALSE(LogKeyGreater(day, day));
}

TEST(LogNames, RecordTimeAndBothEditionsWords) {
  platform::SystemTime time;
  time.year = 2026;
  time.month = 3;
  time.day = 7;
  time.hour = 9;
  time.minute = 5;
  time.second = 1;
  // The record time is hour, minute and second, then day, month and year, each padded to two
  // digits except the year.
  EXPECT_EQ(FormatLogTime(time), L"09:05:01 07/03/2026");
  EXPECT_EQ(std::wstring(kEnglishLogWords.profile), L"Profile: ");
  EXPECT_EQ(std::wstring(kEnglishLogWords.success), L"Success");
  EXPECT_EQ(std::wstring(kEnglishLogWords.error), L"Error");
  EXPECT_EQ(std::wstring(kRussianLogWords.profile), L"\u041f\u0440\u043e\u0444\u0438\u043b\u044c: ");
  EXPECT_EQ(std::wstring(kRussianLogWords.success), L"\u0423\u0441\u043f\u0435\u0445");
  EXPECT_EQ(std::wstring(kRussianLogWords.error), L"\u041e\u0448\u0438\u0431\u043a\u0430");
}

}  // namespace
