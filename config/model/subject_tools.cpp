/*
 * Works on certificate subject texts using the field table that SubjectFieldNames cuts from the
 * chooser's texts; every other function takes that table as a parameter. Tags come from the
 * parenthesised ends of the entries, and SplitSubjectFields uses them to break a subject into
 * attributes. Filtering, sorting and display are built on those attributes, with UpperCase folding
 * case in place of the locale. MatchWildcardPattern handles the '*' patterns used in filtering,
 * and BuildLdapFilter turns a field and pattern into a search text.
 */
#include "config/model/subject_tools.h"

namespace tallowen {

SubjectFieldTable SubjectFieldNames(const ConfigTexts& texts) {
  SubjectFieldTable fields;
  const std::wstring text = texts.chooser.subjectFields;
  size_t start = 0;
  // Only text ended by a line feed becomes an entry, so anything after the last feed is dropped;
  // the table text therefore ends with one. Example: "A (X)\n B (Y)\n" gives {"A (X)", "B (Y)"}.
  for (size_t feed = text.find(L'\n'); feed != std::wstring::npos; feed = text.find(L'\n', start)) {
    fields.push_back(TrimBlanks(text.substr(start, feed - start)));
    start = feed + 1;
  }
  return fields;
}

std::wstring TrimBlanks(const std::wstring& text) {
  // Only spaces are trimmed; tabs and other blanks stay.
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::wstring UpperCase(std::wstring text) {
  for (wchar_t& c : text) {
    // Besides a–z, 0x430–0x44F moves down by 0x20 and 0x450–0x45F moves down by 0x50. Every other
    // character is kept as it is.
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 0x20);
    else if (c >= 0x430 && c <= 0x44F) c = static_cast<wchar_t>(c - 0x20);
    else if (c >= 0x450 && c <= 0x45F) c = static_cast<wchar_t>(c - 0x50);
  }
  return text;
}

std::wstring GetSubjectFieldTag(const SubjectFieldTable& fields, int index) {
  if (index < 0 || static_cast<size_t>(index) >= fields.size()) return std::wstring();
  const std::wstring entry = UpperCase(fields[static_cast<size_t>(index)]);
  if (entry.empty() || entry.back() != L')') return std::wstring();
  const size_t open = entry.rfind(L'(');
  if (open == std::wstring::npos) return std::wstring();
  // The length skips both parentheses. Example: "Common name (CN)" is upper-cased, the last '(' is
  // found, and "CN" is returned.
  return entry.substr(open + 1, entry.size() - open - 2);
}

int CountNamedSubjectFields(const SubjectFieldTable& fields) {
  int count = 0;
  for (const std::wstring& entry : fields) {
    // Counts every entry that does not begin with '(', wherever it stands in the table.
    if (entry.empty() || entry[0] != L'(') ++count;
  }
  return count;
}

void SplitSubjectFields(const SubjectFieldTable& fields, const std::wstring& subject, std::vector<std::wstring>& out) {
  out.clear();
  std::vector<std::wstring> tags;
  // Tags come from every entry, including those beginning with '(', so those attributes split too.
  for (size_t i = 0; i < fields.size(); ++i) {
    std::wstring tag = GetSubjectFieldTag(fields, static_cast<int>(i));
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
  std::wstring rest = subject;
  size_t comma = rest.find(L',');
  while (comma != std::wstring::npos) {
    bool tagFollows = false;
    for (const std::wstring& tag : tags) {
      // A tag matches as a bare prefix without '=', so tag "C" also accepts a comma before "CN".
      // Example: "CN=A,B,O=X" splits into "CN=A,B" and "O=X", because no tag begins with "B".
      if (rest.compare(comma + 1, tag.size(), tag) == 0) tagFollows = true;
    }
    if (tagFollows) {
      out.push_back(rest.substr(0, comma));
      rest.erase(0, comma + 1);
      comma = rest.find(L',');
    } else {
      comma = rest.find(L',', comma + 1);
    }
  }
  out.push_back(rest);
}

bool MatchWildcardPattern(std::wstring text, std::wstring pattern) {
  pattern = UpperCase(std::move(pattern));
  // Without '*', the text must equal the upper-cased pattern exactly.
  if (pattern.find(L'*') == std::wstring::npos) return text == pattern;
  bool first = true;
  // The text before the first '*' must begin the text; each later segment is found at its leftmost
  // place after the previous one; what follows the last '*' must end the text. Example: "AB*CD*EF"
  // against "ABXCDYEF" matches AB, then CD at 1 of "XCDYEF", then the tail "EF" of "YEF".
  for (size_t star = pattern.find(L'*'); star != std::wstring::npos; star = pattern.find(L'*')) {
    const std::wstring segment = pattern.substr(0, star);
    pattern.erase(0, star + 1);
    // A pattern ending in '*' matches as soon as its earlier segments have matched.
    if (segment.empty() && pattern.empty()) return true;
    if (!segment.empty()) {
      if (first) {
        if (text.compare(0, segment.size(), segment) != 0) return false;
        text.erase(0, segment.size());
      } else {
        const size_t at = text.find(segment);
        if (at == std::wstring::npos) return false;
        text.erase(0, at + segment.size());
      }
    }
    first = false;
  }
  // The size test comes first, so the suffix comparison never starts before the text.
  return text.size() >= pattern.size() && text.compare(text.size() - pattern.size(), pattern.size(), pattern) == 0;
}

void FilterSubjectsByField(const SubjectFieldTable& fields, int index, const std::wstring& pattern,
                           std::vector<std::wstring>& subjects) {
  // A negative index gets past this test and yields the key "=".
  if (index >= CountNamedSubjectFields(fields)) return;
  const std::wstring key = GetSubjectFieldTag(fields, index) + L"=";
  std::vector<std::wstring> attributes;
  // The loop walks backwards, so erasing a subject does not shift those not yet visited.
  for (size_t i = subjects.size(); i-- > 0;) {
    // The subject is upper-cased before the split so that its tags match the table's tags.
    SplitSubjectFields(fields, UpperCase(subjects[i]), attributes);
    bool keep = false;
    for (const std::wstring& attribute : attributes) {
      if (attribute.compare(0, key.size(), key) == 0 && MatchWildcardPattern(attribute.substr(key.size()), pattern)) {
        keep = true;
      }
    }
    if (!keep) subjects.erase(subjects.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

namespace {

// The text from the attribute `key` on; empty when it has none.
std::wstring FromAttribute(const std::wstring& text, const std::wstring& key) {
  // Example: in "CN=A,O=B" with key "O=", the result is "O=B"; with key "CN=", the whole text is
  // returned.
  if (text.compare(0, key.size(), key) == 0) return text;
  const size_t at = text.find(L"," + key);
  if (at != std::wstring::npos && at > 0) return text.substr(at + 1);
  return std::wstring();
}

}  // namespace

int CompareSubjectsByField(const SubjectFieldTable& fields, std::wstring a, std::wstring b, int sortField,
                           bool ascending) {
  const std::wstring tag = GetSubjectFieldTag(fields, sortField);
  if (!tag.empty()) {
    a = FromAttribute(a, tag + L"=");
    b = FromAttribute(b, tag + L"=");
  }
  // The cut texts are compared exactly and case-sensitively.
  const int order = a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return ascending ? order : -order;
}

std::wstring SubjectDisplayText(const SubjectFieldTable& fields, std::wstring subject) {
  const int named = CountNamedSubjectFields(fields);
  for (size_t comma = subject.find(L','); comma != std::wstring::npos; comma = subject.find(L',', comma + 1)) {
    // The search for '=' starts at comma+2, so a name has at least one character. Example:
    // "CN=A,O=B" turns into "CN=A\nO=B", but with "CN=A, O=B" the name " O" matches no tag and the
    // comma stays.
    const size_t equals = subject.find(L'=', comma + 2);
    if (equals == std::wstring::npos) continue;
    const std::wstring name = UpperCase(subject.substr(comma + 1, equals - comma - 1));
    for (int i = 0; i < named; ++i) {
      if (name == GetSubjectFieldTag(fields, i)) {
        subject[comma] = L'\n';
        break;
      }
    }
  }
  return subject;
}

bool FilterPatternAcceptable(const std::wstring& pattern) {
  if (pattern == L"*") return true;
  // Example: "*" and "a*" pass, while "**", " * " and "" are refused.
  return pattern.find_first_not_of(L" \t*") != std::wstring::npos;
}

std::wstring BuildLdapFilter(const SubjectFieldTable& fields, int index, const std::wstring& pattern) {
  // Past the named fields, the pattern is sent as it was typed; below that, "O" and "X*" give
  // "O=X*".
  if (index >= CountNamedSubjectFields(fields)) return pattern;
  return GetSubjectFieldTag(fields, index) + L"=" + pattern;
}

}  // namespace tallowen
