// Configuration records and the schema of the configuration in the registry,
// shared by the service (which reads them) and the configuration program
// (which reads and writes them).
//
// The whole configuration lives under the service key
// HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn: its values (extensions, network
// store, log folder and size), one subkey per profile with its per-CS-profile
// lists and switches, the profile's "rules" key with one subkey per rule
// ("Rule %d"), and below each rule key its signer lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text_template.h"
#include "cryptolib/ostl.h"
#include "platform/registry.h"
#include "platform/sync.h"

// The service key and the names below it.
constexpr const wchar_t* kServiceKeyPath = L"SOFTWARE\\ORLANT\\Halvarn";
constexpr const wchar_t* kRulesKeyName = L"rules";
constexpr const wchar_t* kMachineRootName = L"HKEY_LOCAL_MACHINE\\";

constexpr uint32_t kDefaultHandlerTimeout = 15;     // seconds
constexpr uint32_t kDefaultLogFileSizeLimit = 4000;  // thousands of bytes
constexpr uint32_t kMinLogFileSizeLimit = 400;
constexpr uint32_t kMaxLogFileSizeLimit = 2147483;  // × 1000 still fits INT32_MAX
constexpr uint32_t kMaxNumberedValues = 10000;
// Subkey names are enumerated into a buffer of this many characters and a NUL.
constexpr size_t kMaxSubkeyNameChars = 260;


// One crypto-library profile (CS profile) as the service opens it.
struct CryptoProfileEntry {
  std::wstring pse;    // key store
  std::wstring local;  // local certificate store
  std::wstring name;   // the CS profile name
  uint32_t initialised = 0;
  CryptoContext context = nullptr;
};

// One signer list of a rule: a subkey of the rule key.
struct RuleSignerList {
  std::wstring name;
  std::vector<std::wstring> signers;  // the numbered signer values
};

// One rule. Its registry fields are those of the rule layout
// (common/rule_values.h), which names the value each one holds; the rest is
// the service's state.
struct RuleConfig {
  std::wstring zcsProfile;  // the rule's CS profile
  std::wstring resignProfile;
  std::wstring operation;  // a code of common/rule_operations.h, or any text
  std::wstring pathIn;
  std::wstring pathOut;
  std::wstring pathOut2;
  std::wstring pathError;
  std::wstring mask;  // the legacy single mask
  std::wstring description;
  std::wstring delExt;
  std::wstring addExt;
  std::wstring folders;
  std::wstring copyFolders;
  std::wstring archName;
  std::wstring execName;
  std::vector<std::wstring> recipients;
  std::vector<std::wstring> masks;  // the numbered masks, or the legacy mask
  CryptoProfileEntry cs;            // the stores of the rule's CS profile
  CryptoProfileEntry resignCs;      // the stores of the re-signing profile
  uint32_t isOn = 0;
  uint32_t inFormatDet = 0;
  uint32_t outFormatDet = 0;
  uint32_t folderErrorReported = 0;
  uint32_t zipFile = 0;
  uint32_t archCount = 0;
  uint32_t archSize = 0;
  uint32_t archTimeout = 0;
  uint32_t execTimeout = 0;
  std::vector<RuleSignerList> signerLists;
  platform::SystemTime lastFolderReport;
  uint64_t packTimer = 0;
  int32_t csIndex = 0;
  int32_t resignCsIndex = 0;
};

// One profile.
struct ProfileConfig {
  std::wstring name;  // the profile key's name
  std::wstring ldap;  // the service key's "LDAP"
  std::vector<RuleConfig> rules;
  std::vector<std::wstring> serverTsp;   // "ServerTSP"
  std::vector<std::wstring> zcsProfile;  // `zcsProfile`
  std::vector<int32_t> notUseLdap;       // "NotUseLDAP"
  std::vector<int32_t> notAddCert;       // "NotAddCert"
  std::vector<int32_t> notCopyToLocal;   // "NotCopyToLocal"
  std::vector<int32_t> autoVerifyTsp;    // "AutoVerifyTSP"
  std::vector<int32_t> noTspIsError;     // "NoTSPisError"
  std::vector<int32_t> useAia;           // "UseAIA"
  std::vector<int32_t> autoUseTsp;       // "AutoUseTSP"
  std::vector<int32_t> notLoadCrl;       // "NotLoadCrl"
  std::vector<int32_t> crlUpdatePeriod;  // "CrlUpdatePeriod", hours
  uint32_t handlerTimeout = kDefaultHandlerTimeout;  // "Handler timeout" as read
  uint32_t verifyFile = 0;        // "Verify File"
  uint32_t verifyXFile = 0;       // "Verify x file"
  uint32_t verifyDetFile = 0;     // "Verify det file"
  uint32_t verifyResignFile = 0;  // "Verify resign file"
  uint32_t renameConfFiles = 0;   // "Rename conf files"
};

// The messages of a key that could not be opened or enumerated.
constexpr TextTemplate kTextOpenKey{L"Create (open) register key %s"};
constexpr TextTemplate kTextSearchSubkeys{L"Search register key %s subkeys"};

// The actions of a failed key in the dialog programs' reports, one edition's
// forms ("%s": the key's full name); the service prints the English ones.
struct KeyActionTexts {
  TextTemplate openKey;
  TextTemplate searchSubkeys;
  TextTemplate deleteKey;
};
constexpr KeyActionTexts kEnglishKeyActions{kTextOpenKey, kTextSearchSubkeys,
                                            TextTemplate(L"Delete register key %s")};
constexpr KeyActionTexts kRussianKeyActions{TextTemplate(L"Создание (открытие) раздела реестра %s"),
                                            TextTemplate(L"Поиск подразделов раздела реестра %s"),
                                            TextTemplate(L"Удаление раздела реестра %s")};

// The number of a rule key name: the text after its last blank (the whole
// name without one), in its 8-bit form, read like atoi (saturating).
int32_t RuleKeyNumber(const std::wstring& name);
// Orders rule key names by their numbers, equal numbers keeping their order.
void SortRuleKeyNames(std::vector<std::wstring>& names);

// The names of a key's subkeys in enumeration order; 0 or the registry's
// result other than the end of the list (259).
uint32_t EnumerateSubkeyNames(platform::HKEY key, std::vector<std::wstring>& names);

// The parts of `text` between the separators ";;", in order; a text without
// one is one part, a text ending in one has an empty last part.
void SplitByDoubleSemicolon(const std::wstring& text, std::vector<std::wstring>& parts);
