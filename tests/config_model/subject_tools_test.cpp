// The chooser's subject tools: field table, splitting, wildcard match, field
// filter, sort order, display and the filter dialog's OK rule.
#include "config/model/subject_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace tallowen;

// The function-local static builds the table once, and every test in the file shares it.
const SubjectFieldTable& Fields() {
  static const SubjectFieldTable fields = SubjectFieldNames();
  return fields;
}

TEST(SubjectTools, FieldTableAndTags) {
  ASSERT_EQ(Fields().size(), 18u);
  EXPECT_EQ(CountNamedSubjectFields(Fields()), 16);
  EXPECT_EQ(Fields()[0], L"Common name (CN)");
  EXPECT_EQ(Fields()[11], L"Primary State Registration Number of the Sole Proprietor (OGRNIP)");
  EXPECT_EQ(Fields()[17], L"(UNSTRUCTUREDADDRESS)");
  const std::vector<std::wstring> tags = {L"CN", L"SN", L"GN", L"C", L"ST", L"L", L"STREET", L"O", L"OU", L"T",
                                          L"OGRN", L"OGRNIP", L"SNILS", L"INN", L"DC", L"EMAIL", L"UNSTRUCTUREDNAME",
                                          L"UNSTRUCTUREDADDRESS"};
  // Each tag is the bracketed text at the end of its entry's name; for example, index 11 gives
  // OGRNIP.
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(GetSubjectFieldTag(Fields(), static_cast<int>(i)), tags[i]);
  EXPECT_EQ(GetSubjectFieldTag(Fields(), -1), L"");
  EXPECT_EQ(GetSubjectFieldTag(Fields(), 18), L"");
  // A name without parentheses, with an unclosed one, or with text after the closing one gives an
  // empty tag.
  EXPECT_EQ(GetSubjectFieldTag({L"no tag", L"open (only", L"x (a) b"}, 0), L"");
  EXPECT_EQ(GetSubjectFieldTag({L"no tag", L"open (only", L"x (a) b"}, 1), L"");
  EXPECT_EQ(GetSubjectFieldTag({L"no tag", L"open (only", L"x (a) b"}, 2), L"");
}

TEST(SubjectTools, SplitsOnlyBeforeAKnownTag) {
  struct Case {
    const wchar_t* subject;
    std::vector<std::wstring> parts;
  };
  // A comma splits only when a known tag and "=" follow it. In "CN=A,B,O=C", "B" has no "=", so
  // "A,B" stays in one part. In "SMITH, JOHN" a blank follows the comma, so no split happens
  // there. An empty subject still gives one empty part.
  const Case cases[] = {
      {L"CN=A,B,O=C", {L"CN=A,B", L"O=C"}},
      {L"CN=X,C=RU", {L"CN=X", L"C=RU"}},
      {L"CN=SMITH, JOHN,OU=IT", {L"CN=SMITH, JOHN", L"OU=IT"}},
      {L"CN=A", {L"CN=A"}},
      {L"", {L""}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> parts;
    SplitSubjectFields(Fields(), c.subject, parts);
    EXPECT_EQ(parts, c.parts) << c.subject;
  }
}

TEST(SubjectTools, WildcardMatch) {
  struct Case {
    const wchar_t* text;
    const wchar_t* pattern;
    bool match;
  };
  // The cases show the pattern folded to upper case while the text is taken as it is: "AB" matches
  // "ab*", but "ab" does not match "ab". In "A" against "A*A", the two literal A's cannot share
  // one character. Runs of stars act as one.
  const Case cases[] = {
      {L"AB", L"ab*", true},    {L"A", L"A*A", false},     {L"", L"*", true},         {L"ANYTHING", L"*", true},
      {L"IVANOV", L"IV*", true}, {L"PETROV", L"IV*", false}, {L"PETROV", L"*OV", true}, {L"PETROVA", L"*OV", false},
      {L"AXBYC", L"A*B*C", true}, {L"AXBY", L"A*B*C", false}, {L"RU", L"RU", true},     {L"RUS", L"RU", false},
      {L"ab", L"ab", false},    {L"ABC", L"**B**", true},  {L"ИВАН", L"ив*", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchWildcardPattern(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

TEST(SubjectTools, FilterByFieldKeepsSubjectsWhoseAttributeMatches) {
  std::vector<std::wstring> subjects = {L"CN=X,C=RU", L"CN=X,C=RUS", L"CN=C=RU", L"cn=y,c=ru"};
  // Index 3 is C. "CN=C=RU" is dropped because its "C=" has no comma before it, so it is part of
  // the CN value. "C=RUS" fails because a pattern without a star must match the whole value. The
  // lower-case tag and value in "cn=y,c=ru" still match.
  FilterSubjectsByField(Fields(), 3, L"RU", subjects);
  EXPECT_EQ(subjects, (std::vector<std::wstring>{L"CN=X,C=RU", L"cn=y,c=ru"}));
  subjects = {L"CN=Report,O=A", L"CN=Ivan,OU=Report", L"CN=rep2"};
  // Index 0 is CN, so "OU=Report" is not looked at. "rep2" matches "Rep*" despite its case.
  FilterSubjectsByField(Fields(), 0, L"Rep*", subjects);
  EXPECT_EQ(subjects, (std::vector<std::wstring>{L"CN=Report,O=A", L"CN=rep2"}));
  // The whole-name search narrows nothing.
  subjects = {L"CN=A", L"O=B"};
  FilterSubjectsByField(Fields(), 16, L"zzz", subjects);
  EXPECT_EQ(subjects.size(), 2u);
}

TEST(SubjectTools, SortOrdersByTheFieldsAttributeThenTheRest) {
  std::vector<std::wstring> subjects = {L"CN=B,O=Zeta", L"CN=A", L"O=Alpha,CN=Q", L"CN=C,O=Beta"};
  auto sorted = [&](int field, bool ascending) {
    std::vector<std::wstring> copy = subjects;
    // stable_sort with a "< 0" comparator keeps subjects with equal keys in their input order.
    std::stable_sort(copy.begin(), copy.end(), [&](const std::wstring& a, const std::wstring& b) {
      return CompareSubjectsByField(Fields(), a, b, field, ascending) < 0;
    });
    return copy;
  };
  // By O: the subject without an O first when ascending, last when descending.
  EXPECT_EQ(sorted(7, true), (std::vector<std::wstring>{L"CN=A", L"O=Alpha,CN=Q", L"CN=C,O=Beta", L"CN=B,O=Zeta"}));
  EXPECT_EQ(sorted(7, false), (std::vector<std::wstring>{L"CN=B,O=Zeta", L"CN=C,O=Beta", L"O=Alpha,CN=Q", L"CN=A"}));
  // No field: whole texts, case-sensitive.
  EXPECT_EQ(sorted(-1, true), (std::vector<std::wstring>{L"CN=A", L"CN=B,O=Zeta", L"CN=C,O=Beta", L"O=Alpha,CN=Q"}));
}

TEST(SubjectTools, DisplayPutsEachKnownAttributeOnItsOwnLine) {
  // The lower-case "o=" still starts a new line. "1.2.3=x" is not a known tag, so it stays with
  // "o=Org". The comma followed by a blank after "Smith" is kept inside the CN line.
  EXPECT_EQ(SubjectDisplayText(Fields(), L"CN=Smith, John,o=Org,1.2.3=x,C=RU"), L"CN=Smith, John\no=Org,1.2.3=x\nC=RU");
  EXPECT_EQ(SubjectDisplayText(Fields(), L"CN=A"), L"CN=A");
}

TEST(SubjectTools, FilterPatternsAndLdapFilters) {
  struct Case {
    const wchar_t* pattern;
    bool ok;
  };
  // A lone "*" passes, but "**", a star with blanks around it, an empty pattern or a blank-only
  // pattern fails. Any pattern holding a non-blank, non-star character passes, even with blanks.
  const Case cases[] = {{L"", false},  {L"*", true},    {L" * ", false}, {L"**", false},
                        {L"* ", false}, {L"\t", false}, {L" a", true},   {L"Rep*", true}};
  for (const Case& c : cases) EXPECT_EQ(FilterPatternAcceptable(c.pattern), c.ok) << c.pattern;
  EXPECT_EQ(TrimBlanks(L"  a b "), L"a b");
  // The filter is the field's tag, "=", and the pattern. Index 16 gives the pattern alone.
  EXPECT_EQ(BuildLdapFilter(Fields(), 0, L"Rep*"), L"CN=Rep*");
  EXPECT_EQ(BuildLdapFilter(Fields(), 16, L"*"), L"*");
  EXPECT_EQ(BuildLdapFilter(Fields(), 15, L"a@b"), L"EMAIL=a@b");
}

}  // namespace
