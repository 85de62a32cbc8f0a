// DELE and MOVE on real folders: deleted, skipped, missing, read-only and
// held files; moved names, dated subfolders, the copy in "Path Out 2",
// conflicts with and without conflict names, failed folder creation, copy and
// move, each with its exact records and the files where they end up.
#include "service/ops/move_delete.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "service/engine/work_note.h"

namespace {

using platform::FileOp;
using fixtures::HeldOpen;
using roadtest::Wide;
using Names_ = std::vector<std::wstring>;

// Texts the error records carry for codes 5, 80 and 32 in these tests.
constexpr const wchar_t* kAccessDenied = L"Access is denied";
constexpr const wchar_t* kFileExists = L"The file exists";
constexpr const wchar_t* kInUse = L"The process cannot access the file because it is being used by another process";

// Fixture for DELE and MOVE on real folders: Delete and Move run the operation on a call built
// from names, and the message helpers build the exact ops and error record texts the tests compare
// against.
class MoveDelete : public roadtest::RoadTest {
 public:
  uint32_t Delete(std::vector<std::wstring> names) { return DeleteFiles(Call(names)); }
  uint32_t Move(std::vector<std::wstring> names) { return MoveFiles(Call(names)); }

  // Ops-record text for deleting name from the in folder; size is a decimal string, "0" when the
  // file could not be sized.
  std::wstring DeleteMessage(const std::wstring& name, const std::string& size) const {
    return L"Rule 1. Delete file " + In(name) + L" (size: " + Wide(size) + L")";
  }
  static std::wstring MoveMessage(const std::wstring& input, const std::string& inSize, const std::wstring& target,
                                  const std::string& targetSize) {
    return L"Rule 1. Moving file '" + input + L"' (size: " + Wide(inSize) + L") into '" + target + L"' (size: " +
           Wide(targetSize) + L")";
  }
  // Move text extended with the copy target in Path Out 2 and its size, used whenever a copy
  // folder is set.
  static std::wstring CopyMessage(const std::wstring& input, const std::string& inSize, const std::wstring& target,
                                  const std::string& targetSize, const std::wstring& copy, const std::string& copySize) {
    return MoveMessage(input, inSize, target, targetSize) + L" and coping into '" + copy + L"' (size: " +
           Wide(copySize) + L")";
  }
  // Suffix added to a failed ops record when the input was moved into the error folder.
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }

  // Empty until UseCopyFolder runs; Out2 only gives usable paths after that call.
  std::wstring out2;
  // Creates the folder beside out and points the rule's Path Out 2 at it; an ASSERT failure here
  // returns only from this helper, and the test goes on.
  void UseCopyFolder() {
    out2 = out + L"2";
    ASSERT_EQ(platform::CreateFolderTree(out2), 0u);
    Rule().pathOut2 = out2;
  }
  std::wstring Out2(const std::wstring& name) const { return out2 + L"/" + name; }
};

// Only an exact, case-sensitive match of the last extension is taken off; a name with no dot stays
// as it is even when it equals DelExt; AddExt is appended after a dot; empty values change
// nothing.
TEST(MovedNames, DelExtIsTakenOffExactlyAndAddExtAdded) {
  struct Case {
    std::wstring name, delExt, addExt, moved;
  };
  const Case cases[] = {
      {L"order.tmp", L"tmp", L"dat", L"order.dat"},
      {L"order.TMP", L"tmp", L"dat", L"order.TMP.dat"},
      {L"archive.tar.tmp", L"tmp", L"", L"archive.tar"},
      {L"tmp", L"tmp", L"", L"tmp"},  // no extension: nothing to take off
      {L"a.txt", L"", L"", L"a.txt"},
      {L"a.txt", L"", L"bak", L"a.txt.bak"},
      {L"data.xtp", L"", L"", L"data.xtp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MovedName(c.name, c.delExt, c.addExt), c.moved) << roadtest::Ansi(c.name);
}

TEST_F(MoveDelete, DeleteOutcomes) {
  // A deleted file.
  Write(In(L"a.txt"), "hello");
  EXPECT_EQ(Delete({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(OpsRecords(), OpsLine(true, DeleteMessage(L"a.txt", "5")));
  EXPECT_EQ(ErrorRecords(), "");

  // A claimed name is skipped on every pass and stays.
  NewCase();
  Write(In(L"a.txt.xtp"), "half");
  // Run twice: the skip is recorded on each pass and the claimed file is never deleted.
  EXPECT_EQ(Delete({L"a.txt.xtp"}), 0u);
  EXPECT_EQ(Delete({L"a.txt.xtp"}), 0u);
  EXPECT_EQ(Names(in), Names_{L"a.txt.xtp"});
  const std::string skip =
      ErrorLine(ResultTempFileSkipped, L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L"");
  EXPECT_EQ(ErrorRecords(), skip + skip);
  EXPECT_EQ(OpsRecords(), OpsLine(false, DeleteMessage(L"a.txt.xtp", "4")) +
                              OpsLine(false, DeleteMessage(L"a.txt.xtp", "4")));

  // A vanished file.
  NewCase();
  EXPECT_EQ(Delete({L"gone.txt"}), 0u);
  // A file that is gone is sized as 0 and recorded as not found.
  EXPECT_EQ(OpsRecords(), OpsLine(false, DeleteMessage(L"gone.txt", "0")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultFileNotFound,
                                      L"File '" + In(L"gone.txt") + L"' was selected for handling but was not found", L""));

  // A read-only file is refused and goes into the error folder.
  NewCase();
  Write(In(L"ro.txt"), "keep");
  // Marked read-only, the delete is refused with 5 and the file goes to err with its content
  // intact.
  ASSERT_EQ(platform::SetReadOnly(In(L"ro.txt"), true), 0u);
  EXPECT_EQ(Delete({L"ro.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Names(err), Names_{L"ro.txt"});
  EXPECT_EQ(Read(Err(L"ro.txt")), "keep");
  EXPECT_EQ(OpsRecords(), OpsLine(false, DeleteMessage(L"ro.txt", "4") + Moved(L"ro.txt")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(5, kAccessDenied, L"Rule 1. "));
}

TEST_F(MoveDelete, DeleteLeavesAFileHeldByAnotherProcess) {
  Write(In(L"a.txt"), "hello");
  // HeldOpen keeps the file open from outside; Held confirms the hold was taken before the test
  // relies on it.
  HeldOpen writer(In(L"a.txt"));
  ASSERT_TRUE(writer.Held());
  EXPECT_EQ(Delete({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{L"a.txt"});  // neither deleted nor moved while held
  EXPECT_EQ(Names(err), Names_{});
  const std::string errors = ErrorRecords();
  // The mover records that the file remains; then the deletion's own record.
  EXPECT_NE(errors.find("File remains in Input directory with name '" + roadtest::Ansi(In(L"a.txt")) + "'"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(ErrorLine(32, kInUse, L"Rule 1. ")), std::string::npos) << errors;

  // Once released, the next delete pass removes the file.
  writer.Release();
  EXPECT_EQ(Delete({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{});
}

TEST_F(MoveDelete, MovedNamesAndDatedFoldersOnRealFolders) {
  struct Case {
    const char* what;
    std::wstring input, delExt, addExt, folders, copyFolders;
    std::wstring target;  // under out
  };
  // In the folder patterns the |...| fields expand to date parts and text outside them stays as a
  // prefix; backslash and slash both start a new level, and leading or trailing slashes add no
  // empty folder.
  const Case cases[] = {
      {"DelExt and AddExt", L"order.tmp", L"tmp", L"dat", L"", L"", L"order.dat"},
      {"DelExt is case-sensitive", L"order.TMP", L"tmp", L"dat", L"", L"", L"order.TMP.dat"},
      {"a claimed name moves like any other", L"data.xtp", L"", L"", L"", L"", L"data.xtp"},
      {"dated folders are created", L"a.txt", L"", L"", L":|YYYY|\\:|MM|", L"", L"2026/12/a.txt"},
      {"slashes split too", L"a.txt", L"", L"", L"/y:|YY|/d:|DD|/", L"", L"y26/d13/a.txt"},
      {"Copyfolders without Path Out 2 is ignored", L"a.txt", L"", L"", L"", L":|YYYY|", L"a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    Rule().delExt = c.delExt;
    Rule().addExt = c.addExt;
    Rule().folders = c.folders;
    Rule().copyFolders = c.copyFolders;
    Write(In(c.input), "hello");
    EXPECT_EQ(Move({c.input}), 0u);
    EXPECT_EQ(Names(in), Names_{});
    EXPECT_EQ(Read(Out(c.target)), "hello");
    // The record names the final target, folders included, with the same size on both sides.
    EXPECT_EQ(OpsRecords(), OpsLine(true, MoveMessage(In(c.input), "5", Out(c.target), "5")));
    EXPECT_EQ(ErrorRecords(), "");
  }
  // The folders exist already on a second file.
  Rule().folders = L":|YYYY|";
  Write(In(L"b.txt"), "world");
  EXPECT_EQ(Move({L"b.txt"}), 0u);
  EXPECT_EQ(Read(Out(L"2026/b.txt")), "world");
}

TEST_F(MoveDelete, TheCopyInPathOut2IsMadeFirst) {
  // With Path Out 2 set, Copyfolders shapes the copy's path while Folders shapes the path in out.
  UseCopyFolder();
  Rule().folders = L":|YYYY|";
  Rule().copyFolders = L":|MM|\\:|DD|";
  Write(In(L"a.txt"), "hello");
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Read(Out(L"2026/a.txt")), "hello");
  EXPECT_EQ(Read(Out2(L"12/13/a.txt")), "hello");
  // One success record names both the moved file and the copy, each with its size.
  EXPECT_EQ(OpsRecords(), OpsLine(true, CopyMessage(In(L"a.txt"), "5", Out(L"2026/a.txt"), "5", Out2(L"12/13/a.txt"), "5")));
  EXPECT_EQ(ErrorRecords(), "");
}

TEST_F(MoveDelete, ConflictsWithoutConflictNamesGoToTheErrorFolder) {
  struct Case {
    const char* what;
    bool copyTaken;  // else the move target is taken
  };
  // Either taken target sends the input to err, with no copy or moved file left behind; only the
  // older file stays where it was.
  for (const Case c : {Case{"the move target is taken", false}, Case{"only the copy target is taken", true}}) {
    SCOPED_TRACE(c.what);
    NewCase();
    UseCopyFolder();
    Write(In(L"a.txt"), "hello");
    Write(c.copyTaken ? Out2(L"a.txt") : Out(L"a.txt"), "older!");
    EXPECT_EQ(Move({L"a.txt"}), 0u);
    EXPECT_EQ(Names(in), Names_{});
    EXPECT_EQ(Names(err), Names_{L"a.txt"});
    EXPECT_EQ(Names(out), c.copyTaken ? Names_{} : Names_{L"a.txt"});
    EXPECT_EQ(Names(out2), c.copyTaken ? Names_{L"a.txt"} : Names_{});
    EXPECT_EQ(OpsRecords(),
              OpsLine(false, CopyMessage(In(L"a.txt"), "5", Out(L"a.txt"), "0", Out2(L"a.txt"), "0") + Moved(L"a.txt")));
    // The error record names the move target even when only the copy target was taken; its size is
    // 6 for "older!", or 0 when that name is free.
    EXPECT_EQ(ErrorRecords(), ErrorLine(80, kFileExists,
                                        L"Rule 1. Moving file '" + In(L"a.txt") + L"' (size: 5) into '" + Out(L"a.txt") +
                                            L"' (size: " + (c.copyTaken ? L"0" : L"6") + L")"));
  }
}

TEST_F(MoveDelete, ConflictNamesAreTheSameInBothFolders) {
  UseCopyFolder();
  profile.renameConfFiles = 1;
  // One scripted value fixes the conflict name used in the expectations.
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt"), "hello");
  Write(Out2(L"a.txt"), "older");
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  // Only the copy target was taken, yet the file in out gets the same conflict name, so the pair's
  // names stay equal.
  EXPECT_EQ(Names(out), Names_{L"a~d091bb5c.txt"});
  EXPECT_EQ(Names(out2), (Names_{L"a.txt", L"a~d091bb5c.txt"}));
  EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "hello");
  EXPECT_EQ(Read(Out2(L"a~d091bb5c.txt")), "hello");
  EXPECT_EQ(Read(Out2(L"a.txt")), "older");
  EXPECT_EQ(OpsRecords(), OpsLine(true, CopyMessage(In(L"a.txt"), "5", Out(L"a~d091bb5c.txt"), "5",
                                                    Out2(L"a~d091bb5c.txt"), "5")));
  EXPECT_EQ(ErrorRecords(), "");

  // Every conflict name taken: after 100 tries the input goes to the error folder.
  NewCase();
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt"), "older");
  // "old2" is 4 bytes, the size in the error record for the last conflict name tried.
  Write(Out(L"a~d091bb5c.txt"), "old2");
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  EXPECT_EQ(Names(err), Names_{L"a.txt"});
  // The failed record names the first target with size 0 and mentions no copy, since no copy
  // folder is set here.
  EXPECT_EQ(OpsRecords(), OpsLine(false, MoveMessage(In(L"a.txt"), "5", Out(L"a.txt"), "0") + Moved(L"a.txt")));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(80, kFileExists,
                      L"Rule 1. Moving file '" + In(L"a.txt") + L"' (size: 5) into '" + Out(L"a~d091bb5c.txt") +
                          L"' (size: 4).\r\nCount of attempt's to rename conflict file reached 100"));
}

TEST_F(MoveDelete, FailuresOfFolderCopyAndMove) {
  // The dated folder cannot be created.
  Rule().folders = L":|YYYY|";
  Write(In(L"a.txt"), "hello");
  // The first folder creation fails with 5.
  platform::InjectFileFault(FileOp::CreateFolder, 1, 5);
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(err), Names_{L"a.txt"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(OpsRecords(), OpsLine(false, MoveMessage(In(L"a.txt"), "5", Out(L"a.txt"), "0") + Moved(L"a.txt")));
  // The error context names the folder that could not be made; nothing is left in out.
  EXPECT_EQ(ErrorRecords(), ErrorLine(5, kAccessDenied, L"Rule 1. Creating directory '" + Out(L"2026") + L"'"));

  // The copy fails.
  NewCase();
  UseCopyFolder();
  Write(In(L"a.txt"), "hello");
  // 112 on the copy: the record carries that code's text, and the copy target shows size 0.
  platform::InjectFileFault(FileOp::Copy, 1, 112);
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(err), Names_{L"a.txt"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(out2), Names_{});
  EXPECT_EQ(ErrorRecords(), ErrorLine(112, L"There is not enough space on the disk",
                                      L"Rule 1. Coping file '" + In(L"a.txt") + L"' (size: 5) into '" + Out2(L"a.txt") +
                                          L"' (size: 0)"));

  // The move fails after the copy: the copy is deleted.
  NewCase();
  UseCopyFolder();
  Write(In(L"a.txt"), "hello");
  // The copy succeeds and the move then fails with 5; out2 ending empty shows the copy was
  // removed.
  platform::InjectFileFault(FileOp::Move, 1, 5);
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(err), Names_{L"a.txt"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(out2), Names_{});
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, CopyMessage(In(L"a.txt"), "5", Out(L"a.txt"), "0", Out2(L"a.txt"), "0") + Moved(L"a.txt")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(5, kAccessDenied, L"Rule 1. "));

  // A vanished file, after its folders were made.
  NewCase();
  Rule().folders = L":|YYYY|";
  EXPECT_EQ(Move({L"gone.txt"}), 0u);
  // The dated folder was made before the input was found missing, and it stays.
  EXPECT_EQ(Names(out), Names_{L"2026"});
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultFileNotFound,
                                      L"File '" + In(L"gone.txt") + L"' was selected for handling but was not found", L""));
}

// A folder on another file system than the test's folders (tmpfs), where a
// rename cannot move a file; empty when there is none.
std::wstring FolderOnAnotherFileSystem(const std::wstring& beside) {
  // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array, not a
  // literal.
  char pattern[] = "/dev/shm/halvarn-move-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return L"";
  const std::wstring folder = platform::WideFromPath(pattern);
  platform::FileInfo here, there;
  // Different device numbers mean different file systems; otherwise the new folder is of no use,
  // so it is removed and the result is empty.
  if (platform::GetFileInfo(beside, here) == 0 && platform::GetFileInfo(folder, there) == 0 &&
      here.device != there.device)
    return folder;
  platform::RemoveFolderTree(folder);
  return L"";
}

TEST_F(MoveDelete, IntoAnotherFileSystemTheCopyIsSettledBeforeTheInputGoes) {
  struct Case {
    const char* what;
    FileOp op;  // Count: no fault
    bool moved;
  };
  const Case cases[] = {
      {"no fault", FileOp::Count, true},
      {"the copy fails", FileOp::Copy, false},
      {"the claim cannot be deleted after the copy is in place", FileOp::Delete, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewCase();
    const std::wstring far = FolderOnAnotherFileSystem(in);
    // GTEST_SKIP ends the whole test, remaining cases included, when no such folder exists.
    if (far.empty()) GTEST_SKIP() << "no second file system";
    Rule().pathOut = far;
    Write(In(L"a.txt"), "hello");
    // The fault hits the first operation of that kind, with code 5.
    if (c.op != FileOp::Count) platform::InjectFileFault(c.op, 1, 5);
    EXPECT_EQ(Move({L"a.txt"}), 0u);
    platform::ClearFileFaults();
    const std::wstring target = far + L"/a.txt";
    if (c.op == FileOp::Delete) {
      // Recorded, never moved twice: the claim keeps its name and its note,
      // and the next start deletes it.
      EXPECT_EQ(Names(in).size(), 2u);  // the claim and its note
      EXPECT_NE(ErrorRecords().find("File remains in Input directory with name '" + roadtest::Ansi(In(L"a.txt.xtp")) + "'"),
                std::string::npos)
          << ErrorRecords();
      // Recovery over in and far finishes the work left behind: the claim and its note go, and the
      // file stays at far.
      ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {far}}), 0u);
    }
    EXPECT_EQ(Names(in), Names_{});
    // far holds either exactly the moved file or nothing at all.
    EXPECT_EQ(Names(far), c.moved ? Names_{L"a.txt"} : Names_{}) << "no partial or staged copy";
    if (c.moved) {
      EXPECT_EQ(Read(target), "hello");
      EXPECT_NE(OpsRecords().find(roadtest::Ansi(MoveMessage(In(L"a.txt"), "5", target, "5"))), std::string::npos);
    } else {
      EXPECT_EQ(Names(err), Names_{L"a.txt"});
      EXPECT_EQ(ErrorRecords(), ErrorLine(5, kAccessDenied, L"Rule 1. "));
    }
    platform::RemoveFolderTree(far);
  }
}

TEST_F(MoveDelete, AnotherServicesClaimIsPassedOver) {
  // Listed, then claimed by another service (its held work note names the
  // claim): no record, nothing touched; its claimed name listed: passed
  // over too.
  Write(In(L"a.txt.xtp"), "claimed");
  // A note file in the in folder; held locked open, it stands for another service at work there.
  const std::wstring notePath = In(L".~brv-0123456789abcdef.note");
  platform::FileHandle note;
  ASSERT_EQ(platform::OpenLocked(notePath, true, note), 0u);
  // The appended entry is the two bytes "C" and NUL, then the claim's path and a trailing NUL,
  // naming a.txt.xtp as claimed.
  ASSERT_EQ(platform::AppendLocked(note, std::string("C", 2) + platform::PathFromWide(In(L"a.txt.xtp")) + '\0', false),
            0u);
  // a.txt is listed but absent, as though already claimed; neither name is handled and neither is
  // recorded.
  EXPECT_EQ(Move({L"a.txt", L"a.txt.xtp"}), 0u);
  EXPECT_EQ(Names(in), (Names_{L".~brv-0123456789abcdef.note", L"a.txt.xtp"}));
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(OpsRecords() + ErrorRecords(), "");
  platform::CloseFile(note);
  // Closing and deleting the note ends the other service's claim.
  ASSERT_EQ(platform::DeleteFile(notePath), 0u);

  // Alone in the folder, a file of that name is moved as any other.
  EXPECT_EQ(Move({L"a.txt.xtp"}), 0u);
  EXPECT_EQ(Read(Out(L"a.txt.xtp")), "claimed");
}

TEST_F(MoveDelete, MoveLeavesAFileHeldByAnotherProcess) {
  UseCopyFolder();
  Write(In(L"a.txt"), "hello");
  HeldOpen writer(In(L"a.txt"));
  ASSERT_TRUE(writer.Held());
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  // The held file is neither moved to out nor into err, and no copy is left in out2.
  EXPECT_EQ(Names(in), Names_{L"a.txt"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(out2), Names_{});
  // The copy already refuses the file (its open denies writers); the move
  // into the error folder is refused as well, so the file stays. Held by a
  // writer, the file cannot be opened to be sized: "0".
  const std::string errors = ErrorRecords();
  EXPECT_NE(errors.find("File remains in Input directory with name '" + roadtest::Ansi(In(L"a.txt")) + "'"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(ErrorLine(32, kInUse,
                                  L"Rule 1. Coping file '" + In(L"a.txt") + L"' (size: 0) into '" + Out2(L"a.txt") +
                                      L"' (size: 0)")),
            std::string::npos)
      << errors;
  writer.Release();
  EXPECT_EQ(Move({L"a.txt"}), 0u);  // released: the next pass moves it
  EXPECT_EQ(Read(Out(L"a.txt")), "hello");
  EXPECT_EQ(Read(Out2(L"a.txt")), "hello");

  // Without a copy the move itself refuses the held file.
  NewCase();
  Write(In(L"b.txt"), "hello");
  HeldOpen other(In(L"b.txt"));
  ASSERT_TRUE(other.Held());
  EXPECT_EQ(Move({L"b.txt"}), 0u);
  EXPECT_EQ(Names(in), Names_{L"b.txt"});
  EXPECT_EQ(Names(out), Names_{});
  // Matched with find, so other records around this line do not affect the check.
  EXPECT_NE(ErrorRecords().find(ErrorLine(32, kInUse, L"Rule 1. ")), std::string::npos) << ErrorRecords();
  other.Release();

  // While another service works in the folder (its held note there), a file
  // held open (that service sizing it an instant) is the next pass's: no record.
  NewCase();
  Write(In(L"c.txt"), "hello");
  const std::wstring notePath = In(L".~brv-0123456789abcdef.note");
  platform::FileHandle note;
  ASSERT_EQ(platform::OpenLocked(notePath, true, note), 0u);
  HeldOpen sizer(In(L"c.txt"));
  ASSERT_TRUE(sizer.Held());
  EXPECT_EQ(Move({L"c.txt"}), 0u);
  EXPECT_EQ(Names(in), (Names_{L".~brv-0123456789abcdef.note", L"c.txt"}));
  EXPECT_EQ(Names(out), Names_{});
  // No record at all: the held file is left for a later pass.
  EXPECT_EQ(OpsRecords() + ErrorRecords(), "");
  sizer.Release();
  platform::CloseFile(note);
  ASSERT_EQ(platform::DeleteFile(notePath), 0u);
  // With the note gone and the file released, the same file is moved.
  EXPECT_EQ(Move({L"c.txt"}), 0u);
  EXPECT_EQ(Read(Out(L"c.txt")), "hello");
}

TEST_F(MoveDelete, TheStopEventAndAnUnwritableLogEndTheCall) {
  Write(In(L"a.txt"), "hello");
  // Stored as the global stop event, it makes both calls return 0 without touching the file or
  // writing any record.
  platform::Event stop(true, true);
  g_stopEvent.store(&stop);
  EXPECT_EQ(Move({L"a.txt"}), 0u);
  EXPECT_EQ(Delete({L"a.txt"}), 0u);
  g_stopEvent.store(nullptr);
  EXPECT_EQ(Names(in), Names_{L"a.txt"});
  EXPECT_EQ(OpsRecords(), "");

  Write(In(L"b.txt"), "world");
  // With the logs folder removed, records cannot be written; Delete then returns nonzero, and
  // neither a.txt nor b.txt is deleted.
  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  EXPECT_NE(Delete({L"gone.txt", L"a.txt", L"b.txt"}), 0u);
  EXPECT_EQ(Names(in), (Names_{L"a.txt", L"b.txt"}));
}

}  // namespace
