// The road of one input file through a claiming operation; see file_road.h.
#include "service/ops/file_road.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/log_writer.h"
#include "service/engine/stop_event.h"

// The claims of a batch's recorded files: deleted after the records, then one
// sync of their folder, then the notes end (kept for the next start where a
// claim could not be deleted or the file was not recorded).
struct ClaimCleanup {
  size_t recorded = 0;              // files[0, recorded) have their records
  std::vector<char> deleteClaim;    // per file: its claim goes (a byte each: read by the second thread)
  std::vector<std::wstring> sizes;  // per file: the claim's size text, for a failure's record
  std::vector<uint32_t> results;    // per file: the deletion's system error
  size_t deletedUpTo = 0;           // files[0, deletedUpTo) had their claims' deletion tried
  std::vector<std::wstring> deleted;  // the claims deleted, for the folder sync
};

// A unit that is not one RoadFile (a detached pair) waiting in the batch,
// with what SettleAndFinishUnit was given for it.
struct BatchedUnit {
  std::shared_ptr<WorkNote> note;
  std::vector<StagedOutput> outputs;
  std::wstring message;
  std::vector<std::wstring> claims, deleteAfter;
  std::function<uint32_t(const StepFailure& failure)> fail;
  PlaceFailure placeFailure;
  SettledMessage done;
};

// A batch taken out of the road, settled on a second thread (SettleTogether
// and the claims' cleanup touch only the batch's own notes, outputs and
// claims) while the worker claims and works the next files. The worker writes
// the records in between, in the batch's order.
struct PendingSettle {
  std::vector<RoadFile> files;
  std::vector<BatchedUnit> units;
  std::vector<SettleUnit> settle;  // points into files' or units' own notes and outputs
  ClaimCleanup cleanup;
  std::atomic<bool> settled{false};
  std::mutex lock;
  std::condition_variable wake;
  bool recorded = false;  // under `lock`: the records are written, the cleanup may run
  bool wantCleanup = false;
  size_t recordedUpTo = 0;  // under `lock`: files[0, recordedUpTo) are recorded, their claims may go
  // A round of files leaves its folder syncs to a later round's first sync
  // (work_note.h, Deferred folder syncs): `deferred.left` gets its folders,
  // and its notes end once they are durable. `before` is the round whose
  // folders this round's first sync makes durable; its notes end here.
  bool deferring = false;
  DeferredSync deferred;
  std::unique_ptr<PendingSettle> before;
  std::thread thread;
  // The records are written, or will not be: the thread goes on, with the
  // cleanup when `cleanup` (else only if it was wanted already).
  void MarkRecorded(bool cleanup) {
    {
      std::lock_guard<std::mutex> hold(lock);
      recorded = true;
      wantCleanup = wantCleanup || cleanup;
    }
    wake.notify_all();
  }
  ~PendingSettle() {
    if (!thread.joinable()) return;
    MarkRecorded(false);
    thread.join();
  }
};

struct RoadBatch {
  const FileOperation* operation = nullptr;  // null: a batch of units (RunBatchedNames)
  std::vector<RoadFile> files;  // staged, in the order of the names
  std::vector<BatchedUnit> units;
  uint64_t first = 0;  // when the first of them was staged (platform::GetTickCount64)
  bool settling = false;
  std::unique_ptr<PendingSettle> pending;  // the batch before, settling aside
  // The batch before that, recorded, its thread still deleting its claims
  // while the pending batch settles; its claims' records follow.
  std::unique_ptr<PendingSettle> cleaning;
  // The batch before that, done but for its folders' sync and its notes' end
  // (left to the next round's first sync, or to the road's end).
  std::unique_ptr<PendingSettle> unsynced;
  // OthersWorkIn of the rule's input folder, and when it was looked up.
  bool othersWork = false;
  std::chrono::steady_clock::time_point othersLookedUp;
  // The claims that other services' held notes named, looked up once the
  // first listed claimed name was met.
  std::unique_ptr<HeldClaims> heldClaims;
  // The note file that the files of the batch share (work_note.h); a new one
  // for each batch, once the one before is taken for settling.
  SharedNote notes;
  // Names given up in the instant another service tested the same file:
  // tried again after the other names of the walk.
  std::vector<std::wstring> givenUp;
};

namespace {

constexpr const wchar_t* kActionTempFolder = L"Getting temporary directory";
constexpr TextTemplate kActionTempName{L"Temporary filename generation in directory '%s'"};

// A name given up to another service's test of the same file: where both
// gave it up, the tries after the walk take it (else the next pass would).
void GiveUp(RoadContext& road, const RoadFile& file) {
  if (road.batch != nullptr) road.batch->givenUp.push_back(file.inputName);
}

// Before the work: skip a claimed name, the missing file, the claim, the
// attributes and the exclusive open.
// `claimed` tells whether the file is claimed and free for the work.
uint32_t ClaimInput(RoadContext& road, const FileOperation& operation, RoadFile& file, bool& claimed) {
  claimed = false;
  // The claim's own text, the message of the signing operations' early records.
  const auto renameText = [&] {
    return FillText(kActionRename, {Shown(file.inputPath), GetFileSizeText(file.inputPath), Shown(file.claimedPath)});
  };
  if (operation.messageAfterClaim) file.message = road.prefix + renameText();
  if (file.lastExtension == kTempExtension) {
    if (IsOthersClaim(road, file.inputPath)) return 0;
    const std::wstring description = FillText(kDescriptionTempSkipped, {Shown(file.inputPath), kTempExtension});
    return WriteRoadRecord(road, ResultTempFileSkipped, file.message, description);
  }
  // A file that another service claimed since the listing is its own.
  const auto takenElsewhere = [&] {
    return !platform::PathExists(file.inputPath) &&
           (platform::PathExists(file.claimedPath) || OthersShareInput(road));
  };
  if (!platform::PathExists(file.inputPath)) {
    if (takenElsewhere()) return 0;
    const std::wstring description = FillText(kDescriptionNotFound, {Shown(file.inputPath)});
    return WriteRoadRecord(road, ResultFileNotFound, file.message, description);
  }

  // The file as listed: the claimed name must still name it.
  platform::FileInfo listed;
  const bool listedKnown = platform::GetFileInfo(file.inputPath, listed) == 0;

  // The claim is named in the locked work note before it is made, so that
  // the holder of every claim is known (work_note.h). The platform refuses
  // the rename (32) while another process holds the file open, and never
  // replaces a file of the claimed name (183).
  if (operation.batchNote) file.note = operation.batchNote;
  // The files of a batch that the road settles itself write one note file.
  const bool shareNote = road.batch != nullptr && operation.stagedOutput && !operation.afterClaim;
  uint32_t rc = operation.batchNote
                    ? 0
                    : file.note->Begin(platform::FolderOf(file.inputPath), shareNote ? &road.batch->notes : nullptr);
  if (rc == 0) rc = file.note->AddClaim(file.claimedPath);
  if (rc == 0) rc = platform::RenameFile(file.inputPath, file.claimedPath);
  if (rc != 0) {
    if (!operation.batchNote) file.note->End();
    if (takenElsewhere()) return 0;
    // Another service claiming the same name at the same instant holds it
    // open for its own test: its claim, or a later try.
    if (rc == platform::ERROR_SHARING_VIOLATION && OthersShareInput(road)) {
      GiveUp(road, file);
      return 0;
    }
    if (operation.messageAfterClaim) return WriteRoadRecord(road, rc, file.message);
    return WriteRoadRecord(road, rc, file.message, L"", ActionPrefix(road) + renameText());
  }
  if (operation.messageAfterClaim)
    file.message =
        FormMessage(road, operation, file, MessageForm::BeforeClaim, GetFileSizeText(file.claimedPath), L"0");

  const auto openAction = [&] {
    return ActionPrefix(road) + FillText(kActionOpen, {Shown(file.inputPath), GetFileSizeText(file.claimedPath)});
  };
  platform::FileInfo info;
  if ((rc = platform::GetFileInfo(file.claimedPath, info)) != 0) {
    const std::wstring action = openAction() + FillText(kActionRemainsClaimed, {Shown(file.claimedPath)});
    return WriteRoadRecord(road, rc, file.message, L"", action);
  }

  // Nobody else may hold the file: not a writer in another process (the
  // platform's lease test), not a reader; a read-only file fails too. Only a
  // regular file is an input: a symlink or another file put in a listed
  // file's place is refused like a file that cannot be opened, never followed.
  const bool swapped = listedKnown && (listed.device != info.device || listed.inode != info.inode);
  rc = swapped ? platform::ERROR_ACCESS_DENIED : ExclusiveOpenTest(file.claimedPath, info);
  if (rc == platform::ERROR_SHARING_VIOLATION && OthersShareInput(road)) {
    // Another service that tried the same name an instant before this claim
    // may still hold it open for its own test: a few short tries, then the
    // name given back for the next pass.
    for (int attempt = 0; attempt < 5 && rc == platform::ERROR_SHARING_VIOLATION; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = ExclusiveOpenTest(file.claimedPath, info);
    }
    if (rc == platform::ERROR_SHARING_VIOLATION && platform::RenameFile(file.claimedPath, file.inputPath) == 0) {
      file.note->End();
      GiveUp(road, file);
      return 0;
    }
  }
  if (rc != 0) {
    std::wstring action = openAction();
    if (info.attributes & platform::FILE_ATTRIBUTE_READONLY) action += kActionReadOnly;
    if (uint32_t fatal = MoveToErrorFolder(*road.log, file.claimedPath, file.errorPath, L"")) return fatal;
    file.message += FillText(kMessageMovedToError, {file.errorPath});
    return WriteRoadRecord(road, rc, file.message, L"", action);
  }
  claimed = true;
  return 0;
}

// The whole road of one name.
uint32_t RunOneFile(RoadContext& road, const FileOperation& operation, const std::wstring& name) {
  const RuleConfig& rule = *road.rule;
  RoadFile file;
  file.inputName = name;
  file.lastExtension = LastExtension(name);
  file.inputPath = RulePath(rule.pathIn, name);
  file.claimedPath = file.inputPath + L"." + kTempExtension;
  file.outputBase = operation.outputBase(name);
  file.outputPath = operation.outputPath(file.outputBase);
  file.errorPath = RulePath(rule.pathError, name);
  file.message = FormMessage(road, operation, file, MessageForm::BeforeClaim,
                             ClaimedNameSizeText(file.inputPath, file.claimedPath), L"0");

  bool claimed = false;
  if (uint32_t rc = ClaimInput(road, operation, file, claimed); rc != 0 || !claimed) return rc;
  if (operation.afterClaim) return operation.afterClaim(road, file);

  bool settled = false;
  if (uint32_t rc = SettleRoadOutput(road, operation, file, settled); rc != 0 || !settled) return rc;
  const std::wstring claimedSize = GetFileSizeText(file.claimedPath);
  file.message = FormMessage(road, operation, file, MessageForm::Settled, claimedSize, L"0");

  StepFailure failure;
  if (!operation.stagedOutput) {
    if (!operation.work(road, file, failure))
      return FailRoadFile(road, file, failure, file.claimedPath, file.outputPath);
    DeleteRoadTempFile(file);  // a work step deletes its own; this is the safety net
    return FinishRoadFile(road, operation, file, GetFileSizeText(file.claimedPath));
  }

  // The step writes under the staged name; the records show the final one.
  const std::wstring finalPath = file.outputPath;
  file.outputs = {{file.note->StageName(finalPath), finalPath}};
  file.outputPath = file.outputs[0].staged;
  const bool worked = operation.work(road, file, failure);
  file.outputPath = finalPath;
  if (!worked) {
    DeleteStagedOutputs({file.outputs.begin() + 1, file.outputs.end()});  // a second output of the step
    return FailRoadFile(road, file, failure, file.claimedPath, file.outputs[0].staged);
  }
  DeleteRoadTempFile(file);
  // The claimed input is read, never changed: its size stays what it was.
  if (file.finish.inputSize.empty()) file.finish.inputSize = claimedSize;
  return SettleAndFinishRoadFile(road, operation, file);
}

// The record of a claimed file that could not be deleted; the claim stays.
uint32_t RecordClaimRemains(RoadContext& road, RoadFile& file, uint32_t rc, const std::wstring& size) {
  return WriteRoadRecord(road, rc, file.message, L"",
                         ActionPrefix(road) + FillText(kActionDeleteFile, {Shown(file.claimedPath), size}) +
                             FillText(kActionRemainsClaimed, {Shown(file.claimedPath)}));
}

// What the record of an output that could not be put in place shows.
StepFailure PlaceFailureOf(const std::vector<StagedOutput>& outputs, const PlaceFailure& placeFailure, size_t output,
                           uint32_t rc) {
  if (output >= outputs.size()) output = 0;
  if (placeFailure) return placeFailure(outputs, output, rc);
  return StepFailure{rc, L"", FillText(kActionCreateFile, {Shown(outputs[output].final)}), false};
}

// A failed SettleOutputs of a file (see SettleRoadOutputs).
uint32_t RecordSettleFailure(RoadContext& road, RoadFile& file, uint32_t rc, bool settled, size_t failedOutput) {
  const StepFailure failure = PlaceFailureOf(file.outputs, file.finish.placeFailure, failedOutput, rc);
  if (!settled) {
    // Nothing stands under a final name: the input fails as a failed step.
    DeleteStagedOutputs(file.outputs);
    return FailRoadFile(road, file, failure, file.claimedPath, L"");
  }
  const std::wstring action = FillText(kActionCreateFile, {Shown(file.outputs.front().final)});
  // Settled: the next start puts the rest in place and deletes the claim.
  file.note->End(true);
  return WriteRoadRecord(road, rc, file.message, L"",
                         ActionPrefix(road) + action + FillText(kActionRemainsClaimed, {Shown(file.claimedPath)}));
}

constexpr size_t kBatchFiles = 64;
// The recorded files whose claims the second thread deletes at once.
constexpr size_t kClaimsDeletedTogether = 16;
// Read on the platform's clock, which tests drive.
constexpr uint64_t kBatchWaitMs = 500;

std::atomic<bool> g_settleAside{false};

// The entries waiting in the batch (files or units), taken out of it, and
// the settling units of their notes and outputs.
template <typename Entry>
std::vector<Entry> TakeWaiting(const RoadContext& road, std::vector<Entry>& waiting, std::vector<SettleUnit>& settle) {
  road.batch->notes.Release();  // the files that follow begin a note of their own
  std::vector<Entry> taken = std::move(waiting);
  waiting.clear();
  for (Entry& entry : taken) settle.push_back({entry.note.get(), &entry.outputs, road.profile->renameConfFiles != 0});
  return taken;
}

// The input size a file's success record shows.
std::wstring FinishSize(const RoadFile& file) {
  return file.finish.inputSize.empty() ? GetFileSizeText(file.claimedPath) : file.finish.inputSize;
}

// After the settling round of a batch's files: each one's records in their
// order; `cleanup` gets the claims to delete. 0 or a fatal result, before
// which cleanup.recorded files were recorded. `recordedUpTo`, when given,
// hears of each file recorded (its claim may go).
uint32_t RecordSettledFiles(RoadContext& road, const FileOperation& operation, std::vector<RoadFile>& files,
                            const std::vector<SettleUnit>& units, ClaimCleanup& cleanup,
                            const std::function<void(size_t count)>& recordedUpTo = nullptr) {
  cleanup.deleteClaim.assign(files.size(), false);
  cleanup.sizes.assign(files.size(), {});
  cleanup.results.assign(files.size(), 0);
  for (cleanup.recorded = 0; cleanup.recorded < files.size(); ++cleanup.recorded) {
    const size_t i = cleanup.recorded;
    RoadFile& file = files[i];
    if (units[i].result != 0) {
      if (uint32_t fatal = RecordSettleFailure(road, file, units[i].result, units[i].settled, units[i].failedOutput))
        return fatal;
    } else {
      file.outputPath = file.outputs[0].final;
      cleanup.sizes[i] = FinishSize(file);
      if (file.finish.before) file.finish.before();
      if (uint32_t fatal = FinishRoadFile(road, operation, file, cleanup.sizes[i], false)) return fatal;
      cleanup.deleteClaim[i] = file.finish.deleteClaimed;
    }
    if (recordedUpTo) recordedUpTo(i + 1);
  }
  return 0;
}

// Deletes the claims of the recorded files [cleanup.deletedUpTo, upTo), several
// at once. Touches nothing but the batch's own claims.
void DeleteRecordedClaims(std::vector<RoadFile>& files, ClaimCleanup& cleanup, size_t upTo) {
  std::vector<std::wstring> claims;
  std::vector<size_t> owners;  // the file of each claim
  for (size_t i = cleanup.deletedUpTo; i < upTo; ++i) {
    if (!cleanup.deleteClaim[i]) continue;
    claims.push_back(files[i].claimedPath);
    owners.push_back(i);
  }
  cleanup.deletedUpTo = upTo;
  std::vector<uint32_t> results;
  platform::DeleteFiles(claims, results);
  for (size_t k = 0; k < claims.size(); ++k) {
    cleanup.results[owners[k]] = results[k];
    if (results[k] == 0) cleanup.deleted.push_back(claims[k]);
  }
}

// The notes of a round's files end; kept for the next start where a claim
// could not be deleted, the file was not recorded, or (not `durable`) the
// folders could not be synced.
void EndNotes(std::vector<RoadFile>& files, const ClaimCleanup& cleanup, bool durable) {
  // Never handled twice: a claim that stays keeps its note, and the next
  // start deletes it; so do all where the folders could not be synced.
  for (size_t i = 0; i < files.size(); ++i)
    files[i].note->End(!durable || i >= cleanup.recorded || cleanup.results[i] != 0);
}

// Once every recorded file's claim deletion was tried: their folders synced
// once, then the notes end.
void EndCleanup(std::vector<RoadFile>& files, ClaimCleanup& cleanup) {
  SyncClaimFolders(cleanup.deleted);
  EndNotes(files, cleanup, true);
}

// Deletes the recorded files' claims, syncs their folders once, ends the
// notes. Touches nothing but the batch's own claims and notes.
void CleanUpClaims(std::vector<RoadFile>& files, ClaimCleanup& cleanup) {
  DeleteRecordedClaims(files, cleanup, cleanup.recorded);
  EndCleanup(files, cleanup);
}

// The records of the claims that could not be deleted. 0 or a fatal result.
uint32_t RecordClaimsLeft(RoadContext& road, std::vector<RoadFile>& files, const ClaimCleanup& cleanup) {
  for (size_t i = 0; i < cleanup.recorded; ++i)
    if (cleanup.results[i] != 0)
      if (uint32_t fatal = RecordClaimRemains(road, files[i], cleanup.results[i], cleanup.sizes[i])) return fatal;
  return 0;
}

// What follows SettleOutputs of a unit (see SettleUnitOutputs).
uint32_t AfterUnitSettled(RoadContext& road, WorkNote& note, std::vector<StagedOutput>& outputs,
                          const std::wstring& message, const std::vector<std::wstring>& claims,
                          const std::function<uint32_t(const StepFailure& failure)>& fail,
                          const PlaceFailure& placeFailure, uint32_t rc, size_t failedOutput, bool& settled) {
  if (rc == 0) return 0;
  if (!settled) {
    const StepFailure failure = PlaceFailureOf(outputs, placeFailure, failedOutput, rc);
    DeleteStagedOutputs(outputs);
    return fail(failure);
  }
  const std::wstring action = FillText(kActionCreateFile, {Shown(outputs.front().final)});
  settled = false;  // the next start carries the unit through
  note.End(true);
  std::wstring remains;
  for (const std::wstring& claim : claims) remains += FillText(kActionRemainsClaimed, {Shown(claim)});
  return WriteRoadRecord(road, rc, message, L"", ActionPrefix(road) + action + remains);
}

// The success of a settled unit: its record, then its claims deleted.
uint32_t FinishUnit(RoadContext& road, WorkNote& note, const std::wstring& message,
                    const std::vector<std::wstring>& deleteAfter) {
  if (uint32_t rc = WriteRoadRecord(road, 0, message)) return rc;
  return DeleteUnitClaims(road, note, deleteAfter, message);
}

// After the settling round of a batch's units: each one's records in their
// order. On a fatal result the units not finished keep their notes for the
// next start.
uint32_t FinishSettledUnits(RoadContext& road, std::vector<BatchedUnit>& units, std::vector<SettleUnit>& settle) {
  uint32_t fatal = 0;
  size_t finished = 0;
  for (; finished < units.size(); ++finished) {
    BatchedUnit& unit = units[finished];
    bool settled = settle[finished].settled;
    if ((fatal = AfterUnitSettled(road, *unit.note, unit.outputs, unit.message, unit.claims, unit.fail,
                                  unit.placeFailure, settle[finished].result, settle[finished].failedOutput,
                                  settled)) != 0)
      break;
    if (settled && (fatal = FinishUnit(road, *unit.note, unit.done ? unit.done(unit.outputs) : unit.message,
                                       unit.deleteAfter)) != 0)
      break;
  }
  for (size_t i = 0; i < units.size(); ++i) units[i].note->End(i >= finished);
  return fatal;
}

// Writes the records of a settled round of files in their order, telling the
// thread that deletes the claims how far they got (`progressive`), then lets
// the cleanup run. 0 or a fatal result.
uint32_t RecordRound(RoadContext& road, const FileOperation& operation, PendingSettle& round, bool progressive) {
  const auto recordedUpTo = [&round](size_t count) {
    {
      std::lock_guard<std::mutex> hold(round.lock);
      round.recordedUpTo = count;
    }
    round.wake.notify_all();
  };
  const uint32_t fatal = RecordSettledFiles(road, operation, round.files, round.settle, round.cleanup,
                                            progressive ? recordedUpTo : std::function<void(size_t)>());
  round.MarkRecorded(true);
  return fatal;
}

// The claims of a round's files deleted as their records are written, some at
// a time, then the rest once all are; then their folder synced and the notes
// ended, or, for a round that defers its syncs, the folder left to a later
// round's sync. Returns when the records are written and the cleanup done
// (or not wanted).
void DeleteClaimsAsRecorded(PendingSettle& round) {
  std::unique_lock<std::mutex> hold(round.lock);
  for (;;) {
    round.wake.wait(hold, [&round] {
      return round.recorded || round.recordedUpTo >= round.cleanup.deletedUpTo + kClaimsDeletedTogether;
    });
    if (round.recorded) break;
    const size_t upTo = round.recordedUpTo;
    hold.unlock();
    DeleteRecordedClaims(round.files, round.cleanup, upTo);
    hold.lock();
  }
  const bool cleanup = round.wantCleanup;
  hold.unlock();
  if (!cleanup) return;
  if (!round.deferring) {
    CleanUpClaims(round.files, round.cleanup);
    return;
  }
  // The claims' folders join the folders a later round's sync makes durable.
  DeleteRecordedClaims(round.files, round.cleanup, round.cleanup.recorded);
  std::set<std::wstring> folders(round.deferred.left.begin(), round.deferred.left.end());
  for (const std::wstring& claim : round.cleanup.deleted) folders.insert(platform::FolderOf(claim));
  round.deferred.left.assign(folders.begin(), folders.end());
}

// A round whose folders a later sync made durable (results in `results`, 0
// for each: durable): its notes end.
void EndDeferred(PendingSettle& round, const std::vector<uint32_t>& results) {
  const bool durable = std::all_of(results.begin(), results.end(), [](uint32_t rc) { return rc == 0; });
  EndNotes(round.files, round.cleanup, durable);
}

// The batch waiting for its folders' sync: synced here, its notes ended.
void FinishUnsynced(RoadBatch& batch) {
  if (!batch.unsynced) return;
  std::vector<uint32_t> results, folderResults;
  platform::SyncFiles({}, results, batch.unsynced->deferred.left, folderResults);
  EndDeferred(*batch.unsynced, folderResults);
  batch.unsynced.reset();
}

// A round whose records are written (`fatal`: a fatal result of them), once
// its cleanup is over: the records of the claims that stayed, then its
// folders wait for a later round's sync. 0 or a fatal result.
uint32_t FinishRecordedRound(RoadContext& road, std::unique_ptr<PendingSettle> round, uint32_t fatal) {
  RoadBatch& batch = *road.batch;
  if (round->thread.joinable())
    round->thread.join();
  else if (round->wantCleanup)
    CleanUpClaims(round->files, round->cleanup);  // no thread could be started
  if (fatal == 0 && round->wantCleanup) {
    const bool outer = batch.settling;
    batch.settling = true;
    fatal = RecordClaimsLeft(road, round->files, round->cleanup);
    batch.settling = outer;
  }
  if (round->deferring && round->wantCleanup) {
    FinishUnsynced(batch);  // none is left there; were one, it ends first
    batch.unsynced = std::move(round);
  }
  return fatal;
}

// The batch being cleaned up, once its thread has deleted its claims: the
// records of the claims that stayed, then its folders wait for a later
// round's sync. 0 or a fatal result.
uint32_t FinishCleaning(RoadContext& road) {
  if (!road.batch->cleaning) return 0;
  return FinishRecordedRound(road, std::move(road.batch->cleaning), 0);
}

// The batch being cleaned up, stopped without the records of its claims
// that stayed (a fatal result): once its thread is done, its folders wait
// for a sync as they would have.
void AbandonCleaning(RoadBatch& batch) {
  if (!batch.cleaning) return;
  std::unique_ptr<PendingSettle> round = std::move(batch.cleaning);
  round->thread.join();
  if (round->deferring && round->wantCleanup) {
    FinishUnsynced(batch);
    batch.unsynced = std::move(round);
  }
}

// The records of the batch settling aside, once its round is over, while
// its thread deletes the claims of the files recorded so far; then the rest
// of its cleanup. The batch before it is finished first, so that its records
// come before these. 0 or a fatal result.
uint32_t RecordPending(RoadContext& road) {
  RoadBatch& batch = *road.batch;
  PendingSettle& round = *batch.pending;
  if (round.recorded) return 0;  // set on this thread alone
  {
    std::unique_lock<std::mutex> hold(round.lock);
    round.wake.wait(hold, [&] { return round.settled.load(std::memory_order_relaxed); });
  }
  batch.settling = true;
  uint32_t fatal = FinishCleaning(road);
  if (fatal != 0) {
    // Nothing of this round recorded: its thread deletes no claim, its notes stay.
    round.MarkRecorded(true);
  } else if (round.files.empty()) {
    fatal = FinishSettledUnits(road, round.units, round.settle);
    round.MarkRecorded(false);
  } else {
    fatal = RecordRound(road, *batch.operation, round, round.thread.joinable());
  }
  batch.settling = false;
  return fatal;
}

// The batch settling aside, finished: its records, its cleanup waited for,
// then the records of claims that stayed. With `keepCleaning`, a round of
// files whose thread deletes its claims is left to it as the batch being
// cleaned up, finished before the next round's records. 0 or a fatal result.
uint32_t FinishPending(RoadContext& road, bool keepCleaning = false) {
  RoadBatch& batch = *road.batch;
  if (!batch.pending) return FinishCleaning(road);
  uint32_t fatal = RecordPending(road);
  std::unique_ptr<PendingSettle> round = std::move(batch.pending);
  if (fatal == 0 && keepCleaning && round->deferring && round->thread.joinable()) {
    batch.cleaning = std::move(round);
    return 0;
  }
  if (fatal == 0) fatal = FinishCleaning(road);  // when RecordPending did not run it
  return FinishRecordedRound(road, std::move(round), fatal);
}

// Settles the batch here and now: the batch settling aside is finished
// first, then the waiting files or units are settled together and recorded.
// Records written while this runs (the batch's own) do not settle again.
uint32_t SettleRoadBatch(RoadContext& road) {
  RoadBatch& batch = *road.batch;
  if (batch.settling) return 0;
  if (uint32_t fatal = FinishPending(road)) return fatal;
  FinishUnsynced(batch);
  if (batch.files.empty() && batch.units.empty()) return 0;
  batch.settling = true;
  std::vector<SettleUnit> settle;
  uint32_t fatal = 0;
  if (!batch.units.empty()) {
    std::vector<BatchedUnit> units = TakeWaiting(road, batch.units, settle);
    SettleTogether(settle);
    fatal = FinishSettledUnits(road, units, settle);
  } else {
    std::vector<RoadFile> files = TakeWaiting(road, batch.files, settle);
    SettleTogether(settle);
    ClaimCleanup cleanup;
    fatal = RecordSettledFiles(road, *batch.operation, files, settle, cleanup);
    CleanUpClaims(files, cleanup);
    if (fatal == 0) fatal = RecordClaimsLeft(road, files, cleanup);
  }
  batch.settling = false;
  return fatal;
}

// Hands the waiting files or units to a second thread for their settling
// round (and, once the worker has recorded them, their claims' cleanup),
// after the batch before them is finished. Without a thread the round runs
// here. 0 or a fatal result of the batch before.
uint32_t SettleAside(RoadContext& road) {
  RoadBatch& batch = *road.batch;
  if (uint32_t fatal = FinishPending(road, true)) return fatal;
  auto pending = std::make_unique<PendingSettle>();
  if (!batch.units.empty())
    pending->units = TakeWaiting(road, batch.units, pending->settle);
  else
    pending->files = TakeWaiting(road, batch.files, pending->settle);
  PendingSettle* const round = pending.get();
  if (!round->files.empty()) {
    round->deferring = true;
    round->before = std::move(batch.unsynced);
    if (round->before) round->deferred.earlier = round->before->deferred.left;
  } else {
    if (uint32_t fatal = FinishCleaning(road)) return fatal;
    FinishUnsynced(batch);
  }
  try {
    round->thread = std::thread([round] {
      SettleTogether(round->settle, round->deferring ? &round->deferred : nullptr);
      {
        std::lock_guard<std::mutex> hold(round->lock);
        round->settled.store(true, std::memory_order_release);
      }
      round->wake.notify_all();
      if (round->before) {
        EndDeferred(*round->before, round->deferred.earlierResults);
        round->before.reset();
      }
      DeleteClaimsAsRecorded(*round);
    });
  } catch (const std::system_error&) {
    round->deferring = false;
    batch.unsynced = std::move(round->before);
    FinishUnsynced(batch);
    SettleTogether(round->settle);
    round->settled.store(true, std::memory_order_release);
  }
  batch.pending = std::move(pending);
  return 0;
}

// Stops the batch settling aside without its records (a fatal result): once
// its thread is done, every note it has not ended stays for the next start,
// which carries settled units through and gives the other claims back.
void AbandonPending(RoadBatch& batch) {
  AbandonCleaning(batch);
  FinishUnsynced(batch);  // recorded and cleaned up: it ends as it would have
  if (!batch.pending) return;
  PendingSettle& round = *batch.pending;
  if (round.thread.joinable()) {
    round.MarkRecorded(false);  // with its cleanup only when the records were written
    round.thread.join();
  }
  for (RoadFile& file : round.files) file.note->End(true);
  for (BatchedUnit& unit : round.units) unit.note->End(true);
  batch.pending.reset();
}

// How often the names given up to another service's test are tried again
// after the walk, and the pause before each try after the first.
constexpr size_t kGivenUpTries = 4;
std::chrono::microseconds GivenUpPause() {
  thread_local std::minstd_rand random(std::random_device{}());
  return std::chrono::microseconds(500 + random() % 4000);
}

// The loop of the names with the batch (see RunFileRoad).
uint32_t RunWithBatch(const std::vector<std::wstring>& names, RoadContext& road, RoadBatch& batch,
                      const std::function<uint32_t(const std::wstring& name)>& handle) {
  RoadBatch* const outer = road.batch;
  road.batch = &batch;
  const bool aside = g_settleAside.load(std::memory_order_relaxed);
  uint32_t rc = 0;
  // False once the road stops: a stop request or a fatal result in `rc`.
  const auto walk = [&](const std::vector<std::wstring>& list) {
    for (const std::wstring& name : list) {
      if (StopRequested()) return false;
      if ((rc = handle(name)) != 0) return false;
      // A batch whose round is over is recorded at once, close to its work.
      if (batch.pending && !batch.pending->recorded && batch.pending->settled.load(std::memory_order_acquire) &&
          (rc = RecordPending(road)) != 0)
        return false;
      const size_t waiting = batch.files.size() + batch.units.size();
      const bool due =
          waiting >= kBatchFiles || (waiting > 0 && platform::GetTickCount64() - batch.first >= kBatchWaitMs);
      if (due && (rc = aside ? SettleAside(road) : SettleRoadBatch(road)) != 0) return false;
    }
    return true;
  };
  // The names given up to another service's test are tried again after the
  // others, a few times; given up every time, they wait for the next pass.
  // The services that gave up the same names finish their walks together:
  // before each later try a pause of random length, so that they do not
  // meet at the same names again.
  if (walk(names)) {
    for (size_t tries = 0; tries < kGivenUpTries && !batch.givenUp.empty(); ++tries) {
      std::vector<std::wstring> again;
      again.swap(batch.givenUp);
      if (tries > 0) std::this_thread::sleep_for(GivenUpPause());
      if (!walk(again)) break;
    }
  }
  if (rc == 0) {
    rc = SettleRoadBatch(road);
  } else {
    // Unrecorded: the next start carries settled units through and gives
    // the other claims back.
    AbandonPending(batch);
    for (RoadFile& file : batch.files) file.note->End(true);
    for (BatchedUnit& unit : batch.units) unit.note->End(true);
  }
  road.batch = outer;
  return rc;
}

}  // namespace

void SetSettleAside(bool on) { g_settleAside.store(on, std::memory_order_relaxed); }

RoadContext CallRoad(const OperationCall& call, bool withContext) {
  return RoadContext{&call.log, &call.profile, &call.rule, RulePrefix(call.rule, call.position),
                     withContext ? RuleContext(call.contexts, call.rule) : nullptr};
}

uint32_t RunFileRoad(const std::vector<std::wstring>& names, RoadContext& road, const FileOperation& operation) {
  RoadBatch batch;
  batch.operation = &operation;
  return RunWithBatch(names, road, batch, [&](const std::wstring& name) { return RunOneFile(road, operation, name); });
}

uint32_t RunBatchedNames(const std::vector<std::wstring>& names, RoadContext& road,
                         const std::function<uint32_t(const std::wstring& name)>& handle) {
  RoadBatch batch;
  return RunWithBatch(names, road, batch, handle);
}

bool OthersShareInput(RoadContext& road) {
  // The look-up may list the folder, and while services race for the same
  // names it is asked for most files: an answer of yes is kept for a second.
  // A no is never kept (a service that starts is seen at once).
  if (road.batch == nullptr) return OthersWorkIn(road.rule->pathIn);
  const auto now = std::chrono::steady_clock::now();
  if (road.batch->othersWork && now - road.batch->othersLookedUp < std::chrono::seconds(1)) return true;
  road.batch->othersWork = OthersWorkIn(road.rule->pathIn);
  road.batch->othersLookedUp = now;
  return road.batch->othersWork;
}

bool IsOthersClaim(RoadContext& road, const std::wstring& claimedPath) {
  const std::wstring folder = platform::FolderOf(claimedPath);
  // A listed claim was named in its note before it was made and stays named
  // while it exists: one look-up after the listing serves the whole call.
  std::unique_ptr<HeldClaims> fresh;
  std::unique_ptr<HeldClaims>& held = road.batch != nullptr ? road.batch->heldClaims : fresh;
  if (!held) held = std::make_unique<HeldClaims>(ClaimsHeldByOthers(folder));
  if (held->Names(claimedPath)) return true;
  // Gone since the listing: finished by the service that worked on it.
  return !platform::PathExists(claimedPath) && OthersShareInput(road);
}

std::wstring ClaimedNameSizeText(const std::wstring& inputPath, const std::wstring& claimedPath) {
  if (!platform::PathExists(claimedPath)) return L"0";
  // Claimed since the listing (the road passes such a name over), or named
  // by another service's held note: that service may be testing it now.
  if (!platform::PathExists(inputPath) || ClaimsHeldByOthers(platform::FolderOf(claimedPath)).Names(claimedPath))
    return GetClaimSizeText(claimedPath);
  return GetFileSizeText(claimedPath);
}

std::wstring RulePath(const std::wstring& folder, const std::wstring& name) { return folder + L"/" + name; }

bool SettleOutputNames(bool renameConflicts, const std::wstring& base, const std::function<bool()>& taken,
                       const std::function<void(const std::wstring& conflictName)>& rename,
                       const std::wstring& output, StepFailure& failure) {
  if (!taken()) return true;
  if (renameConflicts && FirstFreeConflictName(base, [&](const std::wstring& name) {
        rename(name);
        return !taken();
      }))
    return true;
  std::wstring action = FillText(kActionCreateFile, {Shown(output)});
  if (renameConflicts) action += kActionTriesUsedUp;
  failure = StepFailure{platform::ERROR_FILE_EXISTS, L"", action, false};
  return false;
}

uint32_t SettleRoadOutput(RoadContext& road, const FileOperation& operation, RoadFile& file, bool& settled) {
  StepFailure failure;
  settled = SettleOutputNames(
      road.profile->renameConfFiles != 0, file.outputBase,
      [&] { return operation.outputTaken ? operation.outputTaken(file) : platform::PathExists(file.outputPath); },
      [&](const std::wstring& name) { file.outputPath = operation.outputPath(name); }, file.outputPath, failure);
  return settled ? 0 : FailRoadFile(road, file, failure, file.claimedPath, L"");
}

uint32_t SettleRoadOutputs(RoadContext& road, RoadFile& file) {
  bool settled = false;
  size_t failedOutput = kNoOutput;
  const uint32_t rc = SettleOutputs(*file.note, file.outputs, road.profile->renameConfFiles != 0, settled, &failedOutput);
  return rc == 0 ? 0 : RecordSettleFailure(road, file, rc, settled, failedOutput);
}

uint32_t SettleListedRoadOutputs(RoadContext& road, RoadFile& file) {
  bool settled = false;
  StagedOutput shown;
  const uint32_t rc = SettleListedOutputs(*file.note, road.profile->renameConfFiles != 0, settled, shown);
  if (rc == 0) return 0;
  if (!settled) DeleteListedOutputs(*file.note);
  // The record names the output as SettleRoadOutputs' record does.
  file.outputs = {shown};
  return RecordSettleFailure(road, file, rc, settled, 0);
}

uint32_t SettleAndFinishRoadFile(RoadContext& road, const FileOperation& operation, RoadFile& file) {
  if (road.batch != nullptr && road.batch->operation == &operation) {
    if (road.batch->files.empty()) road.batch->first = platform::GetTickCount64();
    road.batch->files.push_back(std::move(file));
    return 0;
  }
  if (uint32_t fatal = SettleRoadOutputs(road, file)) return fatal;
  if (!file.note->Settled()) return 0;
  file.outputPath = file.outputs[0].final;
  if (file.finish.before) file.finish.before();
  return FinishRoadFile(road, operation, file, FinishSize(file), file.finish.deleteClaimed);
}

uint32_t FinishRoadFile(RoadContext& road, const FileOperation& operation, RoadFile& file,
                        const std::wstring& inputSize, bool deleteClaimed) {
  file.message = FormMessage(road, operation, file, MessageForm::Done, inputSize, GetFileSizeText(file.outputPath));
  if (uint32_t rc = WriteRoadRecord(road, 0, file.message)) return rc;
  if (!deleteClaimed) return 0;
  const bool settled = file.note->Settled();
  const std::wstring size = GetFileSizeText(file.claimedPath);
  if (uint32_t rc = settled ? DeleteSettledClaim(file.claimedPath) : platform::DeleteFile(file.claimedPath)) {
    // Never handled twice: the claimed name is skipped, and a settled unit's
    // note stays for the next start, which deletes the claim.
    file.note->End(settled);
    return RecordClaimRemains(road, file, rc, size);
  }
  file.note->End();
  return 0;
}

DetachedPair NameDetachedPair(const RuleConfig& rule, const std::wstring& name, const std::wstring& signatureExt) {
  DetachedPair pair;
  pair.listedSignature = name.rfind(L'.') != std::wstring::npos && LastExtension(name) == signatureExt;
  pair.dataName = pair.listedSignature ? WithoutLastExtension(name) : name;
  pair.signatureName = pair.listedSignature ? name : name + L"." + signatureExt;
  pair.dataPath = RulePath(rule.pathIn, pair.dataName);
  pair.signaturePath = RulePath(rule.pathIn, pair.signatureName);
  pair.dataClaimed = pair.dataPath + L"." + kTempExtension;
  pair.signatureClaimed = pair.signaturePath + L"." + kTempExtension;
  pair.dataError = RulePath(rule.pathError, pair.dataName);
  pair.signatureError = RulePath(rule.pathError, pair.signatureName);
  return pair;
}

uint32_t ClaimDetachedPair(RoadContext& road, const DetachedPair& pair, bool& claimed) {
  claimed = false;
  const std::wstring& first = pair.ListedPath();
  const std::wstring& second = pair.PartnerPath();
  const auto failed = [&](const std::wstring& path, uint32_t rc) {
    const std::wstring claimedPath = path + L"." + kTempExtension;
    return WriteRoadRecord(road, rc,
                           road.prefix + FillText(kActionRename, {Shown(path), GetFileSizeText(path), Shown(claimedPath)}));
  };
  // A partner whose claimed name is taken (another unit's claim) cannot be
  // claimed: refused before anything is renamed, and the note never names
  // that other claim.
  if (platform::PathExists(second + L"." + kTempExtension)) return failed(second, platform::ERROR_ALREADY_EXISTS);
  // Both claims are named in the locked note before either rename, so that
  // recovery gives both back or carries both through.
  WorkNote& note = *pair.note;
  uint32_t rc = note.Begin(platform::FolderOf(first));
  if (rc == 0) rc = note.AddClaim(first + L"." + kTempExtension);
  if (rc == 0) rc = note.AddClaim(second + L"." + kTempExtension);
  if (rc == 0) rc = platform::RenameFile(first, first + L"." + kTempExtension);
  if (rc != 0) {
    note.End();
    return failed(first, rc);
  }
  if (uint32_t rc = platform::RenameFile(second, second + L"." + kTempExtension)) {
    // The first claim is given back before the note goes: a crash between
    // the two leaves the note, and recovery gives the name back.
    if (platform::RenameFile(first + L"." + kTempExtension, first) == 0) note.End();
    else note.End(true);
    return failed(second, rc);
  }
  claimed = true;
  return 0;
}

uint32_t TestClaimedPair(RoadContext& road, const DetachedPair& pair, const std::wstring& message,
                         const std::function<uint32_t(const StepFailure& failure)>& fail, bool& passed) {
  passed = false;
  const std::pair<const std::wstring*, const std::wstring*> files[] = {{&pair.signaturePath, &pair.signatureClaimed},
                                                                       {&pair.dataPath, &pair.dataClaimed}};
  for (const auto& [input, claimed] : files) {
    const std::wstring action =
        FillText(kActionOpen, {Shown(*input), GetFileSizeText(*claimed)});
    platform::FileInfo info;
    if (uint32_t rc = platform::GetFileInfo(*claimed, info)) {
      const std::wstring remains = FillText(kActionRemainsClaimed, {Shown(pair.signatureClaimed)}) +
                                   FillText(kActionRemainsClaimed, {Shown(pair.dataClaimed)});
      return WriteRoadRecord(road, rc, message, L"", ActionPrefix(road) + action + remains);
    }
    if (uint32_t rc = ExclusiveOpenTest(*claimed, info)) {
      const std::wstring readOnly = (info.attributes & platform::FILE_ATTRIBUTE_READONLY) ? kActionReadOnly : L"";
      return fail(StepFailure{rc, L"", action + readOnly, false});
    }
  }
  passed = true;
  return 0;
}

uint32_t PrepareDetachedPair(RoadContext& road, DetachedPair& pair, const PairWay& way, std::wstring& message,
                             bool& ready) {
  ready = false;
  const std::wstring& partner = pair.PartnerPath();
  if (!(way.regularPartner ? platform::FileExists(partner) : platform::PathExists(partner))) return 0;
  bool claimed = false;
  if (uint32_t rc = ClaimDetachedPair(road, pair, claimed); rc != 0 || !claimed) return rc;
  message = way.message();
  bool passed = false;
  if (uint32_t rc = TestClaimedPair(road, pair, message, way.fail, passed); rc != 0 || !passed) return rc;
  StepFailure failure;
  if (!SettleOutputNames(road.profile->renameConfFiles != 0, pair.dataName, way.outputsTaken, way.rename,
                         *way.shownOutput, failure))
    return way.fail(failure);
  message = way.message();
  ready = true;
  return 0;
}

uint32_t FailDetachedPair(RoadContext& road, DetachedPair& pair, const std::wstring& message,
                          const StepFailure& failure) {
  const std::wstring action = ActionPrefix(road) + failure.action;
  const std::wstring errorStack = FailureStack(road.context, failure);
  if (uint32_t fatal = MovePairToErrorFolder(*road.log, pair.signatureClaimed, pair.signatureError, L"",
                                             pair.dataClaimed, pair.dataError, L""))
    return fatal;
  return WriteRoadRecord(road, failure.code, message + FillText(kMessagePairMoved, {pair.signatureError, pair.dataError}),
                         failure.description, action, errorStack);
}

uint32_t ExclusiveOpenTest(const std::wstring& claimedPath, const platform::FileInfo& info) {
  if (!info.isRegular) return platform::ERROR_ACCESS_DENIED;
  platform::FileHandle exclusive;
  uint32_t rc = platform::OpenFile(claimedPath, platform::kAccessRead | platform::kAccessWrite | platform::kAccessNoFollow,
                                   platform::kShareNone, platform::Disposition::OpenExisting, exclusive);
  if (rc != 0) return rc;
  // The file opened must be the one whose status was read.
  uint64_t device = 0, inode = 0;
  rc = platform::GetFileIdOf(exclusive, device, inode);
  if (rc == 0 && (device != info.device || inode != info.inode)) rc = platform::ERROR_ACCESS_DENIED;
  platform::CloseFile(exclusive);
  return rc;
}

CryptoContext RuleContext(const CryptoContextList& contexts, const RuleConfig& rule) {
  if (rule.csIndex < 0 || static_cast<size_t>(rule.csIndex) >= contexts.size()) return nullptr;
  return contexts[static_cast<size_t>(rule.csIndex)].context;
}

std::wstring LastExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring WithoutLastExtension(const std::wstring& name) {
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring StripListedExtensions(const std::wstring& name, const std::vector<std::wstring>& extensions) {
  std::wstring stripped = name;
  for (const std::wstring& extension : extensions) {
    if (stripped.rfind(L'.') == std::wstring::npos || LastExtension(stripped) != extension) continue;
    stripped = WithoutLastExtension(stripped);
    const size_t dot = stripped.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) break;
  }
  return stripped;
}

std::string CryptoPath(const std::wstring& path) { return platform::PathFromWide(path); }
std::string CodecPath(const std::wstring& path) { return platform::PathFromWide(path); }

std::wstring Shown(const std::wstring& text) { return LogLineText(text); }

std::wstring ActionPrefix(const RoadContext& road) { return Shown(road.prefix); }

uint32_t WriteRoadRecord(RoadContext& road, uint32_t code, const std::wstring& message,
                         const std::wstring& description, const std::wstring& action,
                         const std::wstring& errorStack) {
  // The files staged before this one are settled and recorded first.
  if (road.batch != nullptr)
    if (uint32_t fatal = SettleRoadBatch(road)) return fatal;
  return WriteLogRecord(*road.log, {LogRecordKind::Ordinary, code, message, description, action, errorStack});
}

bool CreateRoadTempFile(RoadFile& file, StepFailure& failure) {
  file.tempPath.clear();
  std::wstring folder;
  if (uint32_t rc = platform::GetTempFolder(folder)) {
    failure = StepFailure{rc, L"", kActionTempFolder, false};
    return false;
  }
  if (uint32_t rc = platform::GetTempFileName(folder, kTempFilePrefix, file.tempPath)) {
    file.tempPath.clear();
    failure = StepFailure{rc, L"", FillText(kActionTempName, {Shown(folder)}), false};
    return false;
  }
  // Named in the note, so that a crash does not leave it behind for good.
  if (file.note->Active()) file.note->AddTempFile(file.tempPath);
  return true;
}

void DeleteRoadTempFile(RoadFile& file) {
  if (file.tempPath.empty()) return;
  // One that stays is named in the note: the next start deletes it.
  if (platform::PathExists(file.tempPath) && platform::DeleteFile(file.tempPath) != 0 && file.note->Active())
    file.note->LeaveTempFile(file.tempPath);
  file.tempPath.clear();
}

std::wstring FailureStack(CryptoContext context, const StepFailure& failure) {
  if (!failure.errorStack) return std::wstring();
  return failure.takenStack.empty() ? GetCryptoErrorStack(context) : failure.takenStack;
}

uint32_t FailRoadFile(RoadContext& road, RoadFile& file, const StepFailure& failure, const std::wstring& source,
                      const std::wstring& staleOutput) {
  const std::wstring action = ActionPrefix(road) + failure.action;
  const std::wstring errorStack = FailureStack(road.context, failure);
  DeleteRoadTempFile(file);
  if (uint32_t fatal = MoveToErrorFolder(*road.log, source, file.errorPath, staleOutput)) return fatal;
  file.message += FillText(kMessageMovedToError, {file.errorPath});
  return WriteRoadRecord(road, failure.code, file.message, failure.description, action, errorStack);
}

const std::wstring& FinalOutputPath(const RoadFile& file) {
  for (const StagedOutput& output : file.outputs)
    if (output.staged == file.outputPath) return output.final;
  return file.outputPath;
}

uint32_t StageClaimAsOutput(WorkNote& note, const std::wstring& claimedPath, const std::wstring& finalPath,
                            std::vector<StagedOutput>& outputs, bool& copied) {
  copied = false;
  // A rename reaches the output when the folder is on the claim's mount (a
  // symlinked folder may lead elsewhere: copied).
  platform::FileInfo folder;
  const std::wstring folderPath = platform::FolderOf(finalPath);
  const bool sameSystem = platform::GetFileInfo(folderPath, folder) == 0 && !folder.isSymlink &&
                          platform::OnOneMount(claimedPath, folderPath);
  if (sameSystem) {
    outputs.push_back({claimedPath, finalPath});
    return 0;
  }
  const std::wstring staged = note.StageName(finalPath);
  if (uint32_t rc = platform::CopyFile(claimedPath, staged, true)) return rc;
  outputs.push_back({staged, finalPath});
  copied = true;
  return 0;
}

void DeleteStagedOutputs(const std::vector<StagedOutput>& outputs) {
  for (const StagedOutput& output : outputs)
    if (IsWorkName(platform::FileNameOf(output.staged)) && platform::FileExists(output.staged))
      platform::DeleteFile(output.staged);
}

uint32_t SettleUnitOutputs(RoadContext& road, WorkNote& note, std::vector<StagedOutput>& outputs,
                           const std::wstring& message, const std::vector<std::wstring>& claims,
                           const std::function<uint32_t(const StepFailure& failure)>& fail, bool& settled,
                           const PlaceFailure& placeFailure) {
  size_t failedOutput = kNoOutput;
  const uint32_t rc = SettleOutputs(note, outputs, road.profile->renameConfFiles != 0, settled, &failedOutput);
  return AfterUnitSettled(road, note, outputs, message, claims, fail, placeFailure, rc, failedOutput, settled);
}

uint32_t SettleAndFinishUnit(RoadContext& road, const std::shared_ptr<WorkNote>& note,
                             std::vector<StagedOutput> outputs, const std::wstring& message,
                             const std::vector<std::wstring>& claims, const std::vector<std::wstring>& deleteAfter,
                             std::function<uint32_t(const StepFailure& failure)> fail, PlaceFailure placeFailure,
                             SettledMessage done) {
  if (road.batch != nullptr && road.batch->operation == nullptr) {
    RoadBatch& batch = *road.batch;
    if (batch.units.empty()) batch.first = platform::GetTickCount64();
    batch.units.push_back({note, std::move(outputs), message, claims, deleteAfter, std::move(fail),
                           std::move(placeFailure), std::move(done)});
    return 0;
  }
  bool settled = false;
  if (uint32_t rc = SettleUnitOutputs(road, *note, outputs, message, claims, fail, settled, placeFailure);
      rc != 0 || !settled)
    return rc;
  return FinishUnit(road, *note, done ? done(outputs) : message, deleteAfter);
}

uint32_t DeleteUnitClaims(RoadContext& road, WorkNote& note, const std::vector<std::wstring>& claims,
                          const std::wstring& message) {
  for (const std::wstring& claim : claims) {
    if (!platform::PathExists(claim)) continue;
    const std::wstring size = GetFileSizeText(claim);
    if (uint32_t rc = DeleteSettledClaim(claim)) {
      note.End(true);
      std::wstring remains;
      for (const std::wstring& left : claims)
        if (platform::PathExists(left)) remains += FillText(kActionRemainsClaimed, {Shown(left)});
      return WriteRoadRecord(road, rc, message, L"",
                             ActionPrefix(road) + FillText(kActionDeleteFile, {Shown(claim), size}) + remains);
    }
  }
  note.End();
  return 0;
}

std::wstring FormMessage(const RoadContext& road, const FileOperation& operation, const RoadFile& file,
                         MessageForm form, const std::wstring& inputSize, const std::wstring& outputSize) {
  return road.prefix + operation.message(file, inputSize, outputSize, form);
}
