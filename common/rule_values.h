// The layout of a rule key in the registry: one row per value that fills one
// field of RuleConfig, the numbered values (masks, recipients, signers), the
// store values, and the fix-ups of old layouts made after reading. The
// service's reader, the configuration program's load and save and its rule
// exchange file all walk these rows; no other place spells a rule's value
// names.
//
// Order of a rule key's values. The rows come in groups, and each group is
// read and written in table order at its place among the numbered values:
//   configuration program (load and save): kHead, kCommand, the masks, the
//     recipient count, kSettings, kArchiving, (save only) the stores, the
//     recipients;
//   service: kHead, the masks, the recipient count, kSettings, kCommand,
//     kArchiving, the stores, the recipients.
// The masks are "Mask num" and its "M%d" values, or the legacy "Mask" when
// the count is 0; the stores are "PSE" and "LOCAL", then "PSE2" and "LOCAL2"
// for a RESG rule only. A signer-list key holds "Signer Num" and its "S%d"
// values.
//
// Defaults: a value that is missing or of another type reads as its row's
// default (the empty text, 0), every numbered value as the empty text.
//
// Exchange file: each row names its place (from 1) in a record of the rule
// exchange file; the masks, the recipients and the signer lists take the
// places of their own constants. Numbers are written there as signed values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "platform/registry.h"

enum class RuleValueGroup { kHead, kCommand, kSettings, kArchiving };

// One value of a rule key and the field it fills: `text` for REG_SZ,
// `number` for REG_DWORD.
struct RuleValue {
  const char* name;
  uint32_t type;  // platform::REG_SZ or platform::REG_DWORD
  RuleValueGroup group;
  int exchangeField;
  std::wstring RuleConfig::*text = nullptr;
  uint32_t RuleConfig::*number = nullptr;
  const char* defaultText = "";
  uint32_t defaultNumber = 0;
};

namespace rule_values_detail {
constexpr RuleValue Text(const char* name, RuleValueGroup group, int exchangeField, std::wstring RuleConfig::*text) {
  return {name, platform::REG_SZ, group, exchangeField, text, nullptr};
}
constexpr RuleValue Number(const char* name, RuleValueGroup group, int exchangeField, uint32_t RuleConfig::*number) {
  return {name, platform::REG_DWORD, group, exchangeField, nullptr, number};
}
using enum RuleValueGroup;
using R = RuleConfig;
}  // namespace rule_values_detail

// A rule's CS profile and its profile's list of CS profiles are stored under
// one name.
inline constexpr const char* kCsProfileValue = "ZCSProfile";

inline constexpr std::array<RuleValue, 22> kRuleValues = [] {
  using namespace rule_values_detail;
  return std::array<RuleValue, 22>{{
      Text("Operation", kHead, 1, &R::operation),
      Text("Path In", kHead, 2, &R::pathIn),
      Text("Path Out", kHead, 3, &R::pathOut),
      Text("Path Out 2", kHead, 12, &R::pathOut2),
      Text("Path Error", kHead, 4, &R::pathError),
      Text("DelExt", kHead, 16, &R::delExt),
      Text("AddExt", kHead, 17, &R::addExt),
      Text("Folders", kHead, 18, &R::folders),
      Text("Copyfolders", kHead, 19, &R::copyFolders),
      Number("ArchCount", kHead, 20, &R::archCount),
      Number("ArchSize", kHead, 21, &R::archSize),
      Number("ArchTimeout", kHead, 22, &R::archTimeout),
      Text("ArchName", kHead, 23, &R::archName),
      Text("ExecName", kCommand, 24, &R::execName),
      Number("ExecTimeout", kCommand, 25, &R::execTimeout),
      Number("Is on", kSettings, 7, &R::isOn),
      Text(kCsProfileValue, kSettings, 8, &R::zcsProfile),
      Text("ResignProfile", kSettings, 11, &R::resignProfile),
      Number("In format det", kSettings, 9, &R::inFormatDet),
      Number("Out format det", kSettings, 10, &R::outFormatDet),
      Text("Descryption", kSettings, 13, &R::description),
      Number("ZipFile", kArchiving, 15, &R::zipFile),
  }};
}();

// A list held as a count value and the values prefix0 .. prefix(count-1).
struct NumberedRuleValues {
  const char* countName;
  const char* prefix;
  std::vector<std::wstring> RuleConfig::*list;
  int exchangeField;
};
inline constexpr NumberedRuleValues kRuleMasks{"Mask num", "M", &RuleConfig::masks, 5};
inline constexpr NumberedRuleValues kRuleRecipients{"Ext num", "C", &RuleConfig::recipients, 6};
// The single mask of old layouts, read only when "Mask num" is 0, never written.
inline constexpr const char* kLegacyMaskValue = "Mask";

// A signer-list key (a subkey of the rule key, named by the list).
inline constexpr const char* kSignerCountValue = "Signer Num";
inline constexpr const char* kSignerPrefix = "S";
inline constexpr int kSignerListsExchangeField = 14;

// The store locations of a CS profile, written by the configuration program
// from the crypto library's profiles and read by the service.
struct RuleStoreValues {
  const char* keyStore;
  const char* localStore;
  CryptoProfileEntry RuleConfig::*entry;
};
inline constexpr RuleStoreValues kRuleStores{"PSE", "LOCAL", &RuleConfig::cs};
inline constexpr RuleStoreValues kResignStores{"PSE2", "LOCAL2", &RuleConfig::resignCs};

// The fields of an exchange record: one per row and the three lists.
inline constexpr int kExchangeFieldCount = static_cast<int>(kRuleValues.size()) + 3;

// Every exchange place from 1 to kExchangeFieldCount is taken exactly once.
static_assert([] {
  std::array<int, kExchangeFieldCount + 1> uses{};
  for (const RuleValue& value : kRuleValues) ++uses.at(value.exchangeField);
  for (int field : {kRuleMasks.exchangeField, kRuleRecipients.exchangeField, kSignerListsExchangeField})
    ++uses.at(field);
  for (int field = 1; field <= kExchangeFieldCount; ++field)
    if (uses[field] != 1) return false;
  return uses[0] == 0;
}());

// The name of numbered value `index`: the prefix and the decimal index.
std::string NumberedValueName(const char* prefix, size_t index);

// True when the rule key holds (and the service reads) the re-signing
// stores: the operation is exactly RESG.
bool HasResignStores(const RuleConfig& rule);

// The fix-ups of old layouts, after the recipients are read: a RESG rule
// without "ResignProfile" takes its first recipient as the re-signing
// profile; a MOVE rule without "Path Out 2" takes it as the second output
// folder. The recipients stay as read.
void TakeOldLayoutValues(RuleConfig& rule);
