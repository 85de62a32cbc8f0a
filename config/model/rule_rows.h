// The rows of the main window's lists, computed from the configuration.
//
// RuleRows gives one row per rule of a profile that has an operation and,
// when the filter is not empty, whose description contains the filter
// (both upper-cased). A row carries the rule's number (its position from 1:
// commands take the rule by it, never by the row's index), its nine cells
// and its check box (isOn not 0). ProfileRows gives the non-empty profile
// names, each name once however its letters are cased.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "common/rule_operations.h"
#include "config/model/texts.h"

namespace tallowen {

struct RuleRow {
  int number = 0;  // the rule's position in the profile, from 1
  std::array<std::wstring, 9> cells;
  bool checked = false;
};

std::vector<RuleRow> RuleRows(const ProfileConfig& profile, const std::wstring& filter,
                              const ConfigTexts& texts = Texts());

// The "Extra" cell of a rule; its numbers are the stored signed 32-bit values.
std::wstring ExtraCell(const RuleConfig& rule, const ConfigTexts& texts = Texts());

// The operation's display name; the code itself when it names no operation.
std::wstring OperationDisplayName(const std::wstring& code, const ConfigTexts& texts = Texts());

std::vector<std::wstring> ProfileRows(const std::vector<std::wstring>& profileNames);

// Takes the rows' check boxes into the rules they show: true when a rule's
// `isOn` changed. Rules without a row keep theirs.
bool TakeRuleChecks(ProfileConfig& profile, const std::vector<std::pair<int, bool>>& numberAndChecked);

}  // namespace tallowen
