// The two editions' text tables of the configuration program and the
// monitor: complete, every text translated where it holds words, with the
// same places, line ends and separators; names that are no words of a
// language identical. And the table each program reads in this build.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/model/subject_tools.h"
#include "config/model/texts.h"
#include "edition_texts.h"
#include "monitor/model/texts.h"
#include "platform/text.h"

namespace {

using editions_test::Places;
using editions_test::WithoutPlaces;

struct TextPair {
  std::string field;
  std::wstring english;
  std::wstring russian;
};

bool IsLatin(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsCyrillic(wchar_t c) { return c >= 0x400 && c <= 0x4FF; }

bool HasLatin(const std::wstring& text) {
  for (wchar_t c : WithoutPlaces(text))
    if (IsLatin(c)) return true;
  return false;
}
bool HasCyrillic(const std::wstring& text) {
  for (wchar_t c : text)
    if (IsCyrillic(c)) return true;
  return false;
}

// The Latin words of a Russian text that are neither acronyms nor tags
// (upper case and digits: LDAP, TSP, CN, RFC822, HKEY_LOCAL_MACHINE) nor the
// format names b64 and x64: English left behind.
std::vector<std::wstring> EnglishWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  const std::wstring bare = WithoutPlaces(text);
  const auto inWord = [](wchar_t c) { return IsLatin(c) || (c >= L'0' && c <= L'9') || c == L'_'; };
  for (size_t i = 0; i < bare.size();) {
    size_t end = i;
    while (end < bare.size() && inWord(bare[end])) ++end;
    if (end == i) {
      ++i;
      continue;
    }
    // Numbers ("0x" before a hexadecimal place, "400") are no words.
    const std::wstring word = bare.substr(i, end - i);
    const bool lower = std::any_of(word.begin(), word.end(), [](wchar_t c) { return c >= L'a' && c <= L'z'; });
    if (lower && !(word[0] >= L'0' && word[0] <= L'9') && word != L"b64" && word != L"x64") words.push_back(word);
    i = end;
  }
  return words;
}

// Line ends, tabs and the '|' of file filters, in order: what joins texts
// into boxes, lists and filters.
std::wstring Layout(const std::wstring& text) {
  std::wstring layout;
  for (wchar_t c : text)
    if (c == L'\r' || c == L'\n' || c == L'\t' || c == L'|') layout += c;
  return layout;
}

// Every rule a Russian text follows against its English one. `identical`
// lists the fields whose text is a name (a file extension, a registry root,
// the maker) and stays as it is.
void ExpectTranslated(const std::vector<TextPair>& pairs, const std::set<std::string>& identical) {
  std::set<std::string> seen;
  for (const TextPair& pair : pairs) {
    SCOPED_TRACE(pair.field);
    seen.insert(pair.field);
    const std::wstring& en = pair.english;
    const std::wstring& ru = pair.russian;
    EXPECT_EQ(Places(ru), Places(en));
    EXPECT_EQ(Layout(ru), Layout(en));
    if (en.empty()) {
      EXPECT_TRUE(ru.empty());
      continue;
    }
    ASSERT_FALSE(ru.empty());
    // Blanks at either end join the text to what follows or precedes it.
    EXPECT_EQ(ru.front() == L' ', en.front() == L' ');
    EXPECT_EQ(ru.back() == L' ', en.back() == L' ');
    if (identical.count(pair.field) != 0 || !HasLatin(en)) {
      EXPECT_EQ(ru, en);
      continue;
    }
    EXPECT_NE(ru, en);
    EXPECT_TRUE(HasCyrillic(ru));
    EXPECT_EQ(EnglishWords(ru), std::vector<std::wstring>{});
  }
  for (const std::string& field : identical) EXPECT_EQ(seen.count(field), 1u) << field << " is no field";
}

std::vector<TextPair> ConfigPairs() {
  const std::vector<tallowen::TextEntry> en = tallowen::TextEntries(tallowen::kEnglishTexts);
  const std::vector<tallowen::TextEntry> ru = tallowen::TextEntries(tallowen::kRussianTexts);
  std::vector<TextPair> pairs;
  EXPECT_EQ(en.size(), ru.size());
  for (size_t i = 0; i < en.size() && i < ru.size(); ++i) {
    EXPECT_EQ(en[i].field, ru[i].field);
    pairs.push_back({en[i].field, en[i].text, ru[i].text});
  }
  return pairs;
}

TEST(ConfigTextTables, EveryTextOfTheTableIsListedOnce) {
  const std::vector<tallowen::TextEntry> entries = tallowen::TextEntries(tallowen::kEnglishTexts);
  // A text added to the table but not to its list would escape every check.
  EXPECT_EQ(entries.size(), tallowen::kTextSlotCount);
  std::set<std::string> fields;
  for (const auto& entry : entries) EXPECT_TRUE(fields.insert(entry.field).second) << entry.field;
}

TEST(ConfigTextTables, RussianTableTranslatesEveryTextWithTheSamePlaces) {
  ExpectTranslated(ConfigPairs(), {"commands.exchangeExtension", "commands.makerName", "commands.platformText",
                                   "chooser.groupExtension", "chooser.probeSubject"});
}

TEST(ConfigTextTables, SubjectFieldsKeepTheirTagsInBothEditions) {
  const tallowen::SubjectFieldTable english = tallowen::SubjectFieldNames(tallowen::kEnglishTexts);
  const tallowen::SubjectFieldTable russian = tallowen::SubjectFieldNames(tallowen::kRussianTexts);
  ASSERT_EQ(tallowen::CountNamedSubjectFields(russian), tallowen::CountNamedSubjectFields(english));
  for (int i = 0; i < tallowen::CountNamedSubjectFields(english) + 2; ++i) {
    EXPECT_EQ(tallowen::GetSubjectFieldTag(russian, i), tallowen::GetSubjectFieldTag(english, i)) << i;
  }
}

// The error reports and some boxes are shown as the ANSI code page carries
// them: every Russian text reads back unchanged under 1251 and under 65001.
TEST(ConfigTextTables, RussianTextsPassThroughEveryAnsiCodePage) {
  const uint32_t ansi = platform::AnsiCodePage(), oem = platform::OemCodePage();
  const std::vector<tallowen::TextEntry> entries = tallowen::TextEntries(tallowen::kRussianTexts);
  for (const uint32_t page : {platform::kCodePage1251, platform::kCodePageUtf8}) {
    SCOPED_TRACE(page);
    ASSERT_EQ(platform::SetCodePages(page, oem), 0u);
    for (const tallowen::TextEntry& entry : entries)
      EXPECT_EQ(platform::AnsiToWide(platform::WideToAnsi(entry.text)), entry.text) << entry.field;
  }
  ASSERT_EQ(platform::SetCodePages(ansi, oem), 0u);
}

std::vector<TextPair> MonitorPairs() {
  const auto en = quessel::TextEntries(quessel::kEnglishTexts);
  const auto ru = quessel::TextEntries(quessel::kRussianTexts);
  std::vector<TextPair> pairs;
  EXPECT_EQ(en.size(), ru.size());
  for (size_t i = 0; i < en.size() && i < ru.size(); ++i) pairs.push_back({en[i].first, en[i].second, ru[i].second});
  return pairs;
}

TEST(MonitorTextTables, EveryTextOfTheTableIsListedOnce) {
  const auto entries = quessel::TextEntries(quessel::kEnglishTexts);
  EXPECT_EQ(entries.size(), quessel::kTextCount);
  std::set<std::string> fields;
  for (const auto& entry : entries) EXPECT_TRUE(fields.insert(entry.first).second) << entry.first;
}

TEST(MonitorTextTables, RussianTableTranslatesEveryTextWithTheSamePlaces) {
  ExpectTranslated(MonitorPairs(), {"currentUserRoot", "localMachineRoot", "makerName", "productName", "platformText"});
}

// The names the monitor's code reads are the texts of its edition's table.
TEST(Edition, ProgramsReadTheTableOfTheirEdition) {
#ifdef HALVARN_EDITION_RUSSIAN
  EXPECT_EQ(&tallowen::Texts(), &tallowen::kRussianTexts);
  EXPECT_EQ(&quessel::Texts(), &quessel::kRussianTexts);
#else
  EXPECT_EQ(&tallowen::Texts(), &tallowen::kEnglishTexts);
  EXPECT_EQ(&quessel::Texts(), &quessel::kEnglishTexts);
#endif
  EXPECT_EQ(quessel::kTitle, quessel::Texts().title);
  EXPECT_EQ(quessel::kExitQuestion, quessel::Texts().exitQuestion);
  EXPECT_EQ(quessel::kBuildRevision, quessel::Texts().buildRevision);
}

}  // namespace
