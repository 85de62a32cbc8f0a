/*
 * Checks FillText, which fills a TextTemplate's places from a list of arguments in one
 * left-to-right pass. Also checks that TextTemplate compares and reports its text through equality
 * and Raw.
 */
#include "common/text_template.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace {

struct FillCase {
  const char* what;
  const wchar_t* text;
  std::initializer_list<std::wstring_view> args;
  const wchar_t* expected;
};

// %s and %d each take the next argument, and %% becomes one percent sign. Any other sequence and a
// trailing lone percent stay as written. A place with no argument left becomes empty, and extra
// arguments are ignored. Inserted text is never scanned again.
TEST(TextTemplate, FillsPlacesByOneRule) {
  const FillCase cases[] = {
      {"no places, no arguments", L"File is ReadOnly", {}, L"File is ReadOnly"},
      {"places in order", L"Moving file '%s' (size: %s)", {L"/in/a.txt", L"12"}, L"Moving file '/in/a.txt' (size: 12)"},
      {"%d takes the next argument like %s", L"Moving %d files from '%s'", {L"3", L"/in"},
       L"Moving 3 files from '/in'"},
      {"a '%' in a name is data", L"Create file %s", {L"/out/100%s%d%%.txt"}, L"Create file /out/100%s%d%%.txt"},
      {"an argument that looks like a place is not filled again", L"%s and %s", {L"%s", L"x"}, L"%s and x"},
      {"%% is one '%'", L"100%% of %s", {L"a"}, L"100% of a"},
      {"other sequences stay", L"%x %ls %02d %", {L"a"}, L"%x %ls %02d %"},
      {"a lone '%' at the end stays", L"rate %", {}, L"rate %"},
      {"a place beyond the arguments is empty", L"'%s' '%s'", {L"a"}, L"'a' ''"},
      {"arguments beyond the places are unused", L"'%s'", {L"a", L"b"}, L"'a'"},
      {"CR, LF and non-ASCII pass as they stand", L"%s|%s", {L"a\r\nb", L"\u0444\u0430\u0439\u043b"},
       L"a\r\nb|\u0444\u0430\u0439\u043b"},
      {"an empty argument", L"[%s]", {L""}, L"[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FillText(TextTemplate(c.text), c.args), c.expected) << c.what;
}

TEST(TextTemplate, ComparesByItsText) {
  // constexpr shows that a TextTemplate can be built at compile time from a literal. Equality and
  // Raw both go by that text.
  constexpr TextTemplate a{L"Create file %s"};
  EXPECT_EQ(a, TextTemplate(L"Create file %s"));
  EXPECT_FALSE(a == TextTemplate(L"Create file %d"));
  EXPECT_EQ(a.Raw(), L"Create file %s");
}

}  // namespace
