/*
 * Checks conversions between wide strings and the 1251, 866 and UTF-8 code pages, UTF-8 and
 * UTF-16LE round trips, ASCII-only case folding, wildcard masks, printf-style formatting and Win32
 * error codes and messages. The code-page settings are process-wide: the settings test switches
 * both pages to UTF-8 and sets them back to 1251 and 866 at its end, the defaults the other tests
 * expect.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/win32_error.h"

namespace platform {
namespace {

// "Привет, мир! Ёё №" in the two Cyrillic pages.
const std::wstring kCyrillic = L"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0401\u0451 \u2116";

// Each byte string must both come out of encoding kCyrillic and decode back to it exactly, so a
// wrong entry in either direction fails.
TEST(CodePages, CyrillicRoundTripsThroughBothPages) {
  struct Case {
    uint32_t page;
    std::string bytes;
  };
  const Case cases[] = {
      {kCodePage1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9"},
      {kCodePage866, "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \xF0\xF1 \xFC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(WideToCodePage(kCyrillic, c.page), c.bytes);
    EXPECT_EQ(CodePageToWide(c.bytes, c.page), kCyrillic);
  }
}

TEST(CodePages, UnmappableCharactersBecomeQuestionMarks) {
  // Greek alpha, CJK, an emoji: none of them in 1251 or 866.
  const std::wstring text = L"a\u03b1b\u4e2d\U0001F600";
  EXPECT_EQ(WideToCodePage(text, kCodePage1251), "a?b??");
  EXPECT_EQ(WideToCodePage(text, kCodePage866), "a?b??");
  // The euro sign is in 1251 only.
  EXPECT_EQ(WideToCodePage(L"\u20ac", kCodePage1251), "\x88");
  EXPECT_EQ(WideToCodePage(L"\u20ac", kCodePage866), "?");
}

TEST(CodePages, Utf8PageAndSettings) {
  EXPECT_EQ(AnsiCodePage(), kCodePage1251);
  EXPECT_EQ(OemCodePage(), kCodePage866);
  // A page outside the supported set is refused with ERROR_INVALID_PARAMETER, and the next check
  // shows the earlier setting is kept.
  EXPECT_EQ(SetCodePages(1252, 866), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(AnsiCodePage(), kCodePage1251);
  ASSERT_EQ(SetCodePages(kCodePageUtf8, kCodePageUtf8), ERROR_SUCCESS);
  // With UTF-8 as the ANSI and OEM page, the ANSI and OEM conversions must give the same bytes as
  // the UTF-8 ones.
  EXPECT_EQ(WideToAnsi(kCyrillic), WideToUtf8(kCyrillic));
  EXPECT_EQ(OemToWide(WideToUtf8(kCyrillic)), kCyrillic);
  // Restores the default pages so tests run after this one see 1251 and 866 again.
  ASSERT_EQ(SetCodePages(kCodePage1251, kCodePage866), ERROR_SUCCESS);
}

TEST(Unicode, Utf8AndUtf16leRoundTrip) {
  const std::wstring text = L"A\u00e9\u0416\u20ac\U0001F600";
  EXPECT_EQ(WideToUtf8(text), "A\xC3\xA9\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  const std::string le = WideToUtf16le(text);
  // The length is given explicitly because the bytes contain NULs. Each UTF-16 unit is written low
  // byte first, and the emoji takes two units, a surrogate pair.
  EXPECT_EQ(le, std::string("A\0\xE9\0\x16\x04\xAC\x20\x3D\xD8\x00\xDE", 12));
  EXPECT_EQ(Utf16leToWide(le), text);
  // An odd trailing byte is dropped; broken UTF-8 decodes to U+FFFD.
  EXPECT_EQ(Utf16leToWide(std::string("A\0B", 3)), L"A");
  // "\xC3" starts a two-byte sequence, but 'z' is no continuation byte, so only the lead byte is
  // replaced and the 'z' is kept.
  EXPECT_EQ(Utf8ToWide("a\xC3z\xFF"), L"a\uFFFDz\uFFFD");
}

TEST(CaseFold, AsciiOnly) {
  EXPECT_TRUE(EqualsNoCase(L"INSTALL", L"install"));
  EXPECT_FALSE(EqualsNoCase(L"install", L"instal"));
  // Cyrillic letters are not folded: the command words are ASCII.
  EXPECT_FALSE(EqualsNoCase(L"\u0416", L"\u0436"));
  // Folding makes this compare "apple" with "banana", so the result is negative even though 'B'
  // sorts before 'a' in raw code units.
  EXPECT_LT(CompareNoCase(L"apple", L"Banana"), 0);
  EXPECT_EQ(AsciiUpper(L"ab\u0436"), L"AB\u0436");
}

TEST(Masks, WildcardsMatchWholeNamesIgnoringAsciiCase) {
  struct Case {
    const wchar_t* name;
    const wchar_t* mask;
    bool matches;
  };
  // As the cases show, "*.*" matches a name without a dot, "*" matches the empty name, an empty
  // mask matches nothing, and the whole name must be matched, so "a.txtx" fails "*.txt".
  const Case cases[] = {
      {L"a.txt", L"*.txt", true},   {L"A.TXT", L"*.txt", true},  {L"a.txtx", L"*.txt", false},
      {L"a.txt", L"?.txt", true},   {L"ab.txt", L"?.txt", false}, {L"report", L"*.*", true},
      {L"report", L"*", true},      {L"a.b.c", L"*.c", true},     {L"abc", L"a*c*", true},
      {L"", L"*", true},            {L"x", L"", false},           {L"data.xtp", L"*.dat", false},
  };
  for (const auto& c : cases) {
    // The names are converted to UTF-8 so the failure message can print them.
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << "name '" << WideToUtf8(c.name) << "' mask '"
                                                       << WideToUtf8(c.mask) << "'";
  }
}

TEST(Format, WideAndNarrow) {
  EXPECT_EQ(FormatW(L"Rule %d%ls. ", 3, L" ('\u0416')"), L"Rule 3 ('\u0416'). ");
  EXPECT_EQ(FormatA("Error 0x%X", 0xE1718004u), "Error 0xE1718004");
  // A 5000-character result must come back whole, not cut to some fixed buffer size.
  EXPECT_EQ(FormatW(L"%ls", std::wstring(5000, L'x').c_str()).size(), 5000u);
}

TEST(Win32Errors, ErrnoAndMessages) {
  EXPECT_EQ(Win32FromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
  // The optional flags change which Win32 code an errno maps to: the second turns ENOENT into a
  // path error, the third turns EEXIST into ERROR_FILE_EXISTS.
  EXPECT_EQ(Win32FromErrno(ENOENT, true), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Win32FromErrno(EEXIST), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Win32FromErrno(EEXIST, false, true), ERROR_FILE_EXISTS);
  EXPECT_EQ(Win32FromErrno(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Win32FromErrno(ENOSPC), ERROR_DISK_FULL);
  EXPECT_EQ(Win32FromErrno(EXDEV), ERROR_NOT_SAME_DEVICE);
  // The two paths differ in whether their folder exists, and the code returned differs with that.
  EXPECT_EQ(Win32FromErrnoForPath(ENOENT, "/no/such/folder/file"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Win32FromErrnoForPath(ENOENT, "/tmp/no-such-file-here"), ERROR_FILE_NOT_FOUND);
  std::wstring text;
  ASSERT_TRUE(SystemMessageText(5, text));
  EXPECT_EQ(text, L"Access is denied.\r\n");
  ASSERT_TRUE(SystemMessageText(193, text));
  // The message text keeps its %1 insertion unexpanded.
  EXPECT_NE(text.find(L"%1"), std::wstring::npos);
  // A code with no system message makes the lookup return false.
  EXPECT_FALSE(SystemMessageText(0xE1718004, text));
  EXPECT_TRUE(InternetMessageText(12029, text));
  EXPECT_FALSE(InternetMessageText(5, text));
  SetLastError(183);
  EXPECT_EQ(GetLastError(), 183u);
}

}  // namespace
}  // namespace platform
