// The hooks of the file road that the operations share: the rule path, the
// output check, the success tail, and the naming, claim and tests of a
// detached pair.
#include <gtest/gtest.h>

#include <set>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/ops/base64_ops.h"
#include "service/ops/file_road.h"

namespace {

using roadtest::Ansi;

using roadtest::kSeed;  // MakeConflictName: "a~d091bb5c.txt"

// Adds only Road(), so each test can build the road context that the file-road hooks take, using
// the fixture's log sink, its profile and the profile's single rule.
class RoadHooks : public roadtest::RoadTest {
 public:
  RoadContext Road() {
    // The context points into the fixture's profile and its rules vector. NewCase rebuilds both,
    // so tests that call NewCase build their context afterwards. RulePrefix(Rule(), 0) supplies
    // the "Rule 1. " prefix that every expected record starts with.
    return RoadContext{&sink, &profile, &Rule(), RulePrefix(Rule(), 0), nullptr};
  }
};

// RulePath inserts exactly one '/' between the folder and the name and never trims anything. A
// folder "/in/" therefore gives "/in//a.txt", and an empty folder gives "/a.txt". JoinPath
// normalises the same inputs to "/in/a.txt" and "a.txt".
TEST(RoadHooksPath, ARulePathKeepsTheConfiguredFolderText) {
  struct Row {
    const wchar_t* folder;
    const wchar_t* rulePath;
    const wchar_t* joinPath;  // platform::JoinPath, for contrast
  };
  const Row rows[] = {
      {L"/in", L"/in/a.txt", L"/in/a.txt"},
      {L"/in/", L"/in//a.txt", L"/in/a.txt"},  // the records show the folder as configured
      {L"", L"/a.txt", L"a.txt"},
  };
  for (const Row& row : rows) {
    // Streaming the folder through Ansi labels the failing row, because the rows are plain structs
    // with no name of their own.
    EXPECT_EQ(RulePath(row.folder, L"a.txt"), row.rulePath) << Ansi(row.folder);
    EXPECT_EQ(platform::JoinPath(row.folder, L"a.txt"), row.joinPath) << Ansi(row.folder);
  }
}

// A folder configured with a trailing '/' is shown so in every record: the
// road joins it as configured, where platform::JoinPath would drop a '/'.
TEST_F(RoadHooks, AFolderWithATrailingSlashIsShownAsConfigured) {
  // Both folders are set after NewCase has built the rule. The record must show in + "//a.txt" and
  // out + "//a.txt.b64", while the files still land in the real folders.
  Rule().pathIn = in + L"/";
  Rule().pathOut = out + L"/";
  Write(In(L"a.txt"), "hello");
  std::vector<std::wstring> names{L"a.txt"};
  ASSERT_EQ(Base64EncodeFiles(Call(names)), 0u);
  // The size 5 comes from "hello". The size 8 is the length of its Base64 text "aGVsbG8=".
  EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. Base64 encode file " + in + L"//a.txt (size: 5) into file " + out +
                                            L"//a.txt.b64 (size: 8)"));
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.b64"});
  EXPECT_TRUE(Names(in).empty());
}

// Each row states how many existence checks in a row report "taken". The first check is for the
// original name and each later check is for a fresh conflict name. The row with 2 gets
// a~d091bb5c.txt (seed kSeed), which is taken, then a~6ac1f425.txt (seed 1), which is free: two
// renames, settled. With renaming off, the first taken check fails at once with no rename.
TEST_F(RoadHooks, SettlingOutputNames) {
  struct Row {
    const char* name;
    bool renaming;
    size_t takenNames;  // how many names in turn are taken: the first, then conflict names
    bool settled;
    size_t renames;
    std::wstring action;
  };
  const std::wstring first = L"out/a.txt", tries = L".\r\nCount of attempt's to rename conflict file reached 100";
  const Row rows[] = {
      {"a free name stays", true, 0, true, 0, L""},
      {"renaming off: code 80", false, 1, false, 0, L"Create file out/a.txt"},
      {"the first free conflict name", true, 2, true, 2, L""},
      {"a hundred taken conflict names", true, 101, false, 100, L"Create file out/a~LAST.txt" + tries},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The scripted random source is reset for each row, so every row's first conflict name comes
    // from kSeed and its second from 1.
    platform::UseScriptedRandom({kSeed, 1, 2, 3});
    std::wstring output = first;
    std::vector<std::wstring> conflictNames;
    size_t checks = 0;
    StepFailure failure;
    // Arguments in order: whether conflict renaming is on, the original name, the existence check,
    // the callback that receives each new conflict name, the output path (updated through the
    // callback), and the failure it fills.
    const bool settled = SettleOutputNames(
        row.renaming, L"a.txt", [&] { return checks++ < row.takenNames; },
        [&](const std::wstring& name) {
          conflictNames.push_back(name);
          output = L"out/" + name;
        },
        output, failure);
    EXPECT_EQ(settled, row.settled);
    ASSERT_EQ(conflictNames.size(), row.renames);
    if (row.renames >= 2) {
      EXPECT_EQ(conflictNames[0], L"a~d091bb5c.txt");
      EXPECT_EQ(conflictNames[1], L"a~6ac1f425.txt");  // seeded with 1
    }
    if (settled) {
      // A settled output keeps its first path when nothing was renamed. Otherwise it ends on the
      // last conflict name, because the callback rewrote it on every rename.
      EXPECT_EQ(output, row.renames == 0 ? first : L"out/" + conflictNames.back());
      continue;
    }
    // Giving up, both because renaming is off and after 100 taken conflict names, reports
    // ERROR_FILE_EXISTS with no description and no error stack. The action names the path tried
    // last.
    EXPECT_EQ(failure.code, platform::ERROR_FILE_EXISTS);
    EXPECT_TRUE(failure.description.empty());
    EXPECT_FALSE(failure.errorStack);
    std::wstring action = row.action;
    // The 10 replaced characters are the length of "a~LAST.txt". The expected action then names
    // the hundredth conflict name the callback actually received.
    if (row.renames > 0) action.replace(action.find(L"a~LAST.txt"), 10, conflictNames.back());
    EXPECT_EQ(failure.action, action);
  }
}

TEST_F(RoadHooks, FinishingARoadFile) {
  // Each pass calls NewCase first, so the second pass starts from fresh folders and logs and does
  // not see the first pass's files.
  for (const bool deleteClaimed : {true, false}) {
    SCOPED_TRACE(deleteClaimed);
    NewCase();
    RoadContext road = Road();
    FileOperation operation;
    // The message callback gets the input size as given and the output size as text. It appends "
    // final" only for MessageForm::Done, which proves FinishRoadFile asks for that form.
    operation.message = [](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                           MessageForm form) {
      return L"Done " + file.inputPath + L" " + inputSize + L" " + file.outputPath + L" " + outputSize +
             (form == MessageForm::Done ? L" final" : L"");
    };
    RoadFile file;
    file.inputPath = In(L"a.txt");
    file.claimedPath = In(L"a.txt.xtp");
    file.outputPath = Out(L"a.txt.b64");
    Write(file.claimedPath, "hello");
    Write(file.outputPath, "aGVsbG8=");
    // Only "5" is passed in. The 8 in the expected message is the length of the output file
    // "aGVsbG8=", so FinishRoadFile measures the output itself. The claimed file survives only
    // when deleteClaimed is false.
    EXPECT_EQ(FinishRoadFile(road, operation, file, L"5", deleteClaimed), 0u);
    const std::wstring message = L"Rule 1. Done " + In(L"a.txt") + L" 5 " + Out(L"a.txt.b64") + L" 8 final";
    EXPECT_EQ(file.message, message);
    EXPECT_EQ(OpsRecords(), OpsLine(true, message));
    EXPECT_EQ(platform::FileExists(file.claimedPath), !deleteClaimed);
  }
}

// The success record of a unit may show the names its outputs were settled
// under (DSIG, RESG): an output name taken since the output check takes a
// conflict name, alone and in a batch of the group commit.
TEST_F(RoadHooks, ASettledUnitsRecordShowsItsOutputsFinalNames) {
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    NewCase();
    // Conflict renaming is turned on so that an output name taken between the output check and the
    // settle gets a conflict name instead of failing the unit.
    profile.renameConfFiles = 1;
    platform::UseScriptedRandom({kSeed});
    RoadContext road = Road();
    auto note = std::make_shared<WorkNote>();
    ASSERT_EQ(note->Begin(in), 0u);
    std::vector<StagedOutput> outputs{{note->StageName(Out(L"a.txt")), Out(L"a.txt")}};
    // The staged work file holds "new". The final name already holds "taken", as if another file
    // had appeared there after the output check.
    Write(outputs[0].staged, "new");
    Write(Out(L"a.txt"), "taken");
    // The failure callback flags any call, because this unit must settle. The last callback builds
    // the success record from the outputs' settled final names.
    const auto settle = [&](const std::wstring&) {
      return SettleAndFinishUnit(
          road, note, outputs, L"Rule 1. staged", {}, {},
          [](const StepFailure&) {
            ADD_FAILURE() << "the unit settles";
            return 1u;
          },
          {}, [](const std::vector<StagedOutput>& settled) { return L"Rule 1. settled as " + settled[0].final; });
    };
    // The same settle lambda runs both directly and through RunBatchedNames over the one name
    // "a.txt", so the result and the record must match in both paths.
    EXPECT_EQ(batched ? RunBatchedNames({L"a.txt"}, road, settle) : settle(L"a.txt"), 0u);
    const std::wstring final = Out(roadtest::Conflict(L"a.txt"));
    EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. settled as " + final));
    // The new content is under the kSeed conflict name and the older file is unchanged.
    EXPECT_EQ(Read(final), "new");
    EXPECT_EQ(Read(Out(L"a.txt")), "taken");
  }
}

// A listed name is the signature only when it ends in exactly "." plus the extension. The row
// "a.txt.p7d" gives data name "a.txt". The rows "p7d" (no dot) and "a.P7D" (different case) are
// data names. Every other path follows from the data name: the in folder, ".xtp" for the claims,
// and the error folder.
TEST(RoadHooksPair, NamesOfAPairListedByEitherName) {
  RuleConfig rule;
  rule.pathIn = L"/in";
  rule.pathError = L"/err";
  struct Row {
    const wchar_t* listed;
    bool listedSignature;
    const wchar_t* dataName;
  };
  const Row rows[] = {
      {L"a.txt", false, L"a.txt"},
      {L"a.txt.p7d", true, L"a.txt"},
      {L"p7d", false, L"p7d"},  // no '.': a data name
      {L"a.P7D", false, L"a.P7D"},  // the extension is compared exactly
  };
  for (const Row& row : rows) {
    const DetachedPair pair = NameDetachedPair(rule, row.listed, L"p7d");
    EXPECT_EQ(pair.listedSignature, row.listedSignature) << Ansi(row.listed);
    EXPECT_EQ(pair.dataName, row.dataName);
    EXPECT_EQ(pair.signatureName, std::wstring(row.dataName) + L".p7d");
    EXPECT_EQ(pair.dataPath, L"/in/" + pair.dataName);
    EXPECT_EQ(pair.signaturePath, L"/in/" + pair.signatureName);
    EXPECT_EQ(pair.dataClaimed, pair.dataPath + L".xtp");
    EXPECT_EQ(pair.signatureClaimed, pair.signaturePath + L".xtp");
    EXPECT_EQ(pair.dataError, L"/err/" + pair.dataName);
    EXPECT_EQ(pair.signatureError, L"/err/" + pair.signatureName);
    EXPECT_EQ(pair.ListedPath(), L"/in/" + std::wstring(row.listed));
    // The partner is always the member of the pair that was not listed.
    EXPECT_EQ(pair.PartnerPath(), row.listedSignature ? pair.dataPath : pair.signaturePath);
  }
}

TEST_F(RoadHooks, ClaimingAPair) {
  // Both claimed, the listed one first.
  {
    RoadContext road = Road();
    Write(In(L"a.txt"), "data");
    Write(In(L"a.txt.p7d"), "sig");
    const DetachedPair pair = NameDetachedPair(Rule(), L"a.txt.p7d", L"p7d");
    bool claimed = false;
    // The signature "a.txt.p7d" is listed, so it is claimed first and then its data partner.
    EXPECT_EQ(ClaimDetachedPair(road, pair, claimed), 0u);
    EXPECT_TRUE(claimed);
    // Both claims named in the pair's note, which its lock holds.
    const std::vector<std::wstring> names = Names(in);
    // The sorted listing holds the pair's work note first, then both ".xtp" claims.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(IsWorkName(names[0])) << Ansi(names[0]);
    EXPECT_EQ(std::vector<std::wstring>(names.begin() + 1, names.end()),
              (std::vector<std::wstring>{L"a.txt.p7d.xtp", L"a.txt.xtp"}));
    // While the note is held open, recovery leaves both claims alone and writes no record.
    EXPECT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
    EXPECT_EQ(Names(in).size(), 3u) << "a held pair is not recovered";
    EXPECT_EQ(OpsRecords(), "");
    // Ending the note lets the next recovery rename both claims back to their original names, and
    // the note file goes too.
    pair.note->End(true);  // its service is gone: both claims are given back
    EXPECT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
    EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  }
  // The partner's claimed name is taken: the listed file gets its name back,
  // and the record names the partner's rename.
  for (const wchar_t* listed : {L"a.txt", L"a.txt.p7d"}) {
    NewCase();
    RoadContext road = Road();
    Write(In(L"a.txt"), "data");
    Write(In(L"a.txt.p7d"), "sig");
    const DetachedPair pair = NameDetachedPair(Rule(), listed, L"p7d");
    const std::wstring partner = pair.PartnerPath();
    // The partner's claimed name is already taken, so the second rename of the claim fails.
    Write(partner + L".xtp", "older");
    // claimed starts as true to prove that ClaimDetachedPair clears it.
    bool claimed = true;
    EXPECT_EQ(ClaimDetachedPair(road, pair, claimed), 0u);
    EXPECT_FALSE(claimed);
    EXPECT_TRUE(platform::FileExists(In(L"a.txt")));
    EXPECT_TRUE(platform::FileExists(In(L"a.txt.p7d")));
    // The in folder holds the two restored originals plus the "older" file under the partner's
    // claimed name.
    EXPECT_EQ(Names(in).size(), 3u);
    const std::wstring text = L"Rule 1. Rename file '" + partner + L"' (size: " +
                              std::to_wstring(partner == In(L"a.txt") ? 4 : 3) + L") to temporate format '" +
                              partner + L".xtp'";
    EXPECT_EQ(OpsRecords(), OpsLine(false, text));
    // rfind with position 0 is a prefix test. Only the time and the ERROR_ALREADY_EXISTS code text
    // of the error line are fixed here.
    EXPECT_EQ(ErrorRecords().rfind(std::string(kTime) + " | " + roadtest::CodeText(platform::ERROR_ALREADY_EXISTS), 0),
              0u)
        << ErrorRecords();
  }
}

TEST_F(RoadHooks, TestingAClaimedPair) {
  RoadContext road = Road();
  const DetachedPair pair = NameDetachedPair(Rule(), L"a.txt", L"p7d");
  Write(pair.dataClaimed, "data");
  Write(pair.signatureClaimed, "sig");
  std::vector<StepFailure> failures;
  const auto fail = [&](const StepFailure& failure) {
    failures.push_back(failure);
    return 0u;
  };
  bool passed = false;
  // The fail callback collects failures and returns 0, so a failed test still returns 0 and
  // reports its outcome through passed.
  EXPECT_EQ(TestClaimedPair(road, pair, L"message", fail, passed), 0u);
  EXPECT_TRUE(passed);
  EXPECT_TRUE(failures.empty());

  // A read-only data file fails its exclusive open; the signature passed.
  ASSERT_EQ(platform::SetReadOnly(pair.dataClaimed, true), 0u);
  // The read-only check is skipped when running as root, because root's opens ignore the write
  // permission.
  if (::geteuid() != 0) {
    EXPECT_EQ(TestClaimedPair(road, pair, L"message", fail, passed), 0u);
    EXPECT_FALSE(passed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, platform::ERROR_ACCESS_DENIED);
    // The action names the data's input path and its size 4, not the claimed ".xtp" path. Nothing
    // is logged, because the failure only goes to the callback.
    EXPECT_EQ(failures[0].action, L"Open file " + In(L"a.txt") + L" (size: 4). File is ReadOnly");
    EXPECT_EQ(OpsRecords(), "");
  }
  // The read-only flag is cleared again, so the file is left as the test found it.
  platform::SetReadOnly(pair.dataClaimed, false);
}

}  // namespace
