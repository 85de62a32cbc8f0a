// The ARCH and UNAR operations; see archive_ops.h.
#include "service/ops/archive_ops.h"

#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/ops/file_road.h"

namespace {

// Filled with the input path, input size, output path and output size, in that order; the archive
// message, kActionArchive, takes the same four values.
constexpr TextTemplate kMessageUnarchive{L"Unarchive file '%s' (size: %s) into file '%s' (size: %s)"};

// The work step: the codec from the claimed file to the output path. Paths
// reach the codec as the file system's own names, whatever the ANSI page.
bool Work(bool archive, bool gzip, RoadFile& file, StepFailure& failure) {
  std::wstring errorText;
  const std::string source = CodecPath(file.claimedPath), target = CodecPath(file.outputPath);
  // The two flags pick one of four codecs, and any non-zero code counts as failure. Archiving also
  // passes file.inputName, which the unpacking codecs never take.
  const uint32_t rc = archive ? (gzip ? GzipFile(source, target, file.inputName, errorText)
                                      : ZipSingleFile(source, target, file.inputName, errorText))
                              : (gzip ? GunzipFile(source, target, errorText) : UnzipSingleFile(source, target, errorText));
  if (rc == 0) return true;
  // The codec's own error text travels with the code, so the failure report shows it.
  failure = StepFailure{rc, errorText, L"", false};
  return false;
}

uint32_t RunArchive(const OperationCall& call, bool archive) {
  const RuleConfig& rule = call.rule;
  const std::wstring& archiveExt = call.archiveExt;
  RoadContext road = CallRoad(call, false);
  // Only a zipFile of 2 selects gzip; every other value falls to the single-file zip codecs.
  const bool gzip = rule.zipFile == 2;

  FileOperation operation;
  if (archive) {
    operation.outputBase = [](const std::wstring& name) { return name; };
    // An example: base "a.txt" with archiveExt "gz" gives pathOut's "a.txt.gz". With an empty
    // archiveExt, no dot is added.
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
  // archive and gzip are captured by value, while the other lambdas hold references to rule and
  // archiveExt inside call; those stay valid because RunFileRoad finishes before this function
  // returns.
  operation.work = [archive, gzip](const RoadContext&, RoadFile& file, StepFailure& failure) {
    return Work(archive, gzip, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}

}  // namespace

uint32_t ArchiveFiles(const OperationCall& call) { return RunArchive(call, true); }

uint32_t UnarchiveFiles(const OperationCall& call) { return RunArchive(call, false); }

std::wstring UnarchivedName(const std::wstring& name, const std::wstring& archiveExt) {
  // Only an exact final extension is removed. For example, "log.txt.gz" with "gz" becomes
  // "log.txt", and "log.zip" stays unchanged.
  if (!archiveExt.empty() && name.find(L'.') != std::wstring::npos && LastExtension(name) == archiveExt)
    return WithoutLastExtension(name);
  return name;
}
