// The road of one input file through a claiming operation.
//
// RunFileRoad takes the names the worker listed for a rule, in order, and
// runs for each the sequence every claiming operation shares:
//
//   stop check        the stop event is looked at without waiting; when set
//                     the road returns 0 and the remaining names stay
//   temporary name    a name whose last extension is exactly "xtp" is
//                     recorded (ResultTempFileSkipped) and left alone;
//                     another service's claim is passed over (IsOthersClaim)
//   existence         a vanished file is recorded (ResultFileNotFound),
//                     unless it was claimed since the listing or another
//                     service works in the folder (OthersShareInput)
//   claim             rename In/N to In/N.xtp; a rename never replaces, and
//                     the platform refuses it while another process holds
//                     the file open, so a file still being written stays
//                     under its name for a later pass; a name refused in the
//                     instant another service tested it is tried again
//                     after the other names, a few times
//   attributes        unreadable: recorded, the file stays claimed
//   exclusive open    read and write, nobody else; refused (a read-only file,
//                     a writer elsewhere): the file goes to the error folder
//   output conflict   an existing output goes to the error folder with code
//                     80, or, with "Rename conf files", takes the first free
//                     of up to 100 conflict names
//   work              the operation's own step(s)
//   finish            success record, then the claimed input is deleted; or
//                     the failure record after the move into the error
//                     folder, which first deletes what the step wrote under
//                     the output name
//
// The operation supplies a FileOperation: the name its output is named after,
// the output path of such a name, its message in three forms, and its work
// step. HASH, CHCK/CHKX, DCCX and PACK, which settle their names or finish
// their files their own way, supply `afterClaim` and take over after the
// exclusive open test with the hooks below. The operations that do not run
// the road (the detached pairs of DSIG, DCHK and RESG; MOVE, DELE, EXEC,
// UNPK's entries) build their sequence from the same hooks.
//
// Claims and outputs survive a crash (work_note.h): the claim is named in a
// locked work note before the rename; an operation with `stagedOutput`
// writes its output under a staged name that the road settles before the
// success record, and the claim's deletion after it ends the unit.
//
// Group commit: the road settles the staged outputs of several files of a
// pass together (SettleTogether: one round of syncs for them all), up to 64
// files or half a second after the first of them was staged, and before
// any other record of the road, so that the records keep the files' order.
// The `afterClaim` operations hand their files to it (SettleAndFinishRoadFile),
// DCHK its pairs (SettleAndFinishUnit inside RunBatchedNames). The files of
// an operation with `stagedOutput` and no `afterClaim` are units of one note
// file per batch (SharedNote, work_note.h); the others have a note each.
// Their records follow in their order; then their claims are deleted, the
// claims' folder is synced once, and the notes end. A claim that could not be
// deleted is recorded after its batch's records. With SetSettleAside a due
// batch is settled on a second thread while the worker claims and works the
// next files: the worker writes its records as soon as its round is over
// (after the file at hand), the second thread deletes the claims of the
// files recorded so far, several at once, while the rest are recorded, and
// goes on with the rest while the next batch settles on a thread of its own;
// the records of claims that stayed are written before the next batch's
// records or any other record of the road. Its output and input folders are
// then made durable by the first sync of the batch after the next, after
// which its notes end (the road's last batches: at the road's end, before
// any other record of the road; work_note.h, Deferred folder syncs).
//
// Hooks, and who uses them:
//   RulePath               every operation: input, output and error paths
//   FirstFreeConflictName  (error_folder.h) the movers, SettleOutputNames,
//                          HASH, MOVE, UNPK's folders
//   SettleOutputNames      SettleRoadOutput, PrepareDetachedPair, CHCK/CHKX,
//                          RESG (attached), EXEC, PACK, UNPK's files
//   SettleRoadOutput       the road, DCCX
//   SettleAndFinishRoadFile  the road, DCCX, CHCK/CHKX, HASH
//   FinishRoadFile         the road's group commit, PACK
//   FailRoadFile           the road and every `afterClaim` operation
//   FormMessage            the road, DCCX, CHCK/CHKX
//   ExclusiveOpenTest      the road, TestClaimedPair, EXEC, RESG (attached)
//   OthersShareInput,
//   IsOthersClaim          the road, MOVE
//   NameDetachedPair,
//   PrepareDetachedPair    DSIG, DCHK, RESG with detached input (the claim
//                          and tests inside: ClaimDetachedPair, TestClaimedPair)
//   FailDetachedPair       DSIG, DCHK, RESG with detached input
//   SettleAndFinishUnit    DSIG, DCHK, RESG: the pair (or RESG's input) settled
//                          together, its success record, its claims deleted
//   Create/DeleteRoadTempFile  the road, ENCR, DECR, DELS, ARCH/UNAR, the
//                          time stamp of the signing operations
//   WriteRoadRecord, Shown, ActionPrefix, RuleContext, CryptoPath, CodecPath,
//   the extension helpers  every operation
//
// Texts: the message of the file (prefix "Rule %d%s. " in front) is formed
// before the claim (input size of the claimed name, usually "0"; see
// ClaimedNameSizeText), again once
// the output name is settled, and after success; every record of the file
// carries the form current at the time. Names and paths are data in every
// text: they are never read as formats, and CR or LF in them cannot start a
// forged log line.
//
// Failure: a file that fails is recorded and the road goes on. The result is
// 0, or the nonzero result of a log record or error-folder move that could
// not be written, returned at once (the worker stops the service on it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "service/engine/config_reader.h"
#include "service/engine/operations.h"  // RulePrefix
#include "service/engine/shared_texts.h"
#include "service/engine/work_note.h"

// The temporary extension of a claimed input, always lower case.
constexpr const wchar_t* kTempExtension = L"xtp";
// Prefix of the temporary files of the work steps.
constexpr const wchar_t* kTempFilePrefix = L"~xx";

// The road's texts that operations use in their own steps are in
// shared_texts.h; the message tail of a file moved into the error folder:
constexpr TextTemplate kMessageMovedToError{L". File moved to error directory with name %s"};

enum class MessageForm {
  BeforeClaim,  // claimed size (usually "0"), the first output path, output size and counts "0"
  Settled,      // the claimed file's size, the final output path, output size and counts "0"
  Done,         // the real sizes and counts
};

struct RoadBatch;

// What stays the same for every file of one handler call.
struct RoadContext {
  LogSink* log = nullptr;            // the worker's: every record and error-folder move of the road
  const ProfileConfig* profile = nullptr;  // the worker's: "Rename conf files"
  const RuleConfig* rule = nullptr;
  std::wstring prefix;               // "Rule %d%s. "
  CryptoContext context = nullptr;   // the rule's context; null for the Base64 operations
  // Inside RunFileRoad: the files whose staged outputs wait to be settled
  // together; settled before any record of the road is written.
  RoadBatch* batch = nullptr;
};

// A failed step, as its record shows it.
struct StepFailure {
  uint32_t code = 0;
  std::wstring description;  // empty: the code's own
  std::wstring action;       // the text after the prefix; empty for a crypto-library call
  bool errorStack = false;   // append the context's error lines
  // With errorStack, when calls came between the failing one and the record:
  // the lines taken right after the failing call (a call that succeeds
  // empties the context's). Empty: the context's lines at the record.
  std::wstring takenStack{};
};

// The record of a unit whose output could not be put in place when it was
// settled (a name taken since the output check, with conflict names off),
// from the unit's outputs, the index of that output and the code (80 for a
// taken name). Unset: "Create file <the output's final name>" with the code.
using PlaceFailure =
    std::function<StepFailure(const std::vector<StagedOutput>& outputs, size_t output, uint32_t code)>;

// The working values of one file.
struct RoadFile {
  std::wstring inputName;      // the list entry
  std::wstring lastExtension;  // after the last '.', empty without one
  std::wstring inputPath;      // Path In / name
  std::wstring claimedPath;    // input path ".xtp"
  std::wstring outputBase;     // the name the output is named after (conflict names are made from it)
  std::wstring outputPath;     // the first output path, then the final one
  std::wstring errorPath;      // Path Error / name; the mover leaves the name it really used
  std::wstring message;        // the current form, prefix in front
  std::wstring tempPath;       // a temporary file of the work step; empty when none
  // The work note of the claim (work_note.h), from before the claim to the
  // end of the file; the outputs written under staged names, settled with it.
  std::shared_ptr<WorkNote> note = std::make_shared<WorkNote>();
  std::vector<StagedOutput> outputs;
  // How SettleAndFinishRoadFile finishes the file once its outputs are settled.
  struct Finish {
    std::wstring inputSize;        // what the success record shows; empty: the claim's size then
    bool deleteClaimed = true;     // false: the claim itself went into place as an output
    std::function<void()> before;  // sets the operation's own values of this file's message
    PlaceFailure placeFailure;     // the record of an output that could not be put in place
  } finish;
};


// The error stack of a failure's record (see StepFailure).
std::wstring FailureStack(CryptoContext context, const StepFailure& failure);

struct FileOperation {
  // The name the output is named after, from the input name.
  std::function<std::wstring(const std::wstring& inputName)> outputBase;
  // The output path of a base name (the first one, or a conflict name).
  std::function<std::wstring(const std::wstring& base)> outputPath;
  // The operation's message without the prefix, for file.outputPath.
  std::function<std::wstring(const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                             MessageForm form)>
      message;
  // The work step: true when done; otherwise `failure` says what the record shows.
  std::function<bool(const RoadContext& road, RoadFile& file, StepFailure& failure)> work;
  // When set, replaces everything after the exclusive open test (HASH): 0 or a fatal result.
  std::function<uint32_t(RoadContext& road, RoadFile& file)> afterClaim;
  // When set, tells whether the output of file.outputPath is taken (an
  // operation with a second output beside it); unset: whether it exists.
  std::function<bool(const RoadFile& file)> outputTaken;
  // The signing operations' texts: the records before the claim carry the
  // claim's text ("Rename file ...") as their message, without action text,
  // and the first form of the message is made right after the claim, with
  // the claimed file's real size.
  bool messageAfterClaim = false;
  // The work step writes the one output under a staged name (file.outputPath
  // names it during the step), and the road settles it: the output appears
  // whole under its final name, or not at all.
  bool stagedOutput = false;
  // A batch (PACK): every file's claim is named in this note, begun by the
  // operation, instead of a note of its own; the operation settles and ends
  // it for the whole batch.
  std::shared_ptr<WorkNote> batchNote;
};

// Whether a due batch settles on a second thread (see Group commit). The
// service turns it on at its start; off (the default), every round runs on
// the caller's thread and the file system sees the road's calls in one order.
void SetSettleAside(bool on);

// Sharing of the rule's input folder with other services (work_note.h).
// OthersShareInput: another service works in it (OthersWorkIn; within a
// handler call a yes is kept for a second). IsOthersClaim: a name with the
// claimed extension is another service's claim: a note that another service
// holds names it, or it is gone since the listing while another service
// works in the folder.
bool OthersShareInput(RoadContext& road);
bool IsOthersClaim(RoadContext& road, const std::wstring& claimedPath);
// The size text of a file's claimed name before this service claims it
// (GetFileSizeText, "0" when it cannot be opened), except that another
// service's claim is sized from its status (GetClaimSizeText).
std::wstring ClaimedNameSizeText(const std::wstring& inputPath, const std::wstring& claimedPath);

// The road of an operation's call: its log sink, profile, rule and prefix,
// and the rule's crypto context when `withContext` (null otherwise).
RoadContext CallRoad(const OperationCall& call, bool withContext);

// Runs the road for every name (see above).
uint32_t RunFileRoad(const std::vector<std::wstring>& names, RoadContext& road, const FileOperation& operation);

// A file of a rule's folder: the folder as configured, '/', the name. Unlike
// platform::JoinPath, a folder that ends in '/' (or is empty) still gets its
// '/': the records show the configured folder text unchanged, so `pathIn`
// "/in/" gives "/in//a.txt" (the same file to the system).
std::wstring RulePath(const std::wstring& folder, const std::wstring& name);

// The output check before the work. Names that are not `taken()` stay. With
// renaming off the file fails: code 80 (the file-exists code), action
// "Create file <output>". With it on, `rename` sets the names for conflict
// names of `base` (FirstFreeConflictName) until they are not `taken()`; when
// all tries were taken, the action has ".\r\nCount of attempt's ..." added.
// `output` is the name the action shows, read after `rename` (pass the string
// that `rename` sets). True when settled; otherwise `failure` says what the
// record shows (action without the prefix), and the caller moves its input.
bool SettleOutputNames(bool renameConflicts, const std::wstring& base, const std::function<bool()>& taken,
                       const std::function<void(const std::wstring& conflictName)>& rename,
                       const std::wstring& output, StepFailure& failure);

// The road's output check of a claimed file: SettleOutputNames on
// `file.outputPath` (operation.outputTaken / outputPath), and a file that
// cannot be settled goes to the error folder with its record (no stale
// output). `settled` false then; 0 or a fatal result.
uint32_t SettleRoadOutput(RoadContext& road, const FileOperation& operation, RoadFile& file, bool& settled);

// Settles file.outputs with the note (SettleOutputs, with the profile's
// conflict names). A unit that is not settled fails as a failed step (staged
// outputs deleted, the claim moved into the error folder, the record that
// finish.placeFailure gives); one that stayed settled with a failure is
// recorded, the claim stays (". File remains in Input directory ...") and
// the note is kept for the next start. 0 or a fatal result; file.note->Settled() tells whether the
// file goes on to its success.
uint32_t SettleRoadOutputs(RoadContext& road, RoadFile& file);
// The same for the outputs listed in file.note (SettleListedOutputs), for a
// file of very many outputs that keeps none of them in file.outputs.
uint32_t SettleListedRoadOutputs(RoadContext& road, RoadFile& file);

// The end of a file whose outputs are staged in file.outputs: with the road's
// group commit the file waits in the batch and is settled and finished with
// it; alone, SettleRoadOutputs, then, when settled, FinishRoadFile. Either
// way file.outputPath becomes the first output's final name, `finish.before`
// runs right before the success record, and the record shows
// `finish.inputSize`. 0 or a fatal result.
uint32_t SettleAndFinishRoadFile(RoadContext& road, const FileOperation& operation, RoadFile& file);

// The success tail: the final form of the message (input size as given, the
// size of file.outputPath), the success record, then, when `deleteClaimed`,
// the claimed input is deleted. A deletion that fails is recorded ("Delete
// file ..." with ". File remains in Input directory with name ...") and the
// claim is never handled again: it keeps its claimed name, and a settled
// unit keeps its work note, so that the next start deletes it. 0 or a
// record's fatal result, on which the claimed input stays.
uint32_t FinishRoadFile(RoadContext& road, const FileOperation& operation, RoadFile& file,
                        const std::wstring& inputSize, bool deleteClaimed = true);

// A detached pair in `pathIn`: a data file D and its signature D.E, listed
// by either name (a name whose last extension is E, after a '.', is the
// signature's).
struct DetachedPair {
  bool listedSignature = false;
  std::wstring dataName, signatureName;        // D, D.E
  std::wstring dataPath, signaturePath;        // In/D, In/D.E
  std::wstring dataClaimed, signatureClaimed;  // with ".xtp"
  std::wstring dataError, signatureError;      // Error/D, Error/D.E; the movers leave the names they used
  // The work note of the pair (work_note.h): both claims named in it before
  // the renames, the outputs settled with it.
  std::shared_ptr<WorkNote> note = std::make_shared<WorkNote>();
  // The listed file's path and its partner's.
  const std::wstring& ListedPath() const { return listedSignature ? signaturePath : dataPath; }
  const std::wstring& PartnerPath() const { return listedSignature ? dataPath : signaturePath; }
};
DetachedPair NameDetachedPair(const RuleConfig& rule, const std::wstring& name, const std::wstring& signatureExt);

// The claim of a pair: both claims named in the pair's work note, then the
// listed file renamed, then its partner; a failed second rename gives the
// first file its name back (and ends the note). A failed rename is recorded
// with the rename's code and its text "Rename file '%s' (size: %s) to
// temporate format '%s'" as the message (prefix in front, no action text).
// `claimed` tells whether both are claimed. 0 or a fatal result.
uint32_t ClaimDetachedPair(RoadContext& road, const DetachedPair& pair, bool& claimed);

// The attributes and exclusive open test of both claimed files, the
// signature first. Unreadable attributes: recorded with `message`, the
// action "Open file ..." and both claimed names remaining; the pair stays
// claimed. A failed open: `fail` gets its failure ("Open file ...", ". File
// is ReadOnly" for a read-only file; no prefix) and moves the pair into the
// error folder with its record. `passed` tells whether both are free for the
// work. 0 or a fatal result.
uint32_t TestClaimedPair(RoadContext& road, const DetachedPair& pair, const std::wstring& message,
                         const std::function<uint32_t(const StepFailure& failure)>& fail, bool& passed);

// How a detached-pair operation (DSIG, DCHK, RESG) names and fails its pair.
struct PairWay {
  // The partner counts only as a regular file (else as any entry).
  bool regularPartner = false;
  // The pair's message (prefix in front), formed after the claim and again
  // once the outputs are named.
  std::function<std::wstring()> message;
  // Moves the claimed pair into the error folder with the failure's record.
  std::function<uint32_t(const StepFailure& failure)> fail;
  // Whether an output is taken, and the outputs named after a conflict name
  // of the data name; `shownOutput` is the output the conflict action names.
  std::function<bool()> outputsTaken;
  std::function<void(const std::wstring& conflictName)> rename;
  const std::wstring* shownOutput = nullptr;
};

// The way of a listed pair up to its work, the outputs named from the data
// name beforehand: a pair whose partner is not there is passed over without
// a record (`ready` false, 0); then both files are claimed
// (ClaimDetachedPair), `message` is formed, both are tested
// (TestClaimedPair), and the output names are settled (SettleOutputNames
// of the data name with the profile's "Rename conf files"; a failure goes
// to `way.fail`), the message formed again. `ready` tells whether the pair
// goes on to its work. 0 or a fatal result.
uint32_t PrepareDetachedPair(RoadContext& road, DetachedPair& pair, const PairWay& way, std::wstring& message,
                             bool& ready);

// A claimed pair into the error folder (the signature first, its data file
// as companion, no stale outputs), then the failure's record: `message` with
// ". Files moved to error directory with names %s ; %s", the action after the
// prefix, the failure's error stack. 0 or a fatal result.
uint32_t FailDetachedPair(RoadContext& road, DetachedPair& pair, const std::wstring& message,
                          const StepFailure& failure);

// The exclusive open test of a claimed file whose attributes are `info`:
// read and write, no sharing, an existing regular file only (a symlink or
// folder gives 5). 0 when nobody else holds it; the handle is closed at once.
uint32_t ExclusiveOpenTest(const std::wstring& claimedPath, const platform::FileInfo& info);

// The context of the rule's csIndex; null when the list has no such entry
// (every library call on it then fails with the library's own code).
CryptoContext RuleContext(const CryptoContextList& contexts, const RuleConfig& rule);

// The text after the last '.' of a name; empty without one.
std::wstring LastExtension(const std::wstring& name);
// The name without its last '.' and what follows; unchanged without a '.'.
std::wstring WithoutLastExtension(const std::wstring& name);
// Walks `extensions` once, in their order: an entry equal to the name's
// current last extension is taken off, and the walk ends once the name has
// no '.' after its first character. Exact, case-sensitive comparisons; an
// entry earlier in the list than one that matched is not tried again.
std::wstring StripListedExtensions(const std::wstring& name, const std::vector<std::wstring>& extensions);

// Paths for the crypto library and for the codecs: the file system's own
// UTF-8, whatever the ANSI code page (a name the page lacks stays reachable).
std::string CryptoPath(const std::wstring& path);
std::string CodecPath(const std::wstring& path);

// A path or name inside a description or action text: CR and LF become '?'.
std::wstring Shown(const std::wstring& text);
// The prefix as an action text begins with it (the rule's description shown).
std::wstring ActionPrefix(const RoadContext& road);

// One ordinary record of the file through the road's log sink.
uint32_t WriteRoadRecord(RoadContext& road, uint32_t code, const std::wstring& message,
                         const std::wstring& description = {}, const std::wstring& action = {},
                         const std::wstring& errorStack = {});

// A temporary file in the platform's private temporary folder, named "~xx…";
// created empty. On failure `failure` holds the system error and the action
// text ("Getting temporary directory", "Temporary filename generation in
// directory '%s'").
bool CreateRoadTempFile(RoadFile& file, StepFailure& failure);
// Deletes the temporary file when there is one and it exists; when that
// fails, a note left for the next start names it (WorkNote::LeaveTempFile).
void DeleteRoadTempFile(RoadFile& file);

// The failure of a step after the claim, in its order: action text (prefix
// in front), the temporary file deleted, `source` moved into the error folder
// (the mover deleting `staleOutput` first), ". File moved to error directory
// with name %s" appended to the message, the record. 0 or a fatal result.
// The road and every `afterClaim` operation.
uint32_t FailRoadFile(RoadContext& road, RoadFile& file, const StepFailure& failure, const std::wstring& source,
                      const std::wstring& staleOutput);

// --- Units settled with their work note (staged outputs) ---

// The final name of file.outputPath: while a staged step runs, outputPath
// names the staged file and the records show this one.
const std::wstring& FinalOutputPath(const RoadFile& file);

// Stages a claimed input that becomes an output unchanged (CHCK, DCHK, HASH,
// the data beside CDSG's, DSIG's and RESG's detached signatures): on the
// claim's own mount the claim itself is the staged output (renamed to
// `finalPath` when the unit is settled; `copied` false), elsewhere (another
// file system, another mount of the same one, a symlinked folder) a copy
// under a staged name is (`copied` true: the claim is deleted after the
// success). 0 or the copy's system error (no copy stays then).
uint32_t StageClaimAsOutput(WorkNote& note, const std::wstring& claimedPath, const std::wstring& finalPath,
                            std::vector<StagedOutput>& outputs, bool& copied);

// Deletes the staged outputs of a unit that failed (never a claim staged as
// an output, which is the input).
void DeleteStagedOutputs(const std::vector<StagedOutput>& outputs);

// Settles `outputs` with `note` (SettleOutputs), for units that are not one
// RoadFile (the detached pairs), with the profile's conflict names. A unit
// that is not settled deletes its staged outputs and goes to `fail` with the
// failure `placeFailure` gives; one that stayed settled with a failure is
// recorded with `message`, the claims remaining, and the note is kept for
// the next start. `settled` tells whether the unit goes on to its success.
// 0 or a fatal result.
uint32_t SettleUnitOutputs(RoadContext& road, WorkNote& note, std::vector<StagedOutput>& outputs,
                           const std::wstring& message, const std::vector<std::wstring>& claims,
                           const std::function<uint32_t(const StepFailure& failure)>& fail, bool& settled,
                           const PlaceFailure& placeFailure = {});

// The success message of a settled unit from its outputs' final names.
using SettledMessage = std::function<std::wstring(const std::vector<StagedOutput>& settled)>;

// The end of a unit whose outputs are staged: inside RunBatchedNames it
// waits in the batch and is settled with the others (the group commit);
// alone, SettleUnitOutputs. Once settled: the success record with `message`
// (or what `done` makes of the settled outputs, when set), then
// DeleteUnitClaims of `deleteAfter` with that message. `fail` and `done` may
// be called after this returns (from the batch): they must hold what they
// need. 0 or a fatal result.
uint32_t SettleAndFinishUnit(RoadContext& road, const std::shared_ptr<WorkNote>& note,
                             std::vector<StagedOutput> outputs, const std::wstring& message,
                             const std::vector<std::wstring>& claims, const std::vector<std::wstring>& deleteAfter,
                             std::function<uint32_t(const StepFailure& failure)> fail, PlaceFailure placeFailure = {},
                             SettledMessage done = {});

// The loop of an operation that handles its names itself (DCHK's pairs):
// `handle` for each name in order until the stop event or a fatal result,
// with the road's group commit for the units given to SettleAndFinishUnit.
uint32_t RunBatchedNames(const std::vector<std::wstring>& names, RoadContext& road,
                         const std::function<uint32_t(const std::wstring& name)>& handle);

// After the success record of a settled unit: deletes its claims that still
// exist (DeleteSettledClaim). A deletion that fails is recorded with
// `message` ("Delete file ..." and the claims remaining) and the note is kept,
// so that the next start deletes the claims. 0 or a fatal result.
uint32_t DeleteUnitClaims(RoadContext& road, WorkNote& note, const std::vector<std::wstring>& claims,
                          const std::wstring& message);

// The message of the file in a form, prefix in front.
std::wstring FormMessage(const RoadContext& road, const FileOperation& operation, const RoadFile& file,
                         MessageForm form, const std::wstring& inputSize, const std::wstring& outputSize);
