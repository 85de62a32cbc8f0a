// Moves into error folders on real folders: free and taken names, conflict
// names from the random source, missing folders, stale outputs, pairs, the
// 100 tries, and the records they leave in the errors log.
#include "service/engine/error_folder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fixtures/held_open.h"
#include "log_fixture.h"
#include "platform/win32_error.h"

namespace {

using logtest::Ansi;
using logtest::LogFolderTest;
using platform::FileOp;

// Names of the errors log and the operations log written by the started sink; the tests read them
// to check the records.
const std::wstring kErrors = L"2026.12.13 sales - errors.txt";
const std::wstring kOps = L"2026.12.13 sales.txt";
// The first output of MT19937 seeded with 5489 (the engine's default seed).
constexpr uint32_t kSeed = 5489;
const std::wstring kHex = L"d091bb5c";

class ErrorFolder : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    input = Folder("in");
    errors = Folder("err");
    sink = Sink();
    // Start writes the errors log's first line; startLog keeps it so that NewRecords returns only
    // what the test adds.
    ASSERT_EQ(Start(sink), 0u);
    startLog = Log(kErrors);
    // Kept to show that moves never write to the operations log.
    ops = Log(kOps);
  }
  std::wstring InInput(const std::wstring& name) const { return platform::JoinPath(input, name); }
  std::wstring InErrors(const std::wstring& name) const { return platform::JoinPath(errors, name); }
  // The errors-log lines written since the start line.
  std::string NewRecords() const { return Log(kErrors).substr(startLog.size()); }
  // A record is a single line: the fixed stamp kTime, a bar, the text and a CRLF.
  std::string Line(const std::string& text) const { return std::string(kTime) + " | " + text + "\r\n"; }

  std::wstring input, errors;
  LogSink sink;
  std::string startLog, ops;
};

TEST_F(ErrorFolder, AFreeNameIsMovedWithoutARecord) {
  Write(InInput(L"a.txt.xtp"), "abc");
  std::wstring target = InErrors(L"a.txt");
  // target is both input and output: on return it holds the name the file got, unchanged here
  // because the name was free.
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"a.txt.xtp"), target, L""), 0u);
  EXPECT_EQ(target, InErrors(L"a.txt"));
  EXPECT_EQ(Read(target), "abc");
  EXPECT_FALSE(platform::FileExists(InInput(L"a.txt.xtp")));
  EXPECT_EQ(NewRecords(), "");
  EXPECT_EQ(Log(kOps), ops);  // nothing goes to the operations log
}

TEST_F(ErrorFolder, ATakenNameTakesAConflictName) {
  // The scripted source makes the conflict name's hex part predictable.
  platform::UseScriptedRandom({kSeed});
  Write(InInput(L"a.txt.xtp"), "abc");
  Write(InErrors(L"a.txt"), "older");
  std::wstring target = InErrors(L"a.txt");
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"a.txt.xtp"), target, L""), 0u);
  // The conflict name puts ~ and the drawn hex in front of the first dot, and the file already
  // there keeps its name and contents.
  EXPECT_EQ(target, InErrors(L"a~" + kHex + L".txt"));
  EXPECT_EQ(Read(target), "abc");
  EXPECT_EQ(Read(InErrors(L"a.txt")), "older");
  const std::string in = Ansi(input), err = Ansi(errors);
  // In the record the source appears without its .xtp ending, and the failed first rename and the
  // rename to the conflict name share one line.
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/a.txt' (size: 0) into error folder '" + err +
                               "/a.txt' (size: 3). Error 0xB7 - Cannot create a file when that file already exists. "
                               ". Renaming file '" + err + "/a.txt' (size: 0) into '" + err + "/a~d091bb5c.txt' "
                               "(size: 3). "));
}

TEST_F(ErrorFolder, AMissingFolderLeavesTheFileInTheInputFolder) {
  Write(InInput(L"a.txt.xtp"), "abc");
  const std::wstring missing = platform::JoinPath(errors, L"gone");
  std::wstring target = platform::JoinPath(missing, L"a.txt");
  // A missing target folder does not fail the call: the result is 0, the file keeps its input
  // name, and the record says where it stayed.
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"a.txt.xtp"), target, L""), 0u);
  EXPECT_EQ(Read(InInput(L"a.txt.xtp")), "abc");
  const std::string in = Ansi(input);
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/a.txt' (size: 3) into error folder '" + Ansi(missing) +
                               "/a.txt' (size: 0). Error 0x3 - The system cannot find the path specified. . File "
                               "remains in Input directory with name '" + in + "/a.txt.xtp'. "));
}

// A CR or LF in a path (a folder of the configuration, say) must not start a
// line of its own in the errors log, neither in the message nor in the action text.
TEST_F(ErrorFolder, LineEndsOfPathsStayInsideTheRecordsLine) {
  // Neither the source nor the target exists; only the text of the record matters here.
  const std::wstring source = InInput(L"a\r\nb.txt.xtp");
  std::wstring target = InErrors(L"a\r\nb.txt");
  ASSERT_EQ(MoveToErrorFolder(sink, source, target, L""), 0u);
  const std::string record = NewRecords();
  ASSERT_GE(record.size(), 2u);
  // The record's only CR or LF is its closing CRLF; the CR and LF inside the path each show as ?.
  EXPECT_EQ(record.find_first_of("\r\n"), record.size() - 2) << record;
  EXPECT_NE(record.find("into error folder '" + Ansi(errors) + "/a??b.txt'"), std::string::npos) << record;
  EXPECT_NE(record.find(". File remains in Input directory with name '" + Ansi(input) + "/a??b.txt.xtp'. "),
            std::string::npos)
      << record;
}

TEST_F(ErrorFolder, StaleOutputs) {
  const std::wstring out = Folder("out");
  const std::wstring stale = platform::JoinPath(out, L"a.txt.enc");
  // A stale output is deleted before the move, without a record.
  Write(stale, "part");
  Write(InInput(L"a.txt.xtp"), "abc");
  std::wstring target = InErrors(L"a.txt");
  // The fourth argument names an earlier output to delete before the move.
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"a.txt.xtp"), target, stale), 0u);
  EXPECT_FALSE(platform::FileExists(stale));
  EXPECT_EQ(NewRecords(), "");

  // One that cannot be deleted is recorded, and the move goes on.
  Write(stale, "part");
  // Read-only makes the deletion fail with access denied.
  ASSERT_EQ(platform::SetReadOnly(stale, true), 0u);
  Write(InInput(L"b.txt.xtp"), "abcd");
  target = InErrors(L"b.txt");
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"b.txt.xtp"), target, stale), 0u);
  EXPECT_EQ(Read(InErrors(L"b.txt")), "abcd");
  EXPECT_EQ(Read(stale), "part");
  // The record pairs the move's head with the failed deletion, and the move itself still
  // succeeded.
  EXPECT_EQ(NewRecords(), Line("Moving file '" + Ansi(input) + "/b.txt' (size: 4) into error folder '" + Ansi(errors) +
                               "/b.txt' (size: 0). Error 0x5 - Access is denied. Delete file " + Ansi(stale) +
                               " (size: 4). "));
  // Cleared again so that the file can be deleted with the test folder.
  platform::SetReadOnly(stale, false);
}

TEST_F(ErrorFolder, AHundredTakenConflictNames) {
  // Every conflict name drawn is the same one, and it is taken.
  platform::UseScriptedRandom({kSeed});
  Write(InInput(L"a.txt.xtp"), "abc");
  Write(InErrors(L"a.txt"), "older");
  Write(InErrors(L"a~" + kHex + L".txt"), "conflict");
  platform::InjectFileFault(FileOp::Rename, 100000, 0);  // counts the renames
  std::wstring target = InErrors(L"a.txt");
  ASSERT_EQ(MoveToErrorFolder(sink, InInput(L"a.txt.xtp"), target, L""), 0u);
  // One rename to the taken name plus kConflictNameTries renames to conflict names, all of them
  // hitting the same taken name.
  EXPECT_EQ(platform::FileOpCalls(FileOp::Rename), 1u + kConflictNameTries);
  EXPECT_EQ(Read(InInput(L"a.txt.xtp")), "abc");
  EXPECT_EQ(Read(InErrors(L"a~" + kHex + L".txt")), "conflict");
  const std::string in = Ansi(input), err = Ansi(errors);
  // Running out of tries starts a second line inside the same record and leaves the file under its
  // input name.
  EXPECT_EQ(NewRecords(),
            Line("Moving file '" + in + "/a.txt' (size: 3) into error folder '" + err +
                 "/a.txt' (size: 8). Error 0xB7 - Cannot create a file when that file already exists. . Renaming "
                 "file '" + err + "/a.txt' (size: 8) into '" + err + "/a~d091bb5c.txt' (size: 0).\r\nCount of "
                 "attempt's to rename conflict file reached 100. File remains in Input directory with name '" +
                 in + "/a.txt.xtp'. "));
}

TEST_F(ErrorFolder, Pairs) {
  const std::string in = Ansi(input), err = Ansi(errors);
  const std::string taken = "Error 0xB7 - Cannot create a file when that file already exists. ";

  // The data file's conflict stem carries the companion along.
  platform::UseScriptedRandom({kSeed});
  Write(InInput(L"a.txt.xtp"), "data");
  Write(InInput(L"a.txt.p7d"), "sig");
  Write(InErrors(L"a.txt"), "older");
  std::wstring target = InErrors(L"a.txt"), companion = InErrors(L"a.txt.p7d");
  ASSERT_EQ(MovePairToErrorFolder(sink, InInput(L"a.txt.xtp"), target, L"", InInput(L"a.txt.p7d"), companion,
                                  L""),
            0u);
  // The companion follows the data file's conflict stem and keeps only its own last ending:
  // a~<hex>.p7d, without .txt.
  EXPECT_EQ(target, InErrors(L"a~" + kHex + L".txt"));
  EXPECT_EQ(companion, InErrors(L"a~" + kHex + L".p7d"));
  EXPECT_EQ(Read(companion), "sig");
  // Only the data file's conflict is recorded; the companion moves without a record.
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/a.txt' (size: 0) into error folder '" + err +
                               "/a.txt' (size: 4). " + taken + ". Renaming file '" + err +
                               "/a.txt' (size: 0) into '" + err + "/a~d091bb5c.txt' (size: 4). "));
  startLog = Log(kErrors);

  // A free data name and a taken companion name: the companion's own conflict name.
  Write(InInput(L"b.txt.xtp"), "data");
  Write(InInput(L"b.txt.p7d"), "sig");
  Write(InErrors(L"b.txt.p7d"), "old sig");
  target = InErrors(L"b.txt");
  companion = InErrors(L"b.txt.p7d");
  ASSERT_EQ(MovePairToErrorFolder(sink, InInput(L"b.txt.xtp"), target, L"", InInput(L"b.txt.p7d"), companion,
                                  L""),
            0u);
  EXPECT_EQ(target, InErrors(L"b.txt"));
  // With a free data name, the companion's own taken name gets a conflict name built from its full
  // name, so .txt.p7d stays.
  EXPECT_EQ(companion, InErrors(L"b~" + kHex + L".txt.p7d"));
  EXPECT_EQ(Read(companion), "sig");
  EXPECT_EQ(Read(InErrors(L"b.txt.p7d")), "old sig");
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/b.txt.p7d' (size: 0) into error folder '" + err +
                               "/b.txt.p7d' (size: 3). " + taken + ". Renaming file '" + err +
                               "/b.txt.p7d' (size: 0) into '" + err + "/b~d091bb5c.txt.p7d' (size: 3). "));
  startLog = Log(kErrors);

  // A data file that stays in the input folder keeps its companion there.
  Write(InInput(L"c.txt.xtp"), "data");
  Write(InInput(L"c.txt.p7d"), "sig");
  const std::wstring missing = platform::JoinPath(errors, L"gone");
  target = platform::JoinPath(missing, L"c.txt");
  companion = platform::JoinPath(missing, L"c.txt.p7d");
  ASSERT_EQ(MovePairToErrorFolder(sink, InInput(L"c.txt.xtp"), target, L"", InInput(L"c.txt.p7d"), companion,
                                  L""),
            0u);
  EXPECT_TRUE(platform::FileExists(InInput(L"c.txt.xtp")));
  // When the data file stays behind, the companion is not moved either.
  EXPECT_TRUE(platform::FileExists(InInput(L"c.txt.p7d")));
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/c.txt' (size: 4) into error folder '" + Ansi(missing) +
                               "/c.txt' (size: 0). Error 0x3 - The system cannot find the path specified. . File "
                               "remains in Input directory with name '" + in + "/c.txt.xtp'. "));
  startLog = Log(kErrors);

  // So also when a conflict name fails with another error than a taken name.
  Write(InInput(L"d.txt.xtp"), "data");
  Write(InInput(L"d.txt.p7d"), "sig");
  Write(InErrors(L"d.txt"), "older");
  // Renames are made to fail with access denied instead of meeting a taken name.
  platform::InjectFileFault(FileOp::Rename, 2, platform::ERROR_ACCESS_DENIED);
  target = InErrors(L"d.txt");
  companion = InErrors(L"d.txt.p7d");
  ASSERT_EQ(MovePairToErrorFolder(sink, InInput(L"d.txt.xtp"), target, L"", InInput(L"d.txt.p7d"), companion,
                                  L""),
            0u);
  EXPECT_TRUE(platform::FileExists(InInput(L"d.txt.xtp")));
  EXPECT_TRUE(platform::FileExists(InInput(L"d.txt.p7d")));
  // The pair stays in the input folder, and no companion reaches the errors folder.
  EXPECT_FALSE(platform::FileExists(InErrors(L"d.txt.p7d")));
  EXPECT_EQ(NewRecords(), Line("Moving file '" + in + "/d.txt' (size: 4) into error folder '" + err +
                               "/d.txt' (size: 0). Error 0x5 - Access is denied. . Renaming file '" + err +
                               "/d.txt' (size: 4) into '" + err + "/d~d091bb5c.txt' (size: 0). "));
}

TEST_F(ErrorFolder, PairStaleOutputsUseTheDataFilesNames) {
  const std::wstring out = Folder("out");
  const std::wstring stale = platform::JoinPath(out, L"a.txt.sig"), companionStale = platform::JoinPath(out, L"a.p7s");
  Write(stale, "1");
  Write(companionStale, "22");
  ASSERT_EQ(platform::SetReadOnly(stale, true), 0u);
  ASSERT_EQ(platform::SetReadOnly(companionStale, true), 0u);
  Write(InInput(L"a.txt.xtp"), "data");
  std::wstring target = InErrors(L"a.txt"), companion = InErrors(L"a.txt.p7d");
  // No companion source: only the data file moves.
  ASSERT_EQ(MovePairToErrorFolder(sink, InInput(L"a.txt.xtp"), target, stale, L"", companion, companionStale),
            0u);
  const std::string head = "Moving file '" + Ansi(input) + "/a.txt' (size: 4) into error folder '" + Ansi(errors) +
                           "/a.txt' (size: 0). Error 0x5 - Access is denied. ";
  // Each stale output that cannot be deleted gets its own record line with the same move head, the
  // companion's one included, even with no companion source.
  EXPECT_EQ(NewRecords(), Line(head + "Delete file " + Ansi(stale) + " (size: 1). ") +
                              Line(head + "Delete file " + Ansi(companionStale) + " (size: 2). "));
  EXPECT_EQ(Read(target), "data");
  platform::SetReadOnly(stale, false);
  platform::SetReadOnly(companionStale, false);
}

TEST_F(ErrorFolder, ARecordThatCannotBeWrittenIsTheResult) {
  platform::UseScriptedRandom({kSeed});
  Write(InInput(L"a.txt.xtp"), "abc");
  Write(InErrors(L"a.txt"), "older");
  std::wstring target = InErrors(L"a.txt");
  const std::wstring noLogs = platform::JoinPath(logs, L"gone");
  // A sink whose log folder does not exist cannot write any record.
  LogSink fresh{noLogs, L"sales"};
  // Stdout is captured so that whatever the failing sink prints stays out of the test's output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(MoveToErrorFolder(fresh, InInput(L"a.txt.xtp"), target, L""), platform::ERROR_PATH_NOT_FOUND);
  testing::internal::GetCapturedStdout();
  // The move itself completed under the conflict name; only the record failed, and its error is
  // the result.
  EXPECT_EQ(Read(InErrors(L"a~" + kHex + L".txt")), "abc");

  // A failed stale-output record ends the move at once.
  const std::wstring stale = InInput(L"b.txt.enc");
  Write(stale, "x");
  ASSERT_EQ(platform::SetReadOnly(stale, true), 0u);
  Write(InInput(L"b.txt.xtp"), "abc");
  target = InErrors(L"b.txt");
  testing::internal::CaptureStdout();
  EXPECT_EQ(MoveToErrorFolder(fresh, InInput(L"b.txt.xtp"), target, stale), platform::ERROR_PATH_NOT_FOUND);
  testing::internal::GetCapturedStdout();
  // Here the record fails before the move, so the input file stays where it was.
  EXPECT_TRUE(platform::FileExists(InInput(L"b.txt.xtp")));
  platform::SetReadOnly(stale, false);
}

TEST_F(ErrorFolder, ConflictNames) {
  platform::UseScriptedRandom({kSeed, 1});
  EXPECT_EQ(MakeConflictName(L"report.2026.txt"), L"report~d091bb5c.2026.txt");
  EXPECT_EQ(MakeConflictName(L"data"), L"data~6ac1f425");  // MT19937 seeded with 1
  EXPECT_EQ(MakeConflictName(L".profile"), L"~d091bb5c.profile");

  // From the system's random source: lower-case hex without leading zeros.
  platform::UseSystemRandom();
  // The hex part is one to eight lowercase digits without a leading zero, or a lone 0.
  const std::wregex shape(L"data~([1-9a-f][0-9a-f]{0,7}|0)\\.bin");
  std::set<std::wstring> names;
  for (int i = 0; i < 20; ++i) {
    const std::wstring name = MakeConflictName(L"data.bin");
    EXPECT_TRUE(std::regex_match(name, shape)) << Ansi(name);
    names.insert(name);
  }
  // More than 15 distinct names in 20 draws rules out a constant source without requiring every
  // draw to differ.
  EXPECT_GT(names.size(), 15u);
}

TEST_F(ErrorFolder, FirstFreeConflictNameTriesUpToAHundredNames) {
  // The names are MakeConflictName's; the tries end when `take` says so.
  platform::UseScriptedRandom({kSeed, 1});
  std::vector<std::wstring> names;
  uint32_t tries = 0;
  EXPECT_TRUE(FirstFreeConflictName(
      L"report.txt",
      [&](const std::wstring& name) {
        names.push_back(name);
        // take accepts the second name, so the tries stop at 2.
        return names.size() == 2;
      },
      &tries));
  EXPECT_EQ(tries, 2u);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"report~d091bb5c.txt", L"report~6ac1f425.txt"}));

  // Never done: a hundred names, then false.
  platform::UseSystemRandom();
  names.clear();
  EXPECT_FALSE(FirstFreeConflictName(
      L"report.txt",
      [&](const std::wstring& name) {
        names.push_back(name);
        return false;
      },
      &tries));
  // When every name is refused, the counter ends at kConflictNameTries.
  EXPECT_EQ(tries, kConflictNameTries);
  EXPECT_EQ(names.size(), 100u);
  // Without a counter, and with an empty base (a bare "~<hex>").
  EXPECT_TRUE(FirstFreeConflictName(L"", [](const std::wstring& name) { return name.rfind(L"~", 0) == 0; }));
}

TEST_F(ErrorFolder, FileSizeText) {
  const std::wstring path = InInput(L"sized.bin");
  EXPECT_EQ(GetFileSizeText(path), L"0");  // missing
  Write(path, std::string(12345, 'x'));
  EXPECT_EQ(GetFileSizeText(path), L"12345");
  // A file held open for writing without read sharing cannot be opened to be
  // sized: "0", whether this process or another one writes it. Another
  // service's claim is sized from its status, never opened.
  platform::FileHandle writer;
  // Opened by this process for writing with no sharing at all.
  ASSERT_EQ(platform::OpenFile(path, platform::kAccessWrite, platform::kShareNone, platform::Disposition::OpenExisting,
                               writer),
            0u);
  EXPECT_EQ(GetFileSizeText(path), L"0");
  // GetClaimSizeText still sizes the file while it is held, where GetFileSizeText gives "0".
  EXPECT_EQ(GetClaimSizeText(path), L"12345");
  platform::CloseFile(writer);
  {
    fixtures::HeldOpen elsewhere(path);
    ASSERT_TRUE(elsewhere.Held());
    EXPECT_EQ(GetFileSizeText(path), L"0");
    EXPECT_EQ(GetClaimSizeText(path), L"12345");
  }
  // Once the hold ends, the size can be read again.
  EXPECT_EQ(GetFileSizeText(path), L"12345");
  // A symlink is not followed, a folder has no size.
  ASSERT_EQ(::symlink(platform::PathFromWide(path).c_str(), platform::PathFromWide(InInput(L"link")).c_str()), 0);
  // The link points at the 12345-byte file, yet it is sized 0.
  EXPECT_EQ(GetFileSizeText(InInput(L"link")), L"0");
  EXPECT_EQ(GetClaimSizeText(InInput(L"link")), L"0");
  ASSERT_EQ(platform::CreateFolder(InInput(L"folder")), 0u);
  EXPECT_EQ(GetFileSizeText(InInput(L"folder")), L"0");
  EXPECT_EQ(GetClaimSizeText(InInput(L"folder")), L"0");
}

}  // namespace
