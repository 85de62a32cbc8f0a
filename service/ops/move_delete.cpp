// The DELE and MOVE operations; see move_delete.h.
#include "service/ops/move_delete.h"

#include <functional>
#include <vector>

#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
#include "service/engine/work_note.h"
#include "service/ops/date_template.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageMoveCopy{
    L"Moving file '%s' (size: %s) into '%s' (size: %s) and coping into '%s' (size: %s)"};

uint32_t NotFound(RoadContext& road, const std::wstring& inputPath, const std::wstring& message) {
  return WriteRoadRecord(road, ResultFileNotFound, message, FillText(kDescriptionNotFound, {Shown(inputPath)}));
}

// Moves the input into the error folder (deleting `staleOutput` first) and
// writes the failure record with ". File moved to error directory..." added.
uint32_t FailToErrorFolder(RoadContext& road, const std::wstring& inputPath, const std::wstring& name,
                           std::wstring message, uint32_t code, const std::wstring& action,
                           const std::wstring& staleOutput) {
  std::wstring errorPath = RulePath(road.rule->pathError, name);
  if (uint32_t fatal = MoveToErrorFolder(*road.log, inputPath, errorPath, staleOutput)) return fatal;
  message += FillText(kMessageMovedToError, {errorPath});
  return WriteRoadRecord(road, code, message, L"", ActionPrefix(road) + action);
}

uint32_t DeleteOne(RoadContext& road, const std::wstring& name) {
  const std::wstring inputPath = RulePath(road.rule->pathIn, name);
  const std::wstring message = road.prefix + FillText(kActionDeleteFile, {inputPath, GetFileSizeText(inputPath)});
  if (LastExtension(name) == kTempExtension)
    return WriteRoadRecord(road, ResultTempFileSkipped, message,
                           FillText(kDescriptionTempSkipped, {Shown(inputPath), kTempExtension}));
  if (!platform::PathExists(inputPath)) return NotFound(road, inputPath, message);
  if (uint32_t rc = platform::DeleteFile(inputPath))
    return FailToErrorFolder(road, inputPath, name, message, rc, L"", L"");
  return WriteRoadRecord(road, 0, message);
}

// The folder of a target: the output folder with the template's dated
// subfolders, created with every missing parent. False when the creation
// failed (`code` holds its result).
bool MakeTargetFolder(const std::wstring& outputFolder, const std::wstring& templateText, std::wstring& folder,
                      uint32_t& code) {
  folder = outputFolder;
  code = 0;
  if (templateText.empty()) return true;
  std::vector<std::wstring> components;
  SplitFolderTemplate(templateText, components);
  for (const std::wstring& component : components) folder = RulePath(folder, component);
  code = platform::CreateFolderTree(folder);
  return code == 0 || code == platform::ERROR_FILE_EXISTS || code == platform::ERROR_ALREADY_EXISTS;
}

// A move that is more than one rename: with a copy into `pathOut2`, or into
// another file system. It is one unit of work (work_note.h): the input is
// claimed in a work note, each copy is written under a staged name, and they
// are settled together; only then is the claim deleted. On one file system
// the claimed file itself is settled into `pathOut` (renamed). A crash
// leaves the input or the whole move, never a partial copy under a final
// name, never neither.
struct MoveUnit {
  RoadContext& road;
  const std::wstring& name;
  const std::wstring& inputPath;
  const std::wstring& inputSize;
  const std::wstring& message;
  std::wstring& moveTarget;
  std::wstring& copyTarget;  // empty: no copy
  bool renamed;              // the move is a rename of the claimed file
  std::function<std::wstring(const std::wstring&, const std::wstring&)> messageOf;

  WorkNote note{};
  // A name that already ends in the temporary extension is its own claim:
  // it is never claimed again.
  bool ownClaim = LastExtension(name) == kTempExtension;
  std::wstring claimed = ownClaim ? inputPath : inputPath + L"." + kTempExtension;
  std::vector<StagedOutput> outputs{};

  // Ends the unit after a failure: the staged copies go; when one cannot be
  // deleted the note stays for the next start.
  void Discard() {
    bool clean = true;
    for (const StagedOutput& output : outputs) {
      if (output.staged == claimed || !platform::PathExists(output.staged)) continue;
      if (platform::DeleteFile(output.staged) != 0) clean = false;
    }
    note.End(!clean);
  }

  // A failure: `source` goes into the error folder with its record.
  uint32_t Fail(const std::wstring& source, uint32_t code, const std::wstring& action) {
    const std::wstring staleCopy = copyTarget.empty() || outputs.empty() ? L"" : outputs.front().staged;
    const uint32_t fatal = FailToErrorFolder(road, source, name, message, code, action, staleCopy);
    Discard();
    return fatal;
  }

  // A copy of `from` under a staged name for `target`.
  uint32_t StageCopy(const std::wstring& from, const std::wstring& target) {
    outputs.push_back({note.StageName(target), target});
    uint32_t rc = note.AddTempFile(outputs.back().staged);
    return rc != 0 ? rc : platform::CopyFile(from, outputs.back().staged, true);
  }

  uint32_t Run() {
    if (uint32_t rc = note.Begin(platform::FolderOf(inputPath))) return Fail(inputPath, rc, L"");
    if (!copyTarget.empty()) {
      if (uint32_t rc = StageCopy(inputPath, copyTarget))
        return Fail(inputPath, rc,
                    FillText(kActionCopy, {Shown(inputPath), inputSize, Shown(copyTarget), GetFileSizeText(copyTarget)}));
    }
    uint32_t rc = ownClaim ? note.AddKeptClaim(claimed) : note.AddClaim(claimed);
    if (rc == 0 && !ownClaim) rc = platform::MoveFile(inputPath, claimed);
    if (rc != 0) return Fail(inputPath, rc, L"");
    if (renamed) {
      outputs.push_back({claimed, moveTarget});
    } else if ((rc = StageCopy(claimed, moveTarget)) != 0) {
      return Fail(claimed, rc, L"");
    }

    bool settled = false;
    size_t failedOutput = kNoOutput;
    rc = SettleOutputs(note, outputs, road.profile->renameConfFiles != 0, settled, &failedOutput);
    if (rc != 0 && !settled) {
      // As the copy or the move that found its name taken.
      if (failedOutput == 0 && !copyTarget.empty())
        return Fail(claimed, rc,
                    FillText(kActionCopy, {Shown(inputPath), inputSize, Shown(outputs.front().final),
                                           GetFileSizeText(outputs.front().final)}));
      return Fail(claimed, rc == platform::ERROR_FILE_EXISTS ? platform::ERROR_ALREADY_EXISTS : rc, L"");
    }
    const std::wstring action = FillText(kActionCreateFile, {Shown(outputs.back().final)});
    moveTarget = outputs.back().final;
    if (!copyTarget.empty()) copyTarget = outputs.front().final;
    if (rc != 0) {
      // Settled: the next start puts the rest in place and deletes the claim.
      note.End(true);
      return WriteRoadRecord(road, rc, message, L"", ActionPrefix(road) + action);
    }
    const std::wstring done =
        messageOf(GetFileSizeText(moveTarget), copyTarget.empty() ? L"0" : GetFileSizeText(copyTarget));
    if (uint32_t fatal = WriteRoadRecord(road, 0, done)) {
      note.End(true);
      return fatal;
    }
    if (renamed) {
      note.End();
      return 0;
    }
    const std::wstring size = GetFileSizeText(claimed);
    if ((rc = DeleteSettledClaim(claimed)) != 0) {
      // Never moved twice: the claim stays with its settled note for the next start.
      note.End(true);
      return WriteRoadRecord(road, rc, done, L"",
                             ActionPrefix(road) + FillText(kActionDeleteFile, {Shown(claimed), size}) +
                                 FillText(kActionRemainsClaimed, {Shown(claimed)}));
    }
    note.End();
    return 0;
  }
};

uint32_t MoveOne(RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = *road.rule;
  const bool copying = !rule.pathOut2.empty();
  const std::wstring inputPath = RulePath(rule.pathIn, name);
  const std::wstring newName = MovedName(name, rule.delExt, rule.addExt);
  std::wstring moveTarget = RulePath(rule.pathOut, newName);
  std::wstring copyTarget = copying ? RulePath(rule.pathOut2, newName) : L"";
  // The claim of another service's move is its own (never opened to be sized).
  if (LastExtension(name) == kTempExtension && IsOthersClaim(road, inputPath)) return 0;
  const std::wstring inputSize = GetFileSizeText(inputPath);
  const auto messageOf = [&](const std::wstring& moveSize, const std::wstring& copySize) {
    return road.prefix +
           (copying ? FillText(kMessageMoveCopy, {inputPath, inputSize, moveTarget, moveSize, copyTarget, copySize})
                    : FillText(kActionMovingFile, {inputPath, inputSize, moveTarget, moveSize}));
  };
  const std::wstring message = messageOf(L"0", L"0");

  std::wstring moveFolder, copyFolder;
  uint32_t code = 0;
  if (!MakeTargetFolder(rule.pathOut, rule.folders, moveFolder, code))
    return FailToErrorFolder(road, inputPath, name, message, code, FillText(kActionCreateFolder, {Shown(moveFolder)}),
                             L"");
  moveTarget = RulePath(moveFolder, newName);
  if (copying) {
    if (!MakeTargetFolder(rule.pathOut2, rule.copyFolders, copyFolder, code))
      return FailToErrorFolder(road, inputPath, name, message, code, FillText(kActionCreateFolder, {Shown(copyFolder)}),
                               L"");
    copyTarget = RulePath(copyFolder, newName);
  }

  if (!platform::PathExists(inputPath)) {
    // Claimed by another service since the listing: its own.
    if (platform::PathExists(inputPath + L"." + kTempExtension) || OthersShareInput(road)) return 0;
    return NotFound(road, inputPath, message);
  }

  const auto taken = [&] { return platform::PathExists(moveTarget) || (copying && platform::PathExists(copyTarget)); };
  if (taken()) {
    // Both targets take the same conflict name.
    const bool renaming = road.profile->renameConfFiles != 0;
    const bool freed = renaming && FirstFreeConflictName(newName, [&](const std::wstring& conflictName) {
                         moveTarget = RulePath(moveFolder, conflictName);
                         if (copying) copyTarget = RulePath(copyFolder, conflictName);
                         return !taken();
                       });
    if (!freed) {
      const std::wstring action =
          FillText(kActionMovingFile, {Shown(inputPath), inputSize, Shown(moveTarget), GetFileSizeText(moveTarget)}) +
          (renaming ? kActionTriesUsedUp : L"");
      return FailToErrorFolder(road, inputPath, name, message, platform::ERROR_FILE_EXISTS, action, L"");
    }
  }

  const bool renamed = platform::OnOneMount(inputPath, moveFolder);
  if (copying || !renamed) {
    MoveUnit unit{road, name, inputPath, inputSize, message, moveTarget, copyTarget, renamed, messageOf};
    return unit.Run();
  }
  // One rename: the file is in one place at every moment.
  if (uint32_t rc = platform::MoveFile(inputPath, moveTarget)) {
    // Another service at work in the folder moved the file first, or holds it
    // open an instant to size it: its own, or the next pass's.
    const bool othersFile = rc == platform::ERROR_SHARING_VIOLATION || !platform::PathExists(inputPath);
    if (othersFile && OthersShareInput(road)) return 0;
    return FailToErrorFolder(road, inputPath, name, message, rc, L"", L"");
  }
  return WriteRoadRecord(road, 0, messageOf(GetFileSizeText(moveTarget), L"0"));
}

uint32_t RunEach(const OperationCall& call, uint32_t (*one)(RoadContext&, const std::wstring&)) {
  RoadContext road = CallRoad(call, false);
  for (const std::wstring& name : call.names) {
    if (StopRequested()) return 0;
    if (uint32_t rc = one(road, name)) return rc;
  }
  return 0;
}

}  // namespace

uint32_t DeleteFiles(const OperationCall& call) { return RunEach(call, &DeleteOne); }

uint32_t MoveFiles(const OperationCall& call) { return RunEach(call, &MoveOne); }

std::wstring MovedName(const std::wstring& name, const std::wstring& delExt, const std::wstring& addExt) {
  std::wstring moved = name;
  if (!delExt.empty() && name.find(L'.') != std::wstring::npos && LastExtension(name) == delExt)
    moved = WithoutLastExtension(name);
  if (!addExt.empty()) moved += L"." + addExt;
  return moved;
}
