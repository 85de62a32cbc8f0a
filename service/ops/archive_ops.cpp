// The ARCH and UNAR operations; see archive_ops.h.
#include "service/ops/archive_ops.h"

#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageUnarchive{L"Unarchive file '%s' (size: %s) into file '%s' (size: %s)"};

bool FitsCodePage(const std::wstring& path) { return platform::AnsiToWide(platform::WideToAnsi(path)) == path; }

// One codec call from `source` to `target` (both ANSI paths).
uint32_t RunCodec(bool archive, bool gzip, const std::wstring& source, const std::wstring& target,
                  const std::wstring& entryName, std::wstring& errorText) {
  if (archive)
    return gzip ? GzipFile(CodecPath(source), CodecPath(target), entryName, errorText)
                : ZipSingleFile(CodecPath(source), CodecPath(target), entryName, errorText);
  return gzip ? GunzipFile(CodecPath(source), CodecPath(target), errorText)
              : UnzipSingleFile(CodecPath(source), CodecPath(target), errorText);
}

// The work step: the codec over the claimed file and the output path, staged
// through temporary files when a path does not fit the ANSI code page.
bool Work(bool archive, bool gzip, RoadFile& file, StepFailure& failure) {
  std::wstring errorText;
  if (FitsCodePage(file.claimedPath) && FitsCodePage(file.outputPath)) {
    if (uint32_t rc = RunCodec(archive, gzip, file.claimedPath, file.outputPath, file.inputName, errorText)) {
      failure = StepFailure{rc, errorText, L"", false};
      return false;
    }
    return true;
  }

  // The road deletes file.tempPath (the staged input) on every failure.
  if (!CreateRoadTempFile(file, failure)) return false;
  std::wstring folder, staged;
  // The copy keeps the input's last-write time, which a ZIP entry carries.
  platform::FileInfo info;
  uint32_t rc = platform::GetFileInfo(file.claimedPath, info);
  if (rc == 0) rc = platform::CopyFile(file.claimedPath, file.tempPath, false);
  if (rc == 0) rc = platform::SetLastWriteTime(file.tempPath, info.lastWrite);
  if (rc == 0) rc = platform::GetTempFolder(folder);
  if (rc == 0) rc = platform::GetTempFileName(folder, kTempFilePrefix, staged);
  if (rc != 0) {
    failure = StepFailure{rc, L"", L"", false};
    return false;
  }
  rc = RunCodec(archive, gzip, file.tempPath, staged, file.inputName, errorText);
  if (rc == 0) {
    rc = platform::MoveFile(staged, file.outputPath);  // never replaces
    errorText.clear();
  }
  if (platform::PathExists(staged)) platform::DeleteFile(staged);
  DeleteRoadTempFile(file);
  if (rc != 0) {
    failure = StepFailure{rc, errorText, L"", false};
    return false;
  }
  return true;
}

uint32_t RunArchive(FileNames& names, uint32_t position, ProfileConfig& profile, LogSink& log,
                    const std::wstring& archiveExt, bool archive) {
  if (position >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[position];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, position), nullptr};
  const bool gzip = rule.zipFile == 2;

  FileOperation operation;
  if (archive) {
    operation.outputBase = [](const std::wstring& name) { return name; };
    operation.outputPath = [&](const std::wstring& base) {
      return RulePath(rule.pathOut, base) + (archiveExt.empty() ? L"" : L"." + archiveExt);
    };
  } else {
    operation.outputBase = [&](const std::wstring& name) { return UnarchivedName(name, archiveExt); };
    operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base); };
  }
  operation.message = [archive](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                                MessageForm) {
    return FillText(archive ? kActionArchive : kMessageUnarchive,
                    {file.inputPath, inputSize, file.outputPath, outputSize});
  };
  operation.work = [archive, gzip](const RoadContext&, RoadFile& file, StepFailure& failure) {
    return Work(archive, gzip, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(names, road, operation);
}

}  // namespace

uint32_t ArchiveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                      std::wstring archiveExt) {
  return RunArchive(names, position, profile, log, archiveExt, true);
}

uint32_t UnarchiveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                        std::wstring archiveExt) {
  return RunArchive(names, position, profile, log, archiveExt, false);
}

std::wstring UnarchivedName(const std::wstring& name, const std::wstring& archiveExt) {
  if (!archiveExt.empty() && name.find(L'.') != std::wstring::npos && LastExtension(name) == archiveExt)
    return WithoutLastExtension(name);
  return name;
}
