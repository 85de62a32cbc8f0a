// Registry text: export and import of key trees; see registry_text.h.
#include "platform/registry_text.h"

#include <cstring>

#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// Export writes hexadecimal digits in lower case from this table; HexValue reads either case back.
const char kHex[] = "0123456789abcdef";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// callers check before using the result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHexByte(std::string& out, unsigned byte) {
  out += kHex[(byte >> 4) & 0xF];
  out += kHex[byte & 0xF];
}

void AppendCodePoint(std::string& out, uint32_t cp) { out += WideToUtf8(std::wstring(1, static_cast<wchar_t>(cp))); }

// Strict UTF-8: one code point at `pos`, advancing it; false on a malformed
// sequence, an overlong form or a surrogate.
bool DecodeUtf8(std::string_view text, size_t& pos, uint32_t& cp) {
  // The caller must ensure pos < text.size(). The lead byte fixes how many continuation bytes
  // follow and the smallest code point that length may encode.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t extra = 0;
  uint32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F, extra = 1, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F, extra = 2, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07, extra = 3, min = 0x10000;
  } else {
    return false;
  }
  // The last continuation byte sits at pos + extra, so that index must lie inside the text; a
  // sequence cut off at the end is rejected.
  if (extra != 0 && pos + extra >= text.size()) return false;
  for (size_t i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum check rejects overlong forms such as C0 80, which would decode to 0 below the
  // two-byte minimum of 0x80; surrogates and values above 0x10FFFF are rejected too.
  if (extra != 0 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
  pos += extra + 1;
  return true;
}

// Code points from 0x10000 become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800
// + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. Lower values are stored as one unit unchanged.
void AppendUnit16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// Wide characters below 0x10000 stay single units and higher ones are split into pairs, so names
// reach AppendQuoted in the same form as stored string data.
std::u16string UnitsFromWide(const std::wstring& text) {
  std::u16string units;
  for (wchar_t c : text) AppendUnit16(units, static_cast<uint32_t>(c));
  return units;
}

// Wide text from UTF-16 units; false when a surrogate is unpaired.
bool WideFromUnits(const std::u16string& units, std::wstring& text) {
  text.clear();
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      text += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    } else {
      text += static_cast<wchar_t>(u);
    }
  }
  return true;
}

// Reads pairs of bytes low byte first; an odd trailing byte is dropped because the count is size /
// 2, which is why CleanString rejects odd sizes before calling this.
std::u16string UnitsFromBytes(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return units;
}

// The inverse of UnitsFromBytes: each unit becomes its low byte followed by its high byte.
void AppendUnitsAsBytes(std::string& out, const std::u16string& units) {
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
}

// Writes text that Quoted reads back to the same units: valid pairs become one UTF-8 character,
// while other surrogates, controls and DEL become escapes.
void AppendQuoted(std::string& out, const std::u16string& units) {
  out += '"';
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
      continue;
    }
    switch (u) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // Controls without a named escape and DEL become \x and two digits; the value is below
        // 0x80 here, so two digits are enough.
        if (u < 0x20 || u == 0x7F) {
          out += "\\x";
          AppendHexByte(out, u);
        } else {
          AppendCodePoint(out, u);
        }
    }
  }
  out += '"';
}

// A string value's units without its terminating NUL; false when the bytes
// are not that clean form.
bool CleanString(const std::string& data, std::u16string& units) {
  // The clean form needs an even size of at least one unit whose last unit is NUL. Bytes 41 00 00
  // 00 give the units "A". Embedded NULs are still accepted and are written as \0 escapes.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  units = UnitsFromBytes(data);
  if (units.back() != 0) return false;
  units.pop_back();
  return true;
}

// A multi-string's items; false when the bytes are not the clean form
// (non-empty items each with its NUL, then a NUL; or a single NUL).
bool CleanMultiString(const std::string& data, std::vector<std::u16string>& items) {
  items.clear();
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string units = UnitsFromBytes(data);
  // A single NUL unit is the clean form of an empty list; ValueLine produces exactly this for
  // "multi_sz" with no texts.
  if (units.size() == 1) return units[0] == 0;
  if (units[units.size() - 1] != 0 || units[units.size() - 2] != 0) return false;
  std::u16string item;
  // The loop stops before the last unit, which ends the list rather than an item.
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    if (units[i] != 0) {
      item += units[i];
    } else {
      if (item.empty()) return false;
      items.push_back(std::move(item));
      item.clear();
    }
  }
  return true;
}

// Each byte is preceded by a space, so the result can follow the type word directly: "binary" plus
// bytes 01 FF gives "binary 01 ff", and empty data gives just "binary".
std::string HexBytes(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += ' ';
    AppendHexByte(out, static_cast<unsigned char>(c));
  }
  return out;
}

uint64_t LittleEndian(const std::string& data) {
  uint64_t value = 0;
  // Walks from the last byte back to the first, so bytes 2a 00 00 00 give 42.
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

// Writes the low byte first and keeps only `size` bytes.
std::string ToLittleEndian(uint64_t value, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i, value >>= 8) out += static_cast<char>(value & 0xFF);
  return out;
}

// Parses an unsigned decimal number, or a hexadecimal one after "0x" or "0X" with at least one
// digit following. There is no sign and no surrounding blanks, and values above `max` are refused.
bool ParseNumber(std::string_view word, uint64_t max, uint64_t& value) {
  value = 0;
  if (word.empty()) return false;
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  for (char c : word) {
    const int digit = base == 16 ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    // The test is exact without overflowing: with max 4294967295 and "4294967296", the last step
    // has value 429496729 and (4294967295 - 6) / 10 = 429496728, so it fails; "4294967295" passes
    // with limit 429496729.
    if (value > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// "hex(N)": the type N.
bool ParseHexType(std::string_view word, uint32_t& type) {
  // Six characters are the shortest form, "hex(" plus one digit plus ")". The number between the
  // parentheses goes to ParseNumber, so "hex(7)" and "hex(0x7)" both give type 7.
  if (word.size() < 6 || word.substr(0, 4) != "hex(" || word.back() != ')') return false;
  uint64_t value = 0;
  if (!ParseNumber(word.substr(4, word.size() - 5), 0xFFFFFFFFu, value)) return false;
  type = static_cast<uint32_t>(value);
  return true;
}

// Appends to `data` without clearing it; RegValueFromWords clears it first. Every word must be
// exactly two digits, so "0a" is accepted and "a" or "0a1" is refused.
bool ParseHexPairs(const std::vector<std::string_view>& words, std::string& data, std::string& message) {
  for (std::string_view word : words) {
    if (word.size() != 2 || HexValue(word[0]) < 0 || HexValue(word[1]) < 0) {
      message = "a byte must be two hexadecimal digits, not '" + std::string(word) + "'";
      return false;
    }
    data += static_cast<char>(HexValue(word[0]) * 16 + HexValue(word[1]));
  }
  return true;
}

// Splits at blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// Escapes controls, DEL and '%' as '%' plus two lower-case digits, e.g. '%' becomes "%25"; KeyLine
// reverses this. Only characters below 0x80 are escaped, so two digits always suffice, and '[' and
// ']' are left as they are.
std::wstring EscapedKeyPath(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : path) {
    if (c < 0x20 || c == 0x7F || c == L'%') {
      out += L'%';
      out += static_cast<wchar_t>(kHex[(c >> 4) & 0xF]);
      out += static_cast<wchar_t>(kHex[c & 0xF]);
    } else {
      out += c;
    }
  }
  return out;
}

// An empty path means the hive root and is accepted. A leading, trailing or doubled backslash
// yields an empty name, because the loop runs while start <= size and so also checks the piece
// after a final separator.
bool ValidKeyPath(const std::wstring& path, std::string& message) {
  if (path.empty()) return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t next = path.find(L'\\', start);
    if (next == std::wstring::npos) next = path.size();
    const size_t length = next - start;
    if (length == 0) {
      message = "a key name is empty";
      return false;
    }
    if (length > kMaxKeyNameChars) {
      message = "a key name is longer than 255 characters";
      return false;
    }
    // Looks for a NUL from the start of this name; a position before `next` means the NUL lies
    // inside this name.
    if (path.find(L'\0', start) < next) {
      message = "a key name holds a NUL";
      return false;
    }
    start = next + 1;
  }
  return true;
}

// The parser of one text: lines, positions and the first error.
class Parser {
 public:
  // Holds references, so results and errors are written straight into the caller's objects.
  Parser(std::string_view text, RegTextImport& result, RegTextError& error)
      : text_(text), result_(result), error_(error) {}

  // Lines are split at '\n', and one '\r' before it is dropped. The header must be the first line
  // after an optional UTF-8 byte-order mark; only trailing blanks are trimmed before comparing it.
  bool Run() {
    result_ = RegTextImport{};
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    size_t pos = 0;
    bool header = false;
    // Using <= also visits the empty piece after a final '\n'; Line ignores that piece as a blank
    // line.
    while (pos <= text_.size()) {
      size_t end = text_.find('\n', pos);
      const bool last = end == std::string_view::npos;
      if (last) end = text_.size();
      std::string_view line = text_.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Line numbers start at 1 and count the header line; they feed both error_.line and
      // result_.lines.
      ++lineNo_;
      if (!header) {
        while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
        if (line != kRegTextHeader) return Fail(std::string("the first line must be \"") + kRegTextHeader + "\"");
        header = true;
      } else if (!Line(line)) {
        return false;
      }
      if (last) break;
      pos = end + 1;
    }
    if (!header) return Fail(std::string("the first line must be \"") + kRegTextHeader + "\"");
    return true;
  }

 private:
  // Records the current line and message and returns false, so callers can write "return
  // Fail(...)". A parse stops at its first failure.
  bool Fail(std::string message) {
    error_.line = lineNo_;
    error_.message = std::move(message);
    return false;
  }

  // Leading blanks are skipped, so comments and blank lines may be indented; '#' starts a comment
  // only as the first non-blank character.
  bool Line(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return true;
    if (line.front() == '[') return KeyLine(line);
    if (line.front() == '"') return ValueLine(line);
    return Fail("expected a key line '[...]', a value line '\"name\" = ...' or a comment");
  }

  bool KeyLine(std::string_view line) {
    // The last ']' closes the line, so a ']' inside a key name stays part of the path.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos) return Fail("a key line must end with ']'");
    for (size_t i = close + 1; i < line.size(); ++i)
      if (!IsBlank(line[i])) return Fail("text after the ']' of a key line");
    std::string_view inner = line.substr(1, close - 1);
    // A '-' right after '[' turns the line into a delete of the whole tree.
    const bool deletion = !inner.empty() && inner.front() == '-';
    if (deletion) inner.remove_prefix(1);
    std::wstring full;
    // A '%' and two digits give one character up to 0xFF. Every other UTF-8 sequence gives one
    // character, so "[HKEY_CURRENT_USER\Software\A%25B]" names the path Software\A%B.
    for (size_t i = 0; i < inner.size();) {
      if (inner[i] == '%') {
        if (i + 2 >= inner.size()) return Fail("'%' must be followed by two hexadecimal digits");
        const int hi = HexValue(inner[i + 1]);
        const int lo = HexValue(inner[i + 2]);
        if (hi < 0 || lo < 0) return Fail("'%' must be followed by two hexadecimal digits");
        full += static_cast<wchar_t>(hi * 16 + lo);
        i += 3;
        continue;
      }
      uint32_t cp = 0;
      if (!DecodeUtf8(inner, i, cp)) return Fail("the key line is not valid UTF-8");
      full += static_cast<wchar_t>(cp);
    }
    HKEY root = nullptr;
    std::wstring path;
    if (!SplitRegFullPath(full, root, path)) return Fail("a key path must begin with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
    // The first key line fixes the hive, because the result is applied as one batch under a single
    // root.
    if (result_.root != nullptr && root != result_.root) return Fail("a file names keys of one hive only");
    result_.root = root;
    std::string message;
    if (!ValidKeyPath(path, message)) return Fail(message);
    RegChange change;
    change.keyPath = path;
    if (deletion) {
      if (path.empty()) return Fail("a whole hive cannot be deleted");
      change.kind = RegChange::Kind::DeleteTree;
      // After a deletion, value lines are refused until the next key line names a key to write
      // into.
      hasKey_ = false;
    } else {
      change.kind = RegChange::Kind::CreateKey;
      hasKey_ = true;
      currentKey_ = path;
    }
    Add(std::move(change));
    return true;
  }

  // A quoted text at `pos` (its opening quote) as UTF-16 units.
  bool Quoted(std::string_view line, size_t& pos, std::u16string& units) {
    units.clear();
    ++pos;
    while (pos < line.size()) {
      const char c = line[pos];
      if (c == '"') {
        ++pos;
        return true;
      }
      if (c != '\\') {
        uint32_t cp = 0;
        if (!DecodeUtf8(line, pos, cp)) return Fail("a quoted text is not valid UTF-8");
        if (cp < 0x20 && cp != '\t') return Fail("a control character in a quoted text must be escaped");
        AppendUnit16(units, cp);
        continue;
      }
      // A backslash as the last character leaves the loop and reports a missing closing quote.
      if (pos + 1 >= line.size()) break;
      const char e = line[pos + 1];
      pos += 2;
      switch (e) {
        case '\\': units += u'\\'; break;
        case '"': units += u'"'; break;
        case 'n': units += u'\n'; break;
        case 'r': units += u'\r'; break;
        case 't': units += u'\t'; break;
        case '0': units += u'\0'; break;
        case 'x':
        case 'u': {
          const size_t digits = e == 'x' ? 2 : 4;
          if (pos + digits > line.size()) return Fail(std::string("\\") + e + " needs hexadecimal digits");
          uint32_t value = 0;
          for (size_t i = 0; i < digits; ++i) {
            const int d = HexValue(line[pos + i]);
            if (d < 0) return Fail(std::string("\\") + e + " needs hexadecimal digits");
            value = value * 16 + static_cast<uint32_t>(d);
          }
          pos += digits;
          units += static_cast<char16_t>(value);
          break;
        }
        default:
          return Fail(std::string("unknown escape \\") + e);
      }
    }
    return Fail("a quoted text has no closing '\"'");
  }

  void SkipBlanks(std::string_view line, size_t& pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
  }

  // The value name is checked before the line needs a current key, so a malformed name reports its
  // own error first.
  bool ValueLine(std::string_view line) {
    size_t pos = 0;
    std::u16string nameUnits;
    if (!Quoted(line, pos, nameUnits)) return false;
    RegChange change;
    if (!WideFromUnits(nameUnits, change.valueName)) return Fail("a value name holds an unpaired surrogate");
    if (change.valueName.find(L'\0') != std::wstring::npos) return Fail("a value name holds a NUL");
    if (change.valueName.size() > kMaxValueNameChars) return Fail("a value name is longer than 16383 characters");
    if (!hasKey_) return Fail("a value line must follow a key line");
    change.keyPath = currentKey_;
    SkipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') return Fail("expected '=' after the value name");
    ++pos;
    SkipBlanks(line, pos);
    std::string_view rest = line.substr(pos);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    // A lone '-' after '=' deletes the value; inside a batch this is no error when the value is
    // missing.
    if (rest == "-") {
      change.kind = RegChange::Kind::DeleteValue;
      Add(std::move(change));
      return true;
    }
    size_t typeEnd = 0;
    while (typeEnd < rest.size() && !IsBlank(rest[typeEnd])) ++typeEnd;
    const std::string_view typeWord = rest.substr(0, typeEnd);
    std::string_view data = rest.substr(typeEnd);
    change.kind = RegChange::Kind::SetValue;
    // String types are read here with Quoted, not through RegValueFromWords, because quoted texts
    // may hold blanks and escapes. Each text must be followed by a blank or the end of the line.
    if (typeWord == "sz" || typeWord == "expand_sz" || typeWord == "multi_sz") {
      change.type = typeWord == "sz" ? REG_SZ : typeWord == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
      std::vector<std::u16string> items;
      size_t p = 0;
      while (true) {
        SkipBlanks(data, p);
        if (p >= data.size()) break;
        if (data[p] != '"') return Fail("expected a quoted text");
        std::u16string units;
        if (!Quoted(data, p, units)) return false;
        if (p < data.size() && !IsBlank(data[p])) return Fail("expected a blank after a quoted text");
        items.push_back(std::move(units));
      }
      if (change.type != REG_MULTI_SZ) {
        if (items.size() != 1) return Fail("a string value takes exactly one quoted text");
        AppendUnitsAsBytes(change.data, items[0]);
        // One NUL unit closes the string: "sz \"hi\"" gives bytes 68 00 69 00 00 00.
        change.data.append(2, '\0');
      } else {
        for (const auto& item : items) {
          // Empty texts and texts holding NUL are refused because they would change the item
          // boundaries; hex(7) keeps such bytes exactly.
          if (item.empty()) return Fail("a multi_sz text is empty (write such data as hex(7))");
          if (item.find(u'\0') != std::u16string::npos)
            return Fail("a multi_sz text holds a NUL (write such data as hex(7))");
          AppendUnitsAsBytes(change.data, item);
          change.data.append(2, '\0');
        }
        // The final NUL closes the list: "multi_sz \"a\" \"b\"" gives 61 00 00 00 62 00 00 00 00
        // 00.
        change.data.append(2, '\0');
      }
    } else {
      std::string message;
      std::vector<std::string> words;
      for (std::string_view w : Words(data)) words.emplace_back(w);
      // An empty type word ends up here and is reported as an unknown type.
      if (!RegValueFromWords(std::string(typeWord), words, change.type, change.data, message)) return Fail(message);
    }
    Add(std::move(change));
    return true;
  }

  // Keeps changes and lines in step, so lines[i] is the source line of changes[i];
  // ImportRegistryText relies on this to report the line of a failed change.
  void Add(RegChange change) {
    result_.changes.push_back(std::move(change));
    result_.lines.push_back(lineNo_);
  }

  std::string_view text_;
  RegTextImport& result_;
  RegTextError& error_;
  size_t lineNo_ = 0;
  bool hasKey_ = false;
  std::wstring currentKey_;
};

// Writes the key line, its values and a blank line, then each subkey depth-first with its full
// path. Every key line repeats the whole path, so each one can be read on its own.
void ExportNode(std::string& text, const std::wstring& fullPath, const RegTreeNode& node) {
  text += FormatRegKeyLine(fullPath);
  text += '\n';
  for (const auto& value : node.values) {
    text += FormatRegValueLine(value);
    text += '\n';
  }
  text += '\n';
  for (const auto& child : node.subkeys) ExportNode(text, fullPath + L"\\" + child.name, child);
}

}  // namespace

// Accepts the long and the short root names in any letter case; any other name gives nullptr.
HKEY RegRootFromName(std::wstring_view name) {
  if (EqualsNoCase(name, L"HKEY_LOCAL_MACHINE") || EqualsNoCase(name, L"HKLM")) return HKEY_LOCAL_MACHINE;
  if (EqualsNoCase(name, L"HKEY_CURRENT_USER") || EqualsNoCase(name, L"HKCU")) return HKEY_CURRENT_USER;
  return nullptr;
}

// Gives only the long names, which are the ones export writes; any other handle gives an empty
// string.
std::wstring RegRootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
  if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
  return std::wstring();
}

// The part before the first backslash names the root and the rest is the path, with one trailing
// backslash dropped. "HKCU\\Software\\" gives HKEY_CURRENT_USER and "Software". The path itself is
// not checked here.
bool SplitRegFullPath(const std::wstring& fullPath, HKEY& root, std::wstring& path) {
  const size_t sep = fullPath.find(L'\\');
  root = RegRootFromName(std::wstring_view(fullPath).substr(0, sep));
  path = sep == std::wstring::npos ? std::wstring() : fullPath.substr(sep + 1);
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return root != nullptr;
}

// The readable form is chosen only when the bytes are in clean form; anything else falls to
// hex(N). For example, a REG_DWORD of bytes 2a 00 00 00 gives "dword 42", but one of three bytes
// gives "hex(4) 01 02 03".
std::string FormatRegValueData(uint32_t type, const std::string& data) {
  std::string out;
  std::u16string units;
  std::vector<std::u16string> items;
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && CleanString(data, units)) {
    out = type == REG_SZ ? "sz " : "expand_sz ";
    AppendQuoted(out, units);
  } else if (type == REG_MULTI_SZ && CleanMultiString(data, items)) {
    out = "multi_sz";
    for (const auto& item : items) {
      out += ' ';
      AppendQuoted(out, item);
    }
  } else if (type == REG_DWORD && data.size() == 4) {
    out = "dword " + std::to_string(LittleEndian(data));
  } else if (type == REG_QWORD && data.size() == 8) {
    out = "qword " + std::to_string(LittleEndian(data));
  } else if (type == REG_BINARY) {
    out = "binary" + HexBytes(data);
  } else {
    out = "hex(" + std::to_string(type) + ")" + HexBytes(data);
  }
  return out;
}

// The default value has the empty name and is written as "\"\" = ...".
std::string FormatRegValueLine(const RegValueRecord& value) {
  std::string out;
  AppendQuoted(out, UnitsFromWide(value.name));
  out += " = ";
  out += FormatRegValueData(value.type, value.data);
  return out;
}

std::string FormatRegKeyLine(const std::wstring& fullPath) { return "[" + WideToUtf8(EscapedKeyPath(fullPath)) + "]"; }

// Takes words that are already split; string texts are taken literally as UTF-8, with no quotes or
// escapes, so an sz text must be exactly one word. `data` is cleared first, and `type` may be set
// even when the call fails.
bool RegValueFromWords(const std::string& typeWord, const std::vector<std::string>& dataWords, uint32_t& type,
                       std::string& data, std::string& message) {
  data.clear();
  if (typeWord == "sz" || typeWord == "expand_sz") {
    type = typeWord == "sz" ? REG_SZ : REG_EXPAND_SZ;
    if (dataWords.size() != 1) {
      message = "a string value takes exactly one text";
      return false;
    }
    data = WideToUtf16le(Utf8ToWide(dataWords[0]));
    data.append(2, '\0');
    return true;
  }
  if (typeWord == "multi_sz") {
    type = REG_MULTI_SZ;
    for (const auto& word : dataWords) {
      if (word.empty()) {
        message = "a multi_sz text is empty";
        return false;
      }
      data += WideToUtf16le(Utf8ToWide(word));
      data.append(2, '\0');
    }
    data.append(2, '\0');
    return true;
  }
  // A dword allows up to 0xFFFFFFFF and a qword up to all 64 bits set; the value is stored as 4 or
  // 8 bytes, low byte first.
  if (typeWord == "dword" || typeWord == "qword") {
    const bool dword = typeWord == "dword";
    type = dword ? REG_DWORD : REG_QWORD;
    uint64_t value = 0;
    if (dataWords.size() != 1 || !ParseNumber(dataWords[0], dword ? 0xFFFFFFFFull : ~0ull, value)) {
      message = std::string("a ") + typeWord + " takes one number (decimal or 0x hexadecimal) within its range";
      return false;
    }
    data = ToLittleEndian(value, dword ? 4 : 8);
    return true;
  }
  // "binary" is tested first, so ParseHexType runs only for other words and sets `type` itself.
  // Words are split again at blanks, so "01 02" passed as one word gives two bytes.
  if (typeWord == "binary" || ParseHexType(typeWord, type)) {
    if (typeWord == "binary") type = REG_BINARY;
    std::vector<std::string_view> pairs;
    for (const auto& word : dataWords)
      for (std::string_view w : Words(word)) pairs.push_back(w);
    return ParseHexPairs(pairs, data, message);
  }
  message = "unknown type '" + typeWord + "' (sz, expand_sz, multi_sz, dword, qword, binary, hex(N))";
  return false;
}

// The output begins with the header and a blank line. The top key line uses the subkey path as the
// store spells it, so exported names keep their stored case even when the caller's path differs.
uint32_t ExportRegistryText(const std::wstring& fullPath, std::string& text) {
  text.clear();
  HKEY root = nullptr;
  std::wstring path;
  if (!SplitRegFullPath(fullPath, root, path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  RegTreeNode tree;
  std::wstring stored;
  if (uint32_t rc = RegReadTree(root, path, tree, &stored); rc != ERROR_SUCCESS) return rc;
  std::wstring top = RegRootName(root);
  if (!stored.empty()) top += L"\\" + stored;
  text = std::string(kRegTextHeader) + "\n\n";
  ExportNode(text, top, tree);
  return ERROR_SUCCESS;
}

// On failure the result is reset, so callers never act on a partial change list; `error` is reset
// to its default first.
bool ParseRegistryText(std::string_view text, RegTextImport& result, RegTextError& error) {
  error = RegTextError{};
  Parser parser(text, result, error);
  if (parser.Run()) return true;
  result = RegTextImport{};
  return false;
}

uint32_t ImportRegistryText(std::string_view text, RegTextError& error) {
  RegTextImport parsed;
  if (!ParseRegistryText(text, parsed, error)) {
    SetLastError(ERROR_INVALID_DATA);
    return ERROR_INVALID_DATA;
  }
  // A file with only the header and comments succeeds without opening the store; its root is still
  // null.
  if (parsed.changes.empty()) return ERROR_SUCCESS;
  size_t failed = 0;
  const uint32_t rc = RegApplyChanges(parsed.root, parsed.changes, &failed);
  if (rc != ERROR_SUCCESS) {
    error.line = failed < parsed.lines.size() ? parsed.lines[failed] : 0;
    std::wstring description;
    SystemMessageText(rc, description);
    // Trailing line breaks of the system text are removed so the message stays on one line.
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r'))
      description.pop_back();
    error.message = "the store refused the change: error " + std::to_string(rc) +
                    (description.empty() ? std::string() : " (" + WideToUtf8(description) + ")");
  }
  return rc;
}

}  // namespace platform
