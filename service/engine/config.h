// Configuration records and the reading of the registry schema.
//
// The whole configuration lives under the service key
// HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn: its values (extensions, network store, log folder
// and size), one subkey per profile with its per-CS-profile lists and
// switches, the profile's "rules" key with one subkey per rule, and below
// each rule key its signer lists. The worker reads it once at start into the
// records below; the configuration program uses the same records.
//
// Reading goes through the registry value family on the one open key: a
// missing value or one of another type gives its default silently; any other
// read failure is reported by the reader (event log; the mask, recipient and
// signer values and their counts on the console too), the field keeps its
// initial value and reading goes on. Opening a key or enumerating subkeys
// fails the read with the registry's result and a `ConfigKeyFailure` naming
// the key, which the worker logs before it stops. The keys are opened for
// reading only: a service runs as the user who started it, and a user granted
// the right to start it may read the machine hive but not write it.
//
// Bounds: "Mask num", "Ext num" and "Signer Num" are taken as at most
// kMaxNumberedValues, so a corrupt count cannot make the reader loop for
// hours or exhaust memory; "Log filesize" is at least 400 (compared as a
// signed number) and at most kMaxLogFileSizeLimit, so that the limit times
// 1000 fits a signed 32-bit number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_template.h"
#include "cryptolib/ostl.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "service/engine/shared_texts.h"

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
  std::wstring pse;    // key store ("PSE", or "PSE2" for the re-signing profile)
  std::wstring local;  // local certificate store ("LOCAL" or "LOCAL2")
  std::wstring name;   // the CS profile name
  uint32_t initialised = 0;
  CryptoContext context = nullptr;
};

// The worker's open contexts: one entry per distinct CS profile that a rule
// names, in order of first appearance. A rule's csIndex and resignCsIndex
// point into it; the operations that call the crypto library receive it.
using CryptoContextList = std::vector<CryptoProfileEntry>;

// One signer list of a rule: a subkey of the rule key.
struct RuleSignerList {
  std::wstring name;
  std::vector<std::wstring> signers;  // S0, S1, ...
};

// One rule. Fields named after a registry value hold that value.
struct RuleConfig {
  std::wstring zcsProfile;     // "ZCSProfile"
  std::wstring resignProfile;  // "ResignProfile"
  std::wstring operation;      // "Operation"
  std::wstring pathIn;         // "Path In"
  std::wstring pathOut;        // "Path Out"
  std::wstring pathOut2;       // "Path Out 2"
  std::wstring pathError;      // "Path Error"
  std::wstring mask;           // "Mask"
  std::wstring description;    // "Descryption"
  std::wstring delExt;         // "DelExt"
  std::wstring addExt;         // "AddExt"
  std::wstring folders;        // "Folders"
  std::wstring copyFolders;    // "Copyfolders"
  std::wstring archName;       // "ArchName"
  std::wstring execName;       // "ExecName"
  std::vector<std::wstring> recipients;  // C0, C1, ...
  std::vector<std::wstring> masks;       // M0, M1, ... or the legacy "Mask"
  CryptoProfileEntry cs;                 // "PSE", "LOCAL"
  CryptoProfileEntry resignCs;           // "PSE2", "LOCAL2" (RESG)
  uint32_t isOn = 0;                     // "Is on"
  uint32_t inFormatDet = 0;              // "In format det"
  uint32_t outFormatDet = 0;             // "Out format det"
  uint32_t folderErrorReported = 0;
  uint32_t zipFile = 0;      // "ZipFile"
  uint32_t archCount = 0;    // "ArchCount"
  uint32_t archSize = 0;     // "ArchSize"
  uint32_t archTimeout = 0;  // "ArchTimeout"
  uint32_t execTimeout = 0;  // "ExecTimeout"
  std::vector<RuleSignerList> signerLists;
  platform::SystemTime lastFolderReport;
  uint64_t packTimer = 0;
  int32_t csIndex = 0;
  int32_t resignCsIndex = 0;
};

// The names of the profile's current log files (the log writer keeps them).
struct LogFileCache {
  std::wstring operationsLogFile;
  std::wstring errorsLogFile;
};

// One profile.
struct ProfileConfig {
  std::wstring name;  // the profile key's name
  std::wstring ldap;  // the service key's "LDAP"
  std::vector<RuleConfig> rules;
  std::vector<std::wstring> serverTsp;   // "ServerTSP"
  std::vector<std::wstring> zcsProfile;  // "ZCSProfile"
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
  LogFileCache logFiles;
};

// The service key's values that the worker keeps beside the profile.
struct ServiceSettings {
  std::wstring sigExt;          // "SigExt"
  std::wstring dsigExt;         // "DsigExt"
  std::wstring encExt;          // "EncExt"
  std::wstring b64Ext;          // "B64Ext"
  std::wstring hashExt;         // "HashExt"
  std::wstring verifyFileExt;   // "VerifyFileExt"
  std::wstring zipArchiveExt;   // "ZIPArchiveExt"
  std::wstring gzipArchiveExt;  // "GZIPArchiveExt"
  std::vector<std::wstring> extExt;  // "ExtExt"
  uint32_t logFileSizeLimit = 0;     // "Log filesize", thousands of bytes, bounded
  std::wstring logPath;              // "LogPath"
};

// A key that could not be opened or enumerated: the record's message
// ("Create (open) register key %s" or "Search register key %s subkeys"), the
// key's full name and the registry's result.
struct ConfigKeyFailure {
  TextTemplate message;
  std::wstring keyName;
  uint32_t code = 0;
};

// kTextOpenKey is in shared_texts.h.
constexpr TextTemplate kTextSearchSubkeys{L"Search register key %s subkeys"};

// Reads the service key's values from the one open key (the service key)
// into `settings` and the profile's "LDAP". 0, or the registry's result when
// "LogPath" could not be read (the failure was reported; the service stops).
uint32_t ReadServiceKeyValues(ServiceSettings& settings, ProfileConfig& profile);

// Reads the profile key's values from the one open key (the profile key),
// then lengthens "CrlUpdatePeriod" with 1 up to the length of "NotLoadCrl".
void ReadProfileKeyValues(ProfileConfig& profile);

// The seconds between passes: "Handler timeout", 15 when it is 0.
uint32_t EffectiveHandlerTimeout(uint32_t handlerTimeout);
// "Log filesize" as read (0 after a failed read) bounded to 400..2147483.
uint32_t BoundedLogFileSizeLimit(uint32_t logFileSize);

// The number of a rule key name: the text after its last blank (the whole
// name without one), in its 8-bit form, read like atoi (saturating).
int32_t RuleKeyNumber(const std::wstring& name);
// Orders rule key names by their numbers, equal numbers keeping their order.
void SortRuleKeyNames(std::vector<std::wstring>& names);

// The names of a key's subkeys in enumeration order; 0 or the registry's
// result other than the end of the list (259).
uint32_t EnumerateSubkeyNames(platform::HKEY key, std::vector<std::wstring>& names);

// Reads one rule: opens the rule key (a path below HKEY_LOCAL_MACHINE) as the
// one open key, reads its values in schema order, makes the RESG and MOVE
// fix-ups, and reads its signer lists. 0, or the registry's result with
// `failure` filled.
uint32_t ReadRule(const std::wstring& ruleKeyPath, RuleConfig& rule, ConfigKeyFailure& failure);

// Reads a whole profile: opens the profile key, reads its values, opens the
// rules key, enumerates and sorts the rule keys and reads each rule. Leaves
// no key open. 0, or the registry's result with `failure` filled.
uint32_t ReadProfileConfig(const std::wstring& profileName, ProfileConfig& profile, ConfigKeyFailure& failure);
