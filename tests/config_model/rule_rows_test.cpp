/*
 * Tests the row model of the rule list. ExtraCell builds one rule's summary cell. RuleRows numbers
 * and filters rules into rows of nine cells with a check state. TakeRuleChecks writes row checks
 * back into isOn, and ProfileRows cleans a list of profile names.
 */
#include "config/model/rule_rows.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/text.h"

using namespace tallowen;

namespace {

// A rule with only operation and description set; every other field keeps its default.
RuleConfig Rule(const wchar_t* operation, const wchar_t* description = L"") {
  RuleConfig rule;
  rule.operation = operation;
  rule.description = description;
  return rule;
}

// One summary case: a setter applied to a fresh rule of the given operation, and the exact text
// ExtraCell must return.
struct ExtraCase {
  const char* name;
  std::function<void(RuleConfig&)> set;
  const wchar_t* operation;
  std::wstring extra;
};

TEST(RuleRowsTest, ExtraCellSummarisesEachOperationsSettings) {
  // Pieces are joined by "; " and empty ones are left out. MOVE shows pathOut2, folders and
  // delExt. RESG shows the signer-list count, resignProfile and the format change, where in 1 with
  // out 0 gives "Detached signature->Attached signature". ENCR and DECR show the recipient count
  // and the zip kind (1 ZIP, 2 GZIP). PACK and EXEC treat numbers as signed and drop zero or
  // negative ones, while EXEC keeps its name slot even when it is empty.
  const ExtraCase cases[] = {
      {"MOVE with a second output folder and a folder template",
       [](RuleConfig& r) { r.pathOut2 = L"/out2"; r.folders = L"%Y"; }, L"MOVE", L"/out2; %Y"},
      {"MOVE with none of its texts", [](RuleConfig&) {}, L"MOVE", L""},
      {"MOVE ignores recipients and zip",
       [](RuleConfig& r) { r.recipients = {L"a"}; r.zipFile = 1; r.delExt = L"p7s"; }, L"MOVE", L"p7s"},
      {"RESG with two signer lists, detached to attached",
       [](RuleConfig& r) {
         r.signerLists.resize(2);
         r.resignProfile = L"P2";
         r.inFormatDet = 1;
       },
       L"RESG", L"2; P2; Detached signature->Attached signature"},
      {"RESG without lists, zip ignored", [](RuleConfig& r) { r.resignProfile = L"P"; r.outFormatDet = 1; r.zipFile = 2; },
       L"RESG", L"P; Attached signature->Detached signature"},
      {"ENCR with three recipients and GZIP", [](RuleConfig& r) { r.recipients.resize(3); r.zipFile = 2; }, L"ENCR",
       L"3; GZIP archivation"},
      {"DECR without recipients and ZIP", [](RuleConfig& r) { r.zipFile = 1; }, L"DECR", L"ZIP archivation"},
      {"CHCK counts signer lists, not recipients",
       [](RuleConfig& r) { r.signerLists.resize(2); r.recipients.resize(5); }, L"CHCK", L"2"},
      {"unknown code counts recipients", [](RuleConfig& r) { r.recipients.resize(4); }, L"XXXX", L"4"},
      {"PACK with count and timeout, no name",
       [](RuleConfig& r) { r.archCount = 10; r.archTimeout = 5; }, L"PACK", L"10; 5"},
      {"PACK with recipients, size and name",
       [](RuleConfig& r) { r.recipients.resize(1); r.archSize = 7; r.archName = L"a.zip"; }, L"PACK", L"1; 7; a.zip"},
      {"PACK numbers are signed: a negative size is left out",
       [](RuleConfig& r) { r.archCount = 10; r.archSize = static_cast<uint32_t>(-5); r.archTimeout = 5; },
       L"PACK", L"10; 5"},
      {"EXEC with a negative timeout shows only its name",
       [](RuleConfig& r) { r.execName = L"/bin/x"; r.execTimeout = static_cast<uint32_t>(-3); }, L"EXEC", L"/bin/x"},
      {"EXEC with empty name and a timeout", [](RuleConfig& r) { r.execTimeout = 3; }, L"EXEC", L"; 3"},
      {"EXEC with a name after the zip",
       [](RuleConfig& r) { r.zipFile = 1; r.execName = L"/bin/x"; }, L"EXEC", L"ZIP archivation; /bin/x"},
  };
  for (const ExtraCase& c : cases) {
    SCOPED_TRACE(c.name);
    RuleConfig rule = Rule(c.operation);
    c.set(rule);
    EXPECT_EQ(ExtraCell(rule), c.extra);
  }
}

TEST(RuleRowsTest, RowsNumberRulesByPositionAndFollowTheFilter) {
  ProfileConfig profile;
  profile.rules = {Rule(L"SIGN", L"Re-Sign daily"), Rule(L""), Rule(L"ARCH", L"archive"), Rule(L"ZZZZ", L"x")};
  profile.rules[0].isOn = 1;
  profile.rules[0].pathOut = L"0";
  profile.rules[0].pathError = L"/err";
  profile.rules[0].zcsProfile = L"0";
  profile.rules[0].masks = {L"*.txt"};
  profile.rules[2].masks = {L"*.a", L"*.b"};
  profile.rules[2].pathOut = L"/out";
  profile.rules[2].zcsProfile = L"alpha";

  // A rule with an empty operation gets no row. The number is the rule's 1-based position, so the
  // rows show 1, 3 and 4.
  std::vector<RuleRow> rows = RuleRows(profile, L"");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_EQ(rows[1].number, 3);
  EXPECT_EQ(rows[2].number, 4);
  // A path or profile of "0" shows as empty. One mask shows as itself, several show as their
  // count, and none shows "0".
  EXPECT_EQ(rows[0].cells, (std::array<std::wstring, 9>{L"1", L"Re-Sign daily", L"Attached signature", L"", L"",
                                                        L"/err", L"*.txt", L"", L""}));
  EXPECT_EQ(rows[1].cells, (std::array<std::wstring, 9>{L"3", L"archive", L"Archivate file", L"", L"/out", L"",
                                                        L"2", L"alpha", L""}));
  // An unknown operation code is shown as it stands.
  EXPECT_EQ(rows[2].cells[2], L"ZZZZ");
  EXPECT_EQ(rows[2].cells[6], L"0");
  EXPECT_TRUE(rows[0].checked);
  EXPECT_FALSE(rows[1].checked);

  // Only the first rule passes this filter, and it keeps its own number 1.
  rows = RuleRows(profile, L"sign");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, 1);
}

TEST(RuleRowsTest, ChecksReachOnlyTheRulesTheRowsShow) {
  ProfileConfig profile;
  profile.rules = {Rule(L"SIGN", L"sign"), Rule(L"ARCH", L"archive"), Rule(L"SIGN", L"sign too")};
  for (RuleConfig& rule : profile.rules) rule.isOn = 1;
  // The filter shows rules 1 and 3; row 2 (rule 3) is unchecked.
  EXPECT_TRUE(TakeRuleChecks(profile, {{1, true}, {3, false}}));
  EXPECT_EQ(profile.rules[0].isOn, 1u);
  EXPECT_EQ(profile.rules[1].isOn, 1u);
  EXPECT_EQ(profile.rules[2].isOn, 0u);
  // The call returns whether any isOn changed, so repeating the same checks gives false.
  EXPECT_FALSE(TakeRuleChecks(profile, {{1, true}, {3, false}}));
}

TEST(RuleRowsTest, ProfileRowsSkipEmptyNamesAndCaseTwins) {
  // Drops empty names and any name equal to an earlier one when case is ignored, keeping the first
  // spelling.
  EXPECT_EQ(ProfileRows({L"Main", L"", L"MAIN", L"other", L"main"}), (std::vector<std::wstring>{L"Main", L"other"}));
}

}  // namespace
