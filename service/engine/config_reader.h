// The service's reading of the configuration from the registry.
//
// The worker reads the configuration (records and schema in
// common/config_records.h) once at start.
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
// Bounds: the counts of masks, recipients and signers are taken as at most
// kMaxNumberedValues, so a corrupt count cannot make the reader loop for
// hours or exhaust memory; "Log filesize" is at least 400 (compared as a
// signed number) and at most kMaxLogFileSizeLimit, so that the limit times
// 1000 fits a signed 32-bit number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config_records.h"

// The worker's open contexts: one entry per distinct CS profile that a rule
// names, in order of first appearance. A rule's csIndex and resignCsIndex
// point into it; the operations that call the crypto library receive it.
using CryptoContextList = std::vector<CryptoProfileEntry>;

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

// Reads the service key's values from the one open key (the service key)
// into `settings` and the profile's "LDAP". 0, or the registry's result when
// "LogPath" could not be read (the failure was reported; the service stops).
uint32_t ReadServiceKeyValues(ServiceSettings& settings, ProfileConfig& profile);

// Reads the profile key's values from the one open key (the profile key),
// then lengthens "CrlUpdatePeriod" with 1 up to the length of "NotLoadCrl".
void ReadProfileKeyValues(ProfileConfig& profile);

// The seconds between passes: "Handler timeout", 15 when it is 0, held at
// kMaxHandlerTimeout (a day: passes keep coming, and the wait in
// milliseconds stays far from overflowing).
constexpr uint32_t kMaxHandlerTimeout = 86400;
uint32_t EffectiveHandlerTimeout(uint32_t handlerTimeout);
// "Log filesize" as read (0 after a failed read) bounded to 400..2147483.
uint32_t BoundedLogFileSizeLimit(uint32_t logFileSize);

// Reads one rule: opens the rule key (a path below HKEY_LOCAL_MACHINE) as the
// one open key, reads its values in the service's order of the rule layout
// (common/rule_values.h), makes the fix-ups of old layouts, and reads its
// signer lists. 0, or the registry's result with
// `failure` filled.
uint32_t ReadRule(const std::wstring& ruleKeyPath, RuleConfig& rule, ConfigKeyFailure& failure);

// Reads a whole profile: opens the profile key, reads its values, opens the
// rules key, enumerates and sorts the rule keys and reads each rule. Leaves
// no key open. 0, or the registry's result with `failure` filled.
uint32_t ReadProfileConfig(const std::wstring& profileName, ProfileConfig& profile, ConfigKeyFailure& failure);
