// The DECR and LDEC operations; see decrypt.h.
#include "service/ops/decrypt.h"

#include "common/result_codes.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/zip_single.h"
#include "service/ops/file_road.h"

namespace {

// The four templates take the same five values in the same order (profile, input path, input size,
// output path, output size), so DecryptFiles can pick one by stream mode and `archived` and fill
// it in one call.
constexpr TextTemplate kMessageDecrypt{L"CS profile : '%s' | Decrypt file %s (size: %s) into '%s' (size: %s)"};
constexpr TextTemplate kMessageDecryptUnarchive{
    L"CS profile : '%s' | Decrypt and unarchive file %s (size: %s) into '%s' (size: %s)"};
constexpr TextTemplate kMessageDecryptStream{
    L"CS profile : '%s' | Decrypt in stream mode file %s (size: %s) into '%s' (size: %s)"};
constexpr TextTemplate kMessageDecryptUnarchiveStream{
    L"CS profile : '%s' | Decrypt and unarchive in stream mode file %s (size: %s) into '%s' (size: %s)"};

// Extracts the one file of the ZIP archive `archive` into `target`: 0, a ZIP
// result, or ResultZipNotSingleFile.
uint32_t UnzipOneFile(const std::wstring& archive, const std::wstring& target) {
  uint32_t rc = 0;
  ZipEntryInfo info;
  // On failure the opener sets `rc` itself, so a null handle returns its result unchanged.
  ZipHandle* zip = OpenSingleFileZip(archive.c_str(), 0, kZipKindFile, info, rc);
  if (zip == nullptr) return rc;
  rc = ZipExtractEntry(zip, 0, const_cast<wchar_t*>(target.c_str()), 0, kZipKindFile);
  // The reader is closed whatever extraction returned; only then is the result passed back.
  ZipCloseReader(zip);
  return rc;
}

// Unpacks the decrypted archive (the temporary file) into the output path.
bool Unarchive(const RuleConfig& rule, RoadFile& file, StepFailure& failure) {
  uint32_t rc = 0;
  std::wstring description;
  // Only `zipFile` 1 means a ZIP of one file; any other non-zero value is taken as gzip.
  if (rule.zipFile == 1) {
    rc = UnzipOneFile(file.tempPath, file.outputPath);
    if (rc != 0) description = rc == ResultZipNotSingleFile ? kDescriptionNotSingleFile : ZipResultText(rc);
  } else {
    rc = GunzipFile(CodecPath(file.tempPath), CodecPath(file.outputPath), description);
  }
  // The temporary archive is deleted before the result is checked, so it is gone on success and on
  // failure alike.
  DeleteRoadTempFile(file);
  if (rc == 0) return true;
  failure = StepFailure{
      rc, description, FillText(kActionUnarchiving, {Shown(file.inputPath), GetFileSizeText(file.claimedPath)}), false};
  return false;
}

bool Decrypt(const RuleConfig& rule, bool stream, CryptoContext context, RoadFile& file, StepFailure& failure) {
  DecryptParams params{};
  DecryptResult result{};
  params.flags = kDecryptFlags;
  params.options = kDecryptOptions;
  const bool archived = rule.zipFile != 0;
  if (archived) {
    // On failure CreateRoadTempFile has already filled `failure`.
    if (!CreateRoadTempFile(file, failure)) return false;
    // The library never writes over a file: the empty file that reserved the
    // unique name makes way for the decrypted archive.
    platform::DeleteFile(file.tempPath);
  }
  const std::string in = CryptoPath(file.claimedPath);
  const std::string out = CryptoPath(archived ? file.tempPath : file.outputPath);
  const uint32_t rc = stream ? OSTL_StrDecryptFile(context, &params, in.c_str(), out.c_str(), &result)
                             : OSTL_DecryptFile(context, &params, in.c_str(), out.c_str(), &result);
  // The result record is released right after the call, before `rc` is checked, so no failure path
  // keeps it.
  OSTL_FreeDecryptResult(context, &result);
  if (rc != 0) {
    DeleteRoadTempFile(file);
    failure = StepFailure{rc, L"", L"", true};
    return false;
  }
  // Without packing the library has already written the output, so success ends here; otherwise
  // the unpack decides the result.
  return !archived || Unarchive(rule, file, failure);
}

}  // namespace

std::wstring DecryptedName(const std::wstring& name, const std::wstring& encExt, const std::wstring& archiveExt,
                           const std::vector<std::wstring>& extExt, bool archived) {
  // A claimed name is returned unchanged, before any extension is stripped.
  if (LastExtension(name) == kTempExtension) return name;
  std::wstring stripped;
  // The dot test skips the EncExt comparison for a name without a dot. Example: "a.zip.enc" with
  // EncExt "enc" gives "a.zip", and with `archived` and archive extension "zip" it becomes "a";
  // "a.enc" with EncExt "gpg" falls to the ExtExt list.
  if (name.find(L'.') != std::wstring::npos && LastExtension(name) == encExt)
    stripped = WithoutLastExtension(name);
  else
    stripped = StripListedExtensions(name, extExt);
  // An empty archive extension never strips anything, even when `archived` is true.
  if (archived && !archiveExt.empty() && stripped.find(L'.') != std::wstring::npos &&
      LastExtension(stripped) == archiveExt)
    stripped = WithoutLastExtension(stripped);
  return stripped;
}

uint32_t DecryptFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  RoadContext road = CallRoad(call, true);
  const bool archived = rule.zipFile != 0;
  const bool stream = call.modes.stream;
  const TextTemplate format = stream ? (archived ? kMessageDecryptUnarchiveStream : kMessageDecryptStream)
                                     : (archived ? kMessageDecryptUnarchive : kMessageDecrypt);

  FileOperation operation;
  // The callbacks capture locals by reference; RunFileRoad calls them only before it returns,
  // while those locals still live.
  operation.outputBase = [&](const std::wstring& name) {
    return DecryptedName(name, call.settings.encExt, call.archiveExt, call.settings.extExt, archived);
  };
  operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm) {
    return FillText(format, {rule.zcsProfile, file.inputPath, inputSize, file.outputPath, outputSize});
  };
  // `stream` picks OSTL_StrDecryptFile over OSTL_DecryptFile inside Decrypt.
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return Decrypt(rule, stream, context.context, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}
