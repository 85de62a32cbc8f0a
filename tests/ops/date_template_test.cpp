// Date templates under a fixed clock: folder components, archive names with
// shared digits and their default, command lines with macros, flags, and the
// argument vector in which inserted names stay single arguments.
#include "service/ops/date_template.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"

namespace {

using Words = std::vector<std::wstring>;

// Converts a wide template to UTF-8 so that gtest can print it in a failure message.
std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

// Sets TZ to UTC and a manual clock, so every expected string below rests on one fixed instant and
// not on the machine's zone or time.
class DateTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The optional keeps an unset TZ apart from a set one, so TearDown can put back the exact
    // earlier state.
    if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The default instant is 2026-03-07 09:05:00 UTC; every table that does not call At relies on
    // it.
    At(2026, 3, 7, 9, 5, 0);
  }
  void TearDown() override {
    // Without this, tests that run later would still see the frozen clock.
    platform::UseRealClock();
    if (savedTz_)
      ::setenv("TZ", savedTz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // Fills a tm and reads it with timegm, which takes the fields as UTC whatever TZ holds; the
  // seconds are scaled to the milliseconds the manual clock takes, e.g. At(2026, 3, 7, ...) stores
  // tm_year 126 and tm_mon 2.
  static void At(int year, int month, int day, int hour, int minute, int second) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    platform::UseManualClock(static_cast<int64_t>(::timegm(&fields)) * 1000);
  }

 private:
  std::optional<std::string> savedTz_;
};

// Both '\\' and '/' split components. Leading and trailing separators are dropped, a doubled one
// leaves an empty component, and an empty or separator-only template gives one empty component.
TEST_F(DateTemplate, FolderTemplatesSplitAndExpandEachGroupAfresh) {
  struct Case {
    std::wstring templ;
    Words components;
  };
  const Case cases[] = {
      {L"\\:|YYYY|\\:|MM|\\", {L"2026", L"03"}},
      {L"2026/:|MM|", {L"2026", L"03"}},
      {L"a\\\\b", {L"a", L"", L"b"}},
      {L"\\", {L""}},
      {L"", {L""}},
      {L"In\\Archive", {L"In", L"Archive"}},
      {L":|dd.mm.yyyy|", {L"07.03.2026"}},
      {L":|YY|_:|YY|", {L"26_26"}},          // every group gets all digits again
      {L":|hh ss|", {L"hh ss"}},             // no time letters in folder names
      {L"x:|YY", {L"x:|YY"}},                // unclosed: unchanged
      {L":|YY:|YY|", {L"26:YY|"}},           // the first '|' closes the first group
      {L"/abs/:|D|-:|D-D|/", {L"abs", L"7-0-7"}},
  };
  for (const Case& c : cases) {
    // The "stale" entry shows that the call replaces the vector rather than appending to it.
    Words components{L"stale"};
    SplitFolderTemplate(c.templ, components);
    EXPECT_EQ(components, c.components) << Narrow(c.templ);
  }
}

// At 2026-12-13 23:59:58, D takes the last digit of the day (3) and DDD pads it to 013. D-D gives
// 1-3, YYYYY pads the year to 02026, and Y gives 6.
TEST_F(DateTemplate, DigitsAreFilledFromTheRight) {
  At(2026, 12, 13, 23, 59, 58);
  Words components;
  SplitFolderTemplate(L":|D|,:|DDD|,:|D-D|,:|YYYYY|,:|Y|", components);
  EXPECT_EQ(components, Words{L"3,013,1-3,02026,6"});
}

// Here one template shares one pool per letter, used from the right. In ":|YY|_:|YY|_:|Y|" the
// first YY takes 26, the second takes 20, and Y gets a padding 0. Lower-case m is the minute (05),
// h is the hour and s is the second. An empty or separator-only template falls back to the
// unpadded default.
TEST_F(DateTemplate, ArchiveNamesShareTheirDigitsAndHaveADefault) {
  struct Case {
    std::wstring templ;
    std::wstring name;
  };
  const Case cases[] = {
      {L"Arch_:|YYYYMMDD_hhmmss|", L"Arch_20260307_090500"},
      {L":|YY|_:|YY|", L"26_20"},
      {L":|YY|_:|YY|_:|Y|", L"26_20_0"},
      {L":|dd.mm.yyyy|", L"dd.05.yyyy"},  // case-sensitive: 'm' is the minute
      {L":|HhSs|", L"H9S0"},
      {L"", L"2026.3.7 9.5.0"},
      {L"\\/\\", L"2026.3.7 9.5.0"},
      {L"/dir\\name/", L"dir\\name"},
      {L"keep:|YY", L"keep:|YY"},
      {L":|YY|:|MM", L"26:|MM"},
  };
  for (const Case& c : cases) {
    // Seeding "stale" proves the name is overwritten and not added to.
    std::wstring name = L"stale";
    ExpandArchiveName(c.templ, name);
    EXPECT_EQ(name, c.name) << Narrow(c.templ);
  }
}

// With folder /in, base a and extension b, $F gives /in/a.b. $N and $E give the base and extension
// alone, and $IN and $OUT give the folders. $O2C expands to nothing but sets oem. A macro outside
// a closed group stays as written.
TEST_F(DateTemplate, CommandLinesExpandMacrosAndSetFlags) {
  struct Case {
    std::wstring templ;
    std::wstring base, extension;
    std::wstring commandLine;
    bool usesFile, oem;
  };
  const Case cases[] = {
      {L"/opt/tools/conv :|$F|", L"report", L"txt", L"/opt/tools/conv /in/report.txt", true, false},
      {L"/opt/tools/conv $F", L"report", L"txt", L"/opt/tools/conv $F", false, false},
      {L":|$O2C|/opt/run", L"", L"", L"/opt/run", false, true},
      {L"sweep :|$IN| :|$OUT|", L"", L"", L"sweep /in /out", false, false},
      {L"x :|$N.$E|", L"a", L"b", L"x a.b", true, false},
      {L"x :|$E|", L"", L"", L"x ", true, false},
      {L"x :|/Docs/$N|", L"a", L"", L"x /7oc0/a", true, false},  // letters of the group become digits
      {L"cp :|$F| /out/", L"a", L"b", L"cp /in/a.b /out", true, false},
      {L"log :|YYYYMMDD|.txt", L"", L"", L"log 20260307.txt", false, false},
      {L"x :|$F", L"a", L"b", L"x :|$F", false, false},  // unclosed: no macro
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.templ));
    ExecCommand command;
    bool usesFile = false, oem = false;
    ExpandExecCommand(c.templ, L"/in", c.base, c.extension, L"/out", command, usesFile, oem);
    EXPECT_EQ(command.commandLine, c.commandLine);
    EXPECT_EQ(usesFile, c.usesFile);
    EXPECT_EQ(oem, c.oem);
  }
  // The flags are only ever set.
  ExecCommand command;
  // Both flags start true, and a template without macros leaves them so: the call sets them and
  // never clears them.
  bool usesFile = true, oem = true;
  ExpandExecCommand(L"plain", L"/in", L"", L"", L"/out", command, usesFile, oem);
  EXPECT_TRUE(usesFile);
  EXPECT_TRUE(oem);
}

// The argument vector is split from the template's own words before names go in. A substituted
// name with blanks, quotes or semicolons therefore stays one argument, while the template's quotes
// group words and are dropped only from argv.
TEST_F(DateTemplate, InsertedNamesAreDataInTheArgumentVector) {
  struct Case {
    std::wstring templ;
    std::wstring inputFolder, base, extension;
    std::wstring commandLine;
    Words argv;
  };
  const Case cases[] = {
      {L"/bin/conv :|$F| -o :|$OUT|", L"/in", L"a b", L"txt", L"/bin/conv /in/a b.txt -o /out",
       {L"/bin/conv", L"/in/a b.txt", L"-o", L"/out"}},
      // quotes, a semicolon and a shell word in a name stay inside its argument
      {L"/bin/conv :|$N|", L"/in", L"x\"; rm -rf /; \"", L"", L"/bin/conv x\"; rm -rf /; \"",
       {L"/bin/conv", L"x\"; rm -rf /; \""}},
      // a name that holds a group or a macro is not expanded again
      {L"/bin/conv :|$N| :|$E|", L"/in", L"a:|YY|$E", L"z", L"/bin/conv a:|YY|$E z",
       {L"/bin/conv", L"a:|YY|$E", L"z"}},
      {L"/bin/conv --in=:|$F|", L"/my in", L"a", L"b", L"/bin/conv --in=/my in/a.b",
       {L"/bin/conv", L"--in=/my in/a.b"}},
      // the template's own quotes and blanks still work
      {L"\"/opt/my tool/run\" \"two words\" :|$N|", L"/in", L"n", L"", L"\"/opt/my tool/run\" \"two words\" n",
       {L"/opt/my tool/run", L"two words", L"n"}},
      {L"/bin/x :|$IN|", L"/a|b", L"", L"", L"/bin/x /a|b", {L"/bin/x", L"/a|b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.templ));
    ExecCommand command;
    bool usesFile = false, oem = false;
    ExpandExecCommand(c.templ, c.inputFolder, c.base, c.extension, L"/out", command, usesFile, oem);
    EXPECT_EQ(command.commandLine, c.commandLine);
    EXPECT_EQ(command.argv, c.argv);
  }
}

}  // namespace
