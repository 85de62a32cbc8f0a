// What the chooser knows of a certificate subject text: attributes
// TAG=value joined by commas, exactly as the crypto library gives them.
//
// The subject fields are the table of the program's texts cut at each line
// feed, blanks trimmed: 18 entries, of which the 16 that do not begin with '('
// are the named fields (the sort and filter boxes, in table order); the last
// two serve the splitting only. A field's tag is the upper-cased text between
// the last '(' and the closing ')'.
//
// Case: "upper-cased" means Latin and Cyrillic letters folded to capitals
// (the texts are the ANSI code page's), never the process locale.
#pragma once

#include <string>
#include <vector>

#include "config/model/texts.h"

namespace tallowen {

using SubjectFieldTable = std::vector<std::wstring>;

SubjectFieldTable SubjectFieldNames(const ConfigTexts& texts = Texts());

// The tag of entry `index`; empty outside the table, or for an entry that
// does not end with ')' or has no '('.
std::wstring GetSubjectFieldTag(const SubjectFieldTable& fields, int index);
int CountNamedSubjectFields(const SubjectFieldTable& fields);

std::wstring UpperCase(std::wstring text);

// The subject cut into attributes: a ',' ends an attribute only when the
// letters of a table tag follow it directly (compared exactly, so callers
// upper-case the subject first).
void SplitSubjectFields(const SubjectFieldTable& fields, const std::wstring& subject, std::vector<std::wstring>& out);

// '*' stands for any run of characters; the pattern is upper-cased, the text
// taken as it comes.
bool MatchWildcardPattern(std::wstring text, std::wstring pattern);

// Keeps the subjects with an attribute of field `index` whose value matches
// the pattern (both sides upper-cased); an index past the named fields (the
// whole-name search) changes nothing.
void FilterSubjectsByField(const SubjectFieldTable& fields, int index, const std::wstring& pattern,
                           std::vector<std::wstring>& subjects);

// The order of two list texts by the attribute of field `sortField` and then
// the rest of the subject from there (texts without it as empty): < 0, 0,
// > 0 ascending; negated when not ascending. Without a tag (-1, outside the
// table) the whole texts are compared.
int CompareSubjectsByField(const SubjectFieldTable& fields, std::wstring a, std::wstring b, int sortField,
                           bool ascending);

// The subject with each known attribute on a line of its own.
std::wstring SubjectDisplayText(const SubjectFieldTable& fields, std::wstring subject);

// The filter dialog's OK: a pattern with a character other than blank, tab
// and '*', or exactly "*".
bool FilterPatternAcceptable(const std::wstring& pattern);
// Blanks trimmed from both ends.
std::wstring TrimBlanks(const std::wstring& text);

// The LDAP filter of a field and pattern: "TAG=pattern", or the pattern
// itself for the whole-name search (index at or past the named fields).
std::wstring BuildLdapFilter(const SubjectFieldTable& fields, int index, const std::wstring& pattern);

}  // namespace tallowen
