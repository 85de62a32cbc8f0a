// The road of one input file through a claiming operation; see file_road.h.
#include "service/ops/file_road.h"

#include "common/error_report.h"
#include "common/result_codes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/log_writer.h"
#include "service/engine/stop_event.h"

namespace {

constexpr const wchar_t* kActionTempFolder = L"Getting temporary directory";
constexpr TextTemplate kActionTempName{L"Temporary filename generation in directory '%s'"};

std::wstring Join(const std::wstring& folder, const std::wstring& name) { return folder + L"/" + name; }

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
    const std::wstring description = FillText(kDescriptionTempSkipped, {Shown(file.inputPath), kTempExtension});
    return WriteRoadRecord(road, ResultTempFileSkipped, file.message, description);
  }
  if (!platform::PathExists(file.inputPath)) {
    const std::wstring description = FillText(kDescriptionNotFound, {Shown(file.inputPath)});
    return WriteRoadRecord(road, ResultFileNotFound, file.message, description);
  }

  // The platform refuses the rename (32) while another process holds the
  // file open, and never replaces a file of the claimed name (183).
  if (uint32_t rc = platform::RenameFile(file.inputPath, file.claimedPath)) {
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
  if (uint32_t rc = platform::GetFileInfo(file.claimedPath, info)) {
    const std::wstring action = openAction() + FillText(kActionRemainsClaimed, {Shown(file.claimedPath)});
    return WriteRoadRecord(road, rc, file.message, L"", action);
  }

  // Nobody else may hold the file: not a writer in another process (the
  // platform's lease test), not a reader; a read-only file fails too. Only a
  // regular file is an input: a symlink put in a listed file's place is
  // refused like a file that cannot be opened, never followed.
  if (uint32_t rc = ExclusiveOpenTest(file.claimedPath, info)) {
    std::wstring action = openAction();
    if (info.attributes & platform::FILE_ATTRIBUTE_READONLY) action += kActionReadOnly;
    if (uint32_t fatal = MoveToErrorFolder(*road.log, file.claimedPath, file.errorPath, L"")) return fatal;
    file.message += FillText(kMessageMovedToError, {file.errorPath});
    return WriteRoadRecord(road, rc, file.message, L"", action);
  }
  claimed = true;
  return 0;
}

// Settles the output path (conflicts). `settled` is false when the file went
// to the error folder.
uint32_t SettleOutput(RoadContext& road, const FileOperation& operation, RoadFile& file, bool& settled) {
  settled = false;
  const auto taken = [&] {
    return operation.outputTaken ? operation.outputTaken(file) : platform::PathExists(file.outputPath);
  };
  if (!taken()) {
    settled = true;
    return 0;
  }
  std::wstring action;
  if (road.profile->renameConfFiles == 0) {
    action = ActionPrefix(road) + FillText(kActionCreateFile, {Shown(file.outputPath)});
  } else {
    for (uint32_t tries = 0; tries < kConflictNameTries; ++tries) {
      file.outputPath = operation.outputPath(MakeConflictName(file.outputBase));
      if (!taken()) {
        settled = true;
        return 0;
      }
    }
    action = ActionPrefix(road) + FillText(kActionCreateFile, {Shown(file.outputPath)}) + kActionTriesUsedUp;
  }
  if (uint32_t fatal = MoveToErrorFolder(*road.log, file.claimedPath, file.errorPath, L"")) return fatal;
  file.message += FillText(kMessageMovedToError, {file.errorPath});
  return WriteRoadRecord(road, platform::ERROR_FILE_EXISTS, file.message, L"", action);
}

// The whole road of one name.
uint32_t RunOneFile(RoadContext& road, const FileOperation& operation, const std::wstring& name) {
  const RuleConfig& rule = *road.rule;
  RoadFile file;
  file.inputName = name;
  file.lastExtension = LastExtension(name);
  file.inputPath = Join(rule.pathIn, name);
  file.claimedPath = file.inputPath + L"." + kTempExtension;
  file.outputBase = operation.outputBase(name);
  file.outputPath = operation.outputPath(file.outputBase);
  file.errorPath = Join(rule.pathError, name);
  file.message = FormMessage(road, operation, file, MessageForm::BeforeClaim, GetFileSizeText(file.claimedPath), L"0");

  bool claimed = false;
  if (uint32_t rc = ClaimInput(road, operation, file, claimed); rc != 0 || !claimed) return rc;
  if (operation.afterClaim) return operation.afterClaim(road, file);

  bool settled = false;
  if (uint32_t rc = SettleOutput(road, operation, file, settled); rc != 0 || !settled) return rc;
  file.message = FormMessage(road, operation, file, MessageForm::Settled, GetFileSizeText(file.claimedPath), L"0");

  StepFailure failure;
  if (!operation.work(road, file, failure)) return FailRoadFile(road, file, failure, file.claimedPath, file.outputPath);
  DeleteRoadTempFile(file);  // a work step deletes its own; this is the safety net

  file.message = FormMessage(road, operation, file, MessageForm::Done, GetFileSizeText(file.claimedPath),
                             GetFileSizeText(file.outputPath));
  if (uint32_t rc = WriteRoadRecord(road, 0, file.message)) return rc;
  platform::DeleteFile(file.claimedPath);
  return 0;
}

}  // namespace

uint32_t RunFileRoad(const std::vector<std::wstring>& names, RoadContext& road, const FileOperation& operation) {
  for (const std::wstring& name : names) {
    if (StopRequested()) return 0;
    if (uint32_t rc = RunOneFile(road, operation, name)) return rc;
  }
  return 0;
}

uint32_t ExclusiveOpenTest(const std::wstring& claimedPath, const platform::FileInfo& info) {
  if (!info.isRegular) return platform::ERROR_ACCESS_DENIED;
  platform::FileHandle exclusive;
  const uint32_t rc = platform::OpenFile(claimedPath, platform::kAccessRead | platform::kAccessWrite,
                                         platform::kShareNone, platform::Disposition::OpenExisting, exclusive);
  if (rc == 0) platform::CloseFile(exclusive);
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
std::string CodecPath(const std::wstring& path) { return platform::WideToAnsi(path); }

std::wstring Shown(const std::wstring& text) { return LogLineText(text); }

std::wstring ActionPrefix(const RoadContext& road) { return Shown(road.prefix); }

uint32_t WriteRoadRecord(RoadContext& road, uint32_t code, const std::wstring& message,
                         const std::wstring& description, const std::wstring& action,
                         const std::wstring& errorStack) {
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
  return true;
}

void DeleteRoadTempFile(RoadFile& file) {
  if (file.tempPath.empty()) return;
  if (platform::PathExists(file.tempPath)) platform::DeleteFile(file.tempPath);
  file.tempPath.clear();
}

uint32_t FailRoadFile(RoadContext& road, RoadFile& file, const StepFailure& failure, const std::wstring& source,
                      const std::wstring& staleOutput) {
  const std::wstring action = ActionPrefix(road) + failure.action;
  const std::wstring errorStack = failure.errorStack ? GetCryptoErrorStack(road.context) : std::wstring();
  DeleteRoadTempFile(file);
  if (uint32_t fatal = MoveToErrorFolder(*road.log, source, file.errorPath, staleOutput)) return fatal;
  file.message += FillText(kMessageMovedToError, {file.errorPath});
  return WriteRoadRecord(road, failure.code, file.message, failure.description, action, errorStack);
}

std::wstring FormMessage(const RoadContext& road, const FileOperation& operation, const RoadFile& file,
                         MessageForm form, const std::wstring& inputSize, const std::wstring& outputSize) {
  return road.prefix + operation.message(file, inputSize, outputSize, form);
}
