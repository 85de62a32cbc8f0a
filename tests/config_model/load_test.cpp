/*
 * Tests that LoadConfiguration reads the machine and user hives laid out by the fixture into a
 * ConfigState, writes a default tree when the service key is missing, and reports each failure in
 * an error box. Each test lays registry text with Lay and runs Load. It then compares the exported
 * machine tree, the boxes the scripted seam recorded, and fields of the state. The table-driven
 * tests call TearDown and SetUp before each case, so hives and boxes from one case never reach the
 * next. Load passes the address of owner_, so every box can be checked against that owner.
 */
#include "config/model/load.h"

#include <functional>

#include "config_fixture.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// Registry-text headers for the service key, a profile named "test" and its rules key. Cases join
// them with value lines, so each case lays only the keys it needs.
const std::string kService = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n";
const std::string kProfile = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test]\n";
const std::string kRules = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules]\n";
// Builds the header of one rule subkey under test's rules key. A name containing a backslash
// reaches a nested key, as "Rule 0\\list" does for a signer list.
std::string Rule(const std::string& name) { return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules\\" + name + "]\n"; }

// Lists each loaded rule's description in the order the loader put the rules, so the sort cases
// can compare a whole sequence at once.
std::vector<std::wstring> Descriptions(const ProfileConfig& profile) {
  std::vector<std::wstring> order;
  for (const auto& rule : profile.rules) order.push_back(rule.description);
  return order;
}

// Holds the state that Load fills and an int whose address stands for the owner window. Only that
// address is compared with each box's owner; the int's value is never read.
class LoadTest : public ConfigFixture {
 protected:
  // Returns LoadConfiguration's code. The failure table expects nonzero exactly for the failures
  // that end the load, and 0 for loads that go on to the end.
  uint32_t Load() { return LoadConfiguration(state_, messages_, &owner_); }
  ConfigState state_;
  int owner_ = 0;
};

// What a first run writes, in the registry's own text.
const char* const kFirstRunTree = R"(hkreg-text 1

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn]
"LDAP" = sz ""
"Log filesize" = dword 4000
"LogPath" = sz ""

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default]
"AutoUseTSP" = multi_sz "0"
"AutoVerifyTSP" = multi_sz "0"
"CrlUpdatePeriod" = multi_sz "1"
"Handler timeout" = dword 15
"NotAddCert" = multi_sz "0"
"NotCopyToLocal" = multi_sz "0"
"NotLoadCrl" = multi_sz "0"
"NoTSPisError" = multi_sz "0"
"NotUseLDAP" = multi_sz "1"
"Rename conf files" = dword 0
"ServerTSP" = multi_sz "0"
"UseAIA" = multi_sz "0"
"Verify det file" = dword 0
"Verify File" = dword 0
"Verify resign file" = dword 0
"Verify x file" = dword 0
"ZCSProfile" = multi_sz "alpha"

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\default\rules]

)";

}  // namespace

// Only the crypto-library profiles are laid, so the service key is missing and the loader writes a
// tree. The test pins that exact tree and checks that the values read back agree with it: one
// "default" profile whose per-CS-profile lists name only the first CS profile.
TEST_F(LoadTest, FirstRunWritesTheDefaultsAndReadsThemBack) {
  Lay(kCryptoProfiles);
  ASSERT_EQ(Load(), 0u);
  // Export renders the whole machine hive as registry text, so an exact match also catches extra,
  // missing or reordered values.
  EXPECT_EQ(Export(), kFirstRunTree);
  EXPECT_TRUE(boxes_.shown.empty());
  // Writing the defaults is not counted as a change, so modified stays 0.
  EXPECT_EQ(state_.modified, 0);
  ASSERT_EQ(state_.profileNames, std::vector<std::wstring>{L"default"});
  ASSERT_EQ(state_.profiles.size(), 1u);
  const ProfileConfig& profile = state_.profiles[0];
  EXPECT_EQ(profile.name, L"default");
  EXPECT_EQ(profile.zcsProfile, std::vector<std::wstring>{L"alpha"});
  EXPECT_EQ(profile.serverTsp, std::vector<std::wstring>{L"0"});
  EXPECT_EQ(profile.notUseLdap, std::vector<int32_t>{1});
  EXPECT_EQ(profile.crlUpdatePeriod, std::vector<int32_t>{1});
  for (const auto* flags : {&profile.notAddCert, &profile.notCopyToLocal, &profile.autoVerifyTsp, &profile.noTspIsError,
                            &profile.useAia, &profile.autoUseTsp, &profile.notLoadCrl})
    EXPECT_EQ(*flags, std::vector<int32_t>{0});
  EXPECT_EQ(profile.handlerTimeout, 15u);
  EXPECT_TRUE(profile.rules.empty());
  // Both crypto-library profiles are listed, although the default profile names only the first.
  EXPECT_EQ(state_.csProfileNames, (std::vector<std::wstring>{L"alpha", L"beta"}));
  // The pse and local store paths are built from the crypto-library profiles in kCryptoProfiles;
  // each joins a base folder and a file name with a backslash.
  EXPECT_EQ(state_.csProfiles[0].pse, L"pse://signed//keys/alpha\\local.pse");
  EXPECT_EQ(state_.csProfiles[0].local, L"file:///keys/alpha\\local.gdbm");
  EXPECT_EQ(state_.csProfiles[1].pse, L"pse://signed//keys/beta\\local.pse");
  EXPECT_EQ(state_.csProfiles[1].local, L"file:///keys/beta\\local.gdbm");
  // No extension values are stored, so all eight extensions keep their defaults.
  EXPECT_EQ(state_.extensionSettings,
            (std::array<std::wstring, 8>{L"p7s", L"p7d", L"p7e", L"b64", L"hsh", L"vrf", L"zip", L"gz"}));
  EXPECT_EQ(state_.logSizeLimit, 4000u);
  // No window values are stored, so there is no rectangle and the window keeps its default
  // placement.
  EXPECT_FALSE(state_.windowRect.has_value());
}

// Without any crypto-library profile the first run has no CS profile to
// name: every per-CS-profile list is written empty, so their lengths agree.
TEST_F(LoadTest, FirstRunWithoutCryptoProfilesWritesEqualLists) {
  // Only an empty Profiles key is laid, so opening it succeeds without a box, but there is no CS
  // profile to name.
  Lay("[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles]\n");
  ASSERT_EQ(Load(), 0u);
  EXPECT_TRUE(boxes_.shown.empty());
  const ProfileConfig& profile = state_.profiles.at(0);
  EXPECT_TRUE(profile.zcsProfile.empty());
  EXPECT_TRUE(profile.serverTsp.empty());
  for (const auto* list : {&profile.notUseLdap, &profile.notAddCert, &profile.notCopyToLocal, &profile.autoVerifyTsp,
                           &profile.noTspIsError, &profile.useAia, &profile.autoUseTsp, &profile.notLoadCrl,
                           &profile.crlUpdatePeriod})
    EXPECT_TRUE(list->empty());
  // An empty multi_sz is exported with nothing after its type, which is what these searches look
  // for. The timeout is not per CS profile and still gets its default of 15.
  std::string tree = Export();
  EXPECT_NE(tree.find("\"NotUseLDAP\" = multi_sz\n"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"ZCSProfile\" = multi_sz\n"), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"Handler timeout\" = dword 15\n"), std::string::npos) << tree;
}

// One read case: the text for each hive and a check run on the loaded state.
struct LoadCase {
  const char* name;
  std::string user;     // the current user's hive ("" = kCryptoProfiles)
  std::string machine;  // the machine hive
  std::function<void(const ConfigState&)> check;
};

// Each case lays its machine text over a known crypto-profile user hive and loads it. It requires
// no box and exactly one profile, then runs the case's own check.
TEST_F(LoadTest, ReadsWhatTheRegistryHolds) {
  // Returns the first profile's rules. at() makes a missing profile fail the case instead of
  // reading past the vector.
  auto rules = [](const ConfigState& s) -> const std::vector<RuleConfig>& { return s.profiles.at(0).rules; };
  const LoadCase cases[] = {
      {"rule keys in their numbers' order", "",
       kRules + Rule("Rule 0") + "\"Descryption\" = sz \"0\"\n" + Rule("Rule 1") + "\"Descryption\" = sz \"1\"\n" +
           Rule("Rule 10") + "\"Descryption\" = sz \"10\"\n" + Rule("Rule 2") + "\"Descryption\" = sz \"2\"\n",
       [](const ConfigState& s) {
         // The keys are laid as 0, 1, 10, 2, but the result is 0, 1, 2, 10. The number in each
         // rule name is compared as a number, not as text.
         EXPECT_EQ(Descriptions(s.profiles.at(0)), (std::vector<std::wstring>{L"0", L"1", L"2", L"10"}));
       }},
      {"nine before ten", "",
       kRules + Rule("Rule 10") + "\"Descryption\" = sz \"10\"\n" + Rule("Rule 9") + "\"Descryption\" = sz \"9\"\n",
       [](const ConfigState& s) {
         // The same rule with only two keys: 9 comes before 10 although "Rule 10" comes first as
         // text.
         EXPECT_EQ(Descriptions(s.profiles.at(0)), (std::vector<std::wstring>{L"9", L"10"}));
       }},
      {"equal numbers keep the registry's order", "",
       kRules + Rule("Rule 3") + "\"Descryption\" = sz \"rule\"\n" + Rule("Old 3") + "\"Descryption\" = sz \"old\"\n",
       [](const ConfigState& s) {
         // "Rule 3" and "Old 3" carry the same number, so the sort keeps them in the registry's
         // order, which puts "Old 3" first.
         EXPECT_EQ(Descriptions(s.profiles.at(0)), (std::vector<std::wstring>{L"old", L"rule"}));
       }},
      {"no mask values: one empty mask", "", kRules + Rule("Rule 0") + "\"Operation\" = sz \"MOVE\"\n",
       [&](const ConfigState& s) { EXPECT_EQ(rules(s).at(0).masks, std::vector<std::wstring>{L""}); }},
      {"legacy single mask", "", kRules + Rule("Rule 0") + "\"Mask\" = sz \"*.txt\"\n",
       [&](const ConfigState& s) {
         // A rule with only the old single "Mask" value gets it both as its one mask and in mask.
         EXPECT_EQ(rules(s).at(0).masks, std::vector<std::wstring>{L"*.txt"});
         EXPECT_EQ(rules(s).at(0).mask, L"*.txt");
       }},
      {"numbered masks, a missing one empty", "",
       kRules + Rule("Rule 0") + "\"Mask num\" = dword 3\n\"M0\" = sz \"*.a\"\n\"M2\" = sz \"*.c\"\n\"Mask\" = sz \"x\"\n",
       [&](const ConfigState& s) {
         // "Mask num" 3 asks for M0 to M2. M1 is absent and becomes an empty string, and the old
         // "Mask" value is ignored once a count is present.
         EXPECT_EQ(rules(s).at(0).masks, (std::vector<std::wstring>{L"*.a", L"", L"*.c"}));
       }},
      {"negative mask count: no mask", "", kRules + Rule("Rule 0") + "\"Mask num\" = dword 0xFFFFFFFF\n",
       [&](const ConfigState& s) { EXPECT_TRUE(rules(s).at(0).masks.empty()); }},
      {"counts taken as at most 10000", "",
       kRules + Rule("Rule 0") + "\"Mask num\" = dword 0x7FFFFFFF\n\"Ext num\" = dword 20000\n" +
           Rule("Rule 0\\list") + "\"Signer Num\" = dword 0x7FFFFFFF\n",
       [&](const ConfigState& s) {
         // Stored counts of 0x7FFFFFFF and 20000 are both cut to 10000 entries. "Ext num" sets the
         // recipient count and "Signer Num" sets each signer list's count. In the case before,
         // 0xFFFFFFFF read as a signed count is -1 and yields no masks.
         EXPECT_EQ(rules(s).at(0).masks.size(), 10000u);
         EXPECT_EQ(rules(s).at(0).recipients.size(), 10000u);
         EXPECT_EQ(rules(s).at(0).signerLists.at(0).signers.size(), 10000u);
       }},
      {"ARCH and UNAR without an archive kind take ZIP; other spellings do not", "",
       kRules + Rule("Rule 0") + "\"Operation\" = sz \"ARCH\"\n" + Rule("Rule 1") + "\"Operation\" = sz \"arch\"\n" +
           Rule("Rule 2") + "\"Operation\" = sz \"UNAR\"\n\"ZipFile\" = dword 2\n" + Rule("Rule 3") +
           "\"Operation\" = sz \"UNAR\"\n",
       [&](const ConfigState& s) {
         // Only the exact upper-case ARCH and UNAR take archive kind 1 when ZipFile is missing.
         // "arch" keeps 0, and a stored ZipFile of 2 is kept as it is.
         EXPECT_EQ(rules(s).at(0).zipFile, 1u);
         EXPECT_EQ(rules(s).at(1).zipFile, 0u);
         EXPECT_EQ(rules(s).at(2).zipFile, 2u);
         EXPECT_EQ(rules(s).at(3).zipFile, 1u);
       }},
      {"old RESG and MOVE rules take their first recipient", "",
       kRules + Rule("Rule 0") + "\"Operation\" = sz \"RESG\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"beta\"\n" +
           Rule("Rule 1") + "\"Operation\" = sz \"MOVE\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"/srv/copy\"\n" +
           Rule("Rule 2") + "\"Operation\" = sz \"RESG\"\n\"ResignProfile\" = sz \"alpha\"\n\"Ext num\" = dword 1\n"
           "\"C0\" = sz \"beta\"\n",
       [&](const ConfigState& s) {
         // An old rule without its own field takes its first recipient: a RESG rule as its resign
         // profile, a MOVE rule as its second output path. A stored ResignProfile wins over the
         // recipient, and the recipient list itself is kept.
         EXPECT_EQ(rules(s).at(0).resignProfile, L"beta");
         EXPECT_EQ(rules(s).at(0).recipients, std::vector<std::wstring>{L"beta"});
         EXPECT_EQ(rules(s).at(1).pathOut2, L"/srv/copy");
         EXPECT_EQ(rules(s).at(1).recipients, std::vector<std::wstring>{L"/srv/copy"});
         EXPECT_EQ(rules(s).at(2).resignProfile, L"alpha");
       }},
      {"signer lists in the registry's order", "",
       kRules + Rule("Rule 0") + Rule("Rule 0\\b list") + "\"Signer Num\" = dword 2\n\"S0\" = sz \"CN=B1\"\n"
           "\"S1\" = sz \"CN=B2\"\n" + Rule("Rule 0\\A list") + "\"Signer Num\" = dword 1\n\"S0\" = sz \"CN=A\"\n",
       [&](const ConfigState& s) {
         // The "b list" key is laid first, yet "A list" comes back first. Signer-list subkeys
         // follow the registry's enumeration order, not the order they were written.
         const auto& lists = rules(s).at(0).signerLists;
         ASSERT_EQ(lists.size(), 2u);
         EXPECT_EQ(lists[0].name, L"A list");
         EXPECT_EQ(lists[0].signers, std::vector<std::wstring>{L"CN=A"});
         EXPECT_EQ(lists[1].signers, (std::vector<std::wstring>{L"CN=B1", L"CN=B2"}));
       }},
      {"log size below 400 is 400", "", kService + "\"Log filesize\" = dword 100\n" + kRules,
       [](const ConfigState& s) { EXPECT_EQ(s.logSizeLimit, 400u); }},
      {"negative log size is 400", "", kService + "\"Log filesize\" = dword 0xFFFFFFFF\n" + kRules,
       [](const ConfigState& s) { EXPECT_EQ(s.logSizeLimit, 400u); }},
      {"missing log size is 4000, extensions their defaults", "", kRules,
       [](const ConfigState& s) {
         // A missing "Log filesize" gives 4000. In the two cases before, a stored 100 and
         // 0xFFFFFFFF (read as -1) are both raised to the floor of 400.
         EXPECT_EQ(s.logSizeLimit, 4000u);
         // Indexes 6 and 7 hold the archive extensions' defaults.
         EXPECT_EQ(s.extensionSettings[6], L"zip");
         EXPECT_EQ(s.extensionSettings[7], L"gz");
       }},
      {"window kept in place when top is 0", "",
       kService + "\"Window_top\" = dword 0\n\"Window_left\" = dword 50\n\"Window_right\" = dword 400\n" + kRules,
       [](const ConfigState& s) { EXPECT_FALSE(s.windowRect.has_value()); }},
      {"window rectangle", "",
       kService + "\"Window_top\" = dword 20\n\"Window_left\" = dword 50\n\"Window_right\" = dword 400\n"
                  "\"Window_bottom\" = dword 300\n" + kRules,
       [](const ConfigState& s) {
         // A rectangle is taken only when all four sides are stored and top is not 0. In the case
         // before, a top of 0 leaves it unset even with other sides present.
         ASSERT_TRUE(s.windowRect.has_value());
         EXPECT_EQ(s.windowRect->left, 50);
         EXPECT_EQ(s.windowRect->top, 20);
         EXPECT_EQ(s.windowRect->right, 400);
         EXPECT_EQ(s.windowRect->bottom, 300);
       }},
      {"period list padded with 1 to the CRL list's length", "",
       kProfile + "\"CrlUpdatePeriod\" = multi_sz \"24\"\n\"NotLoadCrl\" = multi_sz \"0\" \"0\" \"1\"\n" + kRules,
       [](const ConfigState& s) {
         // One stored period and three CRL flags give {24, 1, 1}: periods are padded with 1 up to
         // NotLoadCrl's length. A longer period list is kept as it is, as the next case shows.
         EXPECT_EQ(s.profiles.at(0).crlUpdatePeriod, (std::vector<int32_t>{24, 1, 1}));
       }},
      {"a longer period list stays", "",
       kProfile + "\"CrlUpdatePeriod\" = multi_sz \"2\" \"3\"\n\"NotLoadCrl\" = multi_sz \"0\"\n" + kRules,
       [](const ConfigState& s) { EXPECT_EQ(s.profiles.at(0).crlUpdatePeriod, (std::vector<int32_t>{2, 3})); }},
      {"crypto profile with one store and without a base folder; one without a name",
       "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\a]\n\"ProfileName\" = sz \"gamma\"\n"
       "\"store_0\" = sz \"pse://signed//k\\\\local.pse\"\n"
       "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\b]\n\"BasePath\" = sz \"/b\"\n",
       kRules,
       [](const ConfigState& s) {
         EXPECT_EQ(s.csProfileNames, (std::vector<std::wstring>{L"gamma", L""}));
         EXPECT_EQ(s.csProfiles.at(0).pse, L"pse://signed/\\local.pse");
         EXPECT_EQ(s.csProfiles.at(0).local, L"file://\\local.gdbm");
         EXPECT_EQ(s.csProfiles.at(1).pse, L"pse://signed//b\\local.pse");
       }},
  };
  // Each case starts from a fresh fixture and an empty state. Without TearDown and SetUp, the
  // previous case's hives and boxes would remain.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Lay(c.user.empty() ? kCryptoProfiles : c.user);
    Lay(c.machine);
    state_ = ConfigState{};
    ASSERT_EQ(Load(), 0u);
    // If a box was shown, the first box's text is printed to tell which read failed.
    EXPECT_TRUE(boxes_.shown.empty()) << platform::WideToUtf8(boxes_.shown.empty() ? L"" : boxes_.shown[0].text);
    ASSERT_EQ(state_.profiles.size(), 1u);
    c.check(state_);
  }
}

// One failure: hive text, an optional step that damages the laid files under the fixture root,
// whether the load ends, and the start of the expected box text.
struct FailureCase {
  const char* name;
  std::string user;
  std::string machine;
  std::function<void(const std::filesystem::path& root)> spoil;  // may be null
  bool ends;  // the load ends (else it goes on after the box)
  std::wstring box;
};

// Each failure must show exactly one error box with the load's owner. Failures to open a key end
// the load with a nonzero code. Failures to read one value (too long, or of the wrong type) show
// their box, and loading goes on.
TEST_F(LoadTest, EachFailureShowsItsBox) {
  const FailureCase cases[] = {
      {"no crypto-library profile key", "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel]\n", kRules, nullptr, true,
       L"Create (open) register key HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles.\r\nError 0x2 - The system "
       L"cannot find the file specified."},
      {"machine hive is no store", "", "",
       [](const std::filesystem::path& root) {
         // Replaces the machine hive's store with plain text, so opening the service key fails
         // with a store error rather than finding the key missing.
         std::filesystem::path hive = root / "var/lib/halvarn-platform/machine-registry.db";
         std::filesystem::create_directories(hive.parent_path());
         std::FILE* file = std::fopen(hive.c_str(), "w");
         std::fputs("not a registry store, just text long enough to be noticed as such.......", file);
         std::fclose(file);
       },
       true, L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn.\r\nError 0x3F7 - "},
      {"a profile without its rules key", "", kProfile, nullptr, true,
       L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules.\r\nError 0x2 - The "
       L"system cannot find the file specified."},
      {"a string value too long", "",
       kService + "\"LogPath\" = sz \"" + std::string(600, 'x') + "\"\n" + kRules, nullptr, false,
       L"Reading string value 'LogPath' from register.\r\nError 0xEA - More data is available."},
      {"an integer value too long", "", kProfile + "\"Handler timeout\" = hex(4) 07 00 00 00 00 00 00 00\n" + kRules, nullptr, false,
       L"Reading integer value 'Handler timeout' from register.\r\nError 0xEA - More data is available."},
      {"a list of the wrong type", "", kProfile + "\"NotUseLDAP\" = binary 01 02\n" + kRules, nullptr, false,
       L"Reading multistring value 'NotUseLDAP' from register.\r\nError 0xD - The data is invalid."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Lay(c.user.empty() ? kCryptoProfiles : c.user);
    if (!c.machine.empty()) Lay(c.machine);
    if (c.spoil) c.spoil(root_);
    state_ = ConfigState{};
    uint32_t rc = Load();
    // Only the return code tells whether the load ended.
    EXPECT_EQ(rc != 0, c.ends);
    std::string shown;
    // Every box text is joined so that a count other than one prints them all.
    for (const auto& text : Shown()) shown += platform::WideToUtf8(text) + "\n";
    ASSERT_EQ(boxes_.shown.size(), 1u) << shown;
    // Only the start is compared, because the system message after the code is not pinned for
    // every case.
    EXPECT_EQ(boxes_.shown[0].text.substr(0, c.box.size()), c.box);
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR);
    EXPECT_EQ(boxes_.shown[0].owner, &owner_);
    // Loading went on after a value failure, so the profile was still added.
    if (!c.ends) {
      EXPECT_EQ(state_.profiles.size(), 1u);
    }
  }
}
