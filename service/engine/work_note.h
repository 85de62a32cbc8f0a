// Claims that survive a crash, and outputs that appear whole or not at all.
//
// Work names. Every file the service makes in a rule's folders for its own
// work has a name that begins with ".~brv-" (kWorkNamePrefix); such a name is
// never listed as an input:
//   In/.~brv-<token>.note      the work note of one unit of work: a claimed
//                              file, a detached pair, a batch of claims
//   <folder>/.~brv-<token>.<n> an output of that unit being written, in the
//                              folder of its final name
// Both exist only while their unit is in progress (or, after a crash, until
// the next start's recovery).
//
// The holder of a claim. Before it claims a file (renames N to N.xtp) a
// service creates the unit's note in the input folder, takes the note's
// advisory lock (platform::OpenLocked) and writes the claimed path into it.
// The lock is held until the unit is done, so a claim is held by a running
// service exactly when a locked note names it. The lock is on the note, not
// on the claimed file, so that nothing of the service holds the claimed file
// open (the "in use elsewhere" tests of the operations stay true). Across
// machines that share a folder the lock works where the file system carries
// open-file-description locks to a server (NFS v4: the server holds them and
// frees those of a client that died when its lease runs out); on a file
// system without such locks several machines must not share one input
// folder.
//
// Settling. The unit's outputs are written under staged names. SettleOutputs
// then: looks at the final names (one that another writer took since the
// output check takes, with conflict names on, a new stem for every output of
// that stem, so that a pair keeps one stem; with them off it fails the unit
// with 80); clears from each staged output the permission bits that the
// unit's claims lack (see AddClaim); syncs each staged output; writes the
// staged and final names and the settled mark into the note and syncs it with
// its folder (from here on the unit is carried through, also after a crash);
// renames each staged output to its final name, never replacing, and syncs
// the output folders. Where a rename cannot cross into the final folder
// (another mount of the file system) the output is copied there under a work
// name, synced, and renamed there; its staged file goes once the outputs
// stand. A rename that fails takes back the outputs already placed and
// revokes the mark (a name taken in that instant, with conflict names on: a
// new stem and a new mark), so that the unit fails as one never settled. The
// caller records the success and deletes its claims (DeleteSettledClaim syncs
// the input folder); WorkNote::End deletes the note.
//
// Group commit. SettleTogether settles the units of a batch with these steps
// done for all of them at once: their staged outputs synced in one round
// together with the names in the notes' folders (the notes and the claims'
// renames; a sync of the whole file system writes both, and a folder it
// wrote is not synced again); their settled marks written and each note
// file synced once; the renames; each output folder synced once. A unit is
// settled exactly when its own mark is durable, as alone; a failure is its
// unit's alone (a file's or a folder's, that of the units in it). The caller
// deletes the claims of the batch, syncs their folders once
// (SyncClaimFolders), and only then ends the notes. A crash anywhere in the
// round leaves each unit settled or not, recovered as above.
//
// Deferred folder syncs. A road that settles batch after batch leaves the
// syncs of a batch's output folders and of its claims' folder (after their
// deletion) to a later batch's first sync round, which writes them with its
// own staged outputs (a sync of the whole file system: one flush of the disk
// for both), and ends the batch's notes after it: the round of the batch
// after the next, as the next one's round runs while the claims are still
// being deleted. The road's last batches have their folders synced at the
// road's end. The notes stay until then, so a crash before it leaves each
// unit settled, carried through by recovery as above. The disk is then
// flushed twice per batch (the outputs, the marks) instead of four times.
//
// Shared notes. The files of a batch that the road settles itself are units
// of one note file (SharedNote): each unit's entries follow its number in
// the file, and a unit that ends (not kept) is marked ended there instead of
// deleting the file; the file goes with its last unit, or stays for the next
// start when a unit was kept. A unit of a shared note is the same unit as
// one with a note of its own: its claims, its staged names (the file's token,
// numbered across its units), its mark, its recovery; recovery passes over
// the units marked ended. A note of one unit is written without numbers, as
// earlier builds wrote every note, and is read as before.
//
// Sharing. Several services may serve one input folder; each file is then
// handled by the one whose claim (the rename) succeeds, and the others pass
// over it without a record. Whether a name is another service's work is
// decided from what exists only while that work is in progress, so that
// nothing of a service stays in a rule's folder while it holds no unit:
//   - a note held by another service that names the claim: a listed name
//     with the claimed extension is that service's claim (HeldClaims);
//   - another service at work in the folder (OthersWorkIn): one that serves
//     it on this machine (ServedFolders: a lock in the platform's run folder,
//     dropped by the kernel when the service ends), or a note held there by
//     a service of any machine. A name that vanished after the listing, and
//     a claim or exclusive open test refused (32) in the instant another
//     service tested the same file, are then that service's work.
// A note names its claims before the renames that make them, and the claims
// are deleted, given back or moved before the note ends, so a claim listed
// by one service is named by a held note as long as it exists as a claim.
// What sharing costs per file: no sync of its own (each service's group
// commit syncs its own batches; a file system's sync also writes what the
// other services wrote meanwhile). A name another service took first costs a
// look at the name; a name two services try in the same instant costs the
// one that loses a unit begun and ended in its batch's note (and, where it
// met the other's open test, its claim given back). The services walk the
// listing in the same order and so meet at the names at hand; still, a claim
// lost in that instant is rare (with two services a few per hundred files,
// and about one in a hundred given up by both). Where both gave a name up
// in that instant, each tries it again after the rest of its walk, up to
// four times, with a pause of random length before each later try (the
// services finish their walks together and would meet at it again), so
// that it does not wait for the next pass.
//
// What a file costs on the disk, one service or several, in a batch of 64
// of the road: its claim (a rename) and the claim's deletion, its output
// created under a staged name and renamed; per batch one note file created
// and deleted, one sync of the file system (or, for one file or with much
// unwritten data in the system, an fdatasync per file and a sync of the
// notes' folder), which also makes the output and input folders of the
// batch two before durable, and one fdatasync of the note: two flushes of
// the disk's cache per batch (the road's last batches sync their folders at
// the road's end). On a file system that gives a deleted file's blocks back to the
// disk at once (online discard), each claim's deletion waits on the disk:
// the claims of a batch are deleted several at once while the worker writes
// the batch's records and while the next batch's sync round runs.
//
// Listed outputs. A unit of very many outputs (the files of an archive)
// keeps none of them in memory: ListOutput names each output in the note as
// soon as it is whole (not synced: the mark's sync makes the list durable
// with it), and SettleListedOutputs settles them as SettleOutputs does,
// reading the list back from the note a bounded piece at a time for each
// step. A new stem rewrites the list after a revocation entry, from the
// outputs as first listed.
//
// Recovery (RecoverWork, at the start of a service, before its first pass):
// in each input folder given, every note that no running service holds is
// finished: a settled one is carried through (outputs renamed, claims
// deleted), an unsettled one undone (its staged outputs deleted, its claims
// given back their names); then, in each output folder given, staged outputs
// whose note is not held are deleted, and in the platform's temporary folder
// the work files ("~xx...") that the unit listed in its note. One record per
// file recovered.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder_users.h"
#include "service/engine/log_writer.h"

constexpr const wchar_t* kWorkNamePrefix = L".~brv-";

// True for a name that the service made for its own work (never an input).
bool IsWorkName(const std::wstring& name);

// One output of a unit: where it is written, and the name it is settled under.
struct StagedOutput {
  std::wstring staged;
  std::wstring final;
};

struct SettleUnit;
struct NoteFile;
struct DeferredSync;

// The note file that the units of a batch share (see Shared notes): a unit
// begun with it joins the file while the file holds fewer than
// kUnitsPerSharedNote units that have not all ended; otherwise it begins a
// new file for the units that follow. Release starts a new file for the next
// unit whatever the old one holds.
class SharedNote {
 public:
  void Release() { file_.reset(); }

 private:
  friend class WorkNote;
  std::shared_ptr<NoteFile> file_;
};
constexpr uint32_t kUnitsPerSharedNote = 64;

class WorkNote {
 public:
  WorkNote() = default;
  WorkNote(const WorkNote&) = delete;
  WorkNote& operator=(const WorkNote&) = delete;
  ~WorkNote() { End(); }

  // Creates the note in `folder` and takes its lock; 0 or the system error.
  // With `shared`, the unit joins the note file that `shared` names when it
  // can (see SharedNote), or creates one that `shared` names from then on.
  uint32_t Begin(const std::wstring& folder, SharedNote* shared = nullptr);
  bool Active() const { return file_ != nullptr; }
  // Names a claim in the note; called before the rename that makes it. The
  // unit's outputs get no permission bits that its claims lack (as `cp`;
  // several claims: the bits they all have): the files this thread creates
  // from here until the note ends or another begins start so, and settling
  // clears the bits of every output that has more.
  uint32_t AddClaim(const std::wstring& claimedPath);
  // Names an input that is claimed under its own name (it already ends in
  // the temporary extension): deleted once the unit is settled, never
  // renamed when the unit is undone.
  uint32_t AddKeptClaim(const std::wstring& inputPath);
  // Takes a claim out of the note again (a batch's claim that was not made,
  // or whose file left the batch), so that recovery never touches a later
  // claim of the same name.
  uint32_t DropClaim(const std::wstring& claimedPath);
  // Names a work file of the platform's temporary folder (deleted when the
  // unit is recovered).
  uint32_t AddTempFile(const std::wstring& path);
  // A fresh staged name in the folder of `finalPath`.
  std::wstring StageName(const std::wstring& finalPath);
  // Writes the settled mark with the outputs (see above). 0 or the system
  // error of the step that failed; the note is not settled then.
  uint32_t MarkSettled(const std::vector<StagedOutput>& outputs);
  // Revokes the settled mark once every output is back under its staged
  // name: the unit is unsettled again. 0 or the system error.
  uint32_t RevokeSettled();
  bool Settled() const { return settled_; }
  // Names a whole staged output in the note (see Listed outputs above);
  // `at` gets where its entry begins. 0 or the system error.
  uint32_t ListOutput(const StagedOutput& output, uint64_t& at);
  // The output listed at `at` (as ListOutput gave it). 0 or the system error.
  uint32_t ReadListed(uint64_t at, StagedOutput& output);
  // Deletes the note and releases the lock. With `keep` the note stays for
  // the next start's recovery (a settled unit whose claim could not be
  // deleted). In a shared note the unit is marked ended (unless kept); the
  // file goes with the last of its units, or stays when one was kept.
  void End(bool keep = false);
  // A work file of the temporary folder that could not be deleted: named in
  // a note of its own beside this one, left for the next start's recovery,
  // which deletes it (and touches no claim of this unit).
  uint32_t LeaveTempFile(const std::wstring& path);

 private:
  friend void SettleTogether(std::vector<SettleUnit>& units, DeferredSync* deferred);
  friend class ListedUnit;
  uint32_t Append(const std::string& bytes, bool sync = false);
  // The output entries and the settled mark, appended; synced with `sync`.
  uint32_t AppendSettledMark(const std::vector<StagedOutput>& outputs, bool sync);
  // The bytes appended to the note file (by all its units).
  uint64_t Size() const;
  std::shared_ptr<NoteFile> file_;  // null: no unit begun
  uint32_t unit_ = 0;               // this unit's number in a shared note
  std::wstring path_;               // the note file's
  bool settled_ = false;
  uint32_t modeLimit_ = platform::kAllModeBits;  // the permission bits all claims share
  uint64_t listFrom_ = 0;  // where the listed outputs begin: after the last rewrite
};

// No output: the failure of a unit was not one output's.
constexpr size_t kNoOutput = static_cast<size_t>(-1);

// Settles the staged outputs of a unit (see above); `conflictNames` is the
// profile's "Rename conf files". `outputs` keeps the final names the outputs
// took (conflict names when names were taken meanwhile). 0 when every output
// stands under its final name; otherwise 80 for a name taken, or the system
// error, with `settled` false and nothing under a final name; or, where the
// outputs placed could not be taken back, the error with `settled` true (the
// outputs renamed so far stay, recovery carries the rest through).
// `failedOutput`, when given, gets the index of the output that failed
// (kNoOutput when none did).
uint32_t SettleOutputs(WorkNote& note, std::vector<StagedOutput>& outputs, bool conflictNames, bool& settled,
                       size_t* failedOutput = nullptr);

// One unit of a settling round: its note, its staged outputs (final names
// kept as SettleOutputs keeps them) and whether taken names get conflict
// names; `result`, `settled` and `failedOutput` tell how it went, as
// SettleOutputs does.
struct SettleUnit {
  WorkNote* note = nullptr;
  std::vector<StagedOutput>* outputs = nullptr;
  bool conflictNames = false;
  uint32_t result = 0;
  bool settled = false;
  size_t failedOutput = kNoOutput;
};

// The folder syncs a round of SettleTogether leaves to a later round (see
// Deferred folder syncs above).
struct DeferredSync {
  std::vector<std::wstring> earlier;     // in: made durable with this round's first sync
  std::vector<uint32_t> earlierResults;  // out: each one's result (0: durable)
  std::vector<std::wstring> left;        // out: the folders this round changed and left unsynced
};

// Settles the units together (group commit, see above). With `deferred`, the
// output folders are not synced here (see Deferred folder syncs).
void SettleTogether(std::vector<SettleUnit>& units, DeferredSync* deferred = nullptr);

// Settles the outputs listed in the note (see Listed outputs above) as
// SettleOutputs settles a unit's outputs, with the same results. `shown`
// gets the output that a failure's record names: the one that failed, or
// the first one (with `settled` true, the first one as last listed).
uint32_t SettleListedOutputs(WorkNote& note, bool conflictNames, bool& settled, StagedOutput& shown);

// Deletes the staged files of the outputs listed in the note (a unit that
// failed).
void DeleteListedOutputs(WorkNote& note);

// Deletes a claimed file of a settled unit and syncs its folder; the
// deletion's system error.
uint32_t DeleteSettledClaim(const std::wstring& claimedPath);

// Syncs each folder of the claimed files once: after the claims of settled
// units were deleted (platform::DeleteFile), before their notes end.
void SyncClaimFolders(const std::vector<std::wstring>& claimedPaths);

// The folders recovery looks at: the rules' input folders (notes and claims)
// and the folders where outputs are written.
struct RecoveryFolders {
  std::vector<std::wstring> inputs;
  std::vector<std::wstring> outputs;
};

// Finishes the work that stopped services left (see above), one record each
// through `log`. 0 or the result of a record that could not be written.
uint32_t RecoverWork(LogSink& log, const RecoveryFolders& folders);

// Sharing (see the top): the input folders of a running service, made known
// to the other services of this machine for its life (platform::FolderUse);
// nothing is put into the folders themselves.
class ServedFolders {
 public:
  void Join(const std::vector<std::wstring>& folders);

 private:
  platform::FolderUse use_;
};

// The claims that notes held by other services name in `folder`, by file
// name: a snapshot (one listing of the folder, each note read).
struct HeldClaims {
  std::set<std::wstring> claims;
  bool unreadable = false;  // a held note could not be read: taken as naming every claim
  // True when a held note names the claim (of this folder).
  bool Names(const std::wstring& claimedPath) const;
};
// `besides`, a note this process holds without being its unit's (one being
// recovered), is not another's.
HeldClaims ClaimsHeldByOthers(const std::wstring& folder, const std::wstring& besides = {});

// True when another service works in `folder` now: it serves the folder on
// this machine, or it holds a work note there.
bool OthersWorkIn(const std::wstring& folder);

// Texts of recovery's records.
constexpr TextTemplate kLogClaimReturned{L"Claimed file '%s' given back its name '%s'"};
constexpr TextTemplate kLogClaimSettled{L"Claimed file '%s' deleted: its outputs were complete"};
constexpr TextTemplate kLogOutputSettled{L"Output '%s' put in place as '%s'"};
constexpr TextTemplate kLogUnfinishedDeleted{L"Unfinished work file '%s' deleted"};
