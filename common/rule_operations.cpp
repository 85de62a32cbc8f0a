// The list of operations; see rule_operations.h.
#include "common/rule_operations.h"

std::optional<RuleOperation> FindOperation(std::wstring_view code) {
  for (const OperationEntry& entry : kOperations)
    if (code == entry.code) return entry.operation;
  return std::nullopt;
}

// Indexing by the enum relies on the static_assert that each entry stands at its operation's
// position.
bool IsOperation(std::wstring_view code, RuleOperation operation) { return code == kOperations[operation].code; }

const OperationEntry* OperationAt(int position) {
  // Negative positions, such as -1 for no choice, and positions past the last entry give null.
  return position >= 0 && position < kOperationCount ? &kOperations[position] : nullptr;
}
