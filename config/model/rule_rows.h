// The rows of the main window's lists, computed from the configuration.
//
// RuleRows gives one row per rule of a profile that has an "Operation" and,
// when the filter is not empty, whose "Descryption" contains the filter
// (both upper-cased). A row carries the rule's number (its position from 1:
// commands take the rule by it, never by the row's index), its nine cells
// and its check box ("Is on" not 0). ProfileRows gives the non-empty profile
// names, each name once however its letters are cased.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/texts.h"

namespace tallowen {

// The operation codes the rule list names, in the order of the texts' operationNames.
constexpr std::array<const wchar_t*, 24> kOperationCodes = {
    L"ENCR", L"DECR", L"HASH", L"B64E", L"B64D", L"SIGN", L"CHCK", L"CHKX", L"MOVE", L"DELE", L"LENC", L"LDEC",
    L"CDSG", L"DSIG", L"DCHK", L"DELS", L"RESG", L"SGEN", L"DCCX", L"ARCH", L"UNAR", L"PACK", L"UNPK", L"EXEC"};

struct RuleRow {
  int number = 0;  // the rule's position in the profile, from 1
  std::array<std::wstring, 9> cells;
  bool checked = false;
};

std::vector<RuleRow> RuleRows(const ProfileConfig& profile, const std::wstring& filter,
                              const ConfigTexts& texts = Texts());

// The "Extra" cell of a rule; its numbers are the stored signed 32-bit values.
std::wstring ExtraCell(const RuleConfig& rule, const ConfigTexts& texts = Texts());

// The operation's display name; the code itself when it is none of the 24.
std::wstring OperationDisplayName(const std::wstring& code, const ConfigTexts& texts = Texts());

std::vector<std::wstring> ProfileRows(const std::vector<std::wstring>& profileNames);

// Takes the rows' check boxes into the rules they show: true when a rule's
// "Is on" changed. Rules without a row keep theirs.
bool TakeRuleChecks(ProfileConfig& profile, const std::vector<std::pair<int, bool>>& numberAndChecked);

}  // namespace tallowen
