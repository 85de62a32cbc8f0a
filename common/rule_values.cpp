// The layout of a rule key; see rule_values.h.
#include "common/rule_values.h"

#include "common/rule_operations.h"

// For example prefix "M" and index 3 give "M3".
std::string NumberedValueName(const char* prefix, size_t index) { return prefix + std::to_string(index); }

bool HasResignStores(const RuleConfig& rule) { return IsOperation(rule.operation, kOpResg); }

void TakeOldLayoutValues(RuleConfig& rule) {
  // Both fix-ups take the first recipient, so with no recipients nothing changes.
  if (rule.recipients.empty()) return;
  if (IsOperation(rule.operation, kOpResg) && rule.resignProfile.empty()) rule.resignProfile = rule.recipients.front();
  // Each fix-up fills only an empty field, so a value already read is kept.
  if (IsOperation(rule.operation, kOpMove) && rule.pathOut2.empty()) rule.pathOut2 = rule.recipients.front();
}
