// The rule layout shared by both programs: a rule with a value of its own in
// every registry field is saved by the configuration program under the names
// the service reads, and comes back field for field from the service's
// reader, the program's load and the exchange file, so no row of the layout
// names or fills the wrong field, and none is lost.
#include "common/rule_values.h"

#include "config/model/load.h"
#include "config/model/rule_exchange.h"
#include "config/model/save.h"
#include "config_fixture.h"
#include "service/engine/config_reader.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// Every registry field set, each to a value no other field has.
RuleConfig EveryFieldSet() {
  // Each field has a value no other field shares, so a layout row that reads or writes the wrong
  // field makes a comparison fail.
  RuleConfig rule;
  rule.operation = L"RESG";
  rule.pathIn = L"/in";
  rule.pathOut = L"/out";
  rule.pathOut2 = L"/out2";
  rule.pathError = L"/error";
  rule.description = L"every field";
  rule.delExt = L"del";
  rule.addExt = L"add";
  rule.folders = L"%Y";
  rule.copyFolders = L"%m";
  rule.archName = L"batch-%d.zip";
  rule.execName = L"/bin/true $IN";
  rule.zcsProfile = L"alpha";
  rule.resignProfile = L"beta";
  rule.masks = {L"*.a", L"*.b"};
  rule.recipients = {L"CN=R1", L"CN=R2", L"CN=R3"};
  rule.isOn = 1;
  rule.inFormatDet = 2;
  rule.outFormatDet = 3;
  rule.zipFile = 4;
  rule.archCount = 5;
  rule.archSize = 6;
  rule.archTimeout = 7;
  rule.execTimeout = 8;
  rule.signerLists = {{L"first", {L"CN=S1", L"CN=S2"}}, {L"second", {L"CN=S3"}}};
  return rule;
}

// Compares only the fields kept in the rule key. mask and the crypto stores cs and resignCs are
// not compared here.
void ExpectSameRegistryFields(const RuleConfig& read, const RuleConfig& wanted) {
  EXPECT_EQ(read.operation, wanted.operation);
  EXPECT_EQ(read.pathIn, wanted.pathIn);
  EXPECT_EQ(read.pathOut, wanted.pathOut);
  EXPECT_EQ(read.pathOut2, wanted.pathOut2);
  EXPECT_EQ(read.pathError, wanted.pathError);
  EXPECT_EQ(read.description, wanted.description);
  EXPECT_EQ(read.delExt, wanted.delExt);
  EXPECT_EQ(read.addExt, wanted.addExt);
  EXPECT_EQ(read.folders, wanted.folders);
  EXPECT_EQ(read.copyFolders, wanted.copyFolders);
  EXPECT_EQ(read.archName, wanted.archName);
  EXPECT_EQ(read.execName, wanted.execName);
  EXPECT_EQ(read.zcsProfile, wanted.zcsProfile);
  EXPECT_EQ(read.resignProfile, wanted.resignProfile);
  EXPECT_EQ(read.masks, wanted.masks);
  EXPECT_EQ(read.recipients, wanted.recipients);
  EXPECT_EQ(read.isOn, wanted.isOn);
  EXPECT_EQ(read.inFormatDet, wanted.inFormatDet);
  EXPECT_EQ(read.outFormatDet, wanted.outFormatDet);
  EXPECT_EQ(read.zipFile, wanted.zipFile);
  EXPECT_EQ(read.archCount, wanted.archCount);
  EXPECT_EQ(read.archSize, wanted.archSize);
  EXPECT_EQ(read.archTimeout, wanted.archTimeout);
  EXPECT_EQ(read.execTimeout, wanted.execTimeout);
  // On a size mismatch the assertion leaves the helper, so the loop below never indexes past the
  // shorter list.
  ASSERT_EQ(read.signerLists.size(), wanted.signerLists.size());
  for (size_t k = 0; k < wanted.signerLists.size(); ++k) {
    EXPECT_EQ(read.signerLists[k].name, wanted.signerLists[k].name);
    EXPECT_EQ(read.signerLists[k].signers, wanted.signerLists[k].signers);
  }
}

// The rule key as saved: every value under its own name.
const char* const kSavedRule = R"(hkreg-text 1

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default\rules]

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default\rules\Rule 0]
"AddExt" = sz "add"
"ArchCount" = dword 5
"ArchName" = sz "batch-%d.zip"
"ArchSize" = dword 6
"ArchTimeout" = dword 7
"C0" = sz "CN=R1"
"C1" = sz "CN=R2"
"C2" = sz "CN=R3"
"Copyfolders" = sz "%m"
"DelExt" = sz "del"
"Descryption" = sz "every field"
"ExecName" = sz "/bin/true $IN"
"ExecTimeout" = dword 8
"Ext num" = dword 3
"Folders" = sz "%Y"
"In format det" = dword 2
"Is on" = dword 1
"LOCAL" = sz "file:///keys/alpha\\local.gdbm"
"LOCAL2" = sz "file:///keys/beta\\local.gdbm"
"M0" = sz "*.a"
"M1" = sz "*.b"
"Mask num" = dword 2
"Operation" = sz "RESG"
"Out format det" = dword 3
"Path Error" = sz "/error"
"Path In" = sz "/in"
"Path Out" = sz "/out"
"Path Out 2" = sz "/out2"
"PSE" = sz "pse://signed//keys/alpha\\local.pse"
"PSE2" = sz "pse://signed//keys/beta\\local.pse"
"ResignProfile" = sz "beta"
"ZCSProfile" = sz "alpha"
"ZipFile" = dword 4

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default\rules\Rule 0\first]
"S0" = sz "CN=S1"
"S1" = sz "CN=S2"
"Signer Num" = dword 2

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default\rules\Rule 0\second]
"S0" = sz "CN=S3"
"Signer Num" = dword 1

)";

class RuleLayoutTest : public ConfigFixture {
 protected:
  // The first-run profile "default", holding `rule` alone, saved.
  void SaveRule(const RuleConfig& rule) {
    // Lays down the crypto-library profiles first. The load then yields the single first-run
    // profile, default, whose rules are replaced with this one rule.
    Lay(kCryptoProfiles);
    ASSERT_EQ(LoadConfiguration(state_, messages_, &owner_), 0u);
    ASSERT_EQ(state_.profiles.size(), 1u);
    state_.profiles[0].rules = {rule};
    // Saving must return 0 and show no box, so every reader below sees exactly this rule.
    ASSERT_EQ(SaveConfiguration(state_, messages_, &owner_, WindowRect{1, 2, 3, 4}), 0u);
    ASSERT_TRUE(boxes_.shown.empty());
  }

  ConfigState state_;
  int owner_ = 0;
};

}  // namespace

TEST_F(RuleLayoutTest, EveryFieldComesBackFromEachReaderOfTheLayout) {
  const RuleConfig rule = EveryFieldSet();
  // Stops the test when an assertion inside SaveRule fails; otherwise that failure would only end
  // the helper.
  ASSERT_NO_FATAL_FAILURE(SaveRule(rule));
  // The exported key must match kSavedRule exactly. Recipients are written as C0.. counted by Ext
  // num, masks as M0.. counted by Mask num, and each signer list as a subkey named after it with
  // S0.. and Signer Num. LOCAL/PSE and LOCAL2/PSE2 come from the two named crypto profiles.
  EXPECT_EQ(Export(kServiceKeyFullName + L"\\default\\rules"), kSavedRule);

  {
    SCOPED_TRACE("the service's reader");
    ProfileConfig read;
    ConfigKeyFailure failure;
    // The service reads the saved key by profile name and must return 0.
    ASSERT_EQ(ReadProfileConfig(L"default", read, failure), 0u);
    ASSERT_EQ(read.rules.size(), 1u);
    ExpectSameRegistryFields(read.rules[0], rule);
    // The stores of both named crypto-library profiles.
    EXPECT_EQ(read.rules[0].cs.pse, L"pse://signed//keys/alpha\\local.pse");
    EXPECT_EQ(read.rules[0].cs.local, L"file:///keys/alpha\\local.gdbm");
    EXPECT_EQ(read.rules[0].resignCs.pse, L"pse://signed//keys/beta\\local.pse");
    EXPECT_EQ(read.rules[0].resignCs.local, L"file:///keys/beta\\local.gdbm");
  }
  {
    SCOPED_TRACE("the configuration program's load");
    ConfigState loaded;
    // A fresh state reloads the saved key, separate from state_.
    ASSERT_EQ(LoadConfiguration(loaded, messages_, &owner_), 0u);
    ASSERT_EQ(loaded.profiles.size(), 1u);
    ASSERT_EQ(loaded.profiles[0].rules.size(), 1u);
    ExpectSameRegistryFields(loaded.profiles[0].rules[0], rule);
  }
  {
    SCOPED_TRACE("the exchange file");
    // The exchange text is built from state_ after the save and then parsed back.
    const std::optional<std::vector<RuleConfig>> imported = ParseExchangeFile(ExchangeFileText(state_.profiles[0]));
    ASSERT_TRUE(imported.has_value());
    ASSERT_EQ(imported->size(), 1u);
    ExpectSameRegistryFields(imported->front(), rule);
  }
}
