/*
 * Builds the whole save as one ordered list of registry changes (SaveBatch) and hands it to
 * `apply` in a single call. SaveConfiguration first reads the network store name and the service
 * key's subkeys. It then queues the stale profile deletions, the service values and the new
 * profile keys. For each profile it queues the profile's values, then the deletions found by
 * diffing the stored "rules" tree against a separate batch of the rules, then that batch.
 * SaveBatch keeps a failure record beside each change, so the index `apply` reports selects the
 * box shown.
 */
#include "config/model/save.h"

#include <set>
#include <utility>

#include "common/registry_values.h"
#include "common/rule_values.h"
#include "config/model/registry_keys.h"
#include "config/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "uikit/seams/seams.h"

using namespace platform;

namespace tallowen {

namespace {

// The batch of one save, with the box each change shows when it fails.
class SaveBatch {
 public:
  // The box text and its argument for the change at the same index in changes_.
  struct Failure {
    TextTemplate action;
    std::wstring argument;  // a key's full name or a value's name
  };

  void CreateKey(const std::wstring& path) {
    Add({RegChange::Kind::CreateKey, path, L"", REG_NONE, {}}, Texts().openKey, FullName(path));
  }
  // `reportedPath` is the key the box names.
  void DeleteTree(const std::wstring& path, const std::wstring& reportedPath) {
    Add({RegChange::Kind::DeleteTree, path, L"", REG_NONE, {}}, Texts().deleteKey, FullName(reportedPath));
  }
  void DeleteValue(const std::wstring& key, const std::wstring& name, const std::wstring& reportedPath) {
    // Uses the same deleteKey text as DeleteTree, and the box names `reportedPath`, not the value.
    Add({RegChange::Kind::DeleteValue, key, name, REG_NONE, {}}, Texts().deleteKey, FullName(reportedPath));
  }
  void Dword(const std::wstring& key, const char* name, uint32_t value) {
    SetValue(key, name, REG_DWORD, EncodeRegDword(value), Texts().writeInteger);
  }
  // Through the ANSI code page, as every string value of the program.
  void String(const std::wstring& key, const char* name, const std::wstring& value) {
    SetValue(key, name, REG_SZ, EncodeRegStringFromAnsi(WideToAnsi(value)), Texts().writeString);
  }
  void StringList(const std::wstring& key, const char* name, const std::vector<std::wstring>& list) {
    SetValue(key, name, REG_MULTI_SZ, EncodeRegMultiString(RegStringListTexts(list)), Texts().writeMulti);
  }
  void NumberList(const std::wstring& key, const char* name, const std::vector<int32_t>& list) {
    SetValue(key, name, REG_MULTI_SZ, EncodeRegMultiString(RegNumberListTexts(list)), Texts().writeMulti);
  }

  // Appends both vectors together, so the changes and failure records stay at equal indices; the
  // other batch's changes come after this one's.
  void Append(const SaveBatch& other) {
    changes_.insert(changes_.end(), other.changes_.begin(), other.changes_.end());
    failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
  }

  const std::vector<RegChange>& Changes() const { return changes_; }
  // at() throws when the index lies past the recorded changes.
  const Failure& FailureOf(size_t index) const { return failures_.at(index); }

 private:
  static std::wstring FullName(const std::wstring& path) { return FullKeyName(HKEY_LOCAL_MACHINE, path); }

  void SetValue(const std::wstring& key, const char* name, uint32_t type, std::string data, TextTemplate action) {
    // For a failed value write, the box argument is the value's name, not the key.
    Add({RegChange::Kind::SetValue, key, AnsiToWide(name), type, std::move(data)}, action, AnsiToWide(name));
  }
  // The only place that fills both vectors, which keeps their indices paired.
  void Add(RegChange change, TextTemplate action, std::wstring argument) {
    changes_.push_back(std::move(change));
    failures_.push_back({action, std::move(argument)});
  }

  std::vector<RegChange> changes_;
  std::vector<Failure> failures_;
};

std::wstring Path(const std::wstring& parent, const std::wstring& name) { return parent + L"\\" + name; }

void AddServiceValues(SaveBatch& batch, const ConfigState& state, const WindowRect& placement,
                      const std::wstring& ldap) {
  const std::wstring key = kServiceKeyPath;
  // Casting keeps the bit pattern of negative coordinates: -8 is stored as 0xFFFFFFF8.
  batch.Dword(key, "Window_top", static_cast<uint32_t>(placement.top));
  batch.Dword(key, "Window_bottom", static_cast<uint32_t>(placement.bottom));
  batch.Dword(key, "Window_left", static_cast<uint32_t>(placement.left));
  batch.Dword(key, "Window_right", static_cast<uint32_t>(placement.right));
  for (size_t i = 0; i < kExtensionValueNames.size(); ++i)
    batch.String(key, kExtensionValueNames[i], state.extensionSettings[i]);
  batch.StringList(key, "ExtExt", state.additionalExtensions);
  batch.String(key, "LogPath", state.logFolderSetting);
  batch.Dword(key, "Log filesize", state.logSizeLimit);
  batch.String(key, "LDAP", ldap);
}

void AddProfileValues(SaveBatch& batch, const std::wstring& key, const ProfileConfig& profile) {
  batch.StringList(key, "ServerTSP", profile.serverTsp);
  batch.StringList(key, kCsProfileValue, profile.zcsProfile);
  batch.NumberList(key, "NotUseLDAP", profile.notUseLdap);
  batch.NumberList(key, "NotCopyToLocal", profile.notCopyToLocal);
  batch.NumberList(key, "AutoUseTSP", profile.autoUseTsp);
  batch.NumberList(key, "AutoVerifyTSP", profile.autoVerifyTsp);
  batch.NumberList(key, "NoTSPisError", profile.noTspIsError);
  batch.NumberList(key, "UseAIA", profile.useAia);
  batch.NumberList(key, "NotAddCert", profile.notAddCert);
  batch.NumberList(key, "NotLoadCrl", profile.notLoadCrl);
  batch.NumberList(key, "CrlUpdatePeriod", profile.crlUpdatePeriod);
  batch.Dword(key, "Verify File", profile.verifyFile);
  batch.Dword(key, "Verify x file", profile.verifyXFile);
  batch.Dword(key, "Verify det file", profile.verifyDetFile);
  batch.Dword(key, "Verify resign file", profile.verifyResignFile);
  batch.Dword(key, "Handler timeout", profile.handlerTimeout);
  batch.Dword(key, "Rename conf files", profile.renameConfFiles);
}

// The store locations of every crypto-library profile of that name.
void AddStores(SaveBatch& batch, const std::wstring& key, const ConfigState& state, const std::wstring& csName,
               const RuleStoreValues& stores) {
  // Each entry with that exact name queues both values again, so with duplicates the last entry's
  // writes come last. Without a match nothing is queued, and the stale deletions then remove the
  // stored store values.
  for (const CryptoProfileEntry& entry : state.csProfiles) {
    if (entry.name != csName) continue;
    batch.String(key, stores.keyStore, entry.pse);
    batch.String(key, stores.localStore, entry.local);
  }
}

// The rule values of one group, in table order.
void AddValues(SaveBatch& batch, const std::wstring& key, const RuleConfig& rule, RuleValueGroup group) {
  // Member pointers select the rule field: `number` for DWORD entries, `text` for all others.
  for (const RuleValue& value : kRuleValues) {
    if (value.group != group) continue;
    if (value.type == REG_DWORD) {
      batch.Dword(key, value.name, rule.*value.number);
    } else {
      batch.String(key, value.name, rule.*value.text);
    }
  }
}

// Writes the count, then one string per item under NumberedValueName(prefix, i). Three masks give
// a count of 3 and names for i = 0, 1 and 2.
void AddNumbered(SaveBatch& batch, const std::wstring& key, const char* countName, const char* prefix,
                 const std::vector<std::wstring>& list) {
  batch.Dword(key, countName, static_cast<uint32_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) batch.String(key, NumberedValueName(prefix, i).c_str(), list[i]);
}

void AddRule(SaveBatch& batch, const std::wstring& key, const RuleConfig& rule, const ConfigState& state) {
  // The key is queued before its values, so it exists when they are set.
  batch.CreateKey(key);
  AddValues(batch, key, rule, RuleValueGroup::kHead);
  AddValues(batch, key, rule, RuleValueGroup::kCommand);
  AddNumbered(batch, key, kRuleMasks.countName, kRuleMasks.prefix, rule.masks);
  batch.Dword(key, kRuleRecipients.countName, static_cast<uint32_t>(rule.recipients.size()));
  AddValues(batch, key, rule, RuleValueGroup::kSettings);
  AddValues(batch, key, rule, RuleValueGroup::kArchiving);
  AddStores(batch, key, state, rule.zcsProfile, kRuleStores);
  if (HasResignStores(rule)) AddStores(batch, key, state, rule.resignProfile, kResignStores);
  for (size_t i = 0; i < rule.recipients.size(); ++i)
    batch.String(key, NumberedValueName(kRuleRecipients.prefix, i).c_str(), rule.recipients[i]);
  for (const RuleSignerList& list : rule.signerLists) {
    // Each signer list becomes a subkey named after the list; CheckSignerListNames has already
    // refused names that would nest or collide.
    const std::wstring listKey = Path(key, list.name);
    batch.CreateKey(listKey);
    AddNumbered(batch, listKey, kSignerCountValue, kSignerPrefix, list.signers);
  }
}

// The keys and values a batch writes (exact names).
struct WantedTree {
  std::set<std::wstring> keys;
  std::set<std::pair<std::wstring, std::wstring>> values;
};

// Every change's key path counts as wanted, including keys that only receive values. Names are
// compared exactly, because std::set is case-sensitive.
WantedTree WantedOf(const SaveBatch& wanted) {
  WantedTree tree;
  for (const RegChange& c : wanted.Changes()) {
    tree.keys.insert(c.keyPath);
    if (c.kind == RegChange::Kind::SetValue) tree.values.emplace(c.keyPath, c.valueName);
  }
  return tree;
}

// The deletions that make the stored tree below `path` hold nothing that
// `wanted` does not write: keys it does not write (or writes under another
// case) go with everything below them, values it does not write go. Keys
// that stay are never deleted and made anew, so that a reader holding them
// open meanwhile keeps valid handles. Every deletion names `reportedPath`.
void AddStaleDeletions(SaveBatch& batch, const RegTreeNode& stored, const std::wstring& path, const WantedTree& wanted,
                       const std::wstring& reportedPath) {
  // These deletions are queued before the rules batch is appended, so a stored value whose name
  // differs only in case is deleted first and then written again.
  for (const RegValueRecord& value : stored.values)
    if (wanted.values.count({path, value.name}) == 0) batch.DeleteValue(path, value.name, reportedPath);
  for (const RegTreeNode& subkey : stored.subkeys) {
    const std::wstring subPath = Path(path, subkey.name);
    // A kept key is searched further down; an unwanted one is deleted with its whole subtree.
    if (wanted.keys.count(subPath) != 0) {
      AddStaleDeletions(batch, subkey, subPath, wanted, reportedPath);
    } else {
      batch.DeleteTree(subPath, reportedPath);
    }
  }
}

// Reads the crypto library's network store: 0, or the code shown in its box.
uint32_t ReadNetworkStore(RegistryKeys& keys, const void* owner, std::wstring& ldap) {
  const std::wstring path = std::wstring(kCryptoLibraryKeyPath) + kCryptoNetworkStoreSubkey;
  HKEY key = nullptr;
  uint32_t rc = RegOpenKeyEx(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE, key);
  ldap.clear();
  // A missing key is no error: LDAP is then saved empty.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return keys.Report(Texts().openKey, HKEY_CURRENT_USER, path, rc);
  // The read's result is not checked here; after closing the key the function returns success.
  ReadRegString({key, const_cast<void*>(owner)}, "name", ldap, kReportBox, "");
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

// Exact, case-sensitive comparison.
bool Contains(const std::vector<std::wstring>& names, const std::wstring& name) {
  for (const std::wstring& candidate : names)
    if (candidate == name) return true;
  return false;
}

}  // namespace

uint32_t CheckSignerListNames(const RuleConfig& rule, size_t& badIndex) {
  std::vector<std::wstring> folded;
  for (size_t i = 0; i < rule.signerLists.size(); ++i) {
    const std::wstring& name = rule.signerLists[i].name;
    // Set before each check, so on failure it names the failing list. Example: lists "A" and "a"
    // fold to the same name, giving ERROR_ALREADY_EXISTS with badIndex 1.
    badIndex = i;
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return ERROR_INVALID_NAME;
    std::wstring fold = RegFoldName(name);
    if (Contains(folded, fold)) return ERROR_ALREADY_EXISTS;
    folded.push_back(std::move(fold));
  }
  return ERROR_SUCCESS;
}

uint32_t SaveConfiguration(ConfigState& state, Messages& messages, const void* owner, const WindowRect& placement,
                           const ApplyRegistryChanges& apply) {
  RegistryKeys keys(messages, owner);
  std::wstring ldap;
  // Every read or check that fails returns before anything reaches `apply`, so the store is
  // untouched.
  if (uint32_t rc = ReadNetworkStore(keys, owner, ldap)) return rc;
  if (uint32_t rc = keys.Open(HKEY_LOCAL_MACHINE, kServiceKeyPath)) return rc;
  std::vector<std::wstring> subkeys;
  if (uint32_t rc = keys.Subkeys(subkeys)) return rc;
  if (uint32_t rc = keys.Close(HKEY_LOCAL_MACHINE, kServiceKeyPath)) return rc;

  SaveBatch batch;
  const std::wstring serviceKey = kServiceKeyPath;
  for (const std::wstring& subkey : subkeys)
    if (!Contains(state.profileNames, subkey)) batch.DeleteTree(Path(serviceKey, subkey), serviceKey);
  AddServiceValues(batch, state, placement, ldap);
  for (const std::wstring& name : state.profileNames)
    if (!Contains(subkeys, name)) batch.CreateKey(Path(serviceKey, name));
  // Bounded by both sizes, so profiles without a name are not written.
  for (size_t i = 0; i < state.profiles.size() && i < state.profileNames.size(); ++i) {
    const ProfileConfig& profile = state.profiles[i];
    const std::wstring profileKey = Path(serviceKey, state.profileNames[i]);
    const std::wstring rulesKey = Path(profileKey, kRulesKeyName);
    AddProfileValues(batch, profileKey, profile);
    // Built apart from the main batch so that its wanted tree is known before the stale deletions
    // are queued.
    SaveBatch rules;
    rules.CreateKey(rulesKey);
    for (size_t j = 0; j < profile.rules.size(); ++j) {
      const RuleConfig& rule = profile.rules[j];
      if (rule.operation.empty()) continue;
      // j counts every rule from 0, including skipped ones: with the third rule empty, the keys
      // are "Rule 0", "Rule 1" and "Rule 3".
      const std::wstring ruleKey = Path(rulesKey, FormatW(L"Rule %zu", j));
      size_t bad = 0;
      if (uint32_t rc = CheckSignerListNames(rule, bad))
        return keys.Report(Texts().openKey, HKEY_LOCAL_MACHINE, Path(ruleKey, rule.signerLists[bad].name), rc);
      AddRule(rules, ruleKey, rule, state);
    }
    RegTreeNode stored;
    uint32_t rc = RegReadTree(HKEY_LOCAL_MACHINE, rulesKey, stored);
    // A missing "rules" key only means nothing stored can be stale.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return keys.Report(Texts().openKey, HKEY_LOCAL_MACHINE, rulesKey, rc);
    if (rc == ERROR_SUCCESS) AddStaleDeletions(batch, stored, rulesKey, WantedOf(rules), rulesKey);
    batch.Append(rules);
  }

  size_t failedIndex = 0;
  // `apply` gives the index of the failing change, which FailureOf turns into the box's text and
  // argument.
  if (uint32_t rc = apply(HKEY_LOCAL_MACHINE, batch.Changes(), &failedIndex)) {
    const SaveBatch::Failure& failure = batch.FailureOf(failedIndex);
    return messages.ShowErrorReport(owner, nullptr, kReportBox, rc, failure.action, nullptr, failure.argument);
  }
  // Cleared only after the whole batch succeeded; every failure path returns before this line.
  state.modified = 0;
  return ERROR_SUCCESS;
}

namespace {

bool AskLeaveWithoutSaving(Messages& messages, const void* owner) {
  // No is the default button, so pressing Enter keeps the window open.
  return messages.ShowMessage(owner, Texts().exitWithoutSaving,
                              uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2) == uikit::IDYES;
}

}  // namespace

bool MayLeaveWithoutSaving(const ConfigState& state, Messages& messages, const void* owner) {
  return state.modified == 0 || AskLeaveWithoutSaving(messages, owner);
}

bool SaveAndMayLeave(ConfigState& state, Messages& messages, const void* owner, const WindowRect& placement,
                     const ApplyRegistryChanges& apply) {
  // The result is ignored: a failed save leaves `modified` set, so the next call asks before
  // leaving.
  SaveConfiguration(state, messages, owner, placement, apply);
  return MayLeaveWithoutSaving(state, messages, owner);
}

}  // namespace tallowen
