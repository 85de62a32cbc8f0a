/*
 * Checks that SaveConfiguration writes back exactly what LoadConfiguration read, and that the
 * service side reads the saved keys back unchanged. The fixture's Lay writes text-form keys, Load
 * fills state_ from them, and Save writes state_ through an apply function that tests can replace.
 * Export dumps the store as text for comparison, and boxes_ records every message box and supplies
 * queued answers. Between them the tests cover the exact saved tree, repeat saves, renames, a
 * failure at each kind of change in the batch, refused signer-list names, the leave questions, and
 * a reader thread running during saves.
 */
#include "config/model/save.h"

#include <atomic>
#include <thread>

#include "config/model/load.h"
#include "config_fixture.h"
#include "service/engine/config_reader.h"

using namespace tallowen;
using namespace config_tests;
using platform::RegChange;

namespace {

// A crypto-library store key whose "name" value the save copies into the service key's "LDAP"
// value, as kSavedTree and the ANSI-page test show.
const std::string kNetworkStore =
    "[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\store\\2]\n\"name\" = sz \"ldap://dir.example:389\"\n";

// Two profiles: "north" with rules of every kind of store reference, "south"
// without rules; values the program does not hold beside them.
const std::string kMachine = R"([HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn]
"LastCrlUpdate" = multi_sz "alpha;;1700000000"
"Custom" = sz "kept"
"SigExt" = sz "sig"
"ExtExt" = multi_sz "enc" "old"
"LogPath" = sz "/var/log/halvarn"
"Log filesize" = dword 5000
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north]
"ZCSProfile" = multi_sz "alpha" "beta"
"ServerTSP" = multi_sz "0" "http://tsa.example/"
"NotUseLDAP" = multi_sz "1" "0"
"NotLoadCrl" = multi_sz "0" "1"
"CrlUpdatePeriod" = multi_sz "24"
"AutoUseTSP" = multi_sz "0" "1"
"Handler timeout" = dword 30
"Verify x file" = dword 1
"Rename conf files" = dword 1
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules]
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 0]
"Operation" = sz "ENCR"
"Mask" = sz "*.old"
"Path In" = sz "/srv/in"
"Path Out" = sz "/srv/out"
"Path Error" = sz "/srv/err"
"Mask num" = dword 2
"M0" = sz "*.txt"
"M1" = sz "*.doc"
"Ext num" = dword 2
"C0" = sz "CN=Alice, O=Example"
"C1" = sz "CN=Bob"
"Is on" = dword 1
"ZCSProfile" = sz "alpha"
"Descryption" = sz "encrypt"
"ZipFile" = dword 1
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 2]
"Operation" = sz "RESG"
"Path In" = sz "/srv/resign"
"ZCSProfile" = sz "alpha"
"ResignProfile" = sz "beta"
"In format det" = dword 1
"Descryption" = sz "resign"
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 2\trusted]
"Signer Num" = dword 2
"S0" = sz "CN=Signer One"
"S1" = sz "CN=Signer Two"
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 7]
"Operation" = sz "PACK"
"ZCSProfile" = sz "nosuch"
"ResignProfile" = sz "beta"
"ArchCount" = dword 10
"ArchSize" = dword 2048
"ArchTimeout" = dword 5
"ArchName" = sz "batch-%Y%m%d.zip"
"Descryption" = sz "pack"
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\south]
[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\south\rules]
)";

// Passed to every save; kSavedTree stores it as Window_left 10, Window_top 20, Window_right 610
// and Window_bottom 420.
const WindowRect kPlacement{10, 20, 610, 420};

// The service key after loading kMachine and saving it.
const char* const kSavedTree = R"(hkreg-text 1

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn]
"B64Ext" = sz "b64"
"Custom" = sz "kept"
"DsigExt" = sz "p7d"
"EncExt" = sz "p7e"
"ExtExt" = multi_sz "enc" "old"
"GZIPArchiveExt" = sz "gz"
"HashExt" = sz "hsh"
"LastCrlUpdate" = multi_sz "alpha;;1700000000"
"LDAP" = sz "ldap://dir.example:389"
"Log filesize" = dword 5000
"LogPath" = sz "/var/log/halvarn"
"SigExt" = sz "sig"
"VerifyFileExt" = sz "vrf"
"Window_bottom" = dword 420
"Window_left" = dword 10
"Window_right" = dword 610
"Window_top" = dword 20
"ZIPArchiveExt" = sz "zip"

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north]
"AutoUseTSP" = multi_sz "0" "1"
"AutoVerifyTSP" = multi_sz
"CrlUpdatePeriod" = multi_sz "24" "1"
"Handler timeout" = dword 30
"NotAddCert" = multi_sz
"NotCopyToLocal" = multi_sz
"NotLoadCrl" = multi_sz "0" "1"
"NoTSPisError" = multi_sz
"NotUseLDAP" = multi_sz "1" "0"
"Rename conf files" = dword 1
"ServerTSP" = multi_sz "0" "http://tsa.example/"
"UseAIA" = multi_sz
"Verify det file" = dword 0
"Verify File" = dword 0
"Verify resign file" = dword 0
"Verify x file" = dword 1
"ZCSProfile" = multi_sz "alpha" "beta"

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules]

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 0]
"AddExt" = sz ""
"ArchCount" = dword 0
"ArchName" = sz ""
"ArchSize" = dword 0
"ArchTimeout" = dword 0
"C0" = sz "CN=Alice, O=Example"
"C1" = sz "CN=Bob"
"Copyfolders" = sz ""
"DelExt" = sz ""
"Descryption" = sz "encrypt"
"ExecName" = sz ""
"ExecTimeout" = dword 0
"Ext num" = dword 2
"Folders" = sz ""
"In format det" = dword 0
"Is on" = dword 1
"LOCAL" = sz "file:///keys/alpha\\local.gdbm"
"M0" = sz "*.txt"
"M1" = sz "*.doc"
"Mask num" = dword 2
"Operation" = sz "ENCR"
"Out format det" = dword 0
"Path Error" = sz "/srv/err"
"Path In" = sz "/srv/in"
"Path Out" = sz "/srv/out"
"Path Out 2" = sz ""
"PSE" = sz "pse://signed//keys/alpha\\local.pse"
"ResignProfile" = sz ""
"ZCSProfile" = sz "alpha"
"ZipFile" = dword 1

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 1]
"AddExt" = sz ""
"ArchCount" = dword 0
"ArchName" = sz ""
"ArchSize" = dword 0
"ArchTimeout" = dword 0
"Copyfolders" = sz ""
"DelExt" = sz ""
"Descryption" = sz "resign"
"ExecName" = sz ""
"ExecTimeout" = dword 0
"Ext num" = dword 0
"Folders" = sz ""
"In format det" = dword 1
"Is on" = dword 0
"LOCAL" = sz "file:///keys/alpha\\local.gdbm"
"LOCAL2" = sz "file:///keys/beta\\local.gdbm"
"M0" = sz ""
"Mask num" = dword 1
"Operation" = sz "RESG"
"Out format det" = dword 0
"Path Error" = sz ""
"Path In" = sz "/srv/resign"
"Path Out" = sz ""
"Path Out 2" = sz ""
"PSE" = sz "pse://signed//keys/alpha\\local.pse"
"PSE2" = sz "pse://signed//keys/beta\\local.pse"
"ResignProfile" = sz "beta"
"ZCSProfile" = sz "alpha"
"ZipFile" = dword 0

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 1\trusted]
"S0" = sz "CN=Signer One"
"S1" = sz "CN=Signer Two"
"Signer Num" = dword 2

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\north\rules\Rule 2]
"AddExt" = sz ""
"ArchCount" = dword 10
"ArchName" = sz "batch-%Y%m%d.zip"
"ArchSize" = dword 2048
"ArchTimeout" = dword 5
"Copyfolders" = sz ""
"DelExt" = sz ""
"Descryption" = sz "pack"
"ExecName" = sz ""
"ExecTimeout" = dword 0
"Ext num" = dword 0
"Folders" = sz ""
"In format det" = dword 0
"Is on" = dword 0
"M0" = sz ""
"Mask num" = dword 1
"Operation" = sz "PACK"
"Out format det" = dword 0
"Path Error" = sz ""
"Path In" = sz ""
"Path Out" = sz ""
"Path Out 2" = sz ""
"ResignProfile" = sz "beta"
"ZCSProfile" = sz "nosuch"
"ZipFile" = dword 0

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\south]
"AutoUseTSP" = multi_sz
"AutoVerifyTSP" = multi_sz
"CrlUpdatePeriod" = multi_sz
"Handler timeout" = dword 15
"NotAddCert" = multi_sz
"NotCopyToLocal" = multi_sz
"NotLoadCrl" = multi_sz
"NoTSPisError" = multi_sz
"NotUseLDAP" = multi_sz
"Rename conf files" = dword 0
"ServerTSP" = multi_sz
"UseAIA" = multi_sz
"Verify det file" = dword 0
"Verify File" = dword 0
"Verify resign file" = dword 0
"Verify x file" = dword 0
"ZCSProfile" = multi_sz

[HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn\south\rules]

)";

// Adds to ConfigFixture the state_ that Load fills and Save writes, and owner_, whose address is
// passed as the owner of every box shown.
class SaveTest : public ConfigFixture {
 protected:
  // kCryptoProfiles comes first, with the network store, and the service key second; the PSE and
  // LOCAL paths in kSavedTree only appear once the named profiles exist.
  void LayAll() {
    Lay(kCryptoProfiles + kNetworkStore);
    Lay(kMachine);
  }
  // state_ is reset before loading, so a second Load in the same test reads the store into fresh
  // state. Asserting a zero result and no boxes makes every later check start from a clean load.
  void Load() {
    state_ = ConfigState{};
    ASSERT_EQ(LoadConfiguration(state_, messages_, &owner_), 0u);
    ASSERT_TRUE(boxes_.shown.empty());
  }
  // Defaults to the real platform::RegApplyChanges; tests pass their own function to capture the
  // batch or to break one change in it. Returns SaveConfiguration's code, which is 0 on success.
  uint32_t Save(const ApplyRegistryChanges& apply = platform::RegApplyChanges) {
    return SaveConfiguration(state_, messages_, &owner_, kPlacement, apply);
  }
  // Returns a reference so a test edits state_ in place; an unknown name throws, so a misspelt
  // profile fails the test instead of silently editing nothing.
  ProfileConfig& Profile(const std::wstring& name) {
    for (auto& profile : state_.profiles)
      if (profile.name == name) return profile;
    throw std::runtime_error("no profile");
  }

  // Filled by Load and read and written by Save, MayLeaveWithoutSaving and SaveAndMayLeave.
  ConfigState state_;
  int owner_ = 0;
};

// A store failure at change `index` of the batch, inside the real
// transaction: the change is given a value name the store refuses.
ApplyRegistryChanges FailAt(size_t index) {
  // Copies the batch, gives change `index` a value name one character longer than
  // platform::kMaxValueNameChars, and hands it to the real RegApplyChanges. The failure therefore
  // comes from the store itself, partway through the transaction. at() throws if index is past the
  // batch.
  return [index](platform::HKEY key, const std::vector<RegChange>& changes, size_t* failed) {
    std::vector<RegChange> spoiled = changes;
    spoiled.at(index).valueName.assign(platform::kMaxValueNameChars + 1, L'x');
    return platform::RegApplyChanges(key, spoiled, failed);
  };
}

// Returns the first change of the given kind whose value name equals valueName and whose key path
// ends in keySuffix. The default empty valueName matches key-level changes. Example: DeleteTree
// with suffix "north\\rules\\Rule 7" finds the deletion of the old Rule 7 key.
size_t IndexOf(const std::vector<RegChange>& changes, RegChange::Kind kind, const std::wstring& keySuffix,
               const std::wstring& valueName = L"") {
  for (size_t i = 0; i < changes.size(); ++i) {
    const RegChange& c = changes[i];
    if (c.kind == kind && c.valueName == valueName && c.keyPath.size() >= keySuffix.size() &&
        c.keyPath.compare(c.keyPath.size() - keySuffix.size(), keySuffix.size(), keySuffix) == 0)
      return i;
  }
  // A missing change is a non-fatal failure; returning 0 lets the case go on to fail at the
  // batch's first change rather than index out of range.
  ADD_FAILURE() << "no such change";
  return 0;
}

}  // namespace

// kSavedTree shows several things the save does. Rules 0, 2 and 7 become Rule 0, 1 and 2. Values
// the loaded tree lacks get defaults: extensions, empty lists, zero dwords, "Mask num" 1 with an
// empty M0, and Handler timeout 15 for south. CrlUpdatePeriod "24" is padded to "24" "1" to match
// the two ZCSProfile entries. Rule 0's "Mask" value is dropped. Values the program does not hold,
// such as Custom and LastCrlUpdate, are kept.
TEST_F(SaveTest, SavedTreeHoldsExactlyTheConfiguration) {
  LayAll();
  Load();
  // A key made by hand after the load is no profile and goes.
  Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\handmade\\deeper]\n\"x\" = dword 1\n");
  // Set by hand so the test can see the successful save clear it.
  state_.modified = 1;
  ASSERT_EQ(Save(), 0u);
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(Export(), kSavedTree);
}

// After the first save has renumbered the rules and filled in defaults, the tree is a fixed point.
// A second save, and a reload followed by a save, write the same text.
TEST_F(SaveTest, SavingTwiceChangesNothing) {
  LayAll();
  Load();
  ASSERT_EQ(Save(), 0u);
  const std::string first = Export();
  ASSERT_EQ(Save(), 0u);
  EXPECT_EQ(Export(), first);
  Load();
  ASSERT_EQ(Save(), 0u);
  EXPECT_EQ(Export(), first);
}

// What the program saves, the service reads back as the program holds it.
TEST_F(SaveTest, TheServiceReadsWhatWasSaved) {
  LayAll();
  Load();
  // A rule without operation keeps its number but is not stored.
  Profile(L"north").rules.insert(Profile(L"north").rules.begin() + 1, RuleConfig{});
  ASSERT_EQ(Save(), 0u);
  for (const ProfileConfig& held : state_.profiles) {
    SCOPED_TRACE(platform::WideToUtf8(held.name));
    ProfileConfig read;
    ConfigKeyFailure failure;
    // Each held profile is read back through the service reader, and the failure message from the
    // reader is printed if reading fails.
    ASSERT_EQ(ReadProfileConfig(held.name, read, failure), 0u) << platform::WideToUtf8(std::wstring(failure.message.Raw()));
    EXPECT_EQ(read.zcsProfile, held.zcsProfile);
    EXPECT_EQ(read.serverTsp, held.serverTsp);
    EXPECT_EQ(read.notUseLdap, held.notUseLdap);
    EXPECT_EQ(read.notLoadCrl, held.notLoadCrl);
    EXPECT_EQ(read.crlUpdatePeriod, held.crlUpdatePeriod);
    EXPECT_EQ(read.autoUseTsp, held.autoUseTsp);
    EXPECT_EQ(read.handlerTimeout, held.handlerTimeout);
    EXPECT_EQ(read.verifyXFile, held.verifyXFile);
    EXPECT_EQ(read.renameConfFiles, held.renameConfFiles);
    // Only rules with a non-empty operation are expected from the service, in held order, since
    // the empty rule leaves a gap in the key numbers.
    std::vector<const RuleConfig*> stored;
    for (const RuleConfig& rule : held.rules)
      if (!rule.operation.empty()) stored.push_back(&rule);
    ASSERT_EQ(read.rules.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      const RuleConfig& a = *stored[i];
      const RuleConfig& b = read.rules[i];
      EXPECT_EQ(b.operation, a.operation);
      EXPECT_EQ(b.description, a.description);
      EXPECT_EQ(b.pathIn, a.pathIn);
      EXPECT_EQ(b.pathOut, a.pathOut);
      EXPECT_EQ(b.pathError, a.pathError);
      EXPECT_EQ(b.masks, a.masks);
      EXPECT_EQ(b.recipients, a.recipients);
      EXPECT_EQ(b.isOn, a.isOn);
      EXPECT_EQ(b.zipFile, a.zipFile);
      EXPECT_EQ(b.archCount, a.archCount);
      EXPECT_EQ(b.archSize, a.archSize);
      EXPECT_EQ(b.archName, a.archName);
      EXPECT_EQ(b.inFormatDet, a.inFormatDet);
      EXPECT_EQ(b.zcsProfile, a.zcsProfile);
      EXPECT_EQ(b.resignProfile, a.resignProfile);
      // Signer lists are compared by name and content, position by position, after the counts are
      // asserted equal.
      ASSERT_EQ(b.signerLists.size(), a.signerLists.size());
      for (size_t k = 0; k < a.signerLists.size(); ++k) {
        EXPECT_EQ(b.signerLists[k].name, a.signerLists[k].name);
        EXPECT_EQ(b.signerLists[k].signers, a.signerLists[k].signers);
      }
    }
  }
  // The stores the service opens: those of the named crypto-library
  // profiles; the re-signing ones for RESG only; none for an unknown name.
  ProfileConfig north;
  ConfigKeyFailure failure;
  ASSERT_EQ(ReadProfileConfig(L"north", north, failure), 0u);
  // Read back, these are ENCR with alpha's stores, RESG with its re-signing stores taken from
  // "beta", and PACK. PACK gets no stores: its "nosuch" profile is unknown, and although it names
  // a ResignProfile it is not RESG.
  ASSERT_EQ(north.rules.size(), 3u);
  EXPECT_EQ(north.rules[0].cs.pse, L"pse://signed//keys/alpha\\local.pse");
  EXPECT_EQ(north.rules[0].cs.local, L"file:///keys/alpha\\local.gdbm");
  EXPECT_EQ(north.rules[1].resignCs.pse, L"pse://signed//keys/beta\\local.pse");
  EXPECT_EQ(north.rules[1].resignCs.local, L"file:///keys/beta\\local.gdbm");
  EXPECT_TRUE(north.rules[2].cs.pse.empty());
  EXPECT_TRUE(north.rules[2].resignCs.pse.empty());
  // Key numbers follow held positions: Rule 1 is absent because held rule 1 has no operation, and
  // PACK lands at Rule 3.
  std::string tree = Export();
  EXPECT_NE(tree.find("north\\rules\\Rule 0]"), std::string::npos);
  EXPECT_EQ(tree.find("north\\rules\\Rule 1]"), std::string::npos);
  EXPECT_NE(tree.find("north\\rules\\Rule 2]"), std::string::npos);
  EXPECT_NE(tree.find("north\\rules\\Rule 3]"), std::string::npos);
}

TEST_F(SaveTest, RenamedAndRemovedProfilesMove) {
  LayAll();
  Load();
  // profileNames and profiles are indexed in step, so the rename sets both at the same index.
  for (size_t i = 0; i < state_.profileNames.size(); ++i) {
    if (state_.profileNames[i] == L"north") state_.profileNames[i] = state_.profiles[i].name = L"east";
  }
  for (size_t i = 0; i < state_.profileNames.size(); ++i) {
    if (state_.profileNames[i] == L"south") {
      // The removal erases the same index from both vectors, for the same reason as the rename.
      state_.profileNames.erase(state_.profileNames.begin() + static_cast<long>(i));
      state_.profiles.erase(state_.profiles.begin() + static_cast<long>(i));
      break;
    }
  }
  ASSERT_EQ(Save(), 0u);
  // After the save, the old north key and the removed south key both export as empty text.
  EXPECT_EQ(Export(kServiceKeyFullName + L"\\north"), "");
  EXPECT_EQ(Export(kServiceKeyFullName + L"\\south"), "");
  ProfileConfig east;
  ConfigKeyFailure failure;
  // The renamed profile keeps all three rules, and its RESG rule keeps its two-signer list.
  ASSERT_EQ(ReadProfileConfig(L"east", east, failure), 0u);
  EXPECT_EQ(east.rules.size(), 3u);
  EXPECT_EQ(east.rules[1].signerLists.at(0).signers.size(), 2u);
}

TEST_F(SaveTest, StringsPassThroughTheAnsiPageAndTheNetworkStoreIsCopied) {
  LayAll();
  Load();
  // U+00DC and U+0416: the expected tree holds "?" for the first and keeps the second, so the save
  // passes the text through the ANSI code page.
  Profile(L"north").rules[0].description = L"\u00DCber \u0416";
  ASSERT_EQ(Save(), 0u);
  std::string tree = Export();
  EXPECT_NE(tree.find("\"Descryption\" = sz \"?ber \u0416\""), std::string::npos) << tree;
  // The network store is copied in, and values the program does not hold survive the save.
  EXPECT_NE(tree.find("\"LDAP\" = sz \"ldap://dir.example:389\""), std::string::npos);
  EXPECT_NE(tree.find("\"LastCrlUpdate\" = multi_sz \"alpha;;1700000000\""), std::string::npos);
  EXPECT_NE(tree.find("\"Custom\" = sz \"kept\""), std::string::npos);

  // Without the crypto library's "store\2" key the network store is empty.
  Lay("[-HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\store]\n");
  // With the store key deleted, the save still succeeds and writes "LDAP" as an empty string.
  ASSERT_EQ(Save(), 0u);
  EXPECT_NE(Export().find("\"LDAP\" = sz \"\"\n"), std::string::npos);
}

// name labels the trace, index picks the change to break in the captured batch, and box is the
// exact text of the expected error box.
struct FailAtCase {
  const char* name;
  std::function<size_t(const std::vector<RegChange>&)> index;
  std::wstring box;
};

// A save that fails at any of its changes leaves the store as it was, shows
// the failing step's box and keeps the unsaved mark.
TEST_F(SaveTest, AFailureAtAnyChangeLeavesTheStoreAsItWas) {
  // Every case ends with this text because each breaks its change the same way, with an overlong
  // value name.
  const std::wstring code = L".\r\nError 0x57 - The parameter is incorrect.";
  const std::wstring service = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn";
  // Failing at a rule key deletion or a value deletion names the "rules" key in the box, while
  // failing at a rule key creation names that rule's own key.
  const FailAtCase cases[] = {
      {"deleting a stale profile", [](const auto&) { return size_t{0}; }, L"Delete register key " + service + code},
      {"the first value", [](const auto&) { return size_t{1}; },
       L"Writing integer value 'Window_top' into register" + code},
      {"an extension", [](const auto& c) { return IndexOf(c, RegChange::Kind::SetValue, L"Halvarn", L"SigExt"); },
       L"Writing string value 'SigExt' into register" + code},
      {"a list", [](const auto& c) { return IndexOf(c, RegChange::Kind::SetValue, L"north", L"NotUseLDAP"); },
       L"Writing multistring value 'NotUseLDAP' into register" + code},
      {"deleting a rule key", [](const auto& c) { return IndexOf(c, RegChange::Kind::DeleteTree, L"north\\rules\\Rule 7"); },
       L"Delete register key " + service + L"\\north\\rules" + code},
      {"deleting a value",
       [](const auto& c) { return IndexOf(c, RegChange::Kind::DeleteValue, L"north\\rules\\Rule 0", L"Mask"); },
       L"Delete register key " + service + L"\\north\\rules" + code},
      {"a rule key", [](const auto& c) { return IndexOf(c, RegChange::Kind::CreateKey, L"north\\rules\\Rule 1"); },
       L"Create (open) register key " + service + L"\\north\\rules\\Rule 1" + code},
      {"a signer", [](const auto& c) { return IndexOf(c, RegChange::Kind::SetValue, L"trusted", L"S1"); },
       L"Writing string value 'S1' into register" + code},
      {"the last change", [](const auto& c) { return c.size() - 1; }, L"Create (open) register key " + service + L"\\south\\rules" + code},
  };
  // TearDown and SetUp rebuild the fixture so each case starts from a fresh store and empty boxes.
  for (const FailAtCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LayAll();
    // A stale key, so that the batch begins by deleting it.
    Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\stale\\rules\\Rule 0]\n\"Operation\" = sz \"DELE\"\n");
    Load();
    ASSERT_EQ(state_.profileNames, (std::vector<std::wstring>{L"north", L"south", L"stale"}));
    state_.profileNames.pop_back();
    state_.profiles.pop_back();
    state_.modified = 1;
    // Snapshot of everything under SOFTWARE, compared after the failed save.
    const std::string machineBefore = Export(L"HKEY_LOCAL_MACHINE\\SOFTWARE");
    // The batch this save makes, taken without applying it.
    std::vector<RegChange> batch;
    // This apply copies the batch and reports a failure at change 0 without writing anything. That
    // save fails and shows a box, so the boxes and the mark are reset afterwards.
    Save([&batch](platform::HKEY, const std::vector<RegChange>& changes, size_t* failed) {
      batch = changes;
      *failed = 0;
      return platform::ERROR_INVALID_PARAMETER;
    });
    boxes_.shown.clear();
    state_.modified = 1;

    const size_t index = c.index(batch);
    // The real failing save: the store must match the snapshot, modified must stay 1, and exactly
    // one error box with OK must be shown.
    EXPECT_NE(Save(FailAt(index)), 0u);
    EXPECT_EQ(Export(L"HKEY_LOCAL_MACHINE\\SOFTWARE"), machineBefore);
    EXPECT_EQ(state_.modified, 1);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, c.box);
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR);
  }
}

TEST_F(SaveTest, WithoutTheServiceKeyNothingIsWritten) {
  LayAll();
  Load();
  state_.modified = 1;
  // The service key is deleted after the load, so the save cannot open it.
  Lay("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
  // The return is 2, matching the "Error 0x2" in the box; nothing is created, and the unsaved mark
  // stays.
  EXPECT_EQ(Save(), 2u);
  EXPECT_EQ(Export(), "");
  EXPECT_EQ(state_.modified, 1);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn.\r\n"
                                  L"Error 0x2 - The system cannot find the file specified.");
}

// Signer-list names are key names: empty ones, ones holding '\' and ones
// that equal another list's but for case would nest or merge their keys.
TEST_F(SaveTest, SignerListNamesTheStoreCannotKeepApartAreRefused) {
  struct Case {
    std::vector<std::wstring> names;
    std::wstring key;
    std::wstring code;
  } cases[] = {
      {{L""}, L"Rule 1\\", L"Error 0x7B"},
      {{L"good", L"a\\b"}, L"Rule 1\\a\\b", L"Error 0x7B"},
      {{L"Trusted", L"TRUSTED"}, L"Rule 1\\TRUSTED", L"Error 0xB7"},
  };
  LayAll();
  Load();
  // Nothing was saved yet, so this is the laid tree with Rule 0, 2 and 7. Each refused save must
  // leave it untouched, renumbering included.
  const std::string before = Export();
  for (const Case& c : cases) {
    boxes_.shown.clear();
    RuleConfig& rule = Profile(L"north").rules.at(1);
    rule.signerLists.clear();
    for (const auto& name : c.names) rule.signerLists.push_back({name, {L"CN=X"}});
    state_.modified = 1;
    EXPECT_NE(Save(), 0u);
    EXPECT_EQ(Export(), before);
    EXPECT_EQ(state_.modified, 1);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    const std::wstring expected = L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\north\\rules\\" +
                                  c.key + L".\r\n" + c.code;
    EXPECT_EQ(boxes_.shown[0].text.substr(0, expected.size()), expected);
  }
  // Distinct names are kept.
  Profile(L"north").rules.at(1).signerLists = {{L"one", {L"CN=1"}}, {L"two", {}}};
  EXPECT_EQ(Save(), 0u);
}

// answers are queued for the boxes, leaves is the expected result, and questions is the number of
// boxes expected.
struct LeaveCase {
  const char* name;
  int modified;
  std::vector<int> answers;
  bool leaves;
  size_t questions;
};

// The question is asked only when modified is nonzero. Yes allows leaving and No refuses it, and
// modified never changes. MB_DEFBUTTON2 makes No the default answer.
TEST_F(SaveTest, LeavingAsksOnlyAboutUnsavedChanges) {
  const LeaveCase cases[] = {
      {"nothing changed", 0, {}, true, 0},
      {"changed, Yes", 1, {uikit::IDYES}, true, 1},
      {"changed, No", 1, {uikit::IDNO}, false, 1},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.shown.clear();
    boxes_.answers.assign(c.answers.begin(), c.answers.end());
    state_.modified = c.modified;
    EXPECT_EQ(MayLeaveWithoutSaving(state_, messages_, &owner_), c.leaves);
    ASSERT_EQ(boxes_.shown.size(), c.questions);
    EXPECT_EQ(state_.modified, c.modified);
    if (c.questions == 0) continue;
    EXPECT_EQ(boxes_.shown[0].text, L"Some changes has not been saved. Exit without saving?");
    EXPECT_EQ(boxes_.shown[0].caption, L"ZEMRA VO KVAR Service - configuration");
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
    EXPECT_EQ(boxes_.shown[0].owner, &owner_);
  }
}

TEST_F(SaveTest, SaveAndExitAsksWhenTheSaveFailed) {
  LayAll();
  Load();
  state_.modified = 1;
  // A save that succeeds allows leaving without showing any box.
  EXPECT_TRUE(SaveAndMayLeave(state_, messages_, &owner_, kPlacement));
  EXPECT_TRUE(boxes_.shown.empty());

  state_.modified = 1;
  Lay("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
  boxes_.answers = {uikit::IDNO};
  // A failed save shows its error box and then the leave question; answering No keeps the user in
  // place with the mark still set.
  EXPECT_FALSE(SaveAndMayLeave(state_, messages_, &owner_, kPlacement));
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR);
  EXPECT_EQ(boxes_.shown[1].text, L"Some changes has not been saved. Exit without saving?");
  EXPECT_EQ(state_.modified, 1);
}

// A service that reads its profile while saves go on finds every rule each
// time: a save never exposes its "rules" key deleted or half written, and
// keys that stay are not made anew under the reader's open handles.
TEST_F(SaveTest, AReaderNeverSeesAHalfSave) {
  LayAll();
  Load();
  // The saves inside the loop leave these key names unchanged.
  ASSERT_EQ(Save(), 0u);  // the rules renumbered once: Rule 0, 1, 2
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    // The second condition guarantees at least one read even if all saves finish before the thread
    // starts.
    while (!done.load() || reads.load() == 0) {
      ProfileConfig read;
      ConfigKeyFailure failure;
      uint32_t rc = ReadProfileConfig(L"north", read, failure);
      // A read counts as wrong if it fails, finds other than three rules, or finds the RESG rule
      // without its one signer list.
      if (rc != 0 || read.rules.size() != 3 || read.rules[1].signerLists.size() != 1) ++wrong;
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Alternating texts give every save a real change to write.
    Profile(L"north").rules[0].description = i % 2 == 0 ? L"even" : L"odd";
    EXPECT_EQ(Save(), 0u);
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}
