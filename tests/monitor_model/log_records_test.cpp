// The monitor's reading of log times, operations lines and errors records.
#include "monitor/model/log_records.h"

#include <gtest/gtest.h>

#include "platform/text.h"

#include <string>
#include <vector>

using quessel::ErrorRecord;
using quessel::OperationRecord;
using platform::SystemTime;

namespace {

// parses is ParseLogTime's result and valid is IsValidLogTime's; the six fields are compared only
// when the text parses.
struct TimeCase {
  const wchar_t* text;
  bool parses;
  bool valid;
  uint16_t hour, minute, second, day, month, year;
};

TEST(LogTimeTest, ParsesTheFieldsAsTheServiceReadersDo) {
  // 70001 wraps in the 16-bit hour to 70001 − 65536 = 4465. 24:00:00 and 31/02 parse but fail
  // validity, and fewer than three time fields or three date fields fail the parse.
  const TimeCase cases[] = {
      {L"14:05:09 05/03/2024", true, true, 14, 5, 9, 5, 3, 2024},
      {L"00:00:00 29/02/2024", true, true, 0, 0, 0, 29, 2, 2024},
      {L"1a:b:9x 5/3/2024 trailing", true, true, 1, 0, 9, 5, 3, 2024},  // leading digits, none gives 0
      {L"14:05:09:77 05/03/2024/1", true, true, 14, 5, 9, 5, 3, 2024},    // extra fields are ignored
      {L"70001:00:00 01/01/2024", true, false, 4465, 0, 0, 1, 1, 2024},   // kept in 16 bits
      {L"10:00:00 31/02/2024", true, false, 10, 0, 0, 31, 2, 2024},       // no calendar day
      {L"24:00:00 01/01/2024", true, false, 24, 0, 0, 1, 1, 2024},
      {L"14:05 05/03/2024", false, false, 0, 0, 0, 0, 0, 0},
      {L"14:05:09 05/03", false, false, 0, 0, 0, 0, 0, 0},
      {L"14:05:09", false, false, 0, 0, 0, 0, 0, 0},
      {L"", false, false, 0, 0, 0, 0, 0, 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.text));
    // Zero-initialised, so an unparsed time is still checked for validity, and each such case
    // expects false.
    SystemTime time{};
    ASSERT_EQ(quessel::ParseLogTime(c.text, time), c.parses);
    EXPECT_EQ(quessel::IsValidLogTime(time), c.valid);
    if (!c.parses) continue;
    EXPECT_EQ(time.hour, c.hour);
    EXPECT_EQ(time.minute, c.minute);
    EXPECT_EQ(time.second, c.second);
    EXPECT_EQ(time.day, c.day);
    EXPECT_EQ(time.month, c.month);
    EXPECT_EQ(time.year, c.year);
  }
}

// Parses a fixture time text. It uses EXPECT because a function returning a value cannot ASSERT.
SystemTime Time(const wchar_t* text) {
  SystemTime time{};
  EXPECT_TRUE(quessel::ParseLogTime(text, time)) << "bad fixture time";
  return time;
}

TEST(LogTimeTest, ComparesAndStepsBackAcrossTheCalendar) {
  EXPECT_TRUE(quessel::LogTimeLater(Time(L"00:00:00 01/01/2025"), Time(L"23:59:59 31/12/2024")));
  // The comparison is strict: equal times are not later.
  EXPECT_FALSE(quessel::LogTimeLater(Time(L"14:05:09 05/03/2024"), Time(L"14:05:09 05/03/2024")));
  EXPECT_TRUE(quessel::LogTimeLater(Time(L"14:05:10 05/03/2024"), Time(L"14:05:09 05/03/2024")));

  struct Step {
    const wchar_t* from;
    const wchar_t* to;
  };
  // The steps cross a minute, a leap February 29, a non-leap February 28 and a year end.
  const Step steps[] = {
      {L"14:05:09 05/03/2024", L"14:05:08 05/03/2024"},
      {L"00:00:00 01/03/2024", L"23:59:59 29/02/2024"},
      {L"00:00:00 01/03/2023", L"23:59:59 28/02/2023"},
      {L"00:00:00 01/01/2025", L"23:59:59 31/12/2024"},
  };
  for (const Step& s : steps) {
    SystemTime earlier{};
    ASSERT_TRUE(quessel::LogTimeMinusSecond(Time(s.from), earlier));
    const SystemTime expected = Time(s.to);
    // Equality is checked as neither time being later than the other; milliseconds must also come
    // out as 0.
    EXPECT_FALSE(quessel::LogTimeLater(earlier, expected));
    EXPECT_FALSE(quessel::LogTimeLater(expected, earlier));
    EXPECT_EQ(earlier.milliseconds, 0);
  }
  SystemTime earlier{};
  // A time that is no calendar day cannot be stepped back.
  EXPECT_FALSE(quessel::LogTimeMinusSecond(Time(L"10:00:00 31/02/2024"), earlier));
}

TEST(LogFieldsTest, SplitsAtMostThreeTimes) {
  using Fields = std::vector<std::wstring>;
  // Splits at " | " at most three times, so the fourth field keeps the remaining separators. A "|"
  // without blanks does not split, and a trailing " | " leaves an empty last field.
  EXPECT_EQ(quessel::SplitLogFields(L"a | b | c | d | e"), (Fields{L"a", L"b", L"c", L"d | e"}));
  EXPECT_EQ(quessel::SplitLogFields(L"a | b"), (Fields{L"a", L"b"}));
  EXPECT_EQ(quessel::SplitLogFields(L"a|b | "), (Fields{L"a|b", L""}));
  EXPECT_EQ(quessel::SplitLogFields(L"plain"), (Fields{L"plain"}));
}

struct OperationCase {
  const wchar_t* line;
  bool shown;
  const wchar_t* profile;
  bool succeeded;
  const wchar_t* text;
};

// Both editions' profile and status words are read. A lowercase status is still shown, but as a
// failure. Any text after the fourth separator stays in the text, and a missing blank or a day not
// in the calendar refuses the line.
TEST(OperationLineTest, ReadsBothEditionsAndRefusesOtherShapes) {
  const OperationCase cases[] = {
      {L"14:05:09 05/03/2024 | Profile: main | Success | text", true, L"main", true, L"text"},
      {L"14:05:09 05/03/2024 | Profile: main | Error | text", true, L"main", false, L"text"},
      {L"14:05:09 05/03/2024 | Профиль: main | Успех | текст", true, L"main", true, L"текст"},
      {L"14:05:09 05/03/2024 | Профиль: main | Ошибка | текст", true, L"main", false, L"текст"},
      {L"14:05:09 05/03/2024 | Profile: north sales | Success | a | b | c", true, L"north sales", true,
       L"a | b | c"},
      {L"14:05:09 05/03/2024 | Profile: main | success | text", true, L"main", false, L"text"},  // exact word
      {L"14:05:09 05/03/2024 | Profile: main | Success", false, nullptr, false, nullptr},         // three fields
      {L"14:05:09 05/03/2024 | Profile:main | Success | text", false, nullptr, false, nullptr},  // no blank
      {L"14:05:0905/03/2024 | Profile: main | Success | text", false, nullptr, false, nullptr},  // time w/o blank
      {L"14:05:09 31/02/2024 | Profile: main | Success | text", false, nullptr, false, nullptr}, // no such day
      {L"", false, nullptr, false, nullptr},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.line));
    OperationRecord record;
    ASSERT_EQ(quessel::ParseOperationLine(c.line, record), c.shown);
    if (!c.shown) continue;
    // Every shown case uses the same time text.
    EXPECT_EQ(record.timeText, L"14:05:09 05/03/2024");
    EXPECT_EQ(record.profile, c.profile);
    EXPECT_EQ(record.succeeded, c.succeeded);
    EXPECT_EQ(record.text, c.text);
  }
}

// Lines before the first timed line go to leading. Each later line without a time joins the record
// before it, with " \r\n" after every line but the last.
TEST(ErrorRecordTest, GroupsFurtherLinesIntoTheirRecord) {
  const std::vector<std::wstring> lines = {
      L"stack of a record begun before",
      L"14:05:09 05/03/2024 | Error 0x2 - text. ",
      L"OSTL stek, error number 1",
      L" | at the start continues too",
      L"14:05:10 05/03/2024 | ZEMRA VO KVAR: service Uninitialization",
  };
  std::vector<std::wstring> leading;
  const std::vector<std::wstring> records = quessel::GroupErrorRecords(lines, &leading);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(leading, std::vector<std::wstring>{L"stack of a record begun before"});
  EXPECT_EQ(records[0],
            L"14:05:09 05/03/2024 | Error 0x2 - text. " + std::wstring(L" \r\n") + L"OSTL stek, error number 1 \r\n" +
                L" | at the start continues too");

  ErrorRecord first;
  // The text runs from the first separator to the next " | ", which here starts the third grouped
  // line, so the record is marked cut.
  ASSERT_TRUE(quessel::ParseErrorRecord(records[0], first));
  EXPECT_EQ(first.timeText, L"14:05:09 05/03/2024");
  EXPECT_EQ(first.text, L"Error 0x2 - text.  \r\nOSTL stek, error number 1 \r\n");  // cut at the second " | "
  EXPECT_TRUE(first.cut);
  ErrorRecord second;
  ASSERT_TRUE(quessel::ParseErrorRecord(records[1], second));
  EXPECT_EQ(second.text, L"ZEMRA VO KVAR: service Uninitialization");
  EXPECT_FALSE(second.cut);
  ErrorRecord none;
  // A first field that is not a time gives no record.
  EXPECT_FALSE(quessel::ParseErrorRecord(L"garbage | text", none));
}

TEST(RecordViewTextTest, BreaksOperationsAndErrorsTextsAtTheServicesSeparators) {
  struct Case {
    const wchar_t* text;
    bool errors;
    const wchar_t* shown;
  };
  // Operations texts break at " | ", at ", " after ")", and after a size group followed by a
  // blank. Errors texts also break after each full stop followed by a blank.
  const Case cases[] = {
      // Two size groups, the first followed by a blank: two lines.
      {L"Rule 1 ('hash'). Hash file a.txt (size: 6) into file a.txt.hsh (size: 80)", false,
       L"Rule 1 ('hash')\r\nHash file a.txt (size: 6)\r\ninto file a.txt.hsh (size: 80)"},
      {L"a | b (x), c (y). d", false, L"a\r\nb (x)\r\nc (y)\r\nd"},
      // A full stop inside an operations text stays.
      {L"Moved. Next", false, L"Moved. Next"},
      // Errors: after each full stop with a blank, and ") " alone stays.
      {L"Error 0x2 - The system cannot find the file specified. Moving file x (in) to y. ", true,
       L"Error 0x2 - The system cannot find the file specified.\r\nMoving file x (in) to y.\r\n"},
      {L"Error 0x5 - Denied.  \r\nOSTL stek (1), error", true, L"Error 0x5 - Denied.\r\n \r\nOSTL stek (1)\r\nerror"},
      {L"", true, L""},
  };
  // Each case's input text is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(quessel::RecordViewText(c.text, c.errors), c.shown) << c.text;
}

}  // namespace
