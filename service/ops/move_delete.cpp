// The DELE and MOVE operations; see move_delete.h.
#include "service/ops/move_delete.h"

#include <vector>

#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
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

uint32_t MoveOne(RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = *road.rule;
  const bool copying = !rule.pathOut2.empty();
  const std::wstring inputPath = RulePath(rule.pathIn, name);
  const std::wstring newName = MovedName(name, rule.delExt, rule.addExt);
  std::wstring moveTarget = RulePath(rule.pathOut, newName);
  std::wstring copyTarget = copying ? RulePath(rule.pathOut2, newName) : L"";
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

  if (!platform::PathExists(inputPath)) return NotFound(road, inputPath, message);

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

  if (copying) {
    if (uint32_t rc = platform::CopyFile(inputPath, copyTarget, true)) {
      const std::wstring action =
          FillText(kActionCopy, {Shown(inputPath), inputSize, Shown(copyTarget), GetFileSizeText(copyTarget)});
      return FailToErrorFolder(road, inputPath, name, message, rc, action, L"");
    }
  }
  if (uint32_t rc = platform::MoveFile(inputPath, moveTarget))
    return FailToErrorFolder(road, inputPath, name, message, rc, L"", copyTarget);
  return WriteRoadRecord(road, 0,
                         messageOf(GetFileSizeText(moveTarget), copying ? GetFileSizeText(copyTarget) : L"0"));
}

uint32_t RunEach(std::vector<std::wstring>& names, uint32_t position, ProfileConfig& profile, LogSink& log,
                 uint32_t (*one)(RoadContext&, const std::wstring&)) {
  if (position >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[position];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, position), nullptr};
  for (const std::wstring& name : names) {
    if (StopRequested()) return 0;
    if (uint32_t rc = one(road, name)) return rc;
  }
  return 0;
}

}  // namespace

uint32_t DeleteFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log) {
  return RunEach(names, position, profile, log, &DeleteOne);
}

uint32_t MoveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log) {
  return RunEach(names, position, profile, log, &MoveOne);
}

std::wstring MovedName(const std::wstring& name, const std::wstring& delExt, const std::wstring& addExt) {
  std::wstring moved = name;
  if (!delExt.empty() && name.find(L'.') != std::wstring::npos && LastExtension(name) == delExt)
    moved = WithoutLastExtension(name);
  if (!addExt.empty()) moved += L"." + addExt;
  return moved;
}
