// Configuration records and schema helpers; see config_records.h.
#include "common/config_records.h"

#include <algorithm>
#include <utility>

#include "common/registry_values.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

// The number is read from the 8-bit form of the text after the last blank, so "Rule 12" gives 12,
// and a name without a blank is read whole.
int32_t RuleKeyNumber(const std::wstring& name) {
  const size_t blank = name.rfind(L' ');
  const std::wstring tail = blank == std::wstring::npos ? name : name.substr(blank + 1);
  return AtoiSaturated(WideToAnsi(tail));
}

// Each name's number is computed once and paired with it, so comparisons never recompute it;
// stable_sort keeps equal numbers in input order, e.g. "Rule 10", "Rule 2", "x 2" become "Rule 2",
// "x 2", "Rule 10".
void SortRuleKeyNames(std::vector<std::wstring>& names) {
  std::vector<std::pair<int32_t, std::wstring>> keyed;
  keyed.reserve(names.size());
  for (auto& name : names) keyed.emplace_back(RuleKeyNumber(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The names were moved into `keyed`, so the vector is cleared and refilled in sorted order.
  names.clear();
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
}

uint32_t EnumerateSubkeyNames(HKEY key, std::vector<std::wstring>& names) {
  names.clear();
  for (uint32_t index = 0;; ++index) {
    std::wstring name;
    // End of list returns success; any other error returns at once, leaving the names read so far
    // in `names`.
    const uint32_t rc = RegEnumKeyEx(key, index, name, kMaxSubkeyNameChars + 1);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names.push_back(std::move(name));
  }
}

void SplitByDoubleSemicolon(const std::wstring& text, std::vector<std::wstring>& parts) {
  parts.clear();
  size_t start = 0;
  // Each pass takes the text up to the next ";;"; "a;;b;;" gives "a", "b" and an empty last part.
  for (size_t found; (found = text.find(L";;", start)) != std::wstring::npos; start = found + 2)
    parts.push_back(text.substr(start, found - start));
  parts.push_back(text.substr(start));
}
