/*
 * Tests the rule exchange file. ExchangeFileText turns a profile's rules into bytes,
 * ParseExchangeFile turns bytes back into rules or into no value, and the two splitters cut text
 * into fields and signer lists. A record joins its fields with LF and ends with an LF CR pair.
 * List fields join items with ";;", signer lists are joined with ";\;", and text goes through the
 * ANSI code page. The ExchangeCommandTest fixture runs ExportProfileRules and ImportProfileRules
 * on real files, with scripted file dialogs, captured message boxes and injected file faults.
 */
#include "config/model/rule_exchange.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace tallowen;
using namespace config_tests;

namespace {

// A rule with every field of the file set.
RuleConfig FullRule() {
  // Each field gets a value that differs from its default, so a field dropped on export or read
  // into the wrong slot shows up in the bytes or in the round trip.
  RuleConfig r;
  r.operation = L"RESG";
  r.pathIn = L"/in";
  r.pathOut = L"/out";
  r.pathError = L"/err";
  r.masks = {L"*.txt", L"*.doc"};
  r.recipients = {L"CN=R1", L"CN=R2"};
  r.isOn = 1;
  r.zcsProfile = L"alpha";
  r.inFormatDet = 1;
  r.outFormatDet = 0;
  r.resignProfile = L"beta";
  r.pathOut2 = L"/out2";
  r.description = L"Re-sign";
  r.signerLists = {{L"L1", {L"CN=A", L"CN=B"}}, {L"L2", {L"CN=C"}}};
  r.zipFile = 2;
  r.delExt = L"p7s";
  r.addExt = L"sig";
  r.folders = L"%Y";
  r.copyFolders = L"%m";
  r.archCount = 10;
  // The field is stored unsigned but written signed, so the record holds -3, and reading it gives
  // back the same unsigned value.
  r.archSize = static_cast<uint32_t>(-3);
  r.archTimeout = 5;
  r.archName = L"a.zip";
  r.execName = L"/bin/x";
  r.execTimeout = 7;
  r.mask = L"*.legacy";  // not carried
  return r;
}

// The fields in order are: operation, the three paths, masks, recipients, isOn, zcsProfile, in
// format, out format, resignProfile, pathOut2, description, signer lists, zipFile, delExt, addExt,
// folders, copyFolders, archCount, archSize, archTimeout, archName, execName and execTimeout. That
// is 25 fields, each followed by LF, and then the closing CR. A signer list is its name, then its
// signers, all joined by ";;".
const std::string kFullRecord =
    "RESG\n/in\n/out\n/err\n*.txt;;*.doc\nCN=R1;;CN=R2\n1\nalpha\n1\n0\nbeta\n/out2\nRe-sign\n"
    "L1;;CN=A;;CN=B;\\;L2;;CN=C\n2\np7s\nsig\n%Y\n%m\n10\n-3\n5\na.zip\n/bin/x\n7\n\r";
// A rule whose lists are all empty, and one without an operation.
const std::string kEmptyListsRecord = "DECR\n/a\n/b\n/c\n0\n0\n0\n\n0\n0\n\n\n\n0\n0\n\n\n\n\n0\n0\n0\n\n\n0\n\r";
// Empty masks, recipients and signer lists are written as "0" and empty texts as nothing, so a
// default rule still fills all 25 fields. The rule without an operation starts with an empty
// field.
const std::string kNoOperationRecord = "\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\n0\n0\n\n\n\n\n0\n0\n0\n\n\n0\n\r";

// The rules come in the same order as the three records above: full, paths-only DECR, default.
ProfileConfig ThreeRules() {
  ProfileConfig profile = NewProfile(L"work");
  RuleConfig decr;
  decr.operation = L"DECR";
  decr.pathIn = L"/a";
  decr.pathOut = L"/b";
  decr.pathError = L"/c";
  profile.rules = {FullRule(), decr, RuleConfig{}};
  return profile;
}

TEST(RuleExchangeTest, ExportWritesEveryRuleFieldByField) {
  EXPECT_EQ(ExchangeFileText(ThreeRules()), kFullRecord + kEmptyListsRecord + kNoOperationRecord);
  // A profile without rules gives empty text, not a lone terminator.
  EXPECT_EQ(ExchangeFileText(NewProfile(L"none")), "");
  // Through the ANSI code page: a character outside it becomes '?'.
  ProfileConfig profile = NewProfile(L"p");
  profile.rules.push_back(RuleConfig{});
  profile.rules[0].description = L"\u00DC \u0416";
  const std::string text = ExchangeFileText(profile);
  // The first character has no byte in the page and becomes '?'. The second maps to 0xC6, the same
  // byte the 8-bit import case below reads back.
  EXPECT_NE(text.find("\n? \xC6\n"), std::string::npos);
}

// Compares every field the file carries, leaving out mask because export drops it. Each list name
// is flattened with a leading '[', so a name cannot match a signer with the same text.
bool SameFields(const RuleConfig& a, const RuleConfig& b) {
  auto lists = [](const RuleConfig& r) {
    std::vector<std::wstring> flat;
    for (const auto& list : r.signerLists) {
      flat.push_back(L"[" + list.name);
      flat.insert(flat.end(), list.signers.begin(), list.signers.end());
    }
    return flat;
  };
  return a.operation == b.operation && a.pathIn == b.pathIn && a.pathOut == b.pathOut && a.pathError == b.pathError &&
         a.masks == b.masks && a.recipients == b.recipients && a.isOn == b.isOn && a.zcsProfile == b.zcsProfile &&
         a.inFormatDet == b.inFormatDet && a.outFormatDet == b.outFormatDet && a.resignProfile == b.resignProfile &&
         a.pathOut2 == b.pathOut2 && a.description == b.description && lists(a) == lists(b) &&
         a.zipFile == b.zipFile && a.delExt == b.delExt && a.addExt == b.addExt && a.folders == b.folders &&
         a.copyFolders == b.copyFolders && a.archCount == b.archCount && a.archSize == b.archSize &&
         a.archTimeout == b.archTimeout && a.archName == b.archName && a.execName == b.execName &&
         a.execTimeout == b.execTimeout;
}

TEST(RuleExchangeTest, ExportedRulesReadBackUnchanged) {
  const ProfileConfig profile = ThreeRules();
  auto rules = ParseExchangeFile(ExchangeFileText(profile));
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameFields((*rules)[i], profile.rules[i])) << i;
  // mask was set on the full rule but the file does not carry it, so the copy read back has it
  // empty.
  EXPECT_TRUE((*rules)[0].mask.empty());
}

// Twelve fields: the least a record may have.
const std::string kTwelve = "ARCH\n/in\n/out\n/err\n*\n0\n1\nalpha\n0\n0\n\n/o2\n\r";

// One import case: the bytes, the expected rule count (-1 when ParseExchangeFile must return no
// value), and an optional check on the rules read.
struct ParseCase {
  const char* name;
  std::string bytes;
  int rules;  // -1: no record counts
  std::function<void(const std::vector<RuleConfig>&)> check;
};

TEST(RuleExchangeTest, ImportTakesWhatTheFormatAllowsAndSkipsTheRest) {
  // Input without any LF CR pair, or whose records all lack an LF, gives no value. A record with
  // fewer than twelve fields is dropped but still makes the result a value, even one with no
  // rules.
  const ParseCase cases[] = {
      {"no LF CR pair", "DECR\n/a\n/b\n/c\n0\n0\n0\n\n0\n0\n\n\n\n", -1, nullptr},
      {"empty file", "", -1, nullptr},
      {"CR LF line ends hold no LF CR pair", "DECR\r\n/a\r\n", -1, nullptr},
      {"a record without LF is skipped", "plain\n\r" + kTwelve, 1, nullptr},
      {"only records without LF", "plain\n\r\n\r", -1, nullptr},
      {"eleven fields are skipped but count", "DECR\n/a\n/b\n/c\n0\n0\n0\n\n0\n0\n\n\r", 0, nullptr},
      {"twelve fields",
       kTwelve, 1,
       [](const std::vector<RuleConfig>& r) {
         EXPECT_EQ(r[0].operation, L"ARCH");
         EXPECT_EQ(r[0].masks, std::vector<std::wstring>{L"*"});
         EXPECT_TRUE(r[0].recipients.empty());
         EXPECT_EQ(r[0].pathOut2, L"/o2");
         EXPECT_EQ(r[0].description, L"");
         EXPECT_TRUE(r[0].signerLists.empty());
         EXPECT_EQ(r[0].zipFile, 1u);  // ARCH without a zip kind gets ZIP
         // Numeric fields past the end of the record read as zero, and missing texts read as
         // empty.
         EXPECT_EQ(r[0].archCount + r[0].archSize + r[0].archTimeout + r[0].execTimeout, 0u);
         EXPECT_TRUE(r[0].delExt.empty() && r[0].archName.empty() && r[0].execName.empty());
       }},
      {"a NUL ends the reading", kTwelve + std::string(1, '\0') + kTwelve, 1, nullptr},
      {"text after the last pair is ignored", kTwelve + "DECR\n/a\n/b\n/c\n0\n0\n0\n\n0\n0\n\n\n", 1, nullptr},
      {"DECR keeps ZipFile 0, UNAR gets 1",
       "DECR\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\n0\n0\n\rUNAR\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\n0\n0\n\r", 2,
       [](const std::vector<RuleConfig>& r) {
         // Both records carry zipFile 0. DECR keeps it, while UNAR, like ARCH, is given 1.
         EXPECT_EQ(r[0].zipFile, 0u);
         EXPECT_EQ(r[1].zipFile, 1u);
       }},
      {"mask 0 is no mask; empty items dropped", "X\n\n\n\n0\n;;CN=A;;;;CN=B;;\n0\n\n0\n0\n\n\n\r", 1,
       [](const std::vector<RuleConfig>& r) {
         // A masks field of "0" means no masks. In the recipients field the empty pieces between
         // ";;" are dropped, which leaves two.
         EXPECT_TRUE(r[0].masks.empty());
         EXPECT_EQ(r[0].recipients, (std::vector<std::wstring>{L"CN=A", L"CN=B"}));
       }},
      {"an empty signer-list field is one list without name or signer",
       "X\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\n\n\r", 1,
       [](const std::vector<RuleConfig>& r) {
         ASSERT_EQ(r[0].signerLists.size(), 1u);
         EXPECT_EQ(r[0].signerLists[0].name, L"");
         EXPECT_TRUE(r[0].signerLists[0].signers.empty());
       }},
      {"signer lists keep empty signers", "X\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\nL1;;;;CN=A;\\;L2\n\r", 1,
       [](const std::vector<RuleConfig>& r) {
         // Empty signers inside a list are kept: "L1;;;;CN=A" gives the name L1 and the signers ""
         // and "CN=A". Recipients behave differently.
         ASSERT_EQ(r[0].signerLists.size(), 2u);
         EXPECT_EQ(r[0].signerLists[0].signers, (std::vector<std::wstring>{L"", L"CN=A"}));
         EXPECT_EQ(r[0].signerLists[1].name, L"L2");
         EXPECT_TRUE(r[0].signerLists[1].signers.empty());
       }},
      {"numbers read like atoi, saturating",
       "X\n\n\n\n0\n0\n  -5x\n\nabc\n99999999999\n\n\n\n0\n0\n\n\n\n\n-99999999999\n+4\n\n\n\n12 \nextra\n\r", 1,
       [](const std::vector<RuleConfig>& r) {
         // Each number is read like atoi and clamped to int32: "  -5x" gives -5, "abc" gives 0,
         // 99999999999 gives INT32_MAX, -99999999999 gives INT32_MIN and "+4" gives 4. The result
         // is then stored as unsigned.
         EXPECT_EQ(static_cast<int32_t>(r[0].isOn), -5);
         EXPECT_EQ(r[0].inFormatDet, 0u);
         EXPECT_EQ(static_cast<int32_t>(r[0].outFormatDet), INT32_MAX);
         EXPECT_EQ(static_cast<int32_t>(r[0].archCount), INT32_MIN);
         EXPECT_EQ(r[0].archSize, 4u);
         EXPECT_EQ(r[0].execTimeout, 12u);  // the 26th field is ignored
       }},
      {"8-bit text comes from the ANSI page", "X\n\n\n\n0\n0\n0\n\n0\n0\n\n\n\xC6\n\r", 1,
       [](const std::vector<RuleConfig>& r) { EXPECT_EQ(r[0].description, L"\u0416"); }},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto rules = ParseExchangeFile(c.bytes);
    if (c.rules < 0) {
      EXPECT_FALSE(rules.has_value());
      continue;
    }
    ASSERT_TRUE(rules.has_value());
    ASSERT_EQ(rules->size(), static_cast<size_t>(c.rules));
    if (c.check) c.check(*rules);
  }
}

TEST(RuleExchangeTest, SplittersKeepEmptyPieces) {
  std::vector<std::wstring> parts;
  // SplitRuleFields cuts on LF and keeps empty pieces, including the one after a trailing LF.
  // Empty text gives no piece. Each call replaces what parts held before.
  SplitRuleFields(L"a\n\nc", parts);
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"a", L"", L"c"}));
  SplitRuleFields(L"a\n", parts);
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"a", L""}));
  SplitRuleFields(L"", parts);
  EXPECT_TRUE(parts.empty());
  // On empty text SplitSignerListsField gives one empty piece, which becomes one list with no
  // name. It cuts only on ";\;", so a ";;" inside a list stays.
  SplitSignerListsField(L"", parts);
  EXPECT_EQ(parts, std::vector<std::wstring>{L""});
  SplitSignerListsField(L"L1;;A;\\;;\\;L3", parts);
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"L1;;A", L"", L"L3"}));
}

// The commands against real files in the test's folder.
class ExchangeCommandTest : public ConfigFixture {
 protected:
  // Sets up one open profile, work, holding the three rules, because both commands act on the open
  // profile.
  void SetUp() override {
    ConfigFixture::SetUp();
    state_.profileNames = {L"work"};
    state_.profiles = {ThreeRules()};
    state_.profiles[0].name = L"work";
    state_.openProfileName = L"work";
  }
  std::wstring Path(const char* name) const { return platform::Utf8ToWide((root_ / name).string()); }
  // Binary mode keeps the CR bytes, so the file can be compared byte for byte.
  std::string Read(const char* name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  ConfigState state_;
  // Answers are handed out in order, one per dialog. When none are left, the dialog counts as
  // cancelled.
  uikit::ScriptedFileDialogs files_;
  // Only its address is used, as the owner the dialogs must receive.
  int owner_ = 0;
};

TEST_F(ExchangeCommandTest, ExportThenImportDoublesTheRules) {
  // The same path is given twice: once for the export dialog, once for the import dialog.
  files_.answers = {Path("work.prx"), Path("work.prx")};
  ExportProfileRules(state_, messages_, files_, &owner_);
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(Read("work.prx"), kFullRecord + kEmptyListsRecord + kNoOperationRecord);
  ASSERT_EQ(files_.asked.size(), 1u);
  EXPECT_EQ(files_.asked[0].filter, L"Profiles (*.prx)|*.prx|All files (*.*)|*.*||");
  EXPECT_EQ(files_.asked[0].defaultSuffix, L"prx");
  EXPECT_EQ(files_.asked[0].proposedName, L"work");
  EXPECT_EQ(files_.asked[0].owner, &owner_);

  // Import appends the file's rules after the existing ones and marks the state modified.
  EXPECT_TRUE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_EQ(state_.modified, 1);
  const auto& rules = state_.profiles[0].rules;
  ASSERT_EQ(rules.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameFields(rules[i + 3], rules[i])) << i;
  EXPECT_EQ(files_.asked.at(1).filter, files_.asked[0].filter);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ExchangeCommandTest, NothingToDoOrNothingReadChangesNothing) {
  // No rule: the message, and no file dialog.
  state_.profiles[0].rules.clear();
  // With no rules, export shows a warning and returns before asking for a file.
  ExportProfileRules(state_, messages_, files_, &owner_);
  ASSERT_EQ(Shown(), std::vector<std::wstring>{L"Profile contains no rules."});
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
  EXPECT_TRUE(files_.asked.empty());
  // Cancelled pickers; a file without records.
  state_.profiles[0] = ThreeRules();
  // No answers are scripted, so both dialogs are cancelled: export writes nothing and import
  // returns false.
  ExportProfileRules(state_, messages_, files_, &owner_);
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  std::ofstream(root_ / "plain.prx") << "no records here\n";
  files_.answers = {Path("plain.prx")};
  // A file without an LF CR pair parses to no value. Import returns false and shows no box, so the
  // earlier warning stays the only one.
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_EQ(state_.profiles[0].rules.size(), 3u);
  EXPECT_EQ(state_.modified, 0);
  EXPECT_EQ(boxes_.shown.size(), 1u);
  // Records that all have too few fields still count: the list is refilled.
  std::ofstream(root_ / "short.prx") << "DECR\n/a\n\r";
  files_.answers = {Path("short.prx")};
  // Two fields are too few for a rule, but the record still counts, so import reports success
  // while adding nothing.
  EXPECT_TRUE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_EQ(state_.profiles[0].rules.size(), 3u);
}

TEST_F(ExchangeCommandTest, FileFailuresShowTheirStepWithThePath) {
  std::filesystem::create_directory(root_ / "folder.prx");
  // A size above the limit, without writing the bytes.
  std::ofstream(root_ / "huge.prx") << "";
  std::filesystem::resize_file(root_ / "huge.prx", kMaxExchangeFileSize + 1);
  // A file of exactly the size limit is accepted. The NULs after the record end the parse, so one
  // rule is added.
  std::ofstream(root_ / "limit.prx") << kTwelve;
  std::filesystem::resize_file(root_ / "limit.prx", kMaxExchangeFileSize);  // NULs after the record
  const std::string missing = (root_ / "none" / "x.prx").string();
  const std::string folder = (root_ / "folder.prx").string();
  const std::string huge = (root_ / "huge.prx").string();

  // The answers follow the call order: export into a missing folder, then imports of the missing
  // file, the folder, the oversized file and the file at the limit.
  files_.answers = {Path("none/x.prx"), Path("none/x.prx"), Path("folder.prx"), Path("huge.prx"), Path("limit.prx")};
  ExportProfileRules(state_, messages_, files_, &owner_);
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_EQ(state_.modified, 0);
  EXPECT_TRUE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_EQ(state_.profiles[0].rules.size(), 4u);

  // Each message gives the step and the path, then CR LF, then the system error code in hex with
  // its text.
  const std::vector<std::wstring> expected = {
      platform::Utf8ToWide("Creating file " + missing + ".\r\nError 0x3 - The system cannot find the path specified."),
      platform::Utf8ToWide("Opening file " + missing + ".\r\nError 0x3 - The system cannot find the path specified."),
      platform::Utf8ToWide("Opening file " + folder + ".\r\nError 0x5 - Access is denied."),
      platform::Utf8ToWide("Getting size of file " + huge +
                           ".\r\nError 0x8 - Not enough memory resources are available to process this command."),
  };
  EXPECT_EQ(Shown(), expected);
  for (const auto& box : boxes_.shown) EXPECT_EQ(box.type, uikit::MB_OK | uikit::MB_ICONERROR);
}

// An export over an existing file that fails at any step leaves that file
// whole and nothing beside it.
TEST_F(ExchangeCommandTest, AFailedExportKeepsTheOldFile) {
  const std::filesystem::path file = root_ / "rules.prx";
  std::ofstream(file, std::ios::binary) << kTwelve;
  // Counts the directory entries, so any temporary or partial file left next to rules.prx would
  // show.
  const auto count = [&] { return std::distance(std::filesystem::directory_iterator(root_), {}); };
  const auto before = count();
  // Pairs each faulted file operation with the step its message names. Flush and rename failures
  // both report as closing the file.
  const std::pair<platform::FileOp, const char*> cases[] = {
      {platform::FileOp::Open, "Creating file "},
      {platform::FileOp::Write, "Writing file "},
      {platform::FileOp::Flush, "Closing file "},
      {platform::FileOp::Rename, "Closing file "},
  };
  for (const auto& [op, action] : cases) {
    SCOPED_TRACE(action);
    boxes_.shown.clear();
    files_.answers = {Path("rules.prx")};
    // Makes the chosen operation fail with disk full. The fault is cleared after the export so it
    // cannot reach the next case.
    platform::InjectFileFault(op, 1, platform::ERROR_DISK_FULL);
    ExportProfileRules(state_, messages_, files_, &owner_);
    platform::ClearFileFaults();
    EXPECT_EQ(Read("rules.prx"), kTwelve);
    EXPECT_EQ(count(), before);
    EXPECT_EQ(Shown(), std::vector<std::wstring>{platform::Utf8ToWide(
                           action + file.string() + ".\r\nError 0x70 - There is not enough space on the disk.")});
  }
  boxes_.shown.clear();
  files_.answers = {Path("rules.prx")};
  // Without a fault, the export replaces the old content and the entry count stays the same.
  ExportProfileRules(state_, messages_, files_, &owner_);
  EXPECT_EQ(Read("rules.prx"), kFullRecord + kEmptyListsRecord + kNoOperationRecord);
  EXPECT_EQ(count(), before);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ExchangeCommandTest, WithoutAnOpenProfileNothingHappens) {
  // Without an open profile, both commands return before any dialog or message.
  state_.openProfileName.clear();
  ExportProfileRules(state_, messages_, files_, &owner_);
  EXPECT_FALSE(ImportProfileRules(state_, messages_, files_, &owner_));
  EXPECT_TRUE(files_.asked.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
