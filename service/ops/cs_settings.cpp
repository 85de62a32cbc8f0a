// Per-CS-profile switches; see cs_settings.h.
#include "service/ops/cs_settings.h"

#include "cryptolib/ostl_records.h"
#include "service/engine/operations.h"

int32_t FindProfileCsIndex(const ProfileConfig& profile, const RuleConfig& rule) {
  return ProfileCsIndex(profile, rule.zcsProfile);
}

uint32_t VerifySwitches::NotCopyToLocalFlag() const { return notCopyToLocal != 0 ? kVerifyFlagNotCopyToLocal : 0; }

// All three switches come from the rule's position in the profile's CS-profile list, found once.
VerifySwitches ReadVerifySwitches(const ProfileConfig& profile, const RuleConfig& rule) {
  const int32_t index = FindProfileCsIndex(profile, rule);
  return VerifySwitches{PerCsValue(profile.autoVerifyTsp, index), PerCsValue(profile.noTspIsError, index),
                        PerCsValue(profile.notCopyToLocal, index)};
}

SignSwitches ReadSignSwitches(const ProfileConfig& profile, const std::wstring& csProfile, bool detached) {
  const int32_t index = ProfileCsIndex(profile, csProfile);
  SignSwitches switches;
  // PKCS#7 is always set. Detached is added when asked, and the certificate flag is added unless
  // NotAddCert is nonzero at this position.
  switches.signFlags = kSignFlagPkcs7 | (detached ? kSignFlagDetached : 0) |
                       (PerCsValue(profile.notAddCert, index) == 0 ? kSignFlagAddCert : 0);
  switches.stamp = PerCsValue(profile.autoUseTsp, index) != 0;
  // ServerTSP is copied only for an index inside the list. A negative index or a short list leaves
  // the server empty.
  if (index >= 0 && static_cast<size_t>(index) < profile.serverTsp.size()) switches.serverTsp = profile.serverTsp[index];
  return switches;
}
