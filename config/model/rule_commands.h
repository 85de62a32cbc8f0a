// The profile and rule commands of the main window, on the configuration in
// memory.
//
// Rules are named by their numbers (positions from 1), as the rule list's
// rows show them, never by a row's index: hidden rules (no operation, or
// filtered out) have no row. A number outside the profile's rules is
// ignored. Every command that changes something returns where its rule now
// stands; the caller marks the configuration modified (the model functions
// that ask a question mark it themselves).
#pragma once

#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "config/model/texts.h"

namespace tallowen {

// The open profile (exact name); null when none is open.
ProfileConfig* FindOpenProfile(ConfigState& state);
const ProfileConfig* FindOpenProfile(const ConfigState& state);

// "Delete profile" on the profile list's selected row `name`, with
// `rowCount` rows shown: asks "Delete profile '%s'?" (Yes/No, No by
// default); on Yes refuses the last row with "Last profile cannot be
// deleted.", else removes the profile of that name from both lists, closes
// the open profile and sets `modified`. True when a profile was removed.
bool DeleteProfile(ConfigState& state, Messages& messages, const void* owner, const std::wstring& name,
                   int rowCount, const ConfigTexts& texts = Texts());

// "Delete rule" on the rules of the selected rows: asks "Delete %d rule(s)?"
// with the number of rows; on Yes removes them (highest number first) and
// sets `modified`. True when rules were removed.
bool DeleteRules(ConfigState& state, Messages& messages, const void* owner, const std::vector<int>& numbers,
                 const ConfigTexts& texts = Texts());

// "Copy rule": a copy of rule `number` right after it; the copy's number.
int CopyRule(ProfileConfig& profile, int number);

enum class RuleMove { First, Up, Down, Last };
// Moves rule `number`; its new number, or 0 when nothing moved and nothing
// is to be marked ("Move up" on the first rule, "Move down" on the last).
// "Make first" and "Make last" always count as a change.
int MoveRule(ProfileConfig& profile, int number, RuleMove move);

// The text of a rule's details, shown for its "Extra" cell.
std::wstring RuleDetailsText(const RuleConfig& rule, const ConfigTexts& texts = Texts());
// The text shown for its "Masks" cell: a line break before each mask.
std::wstring RuleMasksText(const RuleConfig& rule, const ConfigTexts& texts = Texts());

// The about box's version line.
std::wstring AboutVersionLine(const ConfigTexts& texts = Texts());

}  // namespace tallowen
