/*
 * Tests the commands that act on the rules and profiles of a config: moving and copying numbered
 * rules, deleting rules and profiles after a yes/no question, and building the text blocks that
 * describe a rule. Numbered builds profiles whose rule descriptions are "1" to "n", and Order
 * joins those descriptions, so a rule order can be checked as one string. The fixture tests share
 * a ConfigState of three profiles with "b" open. They also share a ScriptedMessageBoxes that feeds
 * queued answers to Messages and records every box shown, so a test can check both the answers
 * used and each box's text, caption, type and owner.
 */
#include "config/model/rule_commands.h"

#include <functional>

#include <gtest/gtest.h>

#include "uikit/seams/scripted_seams.h"

using namespace tallowen;

namespace {

// The flags every confirmation question must carry: Yes/No buttons, the question icon, and the
// second button as the default.
constexpr uint32_t kQuestion = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;

// A profile whose rules are described "1" to "n".
ProfileConfig Numbered(int n) {
  ProfileConfig profile = NewProfile(L"p");
  for (int i = 1; i <= n; ++i) {
    RuleConfig rule;
    rule.operation = L"MOVE";
    rule.description = std::to_wstring(i);
    profile.rules.push_back(rule);
  }
  return profile;
}

// With single-digit descriptions the joined string reads as the rule order; for example, moving
// rule 3 of 5 to the top gives "31245".
std::wstring Order(const ProfileConfig& profile) {
  std::wstring order;
  for (const RuleConfig& rule : profile.rules) order += rule.description;
  return order;
}

// number is the 1-based rule the move acts on, and result is the 1-based position the rule ends
// at.
struct MoveCase {
  RuleMove move;
  int number;
  int result;  // 0: nothing moved
  const wchar_t* order;
};

TEST(RuleCommandsTest, MovesAndCopiesActOnTheNumberedRule) {
  // Up on rule 1 and Down on rule 5 return 0 because nothing moves. First on rule 1 and Last on
  // rule 5 still return the position. Numbers 0 and 6 fall outside 1..5, so they return 0 and
  // leave the order unchanged.
  const MoveCase cases[] = {
      {RuleMove::First, 3, 1, L"31245"}, {RuleMove::First, 1, 1, L"12345"},  // still a change
      {RuleMove::Last, 2, 5, L"13452"},  {RuleMove::Last, 5, 5, L"12345"},
      {RuleMove::Up, 4, 3, L"12435"},    {RuleMove::Up, 1, 0, L"12345"},
      {RuleMove::Down, 4, 5, L"12354"},  {RuleMove::Down, 5, 0, L"12345"},
      {RuleMove::Up, 0, 0, L"12345"},    {RuleMove::Down, 6, 0, L"12345"},
  };
  for (const MoveCase& c : cases) {
    // Each case starts from a fresh five-rule profile, so one case's move cannot leak into the
    // next.
    ProfileConfig profile = Numbered(5);
    EXPECT_EQ(MoveRule(profile, c.number, c.move), c.result) << c.number;
    EXPECT_EQ(Order(profile), c.order) << c.number;
  }
  // "Copy rule" on rule 3 of 5 gives 6 rules with the copy as rule 4.
  ProfileConfig profile = Numbered(5);
  // Rule 3 gets a nested signer list so the copy's inner vectors can be checked for independence.
  profile.rules[2].signerLists = {{L"L", {L"CN=A"}}};
  // The copy is inserted right after its source and its 1-based number is returned: copying rule 3
  // gives rule 4, and the order becomes "123345".
  EXPECT_EQ(CopyRule(profile, 3), 4);
  EXPECT_EQ(Order(profile), L"123345");
  profile.rules[3].signerLists[0].signers[0] = L"CN=B";  // a deep copy
  EXPECT_EQ(profile.rules[2].signerLists[0].signers[0], L"CN=A");
  // There are only 6 rules, so rule 7 does not exist; the call returns 0 and the count stays 6.
  EXPECT_EQ(CopyRule(profile, 7), 0);
  EXPECT_EQ(profile.rules.size(), 6u);
}

// Three profiles named "a", "b" and "c", each holding rules "1" to "5", with "b" open; rule
// commands therefore act on profiles[1].
class CommandsWithState : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.profileNames = {L"a", L"b", L"c"};
    for (const wchar_t* name : {L"a", L"b", L"c"}) {
      state_.profiles.push_back(Numbered(5));
      state_.profiles.back().name = name;
    }
    state_.openProfileName = L"b";
  }
  uikit::ScriptedMessageBoxes boxes_;
  // Members are built in declaration order, so boxes_ exists before messages_ is constructed on
  // it.
  Messages messages_{boxes_};
  ConfigState state_;
  // Only the address of owner_ is used, as the owner handle that every box must carry.
  int owner_ = 0;
};

TEST_F(CommandsWithState, DeleteRulesAsksWithTheCountAndRemovesThoseRules) {
  // Answers are used in order: the first DeleteRules call gets No and the second gets Yes.
  boxes_.answers = {uikit::IDNO, uikit::IDYES};
  // Rows are 1-based rule numbers in the open profile. After No, the rules and the modified flag
  // are left unchanged.
  EXPECT_FALSE(DeleteRules(state_, messages_, &owner_, {2, 4, 5}));
  EXPECT_EQ(Order(state_.profiles[1]), L"12345");
  EXPECT_EQ(state_.modified, 0);
  // The order of the row list does not matter: {4, 2, 5} removes rules 2, 4 and 5 and leaves "13".
  // Profile "a" is untouched and modified becomes 1.
  EXPECT_TRUE(DeleteRules(state_, messages_, &owner_, {4, 2, 5}));
  EXPECT_EQ(Order(state_.profiles[1]), L"13");
  EXPECT_EQ(Order(state_.profiles[0]), L"12345");
  EXPECT_EQ(state_.modified, 1);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  for (const auto& box : boxes_.shown) {
    EXPECT_EQ(box.text, L"Delete 3 rule(s)?");
    EXPECT_EQ(box.caption, L"ZEMRA VO KVAR Service - configuration");
    EXPECT_EQ(box.type, kQuestion);
    EXPECT_EQ(box.owner, &owner_);
  }
  // No rows, or no open profile: no question.
  EXPECT_FALSE(DeleteRules(state_, messages_, &owner_, {}));
  state_.openProfileName.clear();
  EXPECT_FALSE(DeleteRules(state_, messages_, &owner_, {1}));
  EXPECT_EQ(boxes_.shown.size(), 2u);
}

TEST_F(CommandsWithState, DeleteProfileAsksFirstThenRefusesTheLastRow) {
  // No: nothing changes.
  boxes_.answers = {uikit::IDNO, uikit::IDYES, uikit::IDYES, uikit::IDOK};
  EXPECT_FALSE(DeleteProfile(state_, messages_, &owner_, L"c", 3));
  EXPECT_EQ(state_.profileNames.size(), 3u);
  EXPECT_EQ(state_.openProfileName, L"b");
  // Yes on a profile that is not the open one: removed from both lists, and
  // no profile is open any more.
  EXPECT_TRUE(DeleteProfile(state_, messages_, &owner_, L"a", 3));
  EXPECT_EQ(state_.profileNames, (std::vector<std::wstring>{L"b", L"c"}));
  ASSERT_EQ(state_.profiles.size(), 2u);
  EXPECT_EQ(state_.profiles[0].name, L"b");
  EXPECT_EQ(state_.profiles[1].name, L"c");
  EXPECT_EQ(state_.openProfileName, L"");
  EXPECT_EQ(state_.modified, 1);
  // The question comes before the last-row check.
  state_.modified = 0;
  // The last argument is 1 here. The question is asked and answered Yes, then the warning box
  // appears, and the call returns false with nothing removed and modified left at 0.
  EXPECT_FALSE(DeleteProfile(state_, messages_, &owner_, L"b", 1));
  EXPECT_EQ(state_.profileNames.size(), 2u);
  EXPECT_EQ(state_.modified, 0);
  const std::vector<std::pair<std::wstring, uint32_t>> expected = {
      {L"Delete profile 'c'?", kQuestion},
      {L"Delete profile 'a'?", kQuestion},
      {L"Delete profile 'b'?", kQuestion},
      {L"Last profile cannot be deleted.", uikit::MB_OK | uikit::MB_ICONWARNING},
  };
  ASSERT_EQ(boxes_.shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(boxes_.shown[i].text, expected[i].first);
    EXPECT_EQ(boxes_.shown[i].type, expected[i].second);
  }
  EXPECT_EQ(boxes_.unscripted, 0);
}

// set fills in the fields of one case, and text is the full details text expected for them.
struct DetailsCase {
  const char* name;
  std::function<void(RuleConfig&)> set;
  std::wstring text;
};

TEST(RuleDetailsTest, DetailsTextHoldsEachSetBlockInOrder) {
  // Every block ends in a blank line ("\r\n\r\n"), and a rule with nothing set gives an empty
  // string. archSize is unsigned, but a stored -2 is shown signed. An execution timeout appears
  // only together with a program, and only when it is not 0.
  const DetailsCase cases[] = {
      {"nothing set", [](RuleConfig&) {}, L""},
      {"re-sign, detached to attached",
       [](RuleConfig& r) { r.resignProfile = L"P2"; r.inFormatDet = 1; },
       L"Resign to CS profile: P2\r\nDetached signature->Attached signature\r\n\r\n"},
      {"recipients and signer lists",
       [](RuleConfig& r) {
         r.recipients = {L"CN=R1", L"CN=R2"};
         r.signerLists = {{L"L1", {L"CN=A", L"CN=B"}}, {L"L2", {}}};
       },
       L"Recipient 1:\r\nCN=R1\r\n\r\nRecipient 2:\r\nCN=R2\r\n\r\n"
       L"List name: L1\r\nSigner 1:\r\nCN=A\r\nSigner 2:\r\nCN=B\r\n\r\nList name: L2\r\n\r\n"},
      {"MOVE with a second folder and DelExt",
       [](RuleConfig& r) { r.pathOut2 = L"/o2"; r.delExt = L"p7s"; },
       L"Second Output folder : /o2\r\n\r\nDelete extension: p7s\r\n\r\n"},
      {"the other texts and the gzip kind",
       [](RuleConfig& r) { r.zipFile = 2; r.addExt = L"x"; r.folders = L"%Y"; r.copyFolders = L"%m"; },
       L"GZIP archivation\r\n\r\nAdd extension: x\r\n\r\nAccounting format: %Y\r\n\r\n"
       L"Accounting copy format: %m\r\n\r\n"},
      {"PACK numbers and name",
       [](RuleConfig& r) { r.zipFile = 1; r.archCount = 10; r.archTimeout = 5; r.archName = L"a.zip"; },
       L"ZIP archivation\r\n\r\nFile count: 10\r\n\r\nArchivation timeout (min.): 5\r\n\r\n"
       L"Archives name format: a.zip\r\n\r\n"},
      {"a negative size is shown signed", [](RuleConfig& r) { r.archSize = static_cast<uint32_t>(-2); },
       L"Archive size (KB.): -2\r\n\r\n"},
      {"EXEC with a timeout", [](RuleConfig& r) { r.execName = L"/bin/x %f"; r.execTimeout = 3; },
       L"Executable file: /bin/x %f\r\n\r\nExecution timeout (min.): 3\r\n\r\n"},
      {"EXEC with timeout 0", [](RuleConfig& r) { r.execName = L"/bin/x"; }, L"Executable file: /bin/x\r\n\r\n"},
      {"a timeout without a program shows nothing", [](RuleConfig& r) { r.execTimeout = 3; }, L""},
  };
  // Every case uses a MOVE rule, so the blocks shown depend only on which fields the case sets.
  for (const DetailsCase& c : cases) {
    RuleConfig rule;
    rule.operation = L"MOVE";
    c.set(rule);
    EXPECT_EQ(RuleDetailsText(rule), c.text) << c.name;
  }
  RuleConfig rule;
  rule.masks = {L"*.txt", L"*.doc"};
  // A line break comes before each mask, so the mask text starts with "\r\n" and has none at the
  // end.
  EXPECT_EQ(RuleMasksText(rule), L"\r\n*.txt\r\n*.doc");
  EXPECT_EQ(AboutVersionLine(), L"ZEMRA VO KVAR Service - configuration (x64) Version 1.0.0453.0");
}

}  // namespace
