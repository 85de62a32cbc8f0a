// The per-CS-profile switches that the signing and verifying operations read
// from their profile, once per call, before the first file.
//
//   FindProfileCsIndex  the rule's position in the profile's `zcsProfile`
//                       list (ProfileCsIndex of the rule's CS profile)
//   ReadVerifySwitches  "AutoVerifyTSP", "NoTSPisError" and "NotCopyToLocal"
//                       at the rule's position
//   ReadSignSwitches    the signing flags ("NotAddCert"), "AutoUseTSP" and
//                       "ServerTSP" of a CS profile named by the caller (the
//                       rule's, or RESG's re-signing profile)
//
// A list shorter than the profile's CS-profile list gives 0 (an empty server
// for "ServerTSP") for the missing entries.
#pragma once

#include <cstdint>
#include <string>

#include "service/engine/config_reader.h"

int32_t FindProfileCsIndex(const ProfileConfig& profile, const RuleConfig& rule);

struct VerifySwitches {
  int32_t autoVerifyTsp = 0;
  int32_t noTspIsError = 0;
  int32_t notCopyToLocal = 0;
  // The verification flag the NotCopyToLocal entry adds (0 when it is 0).
  uint32_t NotCopyToLocalFlag() const;
};
VerifySwitches ReadVerifySwitches(const ProfileConfig& profile, const RuleConfig& rule);

struct SignSwitches {
  uint32_t signFlags = 0;  // PKCS#7; detached when asked; the signer's certificate unless "NotAddCert"
  bool stamp = false;      // "AutoUseTSP": the new signature is time-stamped
  std::wstring serverTsp;  // the "ServerTSP" entry as configured
};
SignSwitches ReadSignSwitches(const ProfileConfig& profile, const std::wstring& csProfile, bool detached);
