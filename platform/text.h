// Text: wide strings, the ANSI and OEM code pages, UTF-8 and UTF-16LE.
//
// The system keeps text as wide strings. Text that leaves the process in 8-bit
// form (log files, reports, paths handed to the crypto library and the codecs,
// ZIP entry names) passes through the "ANSI" or the "OEM" code page. Both pages
// are settings of the platform: 1251 and 866 by default, 65001 (UTF-8) accepted.
// Conversion is deterministic: a character a page lacks becomes '?', a byte a
// page does not define becomes the code point of the same value.
//
// File-system paths are UTF-8 whatever the ANSI page is (PathFromWide).
// Command words and masks compare with an ASCII-only case fold, never the
// process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

constexpr uint32_t kCodePage1251 = 1251;
constexpr uint32_t kCodePage866 = 866;
constexpr uint32_t kCodePageUtf8 = 65001;

// The current ANSI and OEM code pages.
uint32_t AnsiCodePage();
uint32_t OemCodePage();

// Sets the pages (read from the platform's settings at start). A page other
// than 1251, 866 or 65001 is refused with ERROR_INVALID_PARAMETER (87) and
// leaves the setting as it was.
uint32_t SetCodePages(uint32_t ansi, uint32_t oem);

bool IsSupportedCodePage(uint32_t codePage);

std::string WideToCodePage(std::wstring_view text, uint32_t codePage);
std::wstring CodePageToWide(std::string_view text, uint32_t codePage);

std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToOem(std::wstring_view text);
std::wstring OemToWide(std::string_view text);

// UTF-8 (file-system paths, the registry tool's text files). Invalid UTF-8
// bytes decode to U+FFFD; unpaired surrogates encode as U+FFFD.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// UTF-16LE bytes, as the registry stores strings. Characters above U+FFFF
// become surrogate pairs; an odd trailing byte is dropped on decoding.
std::string WideToUtf16le(std::wstring_view text);
std::wstring Utf16leToWide(std::string_view bytes);

// A path for the file system from a wide path.
inline std::string PathFromWide(std::wstring_view path) { return WideToUtf8(path); }
inline std::wstring WideFromPath(std::string_view path) { return Utf8ToWide(path); }

// ASCII-only case folding and comparison.
wchar_t AsciiToLower(wchar_t c);
wchar_t AsciiToUpper(wchar_t c);
std::wstring AsciiLower(std::wstring_view text);
std::wstring AsciiUpper(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// <0, 0, >0 like wcscmp, on ASCII-folded characters.
int CompareNoCase(std::wstring_view a, std::wstring_view b);

// Wildcard match of a name against a mask ('*' any run, '?' one character),
// ASCII case-insensitive, as the shell's match of one name against a pattern.
bool MatchesMask(std::wstring_view name, std::wstring_view mask);

// printf-style formatting with formats of the program's own. FormatW takes
// wide arguments as "%ls"; 8-bit text is converted to wide before it is passed.
std::wstring FormatW(const wchar_t* format, ...);
std::string FormatA(const char* format, ...);

}  // namespace platform
