// The fault sweep of the file-writing operations: a table of operation
// set-ups, each run once without a fault and then once for every chosen call
// of every file operation made to fail (the failure injection of
// platform/files.h), on real folders.
//
// After every run each input must be in exactly one place, whole:
//   Path In under its own name   (not claimed, or its claim was undone)
//   Path In under its claimed name, only where the road leaves it recorded
//                                ("File remains in Input directory with
//                                name '...'") or the result was fatal
//   Path Error under its own name
//   consumed                     the set-up's check of complete outputs passes
// (both files of a detached pair in the same one), and besides: nothing new
// in Path Out for an input that was not consumed (no partial output under a
// final name), the files that were in Path Out before untouched, no stray
// file in Path In or Path Error, no file left in the platform's temporary
// folder, every blob and record of the crypto library released, a success
// record exactly when something was consumed and a failure record for an
// input in Path Error. Files and records are judged as the recovery of the
// next start of the service leaves them (work_note.h).
// A set-up lists its known exceptions (KnownException):
// what they let pass for the runs they apply to; everything else is checked.
//
// Injection points are picked by count: the fault-free run counts the calls
// of each file operation; up to kEveryCallUpTo calls each is failed, beyond
// that the first and last few and a few between.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "platform/files.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/messages.h"
#include "service/engine/operations.h"
#include "service/engine/work_note.h"
#include "service/engine/zip_single.h"

namespace sweeptest {

using platform::FileOp;
using roadtest::Ansi;

// One input file, written into Path In before each run.
struct Input {
  std::wstring name;
  std::string content;  // distinct per input of a set-up: places are told by name and content
};

enum class Place { InFolder, Claimed, ErrorFolder, Consumed };

// What one run left behind.
struct Outcome {
  FileOp op = FileOp::Count;  // Count: the run without a fault
  uint32_t nth = 0;
  bool reached = false;  // the failing call was made
  uint32_t result = 0;   // the operation's result
  std::map<std::wstring, Place> places;
  std::vector<std::wstring> consumed;         // inputs whose outputs must be complete
  std::map<std::wstring, std::string> added;  // files new in Path Out: relative path, bytes
  std::string opsRecords, errorRecords;
};

// What a known exception lets pass for the runs it applies to; every other
// check still holds for them.
enum Allow : uint32_t {
  // A claimed input stays in Path In beside its complete outputs (they are
  // checked as those of a consumed input).
  kAllowClaimBesideOutputs = 1,
  // Outputs of an input that was not consumed stay in Path Out.
  kAllowFailedOutput = 2,
  // A file stays in the platform's temporary folder.
  kAllowTempLeft = 4,
};

struct KnownException {
  const char* what;  // the case and what later work must change
  std::function<bool(const Outcome&)> applies;
  uint32_t allows = 0;
};

class FaultSweep;

// One operation set-up of the sweep.
struct SweepCase {
  std::string name;
  std::vector<Input> inputs;
  // Rule, profile, library scripts, files put in Path Out beforehand; run
  // after the case's fresh folders and context.
  std::function<void(FaultSweep&)> arrange;
  // Calls the operation with the listed names (the inputs' names, or `listed`).
  std::function<uint32_t(FaultSweep&, FileNames&)> run;
  std::vector<std::wstring> listed;
  // The complete outputs of the inputs in `done` (an empty list only for a
  // batch): checks `run.added` with EXPECTs.
  std::function<void(FaultSweep&, const std::vector<std::wstring>& done, const Outcome& run)> check;
  // The inputs are one unit (a detached pair): they end in the same place.
  bool together = false;
  // A batch (PACK): outputs may stand when nothing was consumed (the set-up's
  // check judges them), and the batch's success record too.
  bool batch = false;
  // The run without a fault puts the inputs into Path Error (a set-up of a
  // failure path); otherwise it consumes every input.
  bool cleanRunFails = false;
  std::vector<KnownException> exceptions;
  // Extra checks of each run (records of particular failures).
  std::function<void(FaultSweep&, const Outcome&)> observe;
};

inline const char* OpName(FileOp op) {
  static const char* const names[] = {"Open",   "Read", "Write", "Seek",         "Flush",        "SetEnd",
                                      "Info",   "SetAttributes", "Rename", "Move", "Copy", "Delete",
                                      "CreateFolder", "RemoveFolder", "List", "TempName", "Sync", "Append"};
  static_assert(std::size(names) == static_cast<size_t>(FileOp::Count));
  return op == FileOp::Count ? "none" : names[static_cast<size_t>(op)];
}

class FaultSweep : public roadtest::CryptoRoadTest {
 public:
  static constexpr uint32_t kEveryCallUpTo = 12;
  static constexpr uint32_t kFaultCode = platform::ERROR_ACCESS_DENIED;

  // The calls to fail for an operation called `calls` times.
  static std::vector<uint32_t> Points(uint32_t calls) {
    std::set<uint32_t> points;
    if (calls <= kEveryCallUpTo) {
      for (uint32_t n = 1; n <= calls; ++n) points.insert(n);
    } else {
      for (uint32_t n = 1; n <= 4; ++n) points.insert(n);
      for (uint32_t n = calls - 3; n <= calls; ++n) points.insert(n);
      for (uint32_t part = 1; part < 4; ++part) points.insert(calls * part / 4);
    }
    return {points.begin(), points.end()};
  }

  // The whole sweep of one set-up; returns the number of runs whose failing
  // call was made.
  int Sweep(const SweepCase& c) {
    SCOPED_TRACE(c.name);
    uint32_t calls[static_cast<size_t>(FileOp::Count)] = {};
    {
      SCOPED_TRACE("the run without a fault");
      const Outcome clean = RunOnce(c, FileOp::Count, 0, calls);
      EXPECT_EQ(clean.result, 0u);
      for (const Input& input : c.inputs)
        EXPECT_TRUE(clean.places.at(input.name) == (c.cleanRunFails ? Place::ErrorFolder : Place::Consumed))
            << Ansi(input.name);
    }
    int runs = 0;
    for (size_t index = 0; index < static_cast<size_t>(FileOp::Count); ++index) {
      const FileOp op = static_cast<FileOp>(index);
      for (uint32_t nth : Points(calls[index])) {
        SCOPED_TRACE(testing::Message() << "call " << nth << " of " << OpName(op) << " fails");
        if (RunOnce(c, op, nth, nullptr).reached) ++runs;
      }
    }
    return runs;
  }

  // Bytes compared without printing large ones.
  static void ExpectBytes(const std::string& actual, const std::string& expected, const std::wstring& what) {
    if (actual.size() + expected.size() < 200) {
      EXPECT_EQ(actual, expected) << Ansi(what);
    } else {
      EXPECT_TRUE(actual == expected) << Ansi(what) << ": " << actual.size() << " bytes, not the " << expected.size()
                                      << " expected";
    }
  }

  // The bytes of a file new in Path Out, by relative path.
  static std::string AddedOr(const Outcome& run, const std::wstring& name) {
    const auto found = run.added.find(name);
    return found == run.added.end() ? "(missing)" : found->second;
  }
  static std::vector<std::wstring> AddedNames(const Outcome& run) {
    std::vector<std::wstring> names;
    for (const auto& [name, bytes] : run.added) names.push_back(name);
    return names;
  }

  // Archive bytes made and read back by the archive codec, through files of
  // the case folder.
  std::string Gzipped(const std::string& plain, const std::wstring& headerName) {
    return Through(plain, [&](const std::string& from, const std::string& to) {
      std::wstring text;
      return GzipFile(from, to, headerName, text);
    });
  }
  std::string Gunzipped(const std::string& packed) {
    return Through(packed, [](const std::string& from, const std::string& to) {
      std::wstring text;
      return GunzipFile(from, to, text);
    });
  }
  std::string Zipped(const std::string& plain, const std::wstring& entry) {
    return Through(plain, [&](const std::string& from, const std::string& to) {
      std::wstring text;
      return ZipSingleFile(from, to, entry, text);
    });
  }
  std::string Unzipped(const std::string& packed) {
    return Through(packed, [](const std::string& from, const std::string& to) {
      std::wstring text;
      return UnzipSingleFile(from, to, text);
    });
  }
  // A ZIP archive of several entries.
  std::string ZipOf(const std::vector<std::pair<std::wstring, std::string>>& entries) {
    const std::wstring path = platform::FolderOf(in) + L"/zip-of";
    ZipHandle* zip = ZipCreate(const_cast<wchar_t*>(path.c_str()), 0, kZipKindFile);
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) return {};
    for (const auto& [name, content] : entries)
      EXPECT_EQ(ZipAddEntry(zip, name, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory), 0u);
    EXPECT_EQ(ZipClose(zip), 0u);
    const std::string bytes = Read(path);
    platform::DeleteFile(path);
    return bytes;
  }

  std::vector<CertRecord> certs = std::vector<CertRecord>(2);

 private:
  std::string Through(const std::string& bytes,
                      const std::function<uint32_t(const std::string&, const std::string&)>& codec) {
    const std::wstring from = platform::FolderOf(in) + L"/codec-in", to = platform::FolderOf(in) + L"/codec-out";
    Write(from, bytes);
    EXPECT_EQ(codec(platform::PathFromWide(from), platform::PathFromWide(to)), 0u);
    std::string result = Read(to);
    platform::DeleteFile(from);
    platform::DeleteFile(to);
    return result;
  }

  // The files below a folder, by path relative to it, with their bytes.
  static std::map<std::wstring, std::string> Tree(const std::wstring& folder) {
    namespace fs = std::filesystem;
    std::map<std::wstring, std::string> files;
    const fs::path root = platform::PathFromWide(folder);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::wstring path = platform::WideFromPath(entry.path().string());
      files[platform::WideFromPath(fs::relative(entry.path(), root).string())] = Read(path);
    }
    return files;
  }

  Outcome RunOnce(const SweepCase& c, FileOp op, uint32_t nth, uint32_t* calls) {
    FreshContext();
    if (c.arrange) c.arrange(*this);
    for (const Input& input : c.inputs) Write(In(input.name), input.content);
    const std::map<std::wstring, std::string> before = Tree(out);
    FileNames names = c.listed;
    if (names.empty())
      for (const Input& input : c.inputs) names.push_back(input.name);

    if (op == FileOp::Count) {
      for (size_t index = 0; index < static_cast<size_t>(FileOp::Count); ++index)
        platform::InjectFileFault(static_cast<FileOp>(index), 0, kFaultCode);  // counts, never fails
    } else {
      platform::InjectFileFault(op, nth, kFaultCode);
    }
    Outcome run;
    run.op = op;
    run.nth = nth;
    run.result = c.run(*this, names);
    if (calls != nullptr)
      for (size_t index = 0; index < static_cast<size_t>(FileOp::Count); ++index)
        calls[index] = platform::FileOpCalls(static_cast<FileOp>(index));
    run.reached = op != FileOp::Count && platform::FileOpCalls(op) >= nth;
    platform::ClearFileFaults();

    Check(c, before, run);
    ostl_fake::ExpectAllReleased();
    return run;
  }

  void Check(const SweepCase& c, const std::map<std::wstring, std::string>& before, Outcome& run) {
    uint32_t allows = 0;
    for (const KnownException& exception : c.exceptions)
      if (exception.applies(run)) allows |= exception.allows;
    // What a failure left for the next start is finished there (the work
    // notes, work_note.h): judged as the next start leaves it.
    EXPECT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
    run.opsRecords = OpsRecords();
    run.errorRecords = ErrorRecords();
    std::vector<std::wstring> claimedBeside;
    LocateInputs(c, allows, run, claimedBeside);

    // What was in Path Out stays; what is new belongs to consumed inputs only.
    const std::map<std::wstring, std::string> after = Tree(out);
    for (const auto& [name, bytes] : before) {
      const auto found = after.find(name);
      EXPECT_TRUE(found != after.end() && found->second == bytes) << "an older output changed: " << Ansi(name);
    }
    for (const auto& [name, bytes] : after)
      if (!before.count(name)) run.added[name] = bytes;
    std::vector<std::wstring> done = run.consumed;
    // A claim left beside outputs: judged by its outputs when there are any.
    if (!run.added.empty()) done.insert(done.end(), claimedBeside.begin(), claimedBeside.end());
    std::sort(done.begin(), done.end());
    if (c.together) {
      // Path In under either name is one place (a claim undone, or left
      // recorded); a claim left beside complete outputs counts as consumed.
      const auto where = [&](const std::wstring& name) {
        const Place place = run.places.at(name);
        if (std::find(done.begin(), done.end(), name) != done.end()) return Place::Consumed;
        return place == Place::Claimed ? Place::InFolder : place;
      };
      for (const Input& input : c.inputs)
        EXPECT_TRUE(where(input.name) == where(c.inputs[0].name)) << "the pair split: " << Ansi(input.name);
    }
    if (!done.empty() || c.batch) {
      if (!done.empty() || !run.added.empty()) c.check(*this, done, run);
    } else if (!(allows & kAllowFailedOutput)) {
      EXPECT_EQ(AddedNames(run), std::vector<std::wstring>{}) << "output of an input that was not consumed";
    }
    if (!(allows & kAllowTempLeft)) {
      EXPECT_EQ(TempFiles(), std::vector<std::wstring>{}) << "a temporary file left";
    }
    if (run.result == 0) CheckRecords(c, done, run);
    if (c.observe) c.observe(*this, run);
  }

  // Every input in one place, whole; nothing else in Path In or Path Error.
  // `claimedBeside`: claims left where outputs may stand beside them.
  void LocateInputs(const SweepCase& c, uint32_t allows, Outcome& run, std::vector<std::wstring>& claimedBeside) {
    std::set<std::wstring> inLeft, errLeft;
    for (const std::wstring& name : Names(in)) inLeft.insert(name);
    for (const std::wstring& name : Names(err)) errLeft.insert(name);
    for (const Input& input : c.inputs) {
      std::vector<Place> found;
      const std::wstring claimed = input.name + L".xtp";
      if (inLeft.erase(input.name)) {
        found.push_back(Place::InFolder);
        EXPECT_EQ(Read(In(input.name)), input.content) << "damaged in Path In: " << Ansi(input.name);
      }
      if (inLeft.erase(claimed)) {
        found.push_back(Place::Claimed);
        EXPECT_EQ(Read(In(claimed)), input.content) << "damaged under its claimed name: " << Ansi(input.name);
        const bool recorded = run.errorRecords.find("File remains in Input directory with name '" +
                                                    Ansi(In(claimed)) + "'") != std::string::npos;
        if ((allows & kAllowClaimBesideOutputs) || run.result != 0) {
          // (A fatal result stops the service: what was written may stand.)
          claimedBeside.push_back(input.name);
        } else {
          EXPECT_TRUE(recorded) << "a claimed name left without its record: " << Ansi(claimed);
        }
      }
      if (errLeft.erase(input.name)) {
        found.push_back(Place::ErrorFolder);
        EXPECT_EQ(Read(Err(input.name)), input.content) << "damaged in Path Error: " << Ansi(input.name);
      }
      EXPECT_LE(found.size(), 1u) << "in two places: " << Ansi(input.name);
      const Place place = found.empty() ? Place::Consumed : found[0];
      run.places[input.name] = place;
      if (place == Place::Consumed) run.consumed.push_back(input.name);
    }
    for (const std::wstring& name : inLeft) ADD_FAILURE() << "a stray file in Path In: " << Ansi(name);
    for (const std::wstring& name : errLeft) ADD_FAILURE() << "a stray file in Path Error: " << Ansi(name);
  }

  // The records agree with the files: success exactly when something was
  // consumed (a batch may close without), a failure for an input in Path Error.
  static void CheckRecords(const SweepCase& c, const std::vector<std::wstring>& done, const Outcome& run) {
    const std::string success = " | " + Ansi(kMsgStatusSuccess) + " | ";
    const std::string failure = " | " + Ansi(kMsgStatusError) + " | ";
    // Recovery's deletion of an unfinished work file (a staged output whose
    // own deletion failed) is no success of the input.
    const std::string unfinished = success + Ansi(FillText(kLogUnfinishedDeleted, {L""}).substr(0, 20));
    bool succeeded = false;
    for (size_t at = 0; (at = run.opsRecords.find(success, at)) != std::string::npos; at += success.size())
      succeeded = succeeded || run.opsRecords.compare(at, unfinished.size(), unfinished) != 0;
    if (!done.empty()) {
      EXPECT_TRUE(succeeded) << "consumed without a success record";
    } else if (!c.batch) {
      EXPECT_FALSE(succeeded) << "a success record, nothing consumed: " << run.opsRecords;
    }
    for (const auto& [name, place] : run.places) {
      if (place == Place::ErrorFolder) {
        EXPECT_NE(run.opsRecords.find(failure), std::string::npos) << "no failure record: " << Ansi(name);
      }
    }
  }
};

}  // namespace sweeptest
