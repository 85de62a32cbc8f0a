/*
 * Reads the whole configuration from the registry into ConfigState. Run first takes the crypto
 * library's profiles from HKEY_CURRENT_USER, then creates or opens the service key under
 * HKEY_LOCAL_MACHINE, whose subkeys are the profile names. When there are none, it writes a
 * default profile. It then reads the service values and each profile with its rules and signer
 * lists. A failing key open or subkey listing stops the load and returns its code, while single
 * value reads report through kReportBox and keep their defaults. keys_ holds one current key, so
 * every value read depends on the Open before it.
 */
#include "config/model/load.h"

#include <algorithm>
#include <utility>

#include "common/registry_values.h"
#include "common/rule_values.h"
#include "config/model/registry_keys.h"
#include "config/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace tallowen {

namespace {

class Loader {
 public:
  Loader(ConfigState& state, Messages& messages, const void* owner)
      : state_(state), keys_(messages, owner), owner_(const_cast<void*>(owner)) {}

  uint32_t Run();

 private:
  // Every value call goes to whatever key keys_ opened last, so a read must come after the Open of
  // its own key.
  RegTarget Target() const { return {keys_.Key(), owner_}; }
  // A string value of the service's keys as the save stores it again: passed
  // through the ANSI code page, so a character outside it shows as '?' from
  // the start rather than turning into one only in the registry.
  std::wstring String(const char* name, const char* defaultValue = "") {
    return AnsiToWide(WideToAnsi(LibraryString(name, defaultValue)));
  }
  // A string value of the crypto library's keys, which the program never writes.
  std::wstring LibraryString(const char* name, const char* defaultValue = "") {
    std::wstring value;
    ReadRegString(Target(), name, value, kReportBox, defaultValue);
    return value;
  }
  uint32_t Dword(const char* name, uint32_t defaultValue = 0) {
    uint32_t value = defaultValue;
    ReadRegDword(Target(), name, value, kReportBox, defaultValue);
    return value;
  }
  // A count of numbered values: negative counts none, at most kMaxNumberedValues.
  int32_t Count(const char* name) {
    // A DWORD above 0x7FFFFFFF turns negative here and so counts as none; for example 0xFFFFFFFF
    // gives -1 and Numbered reads nothing.
    int32_t count = static_cast<int32_t>(Dword(name));
    return std::min<int32_t>(count, kMaxNumberedValues);
  }
  void Numbered(const char* prefix, int32_t count, std::vector<std::wstring>& list) {
    // Reads the names made by NumberedValueName for indexes 0 up to count-1 and appends them after
    // what list already holds.
    for (int32_t i = 0; i < count; ++i) list.push_back(String(NumberedValueName(prefix, i).c_str()));
  }
  // The rule values of one group, in table order.
  void ReadValues(RuleConfig& rule, RuleValueGroup group) {
    // The whole table is walked for each group, so a group's values are read in table order and
    // the groups in the order the caller asks for them.
    for (const RuleValue& value : kRuleValues) {
      if (value.group != group) continue;
      // The value's type picks which member pointer is written: number for REG_DWORD, text for
      // every other type.
      if (value.type == REG_DWORD) {
        rule.*value.number = Dword(value.name, value.defaultNumber);
      } else {
        rule.*value.text = String(value.name, value.defaultText);
      }
    }
  }
  // Masks: the numbered ones for a positive count, the legacy mask alone for
  // 0, none for a negative count.
  void ReadMasks(RuleConfig& rule) {
    const int32_t count = Count(kRuleMasks.countName);
    if (count > 0) {
      Numbered(kRuleMasks.prefix, count, rule.masks);
    } else if (count == 0) {
      rule.mask = String(kLegacyMaskValue);
      // The legacy mask also goes into masks, so a count of 0 still gives one mask to work with.
      rule.masks.push_back(rule.mask);
    }
  }

  uint32_t ReadCryptoProfiles();
  uint32_t OpenServiceKey();
  uint32_t WriteFirstRunDefaults();
  void ReadServiceValues();
  uint32_t ReadProfile(const std::wstring& name);
  uint32_t ReadRule(const std::wstring& path, RuleConfig& rule);

  ConfigState& state_;
  RegistryKeys keys_;
  void* owner_;
};

uint32_t Loader::ReadCryptoProfiles() {
  const std::wstring profilesPath = std::wstring(kCryptoLibraryKeyPath) + kCryptoProfilesSubkey;
  if (uint32_t rc = keys_.Open(HKEY_CURRENT_USER, profilesPath)) return rc;
  std::vector<std::wstring> subkeys;
  if (uint32_t rc = keys_.Subkeys(subkeys)) return rc;
  for (const std::wstring& subkey : subkeys) {
    if (uint32_t rc = keys_.Open(HKEY_CURRENT_USER, profilesPath + L"\\" + subkey)) return rc;
    CryptoProfileEntry entry;
    entry.name = LibraryString("ProfileName");
    entry.pse = LibraryString("store_0");
    entry.local = LibraryString("store_1");
    // When either store value is empty, both are rebuilt from BasePath, so a store_0 that was set
    // is replaced too.
    if (entry.pse.empty() || entry.local.empty()) {
      const std::wstring basePath = LibraryString("BasePath");
      entry.pse = FillText(kKeyStorePattern, {basePath});
      entry.local = FillText(kLocalStorePattern, {basePath});
    }
    // Names and entries are pushed together, so csProfileNames[i] stays the name of csProfiles[i].
    state_.csProfileNames.push_back(entry.name);
    state_.csProfiles.push_back(std::move(entry));
  }
  return ERROR_SUCCESS;
}

uint32_t Loader::OpenServiceKey() {
  // Create rather than Open, so a missing service key is made instead of failing the load.
  if (uint32_t rc = keys_.Create(HKEY_LOCAL_MACHINE, kServiceKeyPath)) return rc;
  return keys_.Subkeys(state_.profileNames);
}

uint32_t Loader::WriteFirstRunDefaults() {
  state_.profileNames = {kDefaultProfileName};
  // These go to the service key, which OpenServiceKey left as the current key.
  WriteRegString(Target(), "LogPath", "", kReportBox);
  WriteRegDword(Target(), "Log filesize", kDefaultLogFileSizeLimit, kReportBox);
  WriteRegString(Target(), "LDAP", "", kReportBox);

  const std::wstring profilePath = std::wstring(kServiceKeyPath) + L"\\" + kDefaultProfileName;
  if (uint32_t rc = keys_.Create(HKEY_LOCAL_MACHINE, profilePath)) return rc;
  // One entry per list for the first CS profile; none at all without one.
  const bool hasCsProfile = !state_.csProfileNames.empty();
  // Each list gets one entry for the first CS profile or stays empty, so list lengths match the
  // number of CS profiles named.
  auto numbers = [&](int32_t value) { return hasCsProfile ? std::vector<int32_t>{value} : std::vector<int32_t>{}; };
  auto texts = [&](const std::wstring& value) {
    return hasCsProfile ? std::vector<std::wstring>{value} : std::vector<std::wstring>{};
  };
  WriteRegNumberList(Target(), "AutoUseTSP", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "AutoVerifyTSP", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "NotAddCert", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "NotCopyToLocal", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "NotLoadCrl", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "CrlUpdatePeriod", numbers(1), kReportBox);
  WriteRegNumberList(Target(), "NoTSPisError", numbers(0), kReportBox);
  WriteRegNumberList(Target(), "NotUseLDAP", numbers(1), kReportBox);
  WriteRegStringList(Target(), "ServerTSP", texts(L"0"), kReportBox);
  WriteRegNumberList(Target(), "UseAIA", numbers(0), kReportBox);
  WriteRegDword(Target(), "Verify File", 0, kReportBox);
  WriteRegDword(Target(), "Verify x file", 0, kReportBox);
  WriteRegDword(Target(), "Verify det file", 0, kReportBox);
  WriteRegDword(Target(), "Verify resign file", 0, kReportBox);
  WriteRegDword(Target(), "Handler timeout", kDefaultHandlerTimeout, kReportBox);
  WriteRegDword(Target(), "Rename conf files", 0, kReportBox);
  WriteRegStringList(Target(), kCsProfileValue, texts(hasCsProfile ? state_.csProfileNames.front() : L""), kReportBox);

  // The Rules subkey is created empty so that ReadProfile's Open of it succeeds. The service key
  // is then reopened so that ReadServiceValues reads from it and not from the default profile.
  if (uint32_t rc = keys_.Create(HKEY_LOCAL_MACHINE, profilePath + L"\\" + kRulesKeyName)) return rc;
  return keys_.Open(HKEY_LOCAL_MACHINE, kServiceKeyPath);
}

void Loader::ReadServiceValues() {
  WindowRect rect;
  rect.top = static_cast<int32_t>(Dword("Window_top"));
  rect.bottom = static_cast<int32_t>(Dword("Window_bottom"));
  rect.left = static_cast<int32_t>(Dword("Window_left"));
  rect.right = static_cast<int32_t>(Dword("Window_right"));
  // Only top and left decide: a rectangle with either edge at 0 counts as not stored, even when
  // its other edges are set.
  if (rect.top != 0 && rect.left != 0) state_.windowRect = rect;

  for (size_t i = 0; i < kExtensionValueNames.size(); ++i)
    state_.extensionSettings[i] = String(kExtensionValueNames[i], kExtensionDefaults[i]);
  ReadRegStringList(Target(), "ExtExt", state_.additionalExtensions, kReportBox);
  state_.logFolderSetting = String("LogPath");
  state_.logSizeLimit = Dword("Log filesize", kDefaultLogFileSizeLimit);
  // The comparison is signed, so a stored value above 0x7FFFFFFF counts as negative and is raised
  // to the minimum too.
  if (static_cast<int32_t>(state_.logSizeLimit) < static_cast<int32_t>(kMinLogFileSizeLimit))
    state_.logSizeLimit = kMinLogFileSizeLimit;
}

uint32_t Loader::ReadProfile(const std::wstring& name) {
  ProfileConfig profile = NewProfile(name);
  const std::wstring profilePath = std::wstring(kServiceKeyPath) + L"\\" + name;
  if (uint32_t rc = keys_.Open(HKEY_LOCAL_MACHINE, profilePath)) return rc;
  ReadRegStringList(Target(), "ServerTSP", profile.serverTsp, kReportBox);
  ReadRegStringList(Target(), kCsProfileValue, profile.zcsProfile, kReportBox);
  ReadRegNumberList(Target(), "NotUseLDAP", profile.notUseLdap, kReportBox);
  ReadRegNumberList(Target(), "NotCopyToLocal", profile.notCopyToLocal, kReportBox);
  ReadRegNumberList(Target(), "AutoUseTSP", profile.autoUseTsp, kReportBox);
  ReadRegNumberList(Target(), "AutoVerifyTSP", profile.autoVerifyTsp, kReportBox);
  ReadRegNumberList(Target(), "NoTSPisError", profile.noTspIsError, kReportBox);
  ReadRegNumberList(Target(), "UseAIA", profile.useAia, kReportBox);
  ReadRegNumberList(Target(), "NotAddCert", profile.notAddCert, kReportBox);
  ReadRegNumberList(Target(), "NotLoadCrl", profile.notLoadCrl, kReportBox);
  ReadRegNumberList(Target(), "CrlUpdatePeriod", profile.crlUpdatePeriod, kReportBox);
  // A short period list is padded with 1 up to NotLoadCrl's length; for example, three NotLoadCrl
  // entries and one period p give {p, 1, 1}. A longer period list is kept as is.
  if (profile.crlUpdatePeriod.size() < profile.notLoadCrl.size())
    profile.crlUpdatePeriod.resize(profile.notLoadCrl.size(), 1);
  profile.verifyFile = Dword("Verify File");
  profile.verifyXFile = Dword("Verify x file");
  profile.verifyDetFile = Dword("Verify det file");
  profile.verifyResignFile = Dword("Verify resign file");
  profile.handlerTimeout = Dword("Handler timeout", kDefaultHandlerTimeout);
  profile.renameConfFiles = Dword("Rename conf files");

  const std::wstring rulesPath = profilePath + L"\\" + kRulesKeyName;
  if (uint32_t rc = keys_.Open(HKEY_LOCAL_MACHINE, rulesPath)) return rc;
  std::vector<std::wstring> ruleKeys;
  if (uint32_t rc = keys_.Subkeys(ruleKeys)) return rc;
  // Sorted before reading, so profile.rules follows SortRuleKeyNames' order and not the order in
  // which the registry lists the keys.
  SortRuleKeyNames(ruleKeys);
  for (const std::wstring& ruleKey : ruleKeys) {
    RuleConfig rule;
    if (uint32_t rc = ReadRule(rulesPath + L"\\" + ruleKey, rule)) return rc;
    profile.rules.push_back(std::move(rule));
  }
  // The profile is pushed only after all its rules are read, so a failed rule leaves it out of
  // state_.profiles.
  state_.profiles.push_back(std::move(profile));
  return ERROR_SUCCESS;
}

uint32_t Loader::ReadRule(const std::wstring& path, RuleConfig& rule) {
  if (uint32_t rc = keys_.Open(HKEY_LOCAL_MACHINE, path)) return rc;
  // Every value up to TakeOldLayoutValues comes from the rule's own key opened above.
  ReadValues(rule, RuleValueGroup::kHead);
  ReadValues(rule, RuleValueGroup::kCommand);
  ReadMasks(rule);
  const int32_t recipientCount = Count(kRuleRecipients.countName);
  ReadValues(rule, RuleValueGroup::kSettings);
  ReadValues(rule, RuleValueGroup::kArchiving);
  TakeZipDefault(rule);
  Numbered(kRuleRecipients.prefix, recipientCount, rule.recipients);
  TakeOldLayoutValues(rule);

  std::vector<std::wstring> listNames;
  // The rule key's subkeys are its signer lists. All names are collected before any Open, since
  // each Open moves the current key off the rule.
  if (uint32_t rc = keys_.Subkeys(listNames)) return rc;
  for (const std::wstring& listName : listNames) rule.signerLists.push_back({listName, {}});
  for (RuleSignerList& list : rule.signerLists) {
    if (uint32_t rc = keys_.Open(HKEY_LOCAL_MACHINE, path + L"\\" + list.name)) return rc;
    // The count and the signers are both read from the list's key just opened.
    Numbered(kSignerPrefix, Count(kSignerCountValue), list.signers);
  }
  return ERROR_SUCCESS;
}

uint32_t Loader::Run() {
  state_.modified = 0;
  if (uint32_t rc = ReadCryptoProfiles()) return rc;
  if (uint32_t rc = OpenServiceKey()) return rc;
  // A service key without subkeys is taken as a first run.
  if (state_.profileNames.empty()) {
    if (uint32_t rc = WriteFirstRunDefaults()) return rc;
  }
  ReadServiceValues();
  for (const std::wstring& name : std::vector<std::wstring>(state_.profileNames)) {
    if (uint32_t rc = ReadProfile(name)) return rc;
  }
  // The returned code is that of closing the service key, and it is the load's result once every
  // profile has been read.
  return keys_.Close(HKEY_LOCAL_MACHINE, kServiceKeyPath);
}

}  // namespace

uint32_t LoadConfiguration(ConfigState& state, Messages& messages, const void* owner) {
  return Loader(state, messages, owner).Run();
}

}  // namespace tallowen
