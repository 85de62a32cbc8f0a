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

bool NameTaken(uint32_t code) { return code == platform::ERROR_FILE_EXISTS || code == platform::ERROR_ALREADY_EXISTS; }

struct HashSettings {
  const RuleConfig& rule;
  const std::wstring& hashExt;
  bool renameConflicts;
};

std::wstring DataPath(const HashSettings& settings, const std::wstring& stem) { return RulePath(settings.rule.pathOut, stem); }
std::wstring ReportPath(const HashSettings& settings, const std::wstring& stem) {
  return DataPath(settings, stem) + L"." + settings.hashExt;
}

// Creates the report new, trying conflict names when renaming is on.
// `stem` and `reportPath` are the names of the last try.
uint32_t CreateReport(const HashSettings& settings, const RoadFile& file, std::wstring& stem, std::wstring& reportPath,
                      bool& triesUsedUp) {
  triesUsedUp = false;
  stem = file.inputName;
  reportPath = file.outputPath;
  platform::FileHandle report;
  const auto create = [&] {
    return platform::OpenFile(reportPath, platform::kAccessRead | platform::kAccessWrite, platform::kShareRead,
                              platform::Disposition::CreateNew, report);
  };
  uint32_t rc = create();
  if (rc != 0 && NameTaken(rc) && settings.renameConflicts)
    triesUsedUp = !FirstFreeConflictName(file.inputName, [&](const std::wstring& name) {
      stem = name;
      reportPath = ReportPath(settings, stem);
      rc = create();
      return rc == 0 || !NameTaken(rc);
    });
  platform::CloseFile(report);
  return rc;
}

// Writes the report text into the created file. `failure` filled on failure.
bool WriteReport(const std::wstring& reportPath, const std::string& text, StepFailure& failure) {
  platform::FileHandle report;
  uint32_t rc = platform::OpenFile(reportPath, platform::kAccessWrite, platform::kShareNone,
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
  failure = StepFailure{rc, description,
                        FillText(kActionWriteIntoFile, {Shown(reportPath), GetFileSizeText(reportPath)}), false};
  return false;
}

// Moves the data file next to its report. `dataNow` is where the data
// file is, `reportPath` where the report is; `lastTarget` the last data target tried.
uint32_t MoveDataFile(const HashSettings& settings, const RoadFile& file, const std::wstring& stem,
                      std::wstring& dataNow, std::wstring& reportPath, std::wstring& lastTarget, bool& triesUsedUp) {
  triesUsedUp = false;
  lastTarget = DataPath(settings, stem);
  uint32_t rc = platform::MoveFile(dataNow, lastTarget);
  if (rc == 0) {
    dataNow = lastTarget;
    return 0;
  }
  if (!NameTaken(rc) || !settings.renameConflicts) return rc;
  // Each try moves the data file to a conflict name, then its report beside
  // it; a taken name goes to the next try (from wherever the data file is).
  const bool ended = FirstFreeConflictName(file.inputName, [&](const std::wstring& conflict) {
    lastTarget = DataPath(settings, conflict);
    rc = platform::MoveFile(dataNow, lastTarget);
    if (rc != 0) return !NameTaken(rc);
    dataNow = lastTarget;
    const std::wstring conflictReport = ReportPath(settings, conflict);
    rc = platform::RenameFile(reportPath, conflictReport);
    if (rc == 0) reportPath = conflictReport;
    return rc == 0 || !NameTaken(rc);
  });
  triesUsedUp = !ended;
  return rc;
}

// Everything after the exclusive open test, for one claimed file.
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

  std::wstring stem, reportPath;
  bool triesUsedUp = false;
  if (uint32_t rc = CreateReport(settings, file, stem, reportPath, triesUsedUp)) {
    digest.Release();
    std::wstring action = FillText(kActionCreateFile, {Shown(reportPath)});
    if (triesUsedUp) action += kActionTriesUsedUp;
    return FailRoadFile(road, file, StepFailure{rc, L"", action, false}, file.claimedPath, L"");
  }
  const std::string text = HashReportText(reportPath, digest.Get());
  digest.Release();

  StepFailure failure;
  if (!WriteReport(reportPath, text, failure)) return FailRoadFile(road, file, failure, file.claimedPath, reportPath);

  std::wstring dataNow = file.claimedPath, lastTarget;
  if (uint32_t rc = MoveDataFile(settings, file, stem, dataNow, reportPath, lastTarget, triesUsedUp)) {
    std::wstring action = FillText(kActionMovingFile, {Shown(file.inputPath), GetFileSizeText(dataNow),
                                                       Shown(lastTarget), GetFileSizeText(lastTarget)});
    if (triesUsedUp) action += kActionTriesUsedUp;
    return FailRoadFile(road, file, StepFailure{rc, L"", action, false}, dataNow, reportPath);
  }

  file.outputPath = reportPath;
  return FinishRoadFile(road, operation, file, GetFileSizeText(dataNow), false);  // the input moved to the output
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

uint32_t HashFiles(std::vector<std::wstring>& names, CryptoContextList& contexts, uint32_t rulePosition,
                   ProfileConfig profile, LogSink& log, std::wstring hashExt) {
  if (rulePosition >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[rulePosition];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, rulePosition), RuleContext(contexts, rule)};
  const HashSettings settings{rule, hashExt, profile.renameConfFiles != 0};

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
  return RunFileRoad(names, road, operation);
}
