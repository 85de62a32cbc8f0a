/*
 * Checks how a profile, its rules and the service key are read from a registry store that each
 * test lays down from registry text in a fresh temporary folder. The fixture routes registry
 * reports into g_reports through Capture, so a test can check which reads failed, with what code,
 * format, flags and value name. A typical test builds registry text with kProfileKey, kRulesKey
 * and RuleKey, writes it with Lay and reads it through ReadProfile, which also checks that the
 * reader closed its key. It then compares fields with the expected defaults, counts and orderings.
 * TearDown unhooks the handler and closes any open key before the folder goes.
 */
#include "service/engine/config_reader.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/registry_values.h"
#include "platform/registry_text.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace {

// One captured report: the flags and code as passed, the format turned from its wide template into
// an ANSI string, and the value name argument, empty when the reader passed null.
struct Reported {
  uint32_t flags;
  uint32_t code;
  std::string format;
  std::string argument;
};
// Shared by Capture and the tests; SetUp clears it so each test sees only the reports its own
// reads produced.
std::vector<Reported> g_reports;

// Matches the report handler's signature and ignores the first pointer; converting the format to
// ANSI lets tests compare it with plain string literals.
void Capture(void*, uint32_t flags, uint32_t code, TextTemplate format, const char* argument) {
  g_reports.push_back(
      {flags, code, platform::WideToAnsi(std::wstring(format.Raw())), argument != nullptr ? argument : ""});
}

// Both keys are laid before any rule key because ReadProfileConfig fails with ERROR_FILE_NOT_FOUND
// when either the profile key or its rules subkey is missing.
const std::string kProfileKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test]\n";
const std::string kRulesKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules]\n";

// A name that itself contains a backslash, such as "Rule 0\\List B", makes a nested key below a
// rule, which is how signer lists are laid.
std::string RuleKey(const std::string& name) { return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules\\" + name + "]\n"; }

// A private store laid down from registry text, with the reports captured.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array; every test gets
    // its own empty directory.
    char pattern[] = "/tmp/halvarn-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
    g_reports.clear();
    // Installed after the clear, so no report from an earlier test can reach checks such as
    // g_reports.empty().
    SetRegReportHandler(Capture);
  }
  void TearDown() override {
    // The handler goes first so cleanup reports nothing into g_reports; CloseRegKey covers tests
    // that opened the key themselves or stopped on a failed assertion with it open.
    SetRegReportHandler(nullptr);
    CloseRegKey();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  // Prepends kRegTextHeader so each call is a complete registry text; on failure the streamed line
  // and message point at the offending text. Being an ASSERT in a void helper, a failure returns
  // only from Lay, not from the calling test.
  static void Lay(const std::string& lines) {
    RegTextError error;
    ASSERT_EQ(ImportRegistryText(std::string(kRegTextHeader) + "\n" + lines, error), ERROR_SUCCESS)
        << error.line << ": " << error.message;
  }

  // Always reads the profile named test; a failed read fails the test with the failure's message
  // and key name.
  static void ReadProfile(ProfileConfig& profile) {
    ConfigKeyFailure failure;
    ASSERT_EQ(ReadProfileConfig(L"test", profile, failure), ERROR_SUCCESS)
        << WideToUtf8(std::wstring(failure.message.Raw())) << " " << WideToUtf8(failure.keyName);
    // Checks that ReadProfileConfig closes the key it opened, even when the read succeeds.
    EXPECT_EQ(g_regKey, nullptr);
  }

  // The rules' descriptions in the order read.
  static std::vector<std::wstring> Order(const ProfileConfig& profile) {
    std::vector<std::wstring> order;
    for (const auto& rule : profile.rules) order.push_back(rule.description);
    return order;
  }

  // Directory returned by mkdtemp; TearDown removes it together with everything under it.
  std::string root_;
};

TEST_F(ConfigTest, RuleKeysAreOrderedByTheNumberAfterTheLastBlank) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::wstring> order;
  };
  // Worked cases: in the third, "Zeta", "Rule x" and "Rule" all count 0 and come before "Rule 1"
  // in the registry's order; in the fourth, "rule -1" counts -1, "Rule 2a" counts 2 because the
  // digits stop at the letter, and the overlong number is capped, so it sorts last.
  const Case cases[] = {
      {{"Rule 0", "Rule 1", "Rule 2", "Rule 10", "Rule 11"}, {L"Rule 0", L"Rule 1", L"Rule 2", L"Rule 10", L"Rule 11"}},
      {{"Rule 10", "Rule 11", "Rule 12", "Rule 9"}, {L"Rule 9", L"Rule 10", L"Rule 11", L"Rule 12"}},
      // Without digits after the last blank (or without a blank) a name counts
      // as 0; equal numbers keep the registry's (case-insensitive) order.
      {{"Rule 1", "Zeta", "Rule x", "Rule"}, {L"Rule", L"Rule x", L"Zeta", L"Rule 1"}},
      {{"My rule 3", "Rule 2a", "rule -1", "Rule 99999999999"},
       {L"rule -1", L"Rule 2a", L"My rule 3", L"Rule 99999999999"}},
  };
  for (const auto& c : cases) {
    std::string lines = kProfileKey + kRulesKey;
    // Each rule's description equals its key name, so Order shows the sorted key names directly;
    // the value name is spelled as the reader looks it up.
    for (const auto& key : c.keys) lines += RuleKey(key) + "\"Descryption\" = sz \"" + key + "\"\n";
    // The leading deletion line removes everything laid by the previous case, so rule keys of one
    // case never mix into the next.
    Lay("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT]\n" + lines);
    ProfileConfig profile;
    ReadProfile(profile);
    EXPECT_EQ(Order(profile), c.order);
  }
}

TEST_F(ConfigTest, MasksAndRecipientsFollowTheirCounts) {
  // Rule 0 has a zero count and no "Mask"; Rule 1 has a zero count with a single "Mask"; Rule 2
  // has numbered masks beside an older "Mask"; Rule 3 has a recipient count larger than the values
  // present; Rule 4 has counts of 4294967295.
  Lay(kProfileKey + kRulesKey +                                                         //
      RuleKey("Rule 0") + "\"Mask num\" = dword 0\n" +                                   // no "Mask"
      RuleKey("Rule 1") + "\"Mask num\" = dword 0\n\"Mask\" = sz \"*.txt\"\n" +          //
      RuleKey("Rule 2") + "\"Mask num\" = dword 2\n\"Mask\" = sz \"old\"\n\"M0\" = sz \"*.a\"\n\"M1\" = sz \"*.b\"\n" +
      RuleKey("Rule 3") + "\"Ext num\" = dword 2\n\"C0\" = sz \"CN=One\"\n" +            // C1 missing
      RuleKey("Rule 4") + "\"Mask num\" = dword 4294967295\n\"Ext num\" = dword 4294967295\n");
  ProfileConfig profile;
  ReadProfile(profile);
  ASSERT_EQ(profile.rules.size(), 5u);
  // A zero mask count with no "Mask" still gives one empty mask, and Rule 3, with no mask values
  // at all, gets the same.
  EXPECT_EQ(profile.rules[0].masks, std::vector<std::wstring>{L""});
  EXPECT_EQ(profile.rules[1].masks, std::vector<std::wstring>{L"*.txt"});
  EXPECT_EQ(profile.rules[2].masks, (std::vector<std::wstring>{L"*.a", L"*.b"}));
  EXPECT_EQ(profile.rules[2].mask, L"");  // "Mask" is read only without numbered masks
  // The count sets the list's length: C1 is missing, so its slot holds an empty string.
  EXPECT_EQ(profile.rules[3].recipients, (std::vector<std::wstring>{L"CN=One", L""}));
  EXPECT_EQ(profile.rules[3].masks, std::vector<std::wstring>{L""});
  // A corrupt count is bounded.
  EXPECT_EQ(profile.rules[4].masks.size(), kMaxNumberedValues);
  EXPECT_EQ(profile.rules[4].recipients.size(), kMaxNumberedValues);
  // Gaps in numbered values and oversized counts are not reported.
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(ConfigTest, FixUpsAndTheSecondStoreFollowTheExactOperationCode) {
  // Rule 0 is RESG without ResignProfile; Rule 1 has one; Rule 2 spells the operation in lower
  // case; Rules 3 and 4 are MOVE without and with "Path Out 2"; Rule 5 is ENCR with a PSE2 that it
  // does not use.
  Lay(kProfileKey + kRulesKey +
      RuleKey("Rule 0") +
      "\"Operation\" = sz \"RESG\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"B\"\n\"ZCSProfile\" = sz \"A\"\n"
      "\"PSE\" = sz \"/pse/a\"\n\"LOCAL\" = sz \"/local/a\"\n\"PSE2\" = sz \"/pse/b\"\n\"LOCAL2\" = sz \"/local/b\"\n" +
      RuleKey("Rule 1") + "\"Operation\" = sz \"RESG\"\n\"ResignProfile\" = sz \"X\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"B\"\n" +
      RuleKey("Rule 2") + "\"Operation\" = sz \"resg\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"B\"\n\"PSE2\" = sz \"/pse/b\"\n" +
      RuleKey("Rule 3") + "\"Operation\" = sz \"MOVE\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"/copy\"\n" +
      RuleKey("Rule 4") + "\"Operation\" = sz \"MOVE\"\n\"Path Out 2\" = sz \"/set\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"/copy\"\n" +
      RuleKey("Rule 5") + "\"Operation\" = sz \"ENCR\"\n\"Ext num\" = dword 1\n\"C0\" = sz \"CN=R\"\n\"PSE2\" = sz \"/pse/b\"\n");
  ProfileConfig profile;
  ReadProfile(profile);
  ASSERT_EQ(profile.rules.size(), 6u);
  const auto& resg = profile.rules[0];
  // With no ResignProfile, a RESG rule takes its first recipient as the resign profile, and the
  // recipient list keeps it too.
  EXPECT_EQ(resg.resignProfile, L"B");
  EXPECT_EQ(resg.recipients, std::vector<std::wstring>{L"B"});
  EXPECT_EQ(resg.cs.pse, L"/pse/a");
  EXPECT_EQ(resg.cs.local, L"/local/a");
  // A ZCSProfile value inside the rule key leaves cs.name empty, while PSE and LOCAL go to cs and
  // PSE2 and LOCAL2 to resignCs.
  EXPECT_EQ(resg.cs.name, L"");
  EXPECT_EQ(resg.resignCs.pse, L"/pse/b");
  EXPECT_EQ(resg.resignCs.local, L"/local/b");
  EXPECT_EQ(profile.rules[1].resignProfile, L"X");
  EXPECT_EQ(profile.rules[2].resignProfile, L"");  // "resg" is not "RESG"
  EXPECT_EQ(profile.rules[2].resignCs.pse, L"");
  // A MOVE rule without "Path Out 2" takes its first recipient as pathOut2; one that sets it keeps
  // its own value.
  EXPECT_EQ(profile.rules[3].pathOut2, L"/copy");
  EXPECT_EQ(profile.rules[3].recipients, std::vector<std::wstring>{L"/copy"});
  EXPECT_EQ(profile.rules[4].pathOut2, L"/set");
  EXPECT_EQ(profile.rules[5].pathOut2, L"");
  EXPECT_EQ(profile.rules[5].resignProfile, L"");
  EXPECT_EQ(profile.rules[5].resignCs.pse, L"");
}

TEST_F(ConfigTest, ProfileValuesPeriodsAndHandlerTimeout) {
  Lay(kProfileKey +
      "\"ZCSProfile\" = multi_sz \"A\" \"B\" \"C\"\n\"NotLoadCrl\" = multi_sz \"0\" \"1\" \"0\"\n"
      "\"ServerTSP\" = multi_sz \"http://tsa\"\n\"NotUseLDAP\" = multi_sz \"1\" \"x\" \"-3\"\n"
      "\"Handler timeout\" = dword 0\n\"Verify File\" = dword 1\n\"Rename conf files\" = dword 1\n" +
      kRulesKey);
  ProfileConfig profile;
  ReadProfile(profile);
  EXPECT_EQ(profile.name, L"test");
  EXPECT_EQ(profile.zcsProfile, (std::vector<std::wstring>{L"A", L"B", L"C"}));
  EXPECT_EQ(profile.notLoadCrl, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(profile.crlUpdatePeriod, (std::vector<int32_t>{1, 1, 1}));  // missing: padded with 1
  // Each list element is parsed as a signed integer: "x" gives 0, and "-3" stays negative.
  EXPECT_EQ(profile.notUseLdap, (std::vector<int32_t>{1, 0, -3}));
  EXPECT_EQ(profile.serverTsp, std::vector<std::wstring>{L"http://tsa"});
  // The profile keeps the stored 0; only EffectiveHandlerTimeout turns a 0 into 15.
  EXPECT_EQ(profile.handlerTimeout, 0u);
  EXPECT_EQ(EffectiveHandlerTimeout(profile.handlerTimeout), 15u);
  EXPECT_EQ(profile.verifyFile, 1u);
  // A value that was not laid reads as 0.
  EXPECT_EQ(profile.verifyXFile, 0u);
  EXPECT_EQ(profile.renameConfFiles, 1u);
  EXPECT_TRUE(profile.rules.empty());

  // A longer period list stays as it is; a missing timeout is 15.
  Lay(kProfileKey + "\"CrlUpdatePeriod\" = multi_sz \"24\" \"12\" \"6\"\n\"NotLoadCrl\" = multi_sz \"0\"\n"
                    "\"Handler timeout\" = -\n");
  ProfileConfig second;
  ReadProfile(second);
  EXPECT_EQ(second.crlUpdatePeriod, (std::vector<int32_t>{24, 12, 6}));
  EXPECT_EQ(second.handlerTimeout, 15u);
  // A nonzero timeout passes through EffectiveHandlerTimeout unchanged.
  EXPECT_EQ(EffectiveHandlerTimeout(30), 30u);
}

TEST_F(ConfigTest, ServiceKeyValuesDefaultsAndTheLogSizeBounds) {
  Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"EncExt\" = sz \"enc\"\n"
      "\"ExtExt\" = multi_sz \"p7m\" \"e\"\n\"LDAP\" = sz \"ldap://dir\"\n\"LogPath\" = sz \"/var/log/h\"\n");
  // ReadServiceKeyValues reads from the key opened here, and the later calls in this test use it
  // too; TearDown closes it.
  ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, kServiceKeyPath), ERROR_SUCCESS);
  ServiceSettings settings;
  ProfileConfig profile;
  ASSERT_EQ(ReadServiceKeyValues(settings, profile), ERROR_SUCCESS);
  // Values that were not laid take built-in defaults, and both archive extensions default to
  // empty.
  EXPECT_EQ(settings.sigExt, L"p7s");
  EXPECT_EQ(settings.dsigExt, L"p7d");
  EXPECT_EQ(settings.encExt, L"enc");
  EXPECT_EQ(settings.b64Ext, L"b64");
  EXPECT_EQ(settings.hashExt, L"hsh");
  EXPECT_EQ(settings.verifyFileExt, L"vrf");
  EXPECT_EQ(settings.zipArchiveExt, L"");
  EXPECT_EQ(settings.gzipArchiveExt, L"");
  EXPECT_EQ(settings.extExt, (std::vector<std::wstring>{L"p7m", L"e"}));
  EXPECT_EQ(profile.ldap, L"ldap://dir");
  EXPECT_EQ(settings.logPath, L"/var/log/h");
  EXPECT_EQ(settings.logFileSizeLimit, 4000u);  // missing

  struct Case {
    std::string value;
    uint32_t limit;
  };
  // The limit is kept between 400 and 2147483, the largest value whose thousandfold stays within
  // INT32_MAX (2147483 × 1000 = 2147483000 ≤ 2147483647). A zero or negative reading is raised to
  // 400, while a missing value gets 4000.
  const Case cases[] = {
      {"dword 100", 400},        {"dword 4294967295", 400},  // below 400 as a signed number
      {"dword 400", 400},        {"dword 2147483", 2147483},
      {"dword 2147484", 2147483},  // × 1000 would pass INT32_MAX
      {"dword 2147483647", 2147483},
      {"dword 0", 400},
      {"sz \"ab\"", 400},  // a failed read (234) leaves 0, which gives 400
      {"sz \"a\"", 4000},  // another type that fits: the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Only "Log filesize" changes from case to case; the other values laid above stay, and the key
    // opened earlier is read again.
    Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"Log filesize\" = " + c.value + "\n");
    ASSERT_EQ(ReadServiceKeyValues(settings, profile), ERROR_SUCCESS);
    EXPECT_EQ(settings.logFileSizeLimit, c.limit);
  }

  // "LogPath" that cannot be read is the one failure the worker stops on.
  Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n\"LogPath\" = sz \"" + std::string(600, 'x') + "\"\n");
  // Cleared so the one expected report is the LogPath one: a 600-character string does not fit the
  // reader's buffer and comes back as ERROR_MORE_DATA.
  g_reports.clear();
  EXPECT_EQ(ReadServiceKeyValues(settings, profile), ERROR_MORE_DATA);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].argument, "LogPath");
}

TEST_F(ConfigTest, WrongTypesDefaultSilentlyExceptForLists) {
  Lay(kProfileKey + "\"Handler timeout\" = sz \"a\"\n\"ZCSProfile\" = dword 1\n" + kRulesKey + RuleKey("Rule 0") +
      "\"Operation\" = dword 5\n\"Is on\" = sz \"1\"\n\"Path In\" = hex(1) 61 00 62\n"
      "\"Mask num\" = dword 1\n\"M0\" = sz \"" + std::string(600, 'm') + "\"\n");
  ProfileConfig profile;
  ReadProfile(profile);
  // A string where a dword is expected falls back to the default 15 without a report; the dword
  // Operation, the string "Is on" and the hex "Path In" likewise end up empty or zero.
  EXPECT_EQ(profile.handlerTimeout, 15u);
  EXPECT_TRUE(profile.zcsProfile.empty());
  ASSERT_EQ(profile.rules.size(), 1u);
  EXPECT_EQ(profile.rules[0].operation, L"");
  EXPECT_EQ(profile.rules[0].isOn, 0u);
  EXPECT_EQ(profile.rules[0].pathIn, L"");
  EXPECT_EQ(profile.rules[0].masks, std::vector<std::wstring>{L""});  // the failed read adds its element
  // Exactly two reports: the dword ZCSProfile read as a list goes to the event log only, and the
  // overlong M0 goes to both the event log and the console.
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].code, ERROR_INVALID_DATA);
  EXPECT_EQ(g_reports[0].format, "Reading multistring value '%s' from register");
  EXPECT_EQ(g_reports[0].argument, "ZCSProfile");
  EXPECT_EQ(g_reports[0].flags, ReportEventLog);
  EXPECT_EQ(g_reports[1].code, ERROR_MORE_DATA);
  EXPECT_EQ(g_reports[1].argument, "M0");
  EXPECT_EQ(g_reports[1].flags, ReportEventLog | ReportConsole);
}

TEST_F(ConfigTest, SignerListsAreTheRuleKeysSubkeys) {
  // Three subkeys below Rule 0: two with signer values, and "empty" with none.
  Lay(kProfileKey + kRulesKey + RuleKey("Rule 0") + "\"Operation\" = sz \"CHCK\"\n" +
      RuleKey("Rule 0\\List B") + "\"Signer Num\" = dword 2\n\"S0\" = sz \"CN=X\"\n\"S1\" = sz \"CN=Y\"\n" +
      RuleKey("Rule 0\\list a") + "\"Signer Num\" = dword 3\n\"S0\" = sz \"CN=Z\"\n" +
      RuleKey("Rule 0\\empty"));
  ProfileConfig profile;
  ReadProfile(profile);
  ASSERT_EQ(profile.rules.size(), 1u);
  const auto& lists = profile.rules[0].signerLists;
  ASSERT_EQ(lists.size(), 3u);
  // The lists come in case-insensitive order of the subkey names (empty, list a, List B), each
  // named after its subkey.
  EXPECT_EQ(lists[0].name, L"empty");
  EXPECT_TRUE(lists[0].signers.empty());
  EXPECT_EQ(lists[1].name, L"list a");
  // "Signer Num" 3 with only S0 present gives three entries, the last two empty; a subkey with no
  // values gives an empty list.
  EXPECT_EQ(lists[1].signers, (std::vector<std::wstring>{L"CN=Z", L"", L""}));
  EXPECT_EQ(lists[2].name, L"List B");
  EXPECT_EQ(lists[2].signers, (std::vector<std::wstring>{L"CN=X", L"CN=Y"}));
}

TEST_F(ConfigTest, KeysThatCannotBeOpenedNameTheKey) {
  ProfileConfig profile;
  ConfigKeyFailure failure;
  // Nothing is laid, so the profile key itself cannot be opened, and the failure names the full
  // key with its hive prefix.
  EXPECT_EQ(ReadProfileConfig(L"test", profile, failure), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(failure.message.Raw(), L"Create (open) register key %s");
  EXPECT_EQ(failure.keyName, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test");
  EXPECT_EQ(failure.code, ERROR_FILE_NOT_FOUND);

  // With the profile key present, the rules subkey is now the missing key, and the profile key
  // opened on the way is closed before returning.
  Lay(kProfileKey);
  failure = ConfigKeyFailure{};
  EXPECT_EQ(ReadProfileConfig(L"test", profile, failure), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(failure.keyName, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules");
  EXPECT_EQ(g_regKey, nullptr);

  RuleConfig rule;
  failure = ConfigKeyFailure{};
  // ReadRule takes a path below the machine hive and names the full key on failure.
  EXPECT_EQ(ReadRule(L"SOFTWARE\\ORLANT\\Halvarn\\test\\rules\\Rule 7", rule, failure), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(failure.keyName, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules\\Rule 7");
}

// A service runs as the user who started it: a user who may read the machine
// hive but not write it reads the whole profile.
TEST_F(ConfigTest, AUserWhoCannotWriteTheMachineHiveReadsTheProfile) {
  // Switching to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root to switch to another user";
  // Makes the store directory readable and searchable by other users so that the unprivileged
  // child can reach it.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  Lay(kProfileKey + "\"Handler timeout\" = dword 60\n" + kRulesKey + RuleKey("Rule 1") +
      "\"Operation\" = sz \"HASH\"\n" + RuleKey("Rule 1\\list") + "\"Signer Num\" = dword 1\n\"S0\" = sz \"CN=X\"\n");
  // Runs in a forked child because the user switch cannot be undone; the child reports only
  // through its exit status and uses _exit so that the copied test runner does not tear down.
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Supplementary groups and the group id are dropped before the user id, because once setuid
    // gives up root the process can no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    // Writing is refused to this user, reading is not.
    if (OpenRegKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLANT\\Halvarn\\test") != ERROR_ACCESS_DENIED) ::_exit(101);
    ProfileConfig profile;
    ConfigKeyFailure failure;
    const uint32_t rc = ReadProfileConfig(L"test", profile, failure);
    // Result codes below 100 pass through as the exit status so the parent's message can show
    // them; larger ones become 102.
    if (rc != ERROR_SUCCESS) ::_exit(rc < 100 ? static_cast<int>(rc) : 102);
    const bool complete = profile.handlerTimeout == 60 && profile.rules.size() == 1 &&
                          profile.rules[0].operation == L"HASH" && profile.rules[0].signerLists.size() == 1 &&
                          profile.rules[0].signerLists[0].signers == std::vector<std::wstring>{L"CN=X"};
    ::_exit(complete ? 0 : 103);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // Waits for this specific child and requires a normal exit before reading its status.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0-99: the read's result; 100: no switch; 101: the write open was not refused; "
                                       "103: the profile read is not complete";
}

TEST(RuleKeyNames, SortByNumberStably) {
  struct Case {
    const wchar_t* name;
    int32_t number;
  };
  // RuleKeyNumber reads the digits after the last blank: two blanks still give 3, a leading minus
  // is kept, a trailing letter ends the number, a non-ASCII digit counts as no digit, and overflow
  // is capped at INT32_MAX.
  const Case cases[] = {{L"Rule 12", 12}, {L"Rule", 0},        {L"7", 7},       {L"Rule  3", 3},
                        {L"Rule -4", -4}, {L"Rule 2x", 2},     {L"Rule x2", 0}, {L"Rule 99999999999", INT32_MAX},
                        {L"Rule \u0663", 0}};
  for (const auto& c : cases) EXPECT_EQ(RuleKeyNumber(c.name), c.number) << WideToUtf8(c.name);
  std::vector<std::wstring> names = {L"b 1", L"a", L"c 1", L"d", L"e 0"};
  // The sort is stable: names with equal numbers keep their given order, so a, d and "e 0" (all 0)
  // lead, then "b 1" before "c 1".
  SortRuleKeyNames(names);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"d", L"e 0", L"b 1", L"c 1"}));
}

}  // namespace
