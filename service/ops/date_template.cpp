// Date templates of folder names, archive names and command lines; see
// date_template.h.
#include "service/ops/date_template.h"

#include <array>
#include <functional>

#include "platform/sync.h"

namespace {

enum Field { kDay, kMonth, kYear, kHour, kMinute, kSecond, kFieldCount };

// The decimal texts of the six fields; letters take digits from their ends.
using Digits = std::array<std::wstring, kFieldCount>;

Digits ReadDigits(platform::SystemTime& now) {
  platform::GetLocalTime(now);
  return {std::to_wstring(now.day),  std::to_wstring(now.month),  std::to_wstring(now.year),
          std::to_wstring(now.hour), std::to_wstring(now.minute), std::to_wstring(now.second)};
}

// The field of a letter, kFieldCount for none. Folder templates know only
// the date, in either case; the others know date and time, case-sensitive.
int FolderLetter(wchar_t c) {
  switch (c) {
    case L'D': case L'd': return kDay;
    case L'M': case L'm': return kMonth;
    case L'Y': case L'y': return kYear;
    default: return kFieldCount;
  }
}

int TimeLetter(wchar_t c) {
  switch (c) {
    case L'D': return kDay;
    case L'M': return kMonth;
    case L'Y': return kYear;
    case L'h': return kHour;
    case L'm': return kMinute;
    case L's': return kSecond;
    default: return kFieldCount;
  }
}

// A text whose characters are marked as the template's own or as inserted
// values. Only the template's own characters form groups, macros, blanks and
// quotes.
struct MarkedText {
  std::wstring text;
  std::vector<bool> value;

  explicit MarkedText(const std::wstring& own = {}) : text(own), value(own.size(), false) {}
  bool Own(size_t i) const { return !value[i]; }
  bool OwnAt(size_t i, const std::wstring& what) const {
    if (text.compare(i, what.size(), what) != 0) return false;
    for (size_t k = 0; k < what.size(); ++k)
      if (!Own(i + k)) return false;
    return true;
  }
  void Append(const MarkedText& other) {
    text += other.text;
    value.insert(value.end(), other.value.begin(), other.value.end());
  }
  MarkedText Slice(size_t from, size_t count) const {
    MarkedText part;
    part.text = text.substr(from, count);
    part.value.assign(value.begin() + static_cast<std::ptrdiff_t>(from),
                      value.begin() + static_cast<std::ptrdiff_t>(from + part.text.size()));
    return part;
  }
};

// Fills the letters of a pattern from the right with the fields' last digits.
void FillLetters(MarkedText& pattern, Digits& digits, int (*letter)(wchar_t)) {
  for (size_t i = pattern.text.size(); i-- > 0;) {
    if (!pattern.Own(i)) continue;
    const int field = letter(pattern.text[i]);
    if (field == kFieldCount) continue;
    std::wstring& rest = digits[static_cast<size_t>(field)];
    if (rest.empty()) {
      pattern.text[i] = L'0';
    } else {
      pattern.text[i] = rest.back();
      rest.pop_back();
    }
  }
}

// Replaces every group ":|pattern|" by its expansion, searching again from
// the start after each; an unclosed group ends the walk. Each round removes
// two of the template's own '|', so the walk ends.
void ExpandGroups(MarkedText& text, const std::function<void(MarkedText&)>& expandPattern) {
  for (;;) {
    size_t open = std::wstring::npos;
    for (size_t i = 0; i + 1 < text.text.size(); ++i)
      if (text.OwnAt(i, L":|")) {
        open = i;
        break;
      }
    if (open == std::wstring::npos) return;
    size_t close = std::wstring::npos;
    for (size_t i = open + 2; i < text.text.size(); ++i)
      if (text.text[i] == L'|' && text.Own(i)) {
        close = i;
        break;
      }
    if (close == std::wstring::npos) return;
    MarkedText pattern = text.Slice(open + 2, close - open - 2);
    expandPattern(pattern);
    MarkedText joined = text.Slice(0, open);
    joined.Append(pattern);
    joined.Append(text.Slice(close + 1, std::wstring::npos));
    text = std::move(joined);
  }
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring TrimSeparators(const std::wstring& text, bool front) {
  size_t begin = 0, end = text.size();
  if (front)
    while (begin < end && IsSeparator(text[begin])) ++begin;
  while (end > begin && IsSeparator(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Replaces each of the pattern's own occurrences of `macro` by `value`,
// marked as a value; returns how many it replaced.
int ReplaceMacro(MarkedText& pattern, const std::wstring& macro, const std::wstring& value, bool markValue) {
  int replaced = 0;
  MarkedText inserted(value);
  inserted.value.assign(value.size(), markValue);
  size_t i = 0;
  while (i < pattern.text.size()) {
    if (!pattern.OwnAt(i, macro)) {
      ++i;
      continue;
    }
    MarkedText joined = pattern.Slice(0, i);
    joined.Append(inserted);
    joined.Append(pattern.Slice(i + macro.size(), std::wstring::npos));
    pattern = std::move(joined);
    i += value.size();
    ++replaced;
  }
  return replaced;
}

// Splits a marked command line into words as the platform's command-line
// splitter does, with inserted values taken as plain word characters.
std::vector<std::wstring> SplitWords(const MarkedText& line) {
  std::vector<std::wstring> words;
  const size_t n = line.text.size();
  auto blank = [&](size_t i) { return line.Own(i) && (line.text[i] == L' ' || line.text[i] == L'\t'); };
  auto mark = [&](size_t i) { return line.Own(i) && line.text[i] == L'"'; };
  size_t i = 0;
  bool first = true;
  while (i < n) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::wstring word;
    if (first && mark(i)) {
      ++i;
      while (i < n && !mark(i)) word += line.text[i++];
      if (i < n) ++i;
    } else {
      bool quoted = false;
      while (i < n && (quoted || !blank(i))) {
        if (line.Own(i) && line.text[i] == L'\\' && i + 1 < n && mark(i + 1)) {
          word += L'"';
          i += 2;
        } else if (mark(i)) {
          quoted = !quoted;
          ++i;
        } else {
          word += line.text[i++];
        }
      }
    }
    words.push_back(std::move(word));
    first = false;
  }
  return words;
}

}  // namespace

void SplitFolderTemplate(const std::wstring& templateText, std::vector<std::wstring>& components) {
  components.clear();
  const std::wstring rest = TrimSeparators(templateText, true);
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    MarkedText component(rest.substr(start, end - start));
    ExpandGroups(component, [](MarkedText& pattern) {
      platform::SystemTime now;
      Digits digits = ReadDigits(now);
      FillLetters(pattern, digits, &FolderLetter);
    });
    components.push_back(component.text);
    if (end >= rest.size()) break;
    start = end + 1;
  }
}

void ExpandArchiveName(const std::wstring& templateText, std::wstring& name) {
  platform::SystemTime now;
  Digits digits = ReadDigits(now);
  MarkedText text(TrimSeparators(templateText, true));
  ExpandGroups(text, [&](MarkedText& pattern) { FillLetters(pattern, digits, &TimeLetter); });
  name = text.text;
  if (name.empty())
    name = std::to_wstring(now.year) + L"." + std::to_wstring(now.month) + L"." + std::to_wstring(now.day) + L" " +
           std::to_wstring(now.hour) + L"." + std::to_wstring(now.minute) + L"." + std::to_wstring(now.second);
}

void ExpandExecCommand(const std::wstring& templateText, const std::wstring& inputFolder,
                       const std::wstring& baseName, const std::wstring& extension,
                       const std::wstring& outputFolder, ExecCommand& command, bool& usesFile, bool& oem) {
  platform::SystemTime now;
  Digits digits = ReadDigits(now);
  // A name without an extension is its base name alone (never "name.").
  const std::wstring fullPath = inputFolder + L"/" + baseName + (extension.empty() ? L"" : L"." + extension);
  MarkedText text(TrimSeparators(templateText, false));
  ExpandGroups(text, [&](MarkedText& pattern) {
    FillLetters(pattern, digits, &TimeLetter);
    ReplaceMacro(pattern, L"$IN", inputFolder, true);
    if (ReplaceMacro(pattern, L"$N", baseName, true) > 0) usesFile = true;
    if (ReplaceMacro(pattern, L"$F", fullPath, true) > 0) usesFile = true;
    if (ReplaceMacro(pattern, L"$E", extension, true) > 0) usesFile = true;
    ReplaceMacro(pattern, L"$OUT", outputFolder, true);
    if (ReplaceMacro(pattern, L"$O2C", L"", false) > 0) oem = true;
  });
  command.commandLine = text.text;
  command.argv = SplitWords(text);
}
