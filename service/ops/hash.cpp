// The HASH operation; see hash.h.
#include "service/ops/hash.h"

#include "common/blob_owners.h"
#include "common/error_report.h"
#include "cryptolib/ostl.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageHash{
    L"CS profile : '%s' | Calculate hash of file %s (size: %s) and write outcome into file %s (size: %s)"};
constexpr const char* kReportFormatLine = "File hash. Format #";

struct HashSettings {
  const RuleConfig& rule;
  const std::wstring& hashExt;
  bool renameConflicts;
};

std::wstring DataPath(const HashSettings& settings, const std::wstring& stem) { return RulePath(settings.rule.pathOut, stem); }
std::wstring ReportPath(const HashSettings& settings, const std::wstring& stem) {
  return DataPath(settings, stem) + L"." + settings.hashExt;
}

// The report's name: the first one, or with renaming on the first conflict
// stem whose report name is free. 0, or 80 when the names are taken
// (`triesUsedUp` when all conflict names were). `stem` and `reportPath` are
// the names of the last try.
uint32_t ChooseReportName(const HashSettings& settings, const RoadFile& file, std::wstring& stem,
                          std::wstring& reportPath, bool& triesUsedUp) {
  triesUsedUp = false;
  stem = file.inputName;
  reportPath = file.outputPath;
  if (!platform::PathExists(reportPath)) return 0;
  if (!settings.renameConflicts) return platform::ERROR_FILE_EXISTS;
  triesUsedUp = !FirstFreeConflictName(file.inputName, [&](const std::wstring& name) {
    stem = name;
    reportPath = ReportPath(settings, stem);
    return !platform::PathExists(reportPath);
  });
  return triesUsedUp ? platform::ERROR_FILE_EXISTS : 0;
}

// Writes the report text into a new file at `path` (its staged name); the
// texts show `shown`. `failure` filled on failure.
bool WriteReport(const std::wstring& path, const std::wstring& shown, const std::string& text, StepFailure& failure) {
  platform::FileHandle report;
  if (uint32_t rc = platform::OpenFile(path, platform::kAccessRead | platform::kAccessWrite, platform::kShareRead,
                                       platform::Disposition::CreateNew, report)) {
    failure = StepFailure{rc, L"", FillText(kActionCreateFile, {Shown(shown)}), false};
    return false;
  }
  platform::CloseFile(report);
  uint32_t rc = platform::OpenFile(path, platform::kAccessWrite, platform::kShareNone,
                                   platform::Disposition::OpenExisting, report);
  std::wstring description;  // a write failure is a file-error cause: its own text
  if (rc == 0) {
    rc = platform::WriteFile(report, text.data(), text.size());
    platform::CloseFile(report);
    if (rc != 0) {
      rc = platform::FileErrorCode(platform::FileErrorCauseFromWin32(rc));
      GetFileErrorDescription(rc, description);
    }
  }
  if (rc == 0) return true;
  failure = StepFailure{rc, description, FillText(kActionWriteIntoFile, {Shown(shown), GetFileSizeText(path)}), false};
  return false;
}

// The data file's name beside its report: Out/<stem>, or with renaming on
// the first conflict stem whose data and report names are both free (the
// report follows it). 0, or 183 when the names are taken; `lastTarget` the
// last data name tried.
uint32_t ChooseDataName(const HashSettings& settings, const RoadFile& file, std::wstring& stem,
                        std::wstring& reportPath, std::wstring& lastTarget, bool& triesUsedUp) {
  triesUsedUp = false;
  lastTarget = DataPath(settings, stem);
  if (!platform::PathExists(lastTarget)) return 0;
  if (!settings.renameConflicts) return platform::ERROR_ALREADY_EXISTS;
  triesUsedUp = !FirstFreeConflictName(file.inputName, [&](const std::wstring& conflict) {
    lastTarget = DataPath(settings, conflict);
    if (platform::PathExists(lastTarget) || platform::PathExists(ReportPath(settings, conflict))) return false;
    stem = conflict;
    reportPath = ReportPath(settings, conflict);
    return true;
  });
  return triesUsedUp ? platform::ERROR_ALREADY_EXISTS : 0;
}

// Everything after the exclusive open test, for one claimed file. The
// report is written under a staged name, and settled with the data file
// (the claim itself renamed into place, or a copy on another file system).
uint32_t HashClaimedFile(const HashSettings& settings, const FileOperation& operation, RoadContext& road,
                         RoadFile& file) {
  LibraryBlob digest(road.context);
  const std::string claimed = CryptoPath(file.claimedPath);
  const uint32_t hashed = OSTL_StrHashFile(road.context, kHashOidGost2012_256, claimed.c_str(), digest.Out());
  if (hashed != 0) {
    digest.Release();
    return FailRoadFile(road, file, StepFailure{hashed, L"", L"", true}, file.claimedPath, L"");
  }
  digest.ReleaseNullToo();  // the library's result, handed back whatever it holds

  const auto fail = [&](const StepFailure& failure) {
    DeleteStagedOutputs(file.outputs);
    return FailRoadFile(road, file, failure, file.claimedPath, L"");
  };
  std::wstring stem, reportPath;
  bool triesUsedUp = false;
  if (uint32_t rc = ChooseReportName(settings, file, stem, reportPath, triesUsedUp)) {
    digest.Release();
    std::wstring action = FillText(kActionCreateFile, {Shown(reportPath)});
    if (triesUsedUp) action += kActionTriesUsedUp;
    return fail(StepFailure{rc, L"", action, false});
  }
  // The report's first line names the report as first chosen.
  const std::string text = HashReportText(reportPath, digest.Get());
  digest.Release();
  const std::wstring staged = file.note->StageName(reportPath);
  file.outputs.push_back({staged, reportPath});
  StepFailure failure;
  if (!WriteReport(staged, reportPath, text, failure)) return fail(failure);

  std::wstring lastTarget;
  const std::wstring dataSize = GetFileSizeText(file.claimedPath);
  bool copied = false;
  uint32_t rc = ChooseDataName(settings, file, stem, reportPath, lastTarget, triesUsedUp);
  file.outputs.front().final = reportPath;
  if (rc == 0) rc = StageClaimAsOutput(*file.note, file.claimedPath, DataPath(settings, stem), file.outputs, copied);
  if (rc != 0) {
    std::wstring action =
        FillText(kActionMovingFile, {Shown(file.inputPath), dataSize, Shown(lastTarget), GetFileSizeText(lastTarget)});
    if (triesUsedUp) action += kActionTriesUsedUp;
    return fail(StepFailure{rc, L"", action, false});
  }

  // The data file's name taken since it was chosen: the move's failure.
  const size_t data = file.outputs.size() - 1;
  const std::wstring inputPath = file.inputPath;
  file.finish = {dataSize, copied, {},
                 [data, inputPath, dataSize](const std::vector<StagedOutput>& outputs, size_t output, uint32_t rc) {
                   const std::wstring& target = outputs[output].final;
                   if (output != data)
                     return StepFailure{rc, L"", FillText(kActionCreateFile, {Shown(target)}), false};
                   if (rc == platform::ERROR_FILE_EXISTS) rc = platform::ERROR_ALREADY_EXISTS;
                   return StepFailure{rc, L"",
                                      FillText(kActionMovingFile, {Shown(inputPath), dataSize, Shown(target),
                                                                   GetFileSizeText(target)}),
                                      false};
                 }};
  return SettleAndFinishRoadFile(road, operation, file);
}

void AppendHex(std::string& text, unsigned high, unsigned low) {
  static const char kDigits[] = "0123456789ABCDEF";
  text += kDigits[high & 0xF];
  text += kDigits[low & 0xF];
}

}  // namespace

std::string HashReportText(const std::wstring& reportPath, const DataBlob& digest) {
  const uint8_t* bytes = digest.data;
  const uint32_t length = bytes != nullptr ? digest.length : 0;
  std::string text = platform::WideToAnsi(reportPath) + "\n";
  text += std::string(kReportFormatLine) + "1\n";
  for (uint32_t i = 0; i < length; ++i) AppendHex(text, bytes[i] >> 4, bytes[i]);
  text += "\n" + std::string(kReportFormatLine) + "2\n";
  for (uint32_t i = 0; i < length; ++i) AppendHex(text, bytes[i], bytes[i] >> 4);
  text += "\n" + std::string(kReportFormatLine) + "3\n";
  for (uint32_t i = length; i > 0; --i) AppendHex(text, bytes[i - 1] >> 4, bytes[i - 1]);
  text += "\n";
  return text;
}

uint32_t HashFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  RoadContext road = CallRoad(call, true);
  const HashSettings settings{rule, call.settings.hashExt, call.profile.renameConfFiles != 0};

  FileOperation operation;
  operation.outputBase = [](const std::wstring& name) { return name; };
  operation.outputPath = [&](const std::wstring& base) { return ReportPath(settings, base); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm) {
    return FillText(kMessageHash, {rule.zcsProfile, file.inputPath, inputSize, file.outputPath, outputSize});
  };
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) {
    return HashClaimedFile(settings, operation, context, file);
  };
  return RunFileRoad(call.names, road, operation);
}
