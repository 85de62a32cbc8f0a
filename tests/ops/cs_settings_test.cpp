// The per-CS-profile switches: the entries the verifying and signing
// operations take for a rule (the last equal CS-profile name, the first one
// when none equals; 0 or an empty server where a list is short), and the
// library flags they give, for a table of names over one profile.
#include "service/ops/cs_settings.h"

#include <gtest/gtest.h>

namespace {

ProfileConfig SwitchProfile() {
  ProfileConfig profile;
  profile.zcsProfile = {L"A", L"B", L"A", L"C"};
  profile.autoVerifyTsp = {0, 1, 0};  // short: C has none
  profile.noTspIsError = {1, 0, 0, 1};
  profile.notCopyToLocal = {0, 1, 1, 0};
  profile.notAddCert = {1, 0, 0, 1};
  profile.autoUseTsp = {0, 1, 1};
  profile.serverTsp = {L"http://first/", L"http://second", L"http://third/"};
  return profile;
}

TEST(CsSettings, VerifySwitchesOfTheRulesCsProfile) {
  const ProfileConfig profile = SwitchProfile();
  struct Row {
    const wchar_t* csProfile;
    int32_t index, autoVerifyTsp, noTspIsError, notCopyToLocal;
    uint32_t flag;
  };
  const Row rows[] = {
      {L"A", 2, 0, 0, 1, 0x4000},  // the last equal name
      {L"B", 1, 1, 0, 1, 0x4000},
      {L"C", 3, 0, 1, 0, 0},       // AutoVerifyTSP too short
      {L"a", 0, 0, 1, 0, 0},       // names compare case-sensitively: the first entry
      {L"", 0, 0, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "CS profile '" << std::wstring(row.csProfile) << "'");
    RuleConfig rule;
    rule.zcsProfile = row.csProfile;
    EXPECT_EQ(FindProfileCsIndex(profile, rule), row.index);
    const VerifySwitches switches = ReadVerifySwitches(profile, rule);
    EXPECT_EQ(switches.autoVerifyTsp, row.autoVerifyTsp);
    EXPECT_EQ(switches.noTspIsError, row.noTspIsError);
    EXPECT_EQ(switches.notCopyToLocal, row.notCopyToLocal);
    EXPECT_EQ(switches.NotCopyToLocalFlag(), row.flag);
  }
}

TEST(CsSettings, SignSwitchesOfANamedCsProfile) {
  const ProfileConfig profile = SwitchProfile();
  struct Row {
    const wchar_t* csProfile;
    bool detached;
    uint32_t flags;  // 0x1 PKCS#7, 0x2 detached, 0x8 the signer's certificate
    bool stamp;
    const wchar_t* serverTsp;
  };
  const Row rows[] = {
      {L"A", false, 0x9, true, L"http://third/"},
      {L"B", true, 0xB, true, L"http://second"},
      {L"C", false, 0x1, false, L""},  // NotAddCert set; AutoUseTSP and ServerTSP too short
      {L"Z", true, 0x3, false, L"http://first/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "CS profile '" << std::wstring(row.csProfile) << "'");
    const SignSwitches switches = ReadSignSwitches(profile, row.csProfile, row.detached);
    EXPECT_EQ(switches.signFlags, row.flags);
    EXPECT_EQ(switches.stamp, row.stamp);
    EXPECT_EQ(switches.serverTsp, row.serverTsp);
  }
}

TEST(CsSettings, AProfileWithoutCsListsGivesNoSwitches) {
  const ProfileConfig profile;
  RuleConfig rule;
  rule.zcsProfile = L"A";
  const VerifySwitches verify = ReadVerifySwitches(profile, rule);
  EXPECT_EQ(verify.autoVerifyTsp, 0);
  EXPECT_EQ(verify.noTspIsError, 0);
  EXPECT_EQ(verify.NotCopyToLocalFlag(), 0u);
  const SignSwitches sign = ReadSignSwitches(profile, L"A", false);
  EXPECT_EQ(sign.signFlags, 0x9u);  // NotAddCert missing: the certificate goes in
  EXPECT_FALSE(sign.stamp);
  EXPECT_EQ(sign.serverTsp, L"");
}

}  // namespace
