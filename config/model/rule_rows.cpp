/*
 * Builds the main window's rule and profile rows from the configuration, and takes the rule rows'
 * check boxes back into the rules. RuleRows makes one row per shown rule: OperationDisplayName
 * fills the operation column and ExtraCell fills the last one, whose content depends on the
 * operation that FindOperation finds. TakeRuleChecks finds each rule by its number rather than by
 * the row's index, so rules that are filtered or skipped shift nothing.
 */
#include "config/model/rule_rows.h"

#include <optional>

#include "common/rule_operations.h"
#include "platform/text.h"

namespace tallowen {

namespace {

// An empty optional (a code naming no operation) equals no candidate, so the answer is then false.
bool IsOneOf(std::optional<RuleOperation> operation, std::initializer_list<RuleOperation> operations) {
  for (RuleOperation candidate : operations)
    if (operation == candidate) return true;
  return false;
}

// A cell whose stored text "0" means none.
std::wstring UnlessZero(const std::wstring& text) { return text == L"0" ? std::wstring() : text; }

}  // namespace

std::wstring OperationDisplayName(const std::wstring& code, const ConfigTexts& texts) {
  const std::optional<RuleOperation> operation = FindOperation(code);
  return operation ? texts.operationNames[*operation] : code;
}

// Gathers parts joined by the texts' separator. Move rules list their non-empty path and extension
// texts. Re-signing rules show the list count, the profile and the signature formats. Other rules
// show a count, the archive kind, and the numbers of packing or exec rules. Example: a re-signing
// rule with two lists, profile "P", attached in and detached out gives "2", sep, "P", sep,
// attached text, arrow, detached text.
std::wstring ExtraCell(const RuleConfig& rule, const ConfigTexts& texts) {
  const std::optional<RuleOperation> op = FindOperation(rule.operation);
  const std::wstring separator = texts.extraSeparator;
  std::wstring cell;
  auto append = [&](const std::wstring& part) {
    if (!cell.empty()) cell += separator;
    cell += part;
  };
  if (op == kOpMove) {
    for (const std::wstring* text : {&rule.pathOut2, &rule.delExt, &rule.addExt, &rule.folders, &rule.copyFolders})
      if (!text->empty()) append(*text);
    return cell;
  }
  if (op == kOpResg) {
    if (!rule.signerLists.empty()) cell = std::to_wstring(rule.signerLists.size()) + separator;
    cell += rule.resignProfile;
    cell += separator;
    cell += rule.inFormatDet != 0 ? texts.detachedSignature : texts.attachedSignature;
    cell += texts.resignArrow;
    cell += rule.outFormatDet != 0 ? texts.detachedSignature : texts.attachedSignature;
    return cell;
  }
  // Check operations count signer lists; every other operation counts recipients.
  const bool signerCount = IsOneOf(op, {kOpChck, kOpChkx, kOpDchk, kOpDccx});
  if (signerCount && !rule.signerLists.empty()) cell = std::to_wstring(rule.signerLists.size());
  if (!signerCount && !rule.recipients.empty()) cell = std::to_wstring(rule.recipients.size());
  if (rule.zipFile != 0) {
    if (!rule.recipients.empty() || !rule.signerLists.empty()) cell += separator;
    if (rule.zipFile == 1) cell += texts.zipArchivation;
    if (rule.zipFile == 2) cell += texts.gzipArchivation;
  }
  if (op == kOpPack) {
    // Values are stored unsigned and read back signed, so 0xFFFFFFFF becomes -1 and, like 0, is
    // left out; only positive numbers appear.
    for (uint32_t stored : {rule.archCount, rule.archSize, rule.archTimeout})
      if (const int32_t number = static_cast<int32_t>(stored); number > 0) append(std::to_wstring(number));
    if (!rule.archName.empty()) append(rule.archName);
  }
  if (op == kOpExec) {
    if (!cell.empty()) cell += separator;
    cell += rule.execName;
    if (const int32_t timeout = static_cast<int32_t>(rule.execTimeout); timeout > 0)
      cell += separator + std::to_wstring(timeout);
  }
  return cell;
}

// Both the filter and each description are upper-cased, so matching ignores ASCII case. The index
// j advances even for skipped rules, so a row's number stays its rule's position: when rule 1 has
// no operation, the first row shows "2".
std::vector<RuleRow> RuleRows(const ProfileConfig& profile, const std::wstring& filter, const ConfigTexts& texts) {
  const std::wstring wanted = platform::AsciiUpper(filter);
  std::vector<RuleRow> rows;
  for (size_t j = 0; j < profile.rules.size(); ++j) {
    const RuleConfig& rule = profile.rules[j];
    if (rule.operation.empty()) continue;
    if (!wanted.empty() && platform::AsciiUpper(rule.description).find(wanted) == std::wstring::npos) continue;
    RuleRow row;
    row.number = static_cast<int>(j + 1);
    row.cells = {std::to_wstring(j + 1),
                 rule.description,
                 OperationDisplayName(rule.operation, texts),
                 rule.pathIn,
                 UnlessZero(rule.pathOut),
                 rule.pathError,
                 rule.masks.size() == 1 ? rule.masks[0] : std::to_wstring(rule.masks.size()),
                 UnlessZero(rule.zcsProfile),
                 ExtraCell(rule, texts)};
    row.checked = rule.isOn != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each name is compared upper-cased against the names already kept, so the first spelling wins and
// later case variants are dropped.
std::vector<std::wstring> ProfileRows(const std::vector<std::wstring>& profileNames) {
  std::vector<std::wstring> rows;
  for (const std::wstring& name : profileNames) {
    if (name.empty()) continue;
    bool shown = false;
    for (const std::wstring& row : rows) shown = shown || platform::AsciiUpper(row) == platform::AsciiUpper(name);
    if (!shown) rows.push_back(name);
  }
  return rows;
}

bool TakeRuleChecks(ProfileConfig& profile, const std::vector<std::pair<int, bool>>& numberAndChecked) {
  bool changed = false;
  for (const auto& [number, checked] : numberAndChecked) {
    // Numbers outside 1..size are ignored. When the same number appears twice, the later entry
    // decides the final isOn.
    if (number < 1 || static_cast<size_t>(number) > profile.rules.size()) continue;
    uint32_t isOn = checked ? 1 : 0;
    RuleConfig& rule = profile.rules[number - 1];
    if (rule.isOn != isOn) changed = true;
    rule.isOn = isOn;
  }
  return changed;
}

}  // namespace tallowen
