// The service's reading of the configuration; see config_reader.h.
#include "service/engine/config_reader.h"

#include <algorithm>
#include <utility>

#include "common/registry_values.h"
#include "common/rule_values.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace {

// Event log for every value; the console too for masks, recipients, signers
// and their counts.
constexpr uint32_t kFlags = ReportEventLog;
constexpr uint32_t kFlagsWithConsole = ReportEventLog | ReportConsole;

// Prefixes the machine root to a relative path for messages only; for example
// "SOFTWARE\ORLANT\Halvarn\P1" becomes "HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\P1", while
// OpenRegKey itself takes the relative path.
std::wstring FullKeyName(const std::wstring& path) { return std::wstring(kMachineRootName) + path; }

// Fills the failure record and closes the one open key before returning the code, so every failing
// path of ReadRule and ReadProfileConfig leaves no key open and can end with a single return.
uint32_t Fail(ConfigKeyFailure& failure, TextTemplate message, const std::wstring& path, uint32_t code) {
  failure.message = message;
  failure.keyName = FullKeyName(path);
  failure.code = code;
  CloseRegKey();
  return code;
}

// A count of numbered values, bounded.
uint32_t ReadCount(const char* name, uint32_t flags) {
  // Starts at 0, so a missing value (default 0) or a failed read gives no numbered values; a
  // corrupt 4294967295 is cut to 10000.
  uint32_t count = 0;
  ReadRegDword(name, count, flags, 0);
  return std::min(count, kMaxNumberedValues);
}

// The numbered values prefix0 .. prefix(count-1), missing ones included.
void ReadNumbered(const char* prefix, uint32_t count, std::vector<std::wstring>& list) {
  // Every index is read and pushed even when its value is missing (it gives ""), so the list
  // length equals the count and entry i always belongs to value i.
  for (uint32_t i = 0; i < count; ++i) {
    std::wstring value;
    ReadRegString(NumberedValueName(prefix, i), value, kFlagsWithConsole, "");
    list.push_back(std::move(value));
  }
}

// The rule values of one group, in table order.
void ReadValues(RuleConfig& rule, RuleValueGroup group) {
  // Walks the whole table once per group, so within a group the registry is read in table order;
  // the member pointer picks the rule field, REG_DWORD entries going to a number and all other
  // types to text.
  for (const RuleValue& value : kRuleValues) {
    if (value.group != group) continue;
    if (value.type == REG_DWORD) {
      ReadRegDword(value.name, rule.*value.number, kFlags, value.defaultNumber);
    } else {
      ReadRegString(value.name, rule.*value.text, kFlags, value.defaultText);
    }
  }
}

// The numbered masks, or the legacy mask as the only one when their count is 0.
void ReadMasks(RuleConfig& rule) {
  const uint32_t count = ReadCount(kRuleMasks.countName, kFlagsWithConsole);
  // A count of 0, whether missing, unreadable or stored as 0, falls back to the legacy value, so
  // `masks` always gets at least one entry, possibly "".
  if (count != 0) {
    ReadNumbered(kRuleMasks.prefix, count, rule.masks);
    return;
  }
  ReadRegString(kLegacyMaskValue, rule.mask, kFlagsWithConsole, "");
  rule.masks.push_back(rule.mask);
}

void ReadStores(RuleConfig& rule, const RuleStoreValues& stores) {
  // The member pointer selects rule.cs or rule.resignCs; only the key-store and local-store names
  // are filled, and the name and context stay as they were.
  CryptoProfileEntry& entry = rule.*stores.entry;
  ReadRegString(stores.keyStore, entry.pse, kFlags, "");
  ReadRegString(stores.localStore, entry.local, kFlags, "");
}

}  // namespace

uint32_t EffectiveHandlerTimeout(uint32_t handlerTimeout) {
  // For example 0 gives 15, 30 stays 30, and 100000 is held at 86400.
  return handlerTimeout == 0 ? kDefaultHandlerTimeout : std::min(handlerTimeout, kMaxHandlerTimeout);
}

uint32_t BoundedLogFileSizeLimit(uint32_t logFileSize) {
  // The signed comparison makes values from 0x80000000 upward negative, so 4294967295 gives 400
  // rather than the maximum; 100 gives 400 and 3000000 gives 2147483.
  if (static_cast<int32_t>(logFileSize) < static_cast<int32_t>(kMinLogFileSizeLimit)) return kMinLogFileSizeLimit;
  return std::min(logFileSize, kMaxLogFileSizeLimit);
}

uint32_t ReadServiceKeyValues(ServiceSettings& settings, ProfileConfig& profile) {
  ReadRegString("SigExt", settings.sigExt, kFlags, "p7s");
  ReadRegString("DsigExt", settings.dsigExt, kFlags, "p7d");
  ReadRegString("EncExt", settings.encExt, kFlags, "p7e");
  ReadRegString("B64Ext", settings.b64Ext, kFlags, "b64");
  ReadRegString("HashExt", settings.hashExt, kFlags, "hsh");
  ReadRegString("VerifyFileExt", settings.verifyFileExt, kFlags, "vrf");
  ReadRegString("ZIPArchiveExt", settings.zipArchiveExt, kFlags, "");
  ReadRegString("GZIPArchiveExt", settings.gzipArchiveExt, kFlags, "");
  ReadRegStringList("ExtExt", settings.extExt);
  ReadRegString("LDAP", profile.ldap, kFlags, "");
  uint32_t logFileSize = 0;  // stays 0 after a failed read, which gives 400
  ReadRegDword("Log filesize", logFileSize, kFlags, kDefaultLogFileSizeLimit);
  settings.logFileSizeLimit = BoundedLogFileSizeLimit(logFileSize);
  // Only a failed "LogPath" read stops the service; when the error code left behind is 0,
  // ERROR_INVALID_DATA is returned so the caller still sees a failure.
  if (!ReadRegString("LogPath", settings.logPath, kFlags, "")) {
    const uint32_t code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

void ReadProfileKeyValues(ProfileConfig& profile) {
  ReadRegStringList(kCsProfileValue, profile.zcsProfile);
  ReadRegNumberList("NotCopyToLocal", profile.notCopyToLocal);
  ReadRegNumberList("NotUseLDAP", profile.notUseLdap);
  ReadRegNumberList("UseAIA", profile.useAia);
  ReadRegNumberList("NotLoadCrl", profile.notLoadCrl);
  ReadRegNumberList("CrlUpdatePeriod", profile.crlUpdatePeriod);
  ReadRegDword("Handler timeout", profile.handlerTimeout, kFlags, kDefaultHandlerTimeout);
  ReadRegNumberList("AutoUseTSP", profile.autoUseTsp);
  ReadRegStringList("ServerTSP", profile.serverTsp);
  ReadRegNumberList("AutoVerifyTSP", profile.autoVerifyTsp);
  ReadRegNumberList("NoTSPisError", profile.noTspIsError);
  ReadRegNumberList("NotAddCert", profile.notAddCert);
  ReadRegDword("Verify File", profile.verifyFile, kFlags, 0);
  ReadRegDword("Verify x file", profile.verifyXFile, kFlags, 0);
  ReadRegDword("Verify det file", profile.verifyDetFile, kFlags, 0);
  ReadRegDword("Verify resign file", profile.verifyResignFile, kFlags, 0);
  ReadRegDword("Rename conf files", profile.renameConfFiles, kFlags, 0);
  // For example, 3 "NotLoadCrl" entries and 1 period become periods [p, 1, 1], so each CS profile
  // position has a period; a longer period list is not cut.
  if (profile.crlUpdatePeriod.size() < profile.notLoadCrl.size())
    profile.crlUpdatePeriod.resize(profile.notLoadCrl.size(), 1);
}

uint32_t ReadRule(const std::wstring& ruleKeyPath, RuleConfig& rule, ConfigKeyFailure& failure) {
  // Resets the record because the lists below are appended to; a reused record would otherwise
  // keep the entries of an earlier read.
  rule = RuleConfig{};
  if (uint32_t rc = OpenRegKey(HKEY_LOCAL_MACHINE, ruleKeyPath, KEY_READ); rc != ERROR_SUCCESS)
    return Fail(failure, kTextOpenKey, ruleKeyPath, rc);

  ReadValues(rule, RuleValueGroup::kHead);
  ReadMasks(rule);
  // The count is read here, but its values are read only after the stores, at the recipient step
  // below.
  const uint32_t recipientCount = ReadCount(kRuleRecipients.countName, kFlags);
  ReadValues(rule, RuleValueGroup::kSettings);
  ReadValues(rule, RuleValueGroup::kCommand);
  ReadValues(rule, RuleValueGroup::kArchiving);
  ReadStores(rule, kRuleStores);
  if (HasResignStores(rule)) ReadStores(rule, kResignStores);
  ReadNumbered(kRuleRecipients.prefix, recipientCount, rule.recipients);
  TakeOldLayoutValues(rule);  // the recipients stay as read

  std::vector<std::wstring> listNames;
  // Enumerates on the rule key while it is still the open key.
  if (uint32_t rc = EnumerateSubkeyNames(g_regKey, listNames); rc != ERROR_SUCCESS)
    return Fail(failure, kTextSearchSubkeys, ruleKeyPath, rc);
  // All list names are taken before any list key is opened, because each open in the next loop
  // replaces the one open key.
  for (auto& listName : listNames) {
    RuleSignerList list;
    list.name = std::move(listName);
    rule.signerLists.push_back(std::move(list));
  }
  for (auto& list : rule.signerLists) {
    const std::wstring listPath = ruleKeyPath + L"\\" + list.name;
    if (uint32_t rc = OpenRegKey(HKEY_LOCAL_MACHINE, listPath, KEY_READ); rc != ERROR_SUCCESS)
      return Fail(failure, kTextOpenKey, listPath, rc);
    // The count is read from the list key now open, then its numbered values.
    ReadNumbered(kSignerPrefix, ReadCount(kSignerCountValue, kFlagsWithConsole), list.signers);
  }
  // Closes whichever key is open last: the rule key, or the last signer list key.
  CloseRegKey();
  return ERROR_SUCCESS;
}

uint32_t ReadProfileConfig(const std::wstring& profileName, ProfileConfig& profile, ConfigKeyFailure& failure) {
  // For example, profile "P1" gives "SOFTWARE\ORLANT\Halvarn\P1".
  const std::wstring profilePath = std::wstring(kServiceKeyPath) + L"\\" + profileName;
  if (uint32_t rc = OpenRegKey(HKEY_LOCAL_MACHINE, profilePath, KEY_READ); rc != ERROR_SUCCESS)
    return Fail(failure, kTextOpenKey, profilePath, rc);
  profile.name = profileName;
  ReadProfileKeyValues(profile);

  const std::wstring rulesPath = profilePath + L"\\" + kRulesKeyName;
  // The profile values are already read, so the rules key can replace the profile key as the open
  // key.
  if (uint32_t rc = OpenRegKey(HKEY_LOCAL_MACHINE, rulesPath, KEY_READ); rc != ERROR_SUCCESS)
    return Fail(failure, kTextOpenKey, rulesPath, rc);
  std::vector<std::wstring> ruleNames;
  if (uint32_t rc = EnumerateSubkeyNames(g_regKey, ruleNames); rc != ERROR_SUCCESS)
    return Fail(failure, kTextSearchSubkeys, rulesPath, rc);
  // Orders the names by number, so "Rule 10" and "Rule 2" become "Rule 2", "Rule 10".
  SortRuleKeyNames(ruleNames);
  for (const auto& ruleName : ruleNames) {
    RuleConfig rule;
    // ReadRule opens each rule key over the rules key, which is safe because the names are already
    // enumerated. On failure, ReadRule has filled `failure` and closed its key, and the rules read
    // before it stay in `profile.rules`.
    if (uint32_t rc = ReadRule(rulesPath + L"\\" + ruleName, rule, failure); rc != ERROR_SUCCESS) return rc;
    profile.rules.push_back(std::move(rule));
  }
  CloseRegKey();
  return ERROR_SUCCESS;
}
