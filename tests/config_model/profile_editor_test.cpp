/*
 * Tests ProfileEditor, which loads a stored or new profile into fields for the dialog. It keeps
 * one CS profile's settings in shown at a time and refuses Accept, with a warning, until the
 * entered values pass. TakeEditedProfile and AddEditedProfile then write the result into
 * ConfigState, renaming the profile and repointing rules. The fixture offers three CS profiles and
 * two stored profiles that both name alpha and beta. Questions are answered from boxes_.answers in
 * order.
 */
#include "config/model/profile_editor.h"

#include <gtest/gtest.h>

#include "config/model/texts.h"
#include "config_fixture.h"

using namespace tallowen;
using namespace config_tests;

namespace {

const ProfileEditorTexts& T() { return Texts().profileSettings.editor; }

class ProfileEditorTest : public ConfigFixture {
 protected:
  // Each test starts with the CS profiles alpha, beta and gamma and the profiles sales and north,
  // in the same order in both lists.
  void SetUp() override {
    ConfigFixture::SetUp();
    state_.csProfileNames = {L"alpha", L"beta", L"gamma"};
    state_.profileNames = {L"sales", L"north"};
    state_.profiles = {Stored(L"sales"), Stored(L"north")};
  }

  // A stored profile with the CS profiles alpha and beta.
  static ProfileConfig Stored(const std::wstring& name) {
    // Index 0 of each list belongs to alpha and index 1 to beta. Beta's entries turn on TSP use,
    // TSP checks and CRL loading, and set a TSP server and a 24-hour period.
    ProfileConfig profile = NewProfile(name);
    profile.zcsProfile = {L"alpha", L"beta"};
    profile.serverTsp = {L"0", L"tsp.example:318"};
    profile.notUseLdap = {1, 0};
    profile.notAddCert = {0, 1};
    profile.notCopyToLocal = {0, 0};
    profile.autoVerifyTsp = {0, 1};
    profile.noTspIsError = {0, 1};
    profile.useAia = {0, 0};
    profile.autoUseTsp = {0, 1};
    profile.notLoadCrl = {0, 1};
    profile.crlUpdatePeriod = {1, 24};
    return profile;
  }

  // Binds an editor to one profile, the fixture's state (for names and CS profiles) and its
  // messages.
  ProfileEditor Edit(const ProfileConfig& profile) { return ProfileEditor(profile, state_, messages_, T()); }

  ConfigState state_;
};

// One Accept case: the profile opened, the name and timeout typed, whether TSP is checked with
// empty text, and the expected warning.
struct OkCase {
  const char* label;
  const wchar_t* opened;  // the profile edited; null: a new one
  std::wstring name;
  uint32_t timeout;
  bool tspWithoutText;
  std::wstring message;  // empty: accepted
};

}  // namespace

// The checks of OK run in their order; the first refusal shows its message and
// leaves the editor as it was.
TEST_F(ProfileEditorTest, OkChecksInOrderWithTheirMessages) {
  // The limit is 15 characters, and the count includes spaces, so 16 spaces get this message
  // rather than the spaces-only one.
  const std::wstring tooLong = L"Profile name cannot be longer than 15 symbols.";
  const OkCase cases[] = {
      {"empty", nullptr, L"", 15, false, T().typeName},
      {"15 characters", nullptr, L"abcdefghijklmno", 15, false, L""},
      {"16 characters", nullptr, L"abcdefghijklmnop", 15, false, tooLong},
      {"length before spaces", nullptr, std::wstring(16, L' '), 15, false, tooLong},
      {"spaces only", nullptr, L"   ", 15, false, T().nameOfSpaces},
      {"spaces then a letter", nullptr, L"  a", 15, false, L""},
      {"backslash", nullptr, L"a\\b", 15, false, T().nameBadCharacters},
      {"slash", nullptr, L"a/b", 15, false, T().nameBadCharacters},
      {"dash", nullptr, L"east-2", 15, false, T().nameBadCharacters},
      {"tab", nullptr, L"a\tb", 15, false, T().nameBadCharacters},
      {"dot and blank are fine", nullptr, L"east v.2", 15, false, L""},
      {"timeout 0", nullptr, L"east", 0, false, T().chooseTimeout},
      {"timeout before duplicate", nullptr, L"Sales", 0, false, T().chooseTimeout},
      {"duplicate in another case", nullptr, L"NORTH", 15, false, L"Profile 'NORTH' allready exists."},
      {"keeping its own name", L"sales", L"sales", 15, false, L""},
      {"own name in another case", L"sales", L"SALES", 15, false, L""},
      {"renamed onto another", L"sales", L"North", 15, false, L"Profile 'North' allready exists."},
      {"TSP without text", nullptr, L"east", 15, true, T().typeTsp},
      {"duplicate before TSP", nullptr, L"north", 15, true, L"Profile 'north' allready exists."},
  };
  // Each case opens sales, north or a new profile, sets the name and timeout, and may check TSP
  // with empty server text.
  for (const OkCase& c : cases) {
    boxes_.shown.clear();
    // Opening "sales" maps to index 0, and any other named profile to index 1.
    ProfileConfig given = c.opened ? state_.profiles[c.opened == std::wstring(L"sales") ? 0 : 1] : NewProfile(L"");
    ProfileEditor editor = Edit(given);
    editor.name = c.name;
    editor.handlerTimeout = c.timeout;
    if (c.tspWithoutText) {
      editor.SetUseTsp(true);
      editor.shown.serverTsp.clear();
    }
    // The cases fix the order of checks: empty name, length, spaces only, bad characters
    // (backslash, slash, dash, tab), zero timeout, duplicate name, then TSP text. Duplicates are
    // found regardless of case, except the profile's own stored name.
    const bool accepted = editor.Accept();
    EXPECT_EQ(accepted, c.message.empty()) << c.label;
    if (c.message.empty()) {
      EXPECT_TRUE(boxes_.shown.empty()) << c.label;
      EXPECT_EQ(editor.Result().name, c.name) << c.label;
    } else {
      ASSERT_EQ(Shown().size(), 1u) << c.label;
      EXPECT_EQ(Shown()[0], c.message) << c.label;
      EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING) << c.label;
      EXPECT_EQ(boxes_.shown[0].caption, Texts().programTitle) << c.label;
      // A refusal leaves the result with the name the profile was opened with.
      EXPECT_EQ(editor.Result().name, given.name) << c.label;
    }
  }
}

TEST_F(ProfileEditorTest, ANewProfileGetsTheFirstCsProfileWithTheDefaults) {
  ProfileEditor editor = Edit(NewProfile(L""));
  EXPECT_TRUE(editor.IsNew());
  // A new profile starts with only the first of the state's CS profiles, which is shown at index
  // 0.
  EXPECT_EQ(editor.CsProfiles(), std::vector<std::wstring>{L"alpha"});
  EXPECT_EQ(editor.ShownIndex(), 0);
  EXPECT_EQ(editor.GroupTitle(), L"CS profile setting's: alpha");
  EXPECT_EQ(editor.handlerTimeout, 15u);
  editor.name = L"east";
  ASSERT_TRUE(editor.Accept());
  const ProfileConfig& result = editor.Result();
  // Accepting writes one default entry per list: "0" for the server, 1 for NotUseLDAP and the
  // period, 0 for the other switches.
  EXPECT_EQ(result.serverTsp, std::vector<std::wstring>{L"0"});
  const std::vector<int32_t> one{1}, zero{0};
  EXPECT_EQ(result.notUseLdap, one);
  EXPECT_EQ(result.crlUpdatePeriod, one);
  for (const auto* list : {&result.notAddCert, &result.notCopyToLocal, &result.autoVerifyTsp, &result.noTspIsError,
                           &result.useAia, &result.autoUseTsp, &result.notLoadCrl})
    EXPECT_EQ(*list, zero);
  EXPECT_EQ(result.handlerTimeout, 15u);
  // The five profile-wide file switches all start at 0, so their sum is 0.
  EXPECT_EQ(
      result.verifyFile + result.verifyXFile + result.verifyDetFile + result.verifyResignFile + result.renameConfFiles,
      0u);
}

// Switching between CS profiles stores what the controls show and shows the
// other; the profile-wide switches and the timeout go into the record on OK.
TEST_F(ProfileEditorTest, SwitchingStoresAndShowsEachCsProfile) {
  ProfileEditor editor = Edit(state_.profiles[0]);
  EXPECT_FALSE(editor.IsNew());
  EXPECT_TRUE(editor.shown.notUseLdap);
  editor.shown.useAia = true;
  editor.shown.frequency = 48;
  // Selecting beta stores alpha's changed useAia and frequency, then loads beta's values into
  // shown.
  ASSERT_TRUE(editor.SelectCsProfile(1));
  EXPECT_EQ(editor.GroupTitle(), L"CS profile setting's: beta");
  EXPECT_EQ(editor.shown.serverTsp, L"tsp.example:318");
  EXPECT_TRUE(editor.shown.useTsp && editor.shown.verifyTsp && editor.shown.noTspIsError && editor.shown.notLoadCrl);
  EXPECT_EQ(editor.shown.frequency, 24u);
  editor.shown.serverTsp.clear();  // an empty TSP text with the box checked holds the selection
  // Selection is refused while TSP is checked with empty text: the warning is shown and beta stays
  // selected.
  EXPECT_FALSE(editor.SelectCsProfile(0));
  EXPECT_EQ(Shown(), std::vector<std::wstring>{T().typeTsp});
  EXPECT_EQ(editor.ShownIndex(), 1);
  // Unchecking TSP puts "0" in the empty text, and checking it again keeps that "0".
  editor.SetUseTsp(false);
  EXPECT_EQ(editor.shown.serverTsp, L"0");
  editor.SetUseTsp(true);
  EXPECT_EQ(editor.shown.serverTsp, L"0");
  // Unchecking the TSP check also clears noTspIsError.
  editor.SetVerifyTsp(false);
  EXPECT_FALSE(editor.shown.noTspIsError);
  ASSERT_TRUE(editor.SelectCsProfile(0));
  EXPECT_TRUE(editor.shown.useAia);
  EXPECT_EQ(editor.shown.frequency, 48u);
  editor.verifyXFile = true;
  editor.renameConfFiles = true;
  editor.handlerTimeout = 60;
  ASSERT_TRUE(editor.Accept());
  const ProfileConfig& result = editor.Result();
  // The 48 typed for alpha survived the switch back and forth, so each list reads alpha then beta.
  EXPECT_EQ(result.useAia, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(result.crlUpdatePeriod, (std::vector<int32_t>{48, 24}));
  EXPECT_EQ(result.serverTsp, (std::vector<std::wstring>{L"0", L"0"}));
  EXPECT_EQ(result.autoUseTsp, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(result.autoVerifyTsp, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(result.noTspIsError, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(result.verifyXFile, 1u);
  EXPECT_EQ(result.renameConfFiles, 1u);
  EXPECT_EQ(result.verifyFile, 0u);
  EXPECT_EQ(result.handlerTimeout, 60u);
}

// ClampedNumber reads decimal digits and caps the result at max. Empty text gives 0, leading zeros
// are ignored, and a number too large for 32 bits still gives max.
TEST_F(ProfileEditorTest, DigitsFieldsClampToTheirRange) {
  const struct {
    const wchar_t* typed;
    uint32_t max;
    uint32_t value;
  } cases[] = {
      {L"9000", kMaxCrlFrequency, 8760},
      {L"8760", kMaxCrlFrequency, 8760},
      {L"0", kMaxCrlFrequency, 0},
      {L"", kMaxCrlFrequency, 0},
      {L"0024", kMaxCrlFrequency, 24},
      {L"4294967", kMaxHandlerTimeout, 4294967},
      {L"4294968", kMaxHandlerTimeout, 4294967},
      {L"99999999999999999999999", kMaxHandlerTimeout, 4294967},
  };
  for (const auto& c : cases) EXPECT_EQ(ClampedNumber(c.typed, c.max), c.value) << c.typed;
}

// Rules 2 and 5 use beta by certificates or signer lists; rule 3 names it
// without either, rule 6 names it in another case: neither is listed.
TEST_F(ProfileEditorTest, DeletingACsProfileNamesTheRulesUsingIt) {
  // Rules are reported 1-based, so indexes 1 and 4 appear as '2,5'. Index 2 names beta but uses no
  // certificates or signer lists; index 5 names "BETA", which does not match.
  ProfileConfig& sales = state_.profiles[0];
  sales.rules.resize(6);
  sales.rules[1].zcsProfile = L"beta";
  sales.rules[1].recipients = {L"CN=A"};
  sales.rules[2].zcsProfile = L"beta";
  sales.rules[4].zcsProfile = L"beta";
  sales.rules[4].signerLists.resize(1);
  sales.rules[5].zcsProfile = L"BETA";
  sales.rules[5].recipients = {L"CN=B"};

  ProfileEditor editor = Edit(sales);
  ASSERT_TRUE(editor.SelectCsProfile(1));
  // The first question is answered No, which keeps beta; the second is answered Yes.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  EXPECT_FALSE(editor.DeleteCsProfile(1));
  EXPECT_EQ(editor.CsProfiles().size(), 2u);
  EXPECT_TRUE(editor.DeleteCsProfile(1));
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(Shown()[0],
            L"Rule(s) '2,5' of profile 'sales' are using sertificates of CS profile 'beta'.\r\n"
            L"Validation of these rules will be nessesary for proper work.\r\nDelete CS profile 'beta' from list?");
  // No is the default button, so pressing Enter keeps the CS profile.
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  EXPECT_EQ(editor.CsProfiles(), std::vector<std::wstring>{L"alpha"});
  // Alpha becomes the shown profile, and beta is recorded for TakeEditedProfile to repoint rules.
  EXPECT_EQ(editor.ShownIndex(), 0);
  EXPECT_EQ(editor.RemovedCsProfiles(), std::vector<std::wstring>{L"beta"});

  boxes_.shown.clear();
  // The last CS profile cannot be deleted.
  EXPECT_FALSE(editor.DeleteCsProfile(0));
  EXPECT_EQ(Shown(), std::vector<std::wstring>{T().lastCsProfile});
  ASSERT_TRUE(editor.Accept());
  // Beta's entries are dropped from every per-CS-profile list, leaving only alpha's.
  for (size_t size : {editor.Result().serverTsp.size(), editor.Result().notUseLdap.size(),
                      editor.Result().crlUpdatePeriod.size(), editor.Result().notLoadCrl.size()})
    EXPECT_EQ(size, 1u);
  EXPECT_EQ(editor.Result().notAddCert, std::vector<int32_t>{0});
}

TEST_F(ProfileEditorTest, AddingAndDeletingKeepTheBookkeeping) {
  ProfileEditor editor = Edit(state_.profiles[0]);
  int asked = 0;
  // Builds a chooser that counts each time it is asked and returns the name, or nullopt for a
  // cancelled choice.
  auto choose = [&asked](const wchar_t* name) {
    return [&asked, name]() -> std::optional<std::wstring> {
      ++asked;
      if (name == nullptr) return std::nullopt;
      return std::wstring(name);
    };
  };
  // Index -1 means nothing is selected, so the editor asks the user to select first.
  EXPECT_FALSE(editor.DeleteCsProfile(-1));
  EXPECT_EQ(Shown(), std::vector<std::wstring>{T().selectToDelete});
  boxes_.answers = {uikit::IDYES};
  ASSERT_TRUE(editor.DeleteCsProfile(0));
  EXPECT_EQ(Shown().back(), L"Delete CS profile 'alpha' from list?");
  EXPECT_EQ(editor.RemovedCsProfiles(), std::vector<std::wstring>{L"alpha"});

  EXPECT_FALSE(editor.AddCsProfile(choose(nullptr)));  // cancelled
  // A name already listed, compared without case, is refused.
  EXPECT_FALSE(editor.AddCsProfile(choose(L"BETA")));  // listed in another case
  EXPECT_EQ(editor.CsProfiles(), std::vector<std::wstring>{L"beta"});
  // Adding back the removed alpha takes it off the removed list and appends it after beta with
  // default settings.
  ASSERT_TRUE(editor.AddCsProfile(choose(L"alpha")));
  EXPECT_TRUE(editor.RemovedCsProfiles().empty());
  EXPECT_EQ(editor.CsProfiles(), (std::vector<std::wstring>{L"beta", L"alpha"}));
  EXPECT_EQ(editor.ShownIndex(), 1);
  EXPECT_TRUE(editor.shown.notUseLdap);
  EXPECT_FALSE(editor.shown.useTsp || editor.shown.verifyTsp || editor.shown.notLoadCrl);
  EXPECT_EQ(editor.shown.serverTsp, L"0");
  EXPECT_EQ(editor.shown.frequency, 1u);
  // The chooser was asked three times: the cancel, "BETA" and "alpha".
  EXPECT_EQ(asked, 3);

  // With the TSP box checked and no text the chooser does not open.
  editor.SetUseTsp(true);
  editor.shown.serverTsp.clear();
  boxes_.shown.clear();
  // Checking TSP with empty text blocks the add before the chooser runs, so asked stays at 3.
  EXPECT_FALSE(editor.AddCsProfile(choose(L"gamma")));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Shown(), std::vector<std::wstring>{T().typeTsp});
}

// Lists stored shorter than "ZCSProfile" are filled with the defaults, so that
// the editor stores one entry per CS profile; a profile without CS profiles
// shows none and still saves.
TEST_F(ProfileEditorTest, ShortStoredListsAreFilledWithTheDefaults) {
  // Only one NotUseLDAP entry is stored for two CS profiles.
  ProfileConfig profile = NewProfile(L"sales");
  profile.zcsProfile = {L"alpha", L"beta"};
  profile.notUseLdap = {0};
  ProfileEditor editor = Edit(profile);
  ASSERT_TRUE(editor.SelectCsProfile(1));
  // Beta's missing entries are shown with their defaults.
  EXPECT_TRUE(editor.shown.notUseLdap);
  EXPECT_EQ(editor.shown.serverTsp, L"0");
  ASSERT_TRUE(editor.Accept());
  EXPECT_EQ(editor.Result().notUseLdap, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(editor.Result().crlUpdatePeriod, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(editor.Result().serverTsp, (std::vector<std::wstring>{L"0", L"0"}));

  ProfileEditor empty = Edit(NewProfile(L"sales"));
  // With no CS profiles, nothing is selected, the group title has an empty name, and Accept still
  // succeeds.
  EXPECT_EQ(empty.ShownIndex(), -1);
  EXPECT_EQ(empty.GroupTitle(), L"CS profile setting's: ");
  EXPECT_TRUE(empty.Accept());
  EXPECT_TRUE(empty.Result().zcsProfile.empty());
}

TEST_F(ProfileEditorTest, TheCallerTakesTheEditedProfile) {
  ProfileConfig& sales = state_.profiles[0];
  sales.rules.resize(3);
  sales.rules[0].zcsProfile = L"beta";
  sales.rules[1].resignProfile = L"beta";
  sales.rules[2].zcsProfile = L"alpha";
  sales.rules[2].resignProfile = L"Beta";
  // Sales is open, so renaming it must also update the open name.
  state_.openProfileName = L"sales";

  ProfileEditor editor = Edit(sales);
  boxes_.answers = {uikit::IDYES};
  ASSERT_TRUE(editor.SelectCsProfile(1));
  ASSERT_TRUE(editor.DeleteCsProfile(1));
  editor.name = L"south";
  ASSERT_TRUE(editor.Accept());
  // Renames the profile in both lists and in the open name, marks the state modified, and repoints
  // rules from the removed beta to alpha. A rule whose CS profile is empty stays empty.
  TakeEditedProfile(state_, 0, editor);
  EXPECT_EQ(state_.profileNames, (std::vector<std::wstring>{L"south", L"north"}));
  EXPECT_EQ(state_.openProfileName, L"south");
  EXPECT_EQ(state_.profiles[0].name, L"south");
  EXPECT_EQ(state_.modified, 1);
  const auto& rules = state_.profiles[0].rules;
  EXPECT_EQ(rules[0].zcsProfile, L"alpha");
  EXPECT_EQ(rules[1].resignProfile, L"alpha");
  EXPECT_EQ(rules[1].zcsProfile, L"");
  EXPECT_EQ(rules[2].zcsProfile, L"alpha");
  EXPECT_EQ(rules[2].resignProfile, L"Beta");  // names are compared exactly

  state_.modified = 0;
  ProfileEditor added = Edit(NewProfile(L""));
  added.name = L"east";
  ASSERT_TRUE(added.Accept());
  // Appends the new profile without changing which profile is open.
  AddEditedProfile(state_, added);
  EXPECT_EQ(state_.profileNames.back(), L"east");
  EXPECT_EQ(state_.profiles.back().zcsProfile, std::vector<std::wstring>{L"alpha"});
  EXPECT_EQ(state_.openProfileName, L"south");
  EXPECT_EQ(state_.modified, 1);
}
