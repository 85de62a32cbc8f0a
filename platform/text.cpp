// Code pages, UTF-8, UTF-16LE, ASCII case folding and wildcard masks.
#include "platform/text.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/win32_error.h"

namespace platform {
namespace {

// The upper halves (bytes 0x80..0xFF) of the two single-byte pages.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,

};
// As in kCp1251High, entry i holds the character of byte 0x80 + i. The same table serves both
// encoding and decoding.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// These are process-wide defaults read by the Ansi and Oem conversions; SetCodePages replaces
// them.
std::atomic<uint32_t> g_ansiCodePage{kCodePage1251};
std::atomic<uint32_t> g_oemCodePage{kCodePage866};

const char16_t* HighHalf(uint32_t codePage) {
  // Any page other than 866 gets the 1251 table. The UTF-8 page never reaches here because both
  // converters handle it first.
  return codePage == kCodePage866 ? kCp866High : kCp1251High;
}

char EncodeSingleByte(wchar_t c, const char16_t* high) {
  // ASCII passes through unchanged. The c >= 0 test keeps a negative value of a signed wchar_t out
  // of this branch.
  if (c >= 0 && c < 0x80) return static_cast<char>(c);
  for (int i = 0; i < 128; ++i) {
    // Searches all 128 entries in turn. The 0xFFFF bound stops a wider character from matching
    // after truncation, e.g. 0x10410 would otherwise equal the entry 0x0410.
    if (high[i] == static_cast<char16_t>(c) && static_cast<uint32_t>(c) <= 0xFFFF)
      return static_cast<char>(0x80 + i);
  }
  // A character the page cannot show becomes '?', so the conversion never fails.
  return '?';
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogate values and anything past U+10FFFF are written as U+FFFD (bytes EF BF BD).
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes cover 0x800..0xFFFF, e.g. 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Iterative wildcard match with backtracking to the last '*'.
bool MatchRange(std::wstring_view name, std::wstring_view mask) {
  size_t n = 0, m = 0, starMask = std::wstring_view::npos, starName = 0;
  while (n < name.size()) {
    // '?' takes any one character, and letters compare after ASCII folding, so the mask "A?C"
    // matches "abc".
    if (m < mask.size() && (mask[m] == L'?' || AsciiToLower(mask[m]) == AsciiToLower(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == L'*') {
      // Remembers where the star is and where it began absorbing, then first tries letting it
      // absorb nothing.
      starMask = m++;
      starName = n;
    } else if (starMask != std::wstring_view::npos) {
      // On a mismatch after a star, the star absorbs one more name character and matching resumes
      // behind it. For name "ab.c" and mask "*.c", it retries at n = 1 and n = 2 before '.' and
      // 'c' match.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == L'*') ++m;
  // Only stars may be left over in the mask, so an empty name matches "" or "*" but not "?".
  return m == mask.size();
}

std::wstring VFormatW(const wchar_t* format, va_list args) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    // Each attempt formats from a fresh copy of the list, since the call that reads a va_list uses
    // it up.
    int n = vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    // vswprintf reports a too-small buffer as a negative result, not the length it needs. So the
    // size is found by growing 256, 1024 and on up to 1048576 characters.
    if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= (1u << 20)) return std::wstring();  // unformattable (or an encoding error)
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

uint32_t AnsiCodePage() { return g_ansiCodePage.load(); }
uint32_t OemCodePage() { return g_oemCodePage.load(); }

bool IsSupportedCodePage(uint32_t codePage) {
  return codePage == kCodePage1251 || codePage == kCodePage866 || codePage == kCodePageUtf8;
}

uint32_t SetCodePages(uint32_t ansi, uint32_t oem) {
  // Both pages are checked before either is stored, so a pair with one bad page changes nothing.
  if (!IsSupportedCodePage(ansi) || !IsSupportedCodePage(oem)) return ERROR_INVALID_PARAMETER;
  g_ansiCodePage = ansi;
  g_oemCodePage = oem;
  return ERROR_SUCCESS;
}

std::string WideToCodePage(std::wstring_view text, uint32_t codePage) {
  if (codePage == kCodePageUtf8) return WideToUtf8(text);
  const char16_t* high = HighHalf(codePage);
  std::string out;
  out.reserve(text.size());
  // One byte per character, so the output has as many bytes as the input has characters.
  for (wchar_t c : text) out += EncodeSingleByte(c, high);
  return out;
}

std::wstring CodePageToWide(std::string_view text, uint32_t codePage) {
  if (codePage == kCodePageUtf8) return Utf8ToWide(text);
  const char16_t* high = HighHalf(codePage);
  std::wstring out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // Every byte maps to exactly one character; no byte is invalid in these pages.
    out += b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(high[b - 0x80]);
  }
  return out;
}

std::string WideToAnsi(std::wstring_view text) { return WideToCodePage(text, AnsiCodePage()); }
std::wstring AnsiToWide(std::string_view text) { return CodePageToWide(text, AnsiCodePage()); }
std::string WideToOem(std::wstring_view text) { return WideToCodePage(text, OemCodePage()); }
std::wstring OemToWide(std::string_view text) { return CodePageToWide(text, OemCodePage()); }

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) AppendUtf8(out, static_cast<uint32_t>(c));
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      // Continuation bytes 0x80..0xBF and the bytes 0xF8..0xFF cannot start a sequence, and each
      // becomes one U+FFFD.
      out += L'\uFFFD';
      ++i;
      continue;
    }
    // A sequence that runs past the end, or has a byte outside 0x80..0xBF, fails as a whole.
    bool ok = i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
    // two-byte minimum 0x80, so it is refused.
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += L'\uFFFD';
      // Only the lead byte is skipped, so the bytes after it are read again as possible new
      // sequences. C0 80 thus gives two U+FFFD.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(cp);
    i += len;
  }
  return out;
}

std::string WideToUtf16le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (wchar_t c : text) {
    auto cp = static_cast<uint32_t>(c);
    if (cp > 0x10FFFF) cp = 0xFFFD;
    // A supplementary character becomes a surrogate pair, e.g. 0x1F600 gives D83D DE00, written as
    // bytes 3D D8 00 DE. Lone surrogate values pass through unchanged.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::wstring Utf16leToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  // An odd trailing byte is ignored.
  size_t count = bytes.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = static_cast<unsigned char>(bytes[2 * i]) |
                 (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    // A high surrogate is combined only when a low surrogate follows it. At the end of the input,
    // or before any other unit, it is kept alone.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      uint32_t v = static_cast<unsigned char>(bytes[2 * i + 2]) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 3])) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate is kept as it stands, as the registry keeps it.
    out += static_cast<wchar_t>(u);
  }
  return out;
}

wchar_t AsciiToLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c; }
wchar_t AsciiToUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c; }

std::wstring AsciiLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = AsciiToLower(c);
  return out;
}

std::wstring AsciiUpper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = AsciiToUpper(c);
  return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // Strings of different lengths can never be equal, so the size test spares the character loop.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = AsciiToLower(a[i]), y = AsciiToLower(b[i]);
    // Folded values compare as numbers, so '_' (0x5F) sorts before 'A', which folds to 'a' (0x61).
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With a shared prefix the shorter string sorts first: "ab" before "abc".
  return a.size() < b.size() ? -1 : 1;
}

bool MatchesMask(std::wstring_view name, std::wstring_view mask) {
  // A plain match is tried first. The fallback below then lets "readme" match "*.*" through the
  // shortened mask "*".
  if (MatchRange(name, mask)) return true;
  // "name.*" also matches a name without any extension, as file searches do.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == L".*" &&
      name.find(L'.') == std::wstring_view::npos)
    return MatchRange(name, mask.substr(0, mask.size() - 2));
  return false;
}

std::wstring FormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The list is handed to VFormatW, which copies it for each attempt, so it is ended here once.
  std::wstring out = VFormatW(format, args);
  va_end(args);
  return out;
}

std::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass with no buffer only measures the length. It runs on a copy so the list stays
  // usable for the real write.
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A failed or empty format leaves the result empty.
  if (n > 0) {
    // One extra character holds the NUL that vsnprintf writes, and the resize below drops it.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace platform
