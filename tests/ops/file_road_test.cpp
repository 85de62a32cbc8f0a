// The road of one input file, driven through B64E (the operation without a
// crypto library): every outcome of the common steps with its exact records
// and file states, the stop event, a record that cannot be written, and the
// prefix and names as data.
#include "service/ops/file_road.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "platform/folder_users.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/file_util.h"
#include "service/ops/base64_codec.h"
#include "service/ops/base64_ops.h"

namespace {

using roadtest::Ansi;
using roadtest::Conflict;
using roadtest::kSeed;
using fixtures::HeldOpen;
using platform::FileOp;

class FileRoad : public roadtest::RoadTest {
 public:
  uint32_t Encode(std::vector<std::wstring> names, uint32_t position = 0) {
    return Base64EncodeFiles(Call(names, position));
  }
  // The B64E message in a form: input path and size, output path and size.
  std::wstring Message(const std::wstring& name, const std::string& inSize, const std::wstring& output,
                       const std::string& outSize, const std::wstring& prefix = L"Rule 1. ") const {
    return prefix + L"Base64 encode file " + In(name) + L" (size: " + roadtest::Wide(inSize) + L") into file " +
           output + L" (size: " + roadtest::Wide(outSize) + L")";
  }
  std::wstring Moved(const std::wstring& errorPath) const { return L". File moved to error directory with name " + errorPath; }
};

// One row: the files before, the names listed, and what is expected after.
struct RoadCase {
  const char* name;
  std::function<void(FileRoad&)> arrange;
  std::vector<std::wstring> names;
  std::function<std::string(FileRoad&)> ops;     // operations records
  std::function<std::string(FileRoad&)> errors;  // errors records
  std::vector<std::wstring> inAfter, outAfter, errAfter;
};

TEST_F(FileRoad, EveryOutcomeOfTheCommonStepsWithItsRecordAndFileStates) {
  const std::wstring kHex = Conflict(L"a.txt", kSeed);  // a~d091bb5c.txt
  const std::vector<RoadCase> cases = {
      {"success: output written, claimed input deleted",
       [](FileRoad& t) { t.Write(t.In(L"a.txt"), "hello"); },
       {L"a.txt"},
       [](FileRoad& t) { return t.OpsLine(true, t.Message(L"a.txt", "5", t.Out(L"a.txt.b64"), "8")); },
       [](FileRoad&) { return std::string(); },
       {},
       {L"a.txt.b64"},
       {}},
      {"a claimed name is skipped and left alone",
       [](FileRoad& t) { t.Write(t.In(L"a.txt.xtp"), "half"); },
       {L"a.txt.xtp"},
       [](FileRoad& t) { return t.OpsLine(false, t.Message(L"a.txt.xtp", "0", t.Out(L"a.txt.xtp.b64"), "0")); },
       [](FileRoad& t) {
         return t.ErrorLine(ResultTempFileSkipped,
                            L"File '" + t.In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L"");
       },
       {L"a.txt.xtp"},
       {},
       {}},
      {"an upper-case XTP is no claimed name",
       [](FileRoad& t) { t.Write(t.In(L"a.XTP"), "hello"); },
       {L"a.XTP"},
       [](FileRoad& t) { return t.OpsLine(true, t.Message(L"a.XTP", "5", t.Out(L"a.XTP.b64"), "8")); },
       [](FileRoad&) { return std::string(); },
       {},
       {L"a.XTP.b64"},
       {}},
      {"a file that vanished",
       [](FileRoad&) {},
       {L"gone.txt"},
       [](FileRoad& t) { return t.OpsLine(false, t.Message(L"gone.txt", "0", t.Out(L"gone.txt.b64"), "0")); },
       [](FileRoad& t) {
         return t.ErrorLine(ResultFileNotFound,
                            L"File '" + t.In(L"gone.txt") + L"' was selected for handling but was not found", L"");
       },
       {},
       {},
       {}},
      {"the claimed name is taken: the claim fails and the message shows that file's size",
       [](FileRoad& t) {
         t.Write(t.In(L"a.txt"), "hello");
         t.Write(t.In(L"a.txt.xtp"), "xyz");
       },
       {L"a.txt"},
       [](FileRoad& t) { return t.OpsLine(false, t.Message(L"a.txt", "3", t.Out(L"a.txt.b64"), "0")); },
       [](FileRoad& t) {
         return t.ErrorLine(183, L"Cannot create a file when that file already exists",
                            L"Rule 1. Rename file '" + t.In(L"a.txt") + L"' (size: 5) to temporate format '" +
                                t.In(L"a.txt.xtp") + L"'");
       },
       {L"a.txt", L"a.txt.xtp"},
       {},
       {}},
      {"a read-only file goes to the error folder",
       [](FileRoad& t) {
         t.Write(t.In(L"a.txt"), "hello");
         ASSERT_EQ(platform::SetReadOnly(t.In(L"a.txt"), true), 0u);
       },
       {L"a.txt"},
       [](FileRoad& t) {
         return t.OpsLine(false, t.Message(L"a.txt", "0", t.Out(L"a.txt.b64"), "0") + t.Moved(t.Err(L"a.txt")));
       },
       [](FileRoad& t) {
         return t.ErrorLine(5, L"Access is denied", L"Rule 1. Open file " + t.In(L"a.txt") + L" (size: 5). File is ReadOnly");
       },
       {},
       {},
       {L"a.txt"}},
      {"an existing output without renaming: code 80, the output stays",
       [](FileRoad& t) {
         t.Write(t.In(L"a.txt"), "hello");
         t.Write(t.Out(L"a.txt.b64"), "older");
       },
       {L"a.txt"},
       [](FileRoad& t) {
         return t.OpsLine(false, t.Message(L"a.txt", "0", t.Out(L"a.txt.b64"), "0") + t.Moved(t.Err(L"a.txt")));
       },
       [](FileRoad& t) { return t.ErrorLine(80, L"The file exists", L"Rule 1. Create file " + t.Out(L"a.txt.b64")); },
       {},
       {L"a.txt.b64"},
       {L"a.txt"}},
      {"an existing output with renaming: the output takes a conflict name",
       [](FileRoad& t) {
         t.profile.renameConfFiles = 1;
         platform::UseScriptedRandom({kSeed});
         t.Write(t.In(L"a.txt"), "hello");
         t.Write(t.Out(L"a.txt.b64"), "older");
       },
       {L"a.txt"},
       [kHex](FileRoad& t) { return t.OpsLine(true, t.Message(L"a.txt", "5", t.Out(kHex + L".b64"), "8")); },
       [](FileRoad&) { return std::string(); },
       {},
       {L"a.txt.b64", kHex + L".b64"},
       {}},
      {"a hundred conflict names taken: code 80 with the count",
       [kHex](FileRoad& t) {
         t.profile.renameConfFiles = 1;
         platform::UseScriptedRandom({kSeed});  // every name drawn is the same, taken one
         t.Write(t.In(L"a.txt"), "hello");
         t.Write(t.Out(L"a.txt.b64"), "older");
         t.Write(t.Out(kHex + L".b64"), "conflict");
       },
       {L"a.txt"},
       [](FileRoad& t) {
         return t.OpsLine(false, t.Message(L"a.txt", "0", t.Out(L"a.txt.b64"), "0") + t.Moved(t.Err(L"a.txt")));
       },
       [kHex](FileRoad& t) {
         return t.ErrorLine(80, L"The file exists",
                            L"Rule 1. Create file " + t.Out(kHex + L".b64") +
                                L".\r\nCount of attempt's to rename conflict file reached 100");
       },
       {},
       {L"a.txt.b64", kHex + L".b64"},
       {L"a.txt"}},
      {"attributes that cannot be read: the file stays claimed",
       [](FileRoad& t) {
         t.Write(t.In(L"a.txt"), "hello");
         // call 1: the file as listed (the claimed name, missing, is not sized)
         platform::InjectFileFault(FileOp::Info, 2, 5);
       },
       {L"a.txt"},
       [](FileRoad& t) { return t.OpsLine(false, t.Message(L"a.txt", "0", t.Out(L"a.txt.b64"), "0")); },
       [](FileRoad& t) {
         return t.ErrorLine(5, L"Access is denied",
                            L"Rule 1. Open file " + t.In(L"a.txt") + L" (size: 5). File remains in Input directory "
                            L"with name '" + t.In(L"a.txt.xtp") + L"'");
       },
       {L"a.txt.xtp"},
       {},
       {}},
  };
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    c.arrange(*this);
    EXPECT_EQ(Encode(c.names), 0u);
    platform::ClearFileFaults();
    EXPECT_EQ(OpsRecords(), c.ops(*this));
    EXPECT_EQ(ErrorRecords(), c.errors(*this));
    EXPECT_EQ(Names(in), c.inAfter);
    EXPECT_EQ(Names(out), c.outAfter);
    EXPECT_EQ(Names(err), c.errAfter);
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
  }
}

TEST_F(FileRoad, AClaimedNameIsReportedInEveryPassAndNeverTouched) {
  Write(In(L"a.txt.xtp"), "half");
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(Encode({L"a.txt.xtp"}), 0u);
  const std::string one =
      ErrorLine(ResultTempFileSkipped, L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped", L"");
  EXPECT_EQ(ErrorRecords(), one + one + one);
  EXPECT_EQ(Read(In(L"a.txt.xtp")), "half");
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
}

TEST_F(FileRoad, AFileHeldOpenByAnotherProcessStaysForALaterPass) {
  Write(In(L"a.txt"), "hello");
  HeldOpen writer(In(L"a.txt"));
  ASSERT_TRUE(writer.Held());
  EXPECT_EQ(Encode({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{});
  // A file that a writer holds cannot be opened to be sized: "0".
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt", "0", Out(L"a.txt.b64"), "0")));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(32, L"The process cannot access the file because it is being used by another process",
                      L"Rule 1. Rename file '" + In(L"a.txt") + L"' (size: 0) to temporate format '" + In(L"a.txt.xtp") +
                          L"'"));

  writer.Release();
  EXPECT_EQ(Encode({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Read(Out(L"a.txt.b64")), "aGVsbG8=");
}

// A work note of another service in the input folder, held (its own lock,
// as another process holds one) and naming `claims`.
class OthersNote {
 public:
  OthersNote(const std::wstring& folder, const std::vector<std::wstring>& claims)
      : path_(folder + L"/.~brv-00000000feedf00d.note") {
    EXPECT_EQ(platform::OpenLocked(path_, true, handle_), 0u);
    for (const std::wstring& claim : claims)
      EXPECT_EQ(platform::AppendLocked(handle_, std::string("C", 2) + platform::PathFromWide(claim) + '\0', false), 0u);
  }
  ~OthersNote() {
    platform::CloseFile(handle_);
    platform::DeleteFile(path_);
  }

 private:
  std::wstring path_;
  platform::FileHandle handle_;
};

// Another service of this machine that serves `folder` (a child process)
// until the object goes.
class OthersServing {
 public:
  explicit OthersServing(const std::wstring& folder) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      platform::FolderUse use;
      const char joined = use.Join(folder) == 0 ? 'y' : 'n';
      if (::write(ready[1], &joined, 1) != 1) ::_exit(2);
      char byte;
      while (::read(release_[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char joined = 'n';
    joined_ = ::read(ready[0], &joined, 1) == 1 && joined == 'y';
    ::close(ready[0]);
  }
  ~OthersServing() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Joined() const { return joined_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool joined_ = false;
};

// A name whose claim met another service's test of the same file (both give
// it up in that instant) is tried again after the rest of the walk, not left
// for the next pass; no record is written for the name given up.
TEST_F(FileRoad, ANameGivenUpToAnotherServicesTestIsTriedAgainAfterTheWalk) {
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) Write(In(name), "hello");
  OthersNote others(in, {});  // another service at work in the folder
  platform::InjectFileFault(FileOp::Rename, 1, platform::ERROR_SHARING_VIOLATION);  // a.txt's claim
  EXPECT_EQ(Encode({L"a.txt", L"b.txt", L"c.txt"}), 0u);
  platform::ClearFileFaults();
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"})
    EXPECT_EQ(Read(Out(std::wstring(name) + L".b64")), "aGVsbG8=") << Ansi(name);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L".~brv-00000000feedf00d.note"});
  std::string expected;
  for (const wchar_t* name : {L"b.txt", L"c.txt", L"a.txt"})
    expected += OpsLine(true, Message(name, "5", Out(std::wstring(name) + L".b64"), "8"));
  EXPECT_EQ(OpsRecords(), expected);
  EXPECT_EQ(ErrorRecords(), "");
}

// Services that gave up the same names finish their walks together and may
// meet at them again: a name refused again is tried a few more times within
// the call, each after a short pause; refused every time, it stays under its
// own name for the next pass, without a record.
TEST_F(FileRoad, ANameRefusedAgainIsTriedAFewTimesThenLeftForTheNextPass) {
  struct Case {
    uint32_t refusals;  // of the claim's rename, one after another
    bool handled;
  };
  for (const Case& c : {Case{2, true}, Case{4, true}, Case{5, false}}) {
    SCOPED_TRACE(c.refusals);
    ASSERT_NO_FATAL_FAILURE(NewCase());
    Write(In(L"a.txt"), "hello");
    OthersNote others(in, {});  // another service at work in the folder
    platform::InjectFileFaults(FileOp::Rename, 1, c.refusals, platform::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Encode({L"a.txt"}), 0u);
    platform::ClearFileFaults();
    EXPECT_EQ(ErrorRecords(), "");
    if (c.handled) {
      EXPECT_EQ(Read(Out(L"a.txt.b64")), "aGVsbG8=");
      EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"a.txt", "5", Out(L"a.txt.b64"), "8")));
    } else {
      EXPECT_EQ(Names(out), std::vector<std::wstring>{});
      EXPECT_EQ(Read(In(L"a.txt")), "hello");
      EXPECT_EQ(OpsRecords(), "");
    }
  }
}

TEST_F(FileRoad, AnotherServicesWorkIsPassedOverAndOnlyItsWork) {
  const std::string notFound = "was selected for handling but was not found";
  const std::string skipped = "with temporate extension xtp was skipped";
  struct Case {
    const char* name;
    bool note;     // another service holds a note naming a.txt.xtp
    bool ownNote;  // this process holds a note naming it (its own, never another's)
    bool serving;  // another service of this machine serves the folder
    bool skipRecorded, notFoundRecorded;
  };
  const Case cases[] = {
      {"alone: the claimed name and the vanished file are recorded", false, false, false, true, true},
      {"a held note names the claim: both are its work", true, false, false, false, false},
      {"a note of this service is no other's", false, true, false, true, true},
      {"another service serves the folder: the vanished file is its work, the claimed name no note names is not",
       false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(NewCase());
    Write(In(L"a.txt.xtp"), "claimed");
    std::unique_ptr<OthersNote> note;
    if (c.note) note = std::make_unique<OthersNote>(in, std::vector<std::wstring>{In(L"a.txt.xtp")});
    WorkNote ownNote;
    if (c.ownNote) {
      ASSERT_EQ(ownNote.Begin(in), 0u);
      ASSERT_EQ(ownNote.AddClaim(In(L"a.txt.xtp")), 0u);
    }
    std::unique_ptr<OthersServing> serving;
    if (c.serving) {
      serving = std::make_unique<OthersServing>(in);
      ASSERT_TRUE(serving->Joined());
    }
    // gone.txt was listed and is gone: claimed and finished elsewhere, or
    // taken by someone.
    EXPECT_EQ(Encode({L"a.txt.xtp", L"gone.txt"}), 0u);
    const std::string errors = ErrorRecords();
    EXPECT_EQ(errors.find(skipped) != std::string::npos, c.skipRecorded) << errors;
    EXPECT_EQ(errors.find(notFound) != std::string::npos, c.notFoundRecorded) << errors;
    EXPECT_EQ(Read(In(L"a.txt.xtp")), "claimed");
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  }
}

TEST_F(FileRoad, OnlyAnotherServicesClaimIsSizedWithoutOpeningIt) {
  // a.txt came again while a.txt.xtp is claimed: the claim fails (183) and
  // its record shows the claimed name's size. A writer holds that file: it
  // cannot be opened ("0") unless it is another service's claim, whose size
  // is read from its status (an open would disturb that service's test).
  for (const bool othersClaim : {false, true}) {
    SCOPED_TRACE(othersClaim ? "another service's claim" : "a file of that name");
    ASSERT_NO_FATAL_FAILURE(NewCase());
    Write(In(L"a.txt"), "hello");
    Write(In(L"a.txt.xtp"), "xyz");
    std::unique_ptr<OthersNote> note;
    if (othersClaim) note = std::make_unique<OthersNote>(in, std::vector<std::wstring>{In(L"a.txt.xtp")});
    HeldOpen writer(In(L"a.txt.xtp"));
    ASSERT_TRUE(writer.Held());
    EXPECT_EQ(Encode({L"a.txt"}), 0u);
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt", othersClaim ? "3" : "0", Out(L"a.txt.b64"), "0")));
    EXPECT_EQ(Read(In(L"a.txt.xtp")), "xyz");
  }
}

TEST_F(FileRoad, TheStopEventEndsTheCallBeforeTheNextFile) {
  Write(In(L"a.txt"), "hello");
  Write(In(L"b.txt"), "world");
  platform::Event stop(true, true);
  g_stopEvent.store(&stop);
  EXPECT_EQ(Encode({L"a.txt", L"b.txt"}), 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
  EXPECT_EQ(OpsRecords(), "");

  g_stopEvent.store(nullptr);
}

// The outputs of several files are settled together; a record of a later
// file first settles and records those before it, so that the records keep
// the files' order.
TEST_F(FileRoad, RecordsKeepTheFilesOrderAcrossAGroupCommit) {
  Write(In(L"a.txt"), "hello");
  Write(In(L"c.txt"), "world");
  EXPECT_EQ(Encode({L"a.txt", L"gone.txt", L"c.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"a.txt", "5", Out(L"a.txt.b64"), "8")) +
                              OpsLine(false, Message(L"gone.txt", "0", Out(L"gone.txt.b64"), "0")) +
                              OpsLine(true, Message(L"c.txt", "5", Out(L"c.txt.b64"), "8")));
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt.b64", L"c.txt.b64"}));
}

// The files of a batch write one work note between them (each file is a
// unit of its own in it): a note file is created per batch, not per file.
TEST_F(FileRoad, TheFilesOfABatchWriteOneNote) {
  std::vector<std::wstring> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back(L"f" + std::to_wstring(i) + L".txt");
    Write(In(names.back()), "hello");
  }
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, platform::PathFromWide(in).c_str(), IN_CREATE), 0);
  ASSERT_EQ(Encode(names), 0u);
  size_t notes = 0;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
      const std::string name = reinterpret_cast<inotify_event*>(at)->name;
      notes += name.size() > 5 && name.compare(name.size() - 5, 5, ".note") == 0;
    }
  }
  ::close(watch);
  EXPECT_EQ(notes, 2u);  // batches of 64 and 36 files
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out).size(), 100u);
}

// A settled file whose success record cannot be written keeps its note: the
// next start deletes its claim (the claim is neither stranded nor handled
// twice).
TEST_F(FileRoad, ASettledFileWhoseRecordFailsIsFinishedByTheNextStart) {
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  EXPECT_NE(Encode({L"a.txt", L"gone.txt"}), 0u);
  EXPECT_EQ(Read(Out(L"a.txt.b64")), "aGVsbG8=");
  EXPECT_TRUE(platform::FileExists(In(L"a.txt.xtp")));
  ASSERT_EQ(platform::CreateFolder(logs), 0u);
  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.b64"});
}

TEST_F(FileRoad, ARecordThatCannotBeWrittenEndsTheCallAtOnce) {
  Write(In(L"a.txt"), "hello");
  Write(In(L"b.txt"), "world");
  // The log folder is gone: the first record cannot be written.
  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  const uint32_t rc = Encode({L"gone.txt", L"a.txt", L"b.txt"});
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
}

TEST_F(FileRoad, AMoveThatCannotBeRecordedEndsTheCall) {
  // The mover records a conflict name in the errors log; when the errors
  // log cannot be opened (a folder took its name) that record fails, and
  // the call ends with its result before the next file.
  Write(In(L"a.txt"), "hello");
  Write(In(L"b.txt"), "world");
  Write(Err(L"a.txt"), "older");
  ASSERT_EQ(platform::SetReadOnly(In(L"a.txt"), true), 0u);
  const std::wstring errorsLog = logs + L"/" + roadtest::Wide(kErrorsLog);
  ASSERT_EQ(platform::DeleteFile(errorsLog), 0u);
  ASSERT_EQ(platform::CreateFolder(errorsLog), 0u);
  EXPECT_NE(Encode({L"a.txt", L"b.txt"}), 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"b.txt"}));
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
}

TEST_F(FileRoad, TheErrorFolderConflictNameIsTheOneTheMessageShows) {
  platform::UseScriptedRandom({kSeed});
  Write(In(L"a.txt"), "hello");
  Write(Err(L"a.txt"), "older");
  ASSERT_EQ(platform::SetReadOnly(In(L"a.txt"), true), 0u);
  EXPECT_EQ(Encode({L"a.txt"}), 0u);
  const std::wstring conflict = Err(Conflict(L"a.txt", kSeed));
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", Conflict(L"a.txt", kSeed)}));
  EXPECT_EQ(Read(conflict), "hello");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt", "0", Out(L"a.txt.b64"), "0") + Moved(conflict)));
  // The mover's own line comes first, then the handler's.
  const std::string errors = ErrorRecords();
  const std::string own = ErrorLine(5, L"Access is denied", L"Rule 1. Open file " + In(L"a.txt") + L" (size: 5). File is ReadOnly");
  ASSERT_GE(errors.size(), own.size());
  EXPECT_EQ(errors.substr(errors.size() - own.size()), own);
  EXPECT_NE(errors.find("Moving file '" + Ansi(In(L"a.txt"))), std::string::npos);
}

TEST_F(FileRoad, ASymlinkInAListedFilesPlaceIsNeverFollowed) {
  // Listed as a regular file, then replaced by a link to a file elsewhere.
  const std::wstring secret = logs + L"/../secret.txt";
  Write(secret, "not for the output folder");
  ASSERT_EQ(::symlink(platform::PathFromWide(secret).c_str(), platform::PathFromWide(In(L"a.txt")).c_str()), 0);
  EXPECT_EQ(Encode({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  platform::FileInfo info;
  ASSERT_EQ(platform::GetFileInfo(Err(L"a.txt"), info), 0u);
  EXPECT_TRUE(info.isSymlink);
  EXPECT_EQ(Read(secret), "not for the output folder");
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(5, L"Access is denied", L"Rule 1. Open file " + In(L"a.txt") + L" (size: 0)"));  // never read through the link
}

// Whatever a work step reads its claimed input with refuses a symlink put in
// its place after the checks, never reading through it.
TEST_F(FileRoad, EveryReaderOfAClaimedInputRefusesASymlink) {
  const std::wstring secret = logs + L"/../secret.txt";
  Write(secret, "not for the output folder");
  const std::wstring link = In(L"a.txt.xtp");
  ASSERT_EQ(::symlink(platform::PathFromWide(secret).c_str(), platform::PathFromWide(link).c_str()), 0);
  const std::string source = CodecPath(link), target = CodecPath(Out(L"a.out"));
  struct Reader {
    const char* name;
    std::function<uint32_t()> read;
  };
  const Reader readers[] = {
      {"whole file", [&] {
         uint32_t stage = 0;
         ArrayBlob data;
         return ReadWholeFile(link, stage, data);
       }},
      {"Base64", [&] { return static_cast<uint32_t>(Base64ConvertFile(source, target, true)); }},
      {"gzip", [&] { std::wstring text; return GzipFile(source, target, L"a.txt", text); }},
      {"gunzip", [&] { std::wstring text; return GunzipFile(source, target, text); }},
      {"ZIP", [&] { std::wstring text; return ZipSingleFile(source, target, L"a.txt", text); }},
      {"unZIP", [&] { std::wstring text; return UnzipSingleFile(source, target, text); }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_NE(reader.read(), 0u);
    // Nothing of the secret reached an output (a failed step leaves at most an empty one).
    for (const std::wstring& name : Names(out)) {
      EXPECT_EQ(Read(Out(name)), "") << Ansi(name);
      platform::DeleteFile(Out(name));
    }
  }
  platform::FileHandle file;
  EXPECT_EQ(platform::OpenFile(link, platform::kAccessRead | platform::kAccessNoFollow, platform::kShareRead,
                               platform::Disposition::OpenExisting, file),
            platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(secret), "not for the output folder");
}

TEST_F(FileRoad, ThePrefixAndTheNamesAreData) {
  // The second rule, with a description holding a format directive and a
  // line break; a file name with directives of its own.
  RuleConfig second = Rule();
  second.description = L"night 50%s\r\nrun";
  profile.rules.push_back(second);
  Write(In(L"100%s%d.txt"), "hello");
  Write(In(L"ro%n.txt"), "x");
  ASSERT_EQ(platform::SetReadOnly(In(L"ro%n.txt"), true), 0u);
  EXPECT_EQ(Encode({L"100%s%d.txt", L"ro%n.txt"}, 1), 0u);
  const std::wstring prefix = L"Rule 2 ('night 50%s??run'). ";
  EXPECT_EQ(OpsRecords(),
            OpsLine(true, Message(L"100%s%d.txt", "5", Out(L"100%s%d.txt.b64"), "8", prefix)) +
                OpsLine(false, Message(L"ro%n.txt", "0", Out(L"ro%n.txt.b64"), "0", prefix) + Moved(Err(L"ro%n.txt"))));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(5, L"Access is denied", prefix + L"Open file " + In(L"ro%n.txt") + L" (size: 1). File is ReadOnly"));
}

// With the settling round on a second thread (as the service runs it).
class FileRoadAside : public FileRoad {
 public:
  void SetUp() override {
    FileRoad::SetUp();
    SetSettleAside(true);
  }
  void TearDown() override {
    SetSettleAside(false);
    FileRoad::TearDown();
  }
  static std::wstring Name(int i) {
    wchar_t name[16];
    std::swprintf(name, 16, L"f%03d.txt", i);
    return name;
  }
  // `count` files "f000.txt" ..., each holding its own name.
  void WriteFiles(int count) {
    for (int i = 0; i < count; ++i) Write(In(Name(i)), Ansi(Name(i)));
  }
  // Plain Base64 of a short text (what the operation writes for it).
  static std::string Encoded(const std::string& text) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < text.size(); i += 3) {
      uint32_t group = static_cast<uint8_t>(text[i]) << 16;
      if (i + 1 < text.size()) group |= static_cast<uint8_t>(text[i + 1]) << 8;
      if (i + 2 < text.size()) group |= static_cast<uint8_t>(text[i + 2]);
      for (size_t k = 0; k < 4; ++k) encoded += i + k <= text.size() ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return encoded;
  }
  std::string Success(int i) const {
    return OpsLine(true, Message(Name(i), "8", Out(Name(i) + L".b64"), "12"));
  }
  // Every output holds the Base64 of its input's name, and no work name is left.
  void ExpectOutputsOf(int count) {
    std::vector<std::wstring> expected;
    for (int i = 0; i < count; ++i) expected.push_back(Name(i) + L".b64");
    ASSERT_EQ(Names(out), expected);
    for (int i = 0; i < count; ++i) EXPECT_EQ(Read(Out(Name(i) + L".b64")), Encoded(Ansi(Name(i)))) << Ansi(Name(i));
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  }
};

// Batches settle beside the work of the next files; a record of a later
// file (a vanished name) first finishes the batch settling aside, then the
// one waiting, so that the records keep the names' order.
TEST_F(FileRoadAside, RecordsKeepTheNamesOrderAndEveryFileIsFinished) {
  WriteFiles(150);
  std::vector<std::wstring> names;
  std::string expected;
  for (int i = 0; i < 150; ++i) {
    if (i == 70 || i == 140) {
      names.push_back(L"gone.txt");
      expected += OpsLine(false, Message(L"gone.txt", "0", Out(L"gone.txt.b64"), "0"));
    }
    names.push_back(Name(i));
    expected += Success(i);
  }
  ASSERT_EQ(Encode(names), 0u);
  EXPECT_EQ(OpsRecords(), expected);
  ExpectOutputsOf(150);
}

// A claim that cannot be deleted is recorded after its batch's success
// records and before the next batch's, while the claims of a batch are still
// being deleted as the next one settles; it keeps its claimed name and is
// never handled again.
TEST_F(FileRoadAside, ClaimsThatStayAreRecordedAfterTheirBatch) {
  WriteFiles(200);
  std::vector<std::wstring> names;
  for (int i = 0; i < 200; ++i) names.push_back(Name(i));
  platform::InjectFileFault(FileOp::Delete, 1, platform::ERROR_ACCESS_DENIED, true);
  ASSERT_EQ(Encode(names), 0u);
  platform::ClearFileFaults();
  const auto left = [&](int i) {
    return OpsLine(false, Message(Name(i), "8", Out(Name(i) + L".b64"), "12"));
  };
  std::string expected;
  for (const auto& [from, to] : {std::pair{0, 64}, std::pair{64, 128}, std::pair{128, 192}, std::pair{192, 200}}) {
    for (int i = from; i < to; ++i) expected += Success(i);
    for (int i = from; i < to; ++i) expected += left(i);
  }
  EXPECT_EQ(OpsRecords(), expected);
  const std::string errors = ErrorRecords();
  EXPECT_NE(errors.find("Delete file " + Ansi(In(L"f000.txt.xtp")) + " (size: 8). File remains in Input directory " +
                        "with name '" + Ansi(In(L"f000.txt.xtp")) + "'"),
            std::string::npos);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(platform::FileExists(In(Name(i) + L".xtp"))) << Ansi(Name(i));
  EXPECT_EQ(Names(out).size(), 200u);
}

// A record that cannot be written while a batch settles aside ends the call;
// the next start carries the settled files through and gives the others back,
// and a second pass finishes them: each input has exactly one output.
TEST_F(FileRoadAside, ARecordThatFailsLeavesEveryFileToTheNextStart) {
  WriteFiles(150);
  std::vector<std::wstring> names;
  for (int i = 0; i < 150; ++i) names.push_back(Name(i));
  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  EXPECT_NE(Encode(names), 0u);
  ASSERT_EQ(platform::CreateFolder(logs), 0u);
  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  std::vector<std::wstring> left;
  for (const std::wstring& name : Names(in)) {
    ASSERT_FALSE(IsWorkName(name)) << Ansi(name);
    ASSERT_NE(LastExtension(name), L"xtp") << Ansi(name);
    left.push_back(name);
  }
  EXPECT_LT(left.size(), 150u);  // the first batch was settled before its records failed
  ASSERT_EQ(Encode(left), 0u);
  ExpectOutputsOf(150);
}

TEST(FileRoadNames, ExtensionsAndTheListWalk) {
  EXPECT_EQ(LastExtension(L"a.txt.p7e"), L"p7e");
  EXPECT_EQ(LastExtension(L"noext"), L"");
  EXPECT_EQ(LastExtension(L"a."), L"");
  EXPECT_EQ(WithoutLastExtension(L"a.txt.p7e"), L"a.txt");
  EXPECT_EQ(WithoutLastExtension(L"noext"), L"noext");
  struct Case {
    std::wstring name;
    std::vector<std::wstring> list;
    std::wstring stripped;
  };
  const Case cases[] = {
      {L"a.txt.enc.sig", {L"sig", L"enc"}, L"a.txt"},
      {L"a.txt.sig.enc", {L"sig", L"enc"}, L"a.txt.sig"},
      {L"a.txt.sig.enc", {L"enc", L"sig"}, L"a.txt"},
      {L"a.txt.SIG", {L"sig"}, L"a.txt.SIG"},
      {L"a.txt", {L"txt", L"a"}, L"a"},
      {L".profile.sig", {L"sig", L"profile"}, L".profile"},
      {L"plain", {L"", L"plain"}, L"plain"},
      {L"a.sig", {}, L"a.sig"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripListedExtensions(c.name, c.list), c.stripped) << Ansi(c.name);
}

TEST(FileRoadNames, TheRulesContext) {
  RuleConfig rule;
  CryptoContextList contexts(2);
  contexts[1].context = reinterpret_cast<CryptoContext>(0x1234);
  rule.csIndex = 1;
  EXPECT_EQ(RuleContext(contexts, rule), reinterpret_cast<CryptoContext>(0x1234));
  rule.csIndex = 2;
  EXPECT_EQ(RuleContext(contexts, rule), nullptr);
  rule.csIndex = -1;
  EXPECT_EQ(RuleContext(contexts, rule), nullptr);
  EXPECT_EQ(RuleContext(CryptoContextList{}, RuleConfig{}), nullptr);
}

}  // namespace
