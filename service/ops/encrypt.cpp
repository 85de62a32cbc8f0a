// The ENCR and LENC operations; see encrypt.h.
#include "service/ops/encrypt.h"

#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/zip_single.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageEncrypt{
    L"CS profile : '%s' | Encrypt file %s (size: %s) into '%s' (size: %s) (number of recipients - %s, "
    L"certificates  - %s)"};
constexpr TextTemplate kMessageArchiveEncrypt{
    L"CS profile : '%s' | Archive and encrypt file %s (size: %s) into '%s' (size: %s) (number of recipients - "
    L"%s, certificates  - %s)"};
constexpr TextTemplate kMessageEncryptStream{
    L"CS profile : '%s' | Encrypt in stream mode file %s (size: %s) into '%s' (size: %s) (number of recipients "
    L"- %s, certificates  - %s)"};
constexpr TextTemplate kMessageArchiveEncryptStream{
    L"CS profile : '%s' | Archive and encrypt in stream mode file %s (size: %s) into '%s' (size: %s) (number of "
    L"recipients - %s, certificates  - %s)"};
// The code recorded when ZipCreate returns no handle.
constexpr uint32_t kCodeZipCreate = 512;

// `certs` and `certCount` are handed to the library unchanged for each file.
struct EncryptSettings {
  const RuleConfig& rule;
  bool stream;
  CertRecord* certs;
  uint32_t certCount;
};

// Packs the claimed file into the temporary file; false with `failure` filled.
bool Archive(const EncryptSettings& settings, RoadFile& file, StepFailure& failure) {
  // The archive is built in the road's temporary file; if that file cannot be made, `failure` is
  // already filled.
  if (!CreateRoadTempFile(file, failure)) return false;
  const std::wstring action = FillText(kActionArchiving, {Shown(file.inputPath), GetFileSizeText(file.claimedPath)});
  if (settings.rule.zipFile == 1) {
    ZipHandle* zip = ZipCreate(const_cast<wchar_t*>(file.tempPath.c_str()), 0, kZipKindFile);
    if (zip == nullptr) {
      DeleteRoadTempFile(file);
      failure = StepFailure{kCodeZipCreate, kDescriptionZipCreate, action, false};
      return false;
    }
    // The single entry is named after the input file N.
    uint32_t rc = ZipAddEntry(zip, file.inputName, file.claimedPath.c_str(), 0, kZipKindFile);
    // Closing writes the archive's directory: an archive that could not be
    // finished must not be encrypted in place of the file.
    const uint32_t closed = ZipClose(zip);
    // ZipClose runs even after a failed add. The add's code takes precedence, and the close's code
    // counts only when the add succeeded.
    if (rc == 0) rc = closed;
    if (rc != 0) {
      DeleteRoadTempFile(file);
      failure = StepFailure{rc, ZipResultText(rc), action, false};
      return false;
    }
    return true;
  }
  // Any `zipFile` value other than 0 and 1 packs with gzip, and GzipFile supplies its own error
  // text.
  std::wstring errorText;
  if (uint32_t rc = GzipFile(CodecPath(file.claimedPath), CodecPath(file.tempPath), file.inputName, errorText)) {
    DeleteRoadTempFile(file);
    failure = StepFailure{rc, errorText, action, false};
    return false;
  }
  return true;
}

bool Encrypt(const EncryptSettings& settings, CryptoContext context, RoadFile& file, StepFailure& failure) {
  // A failed Archive has already deleted its temporary file and filled `failure`.
  if (settings.rule.zipFile != 0 && !Archive(settings, file, failure)) return false;
  // When the rule archives, the temporary archive is encrypted in place of the claimed file.
  const std::wstring& input = settings.rule.zipFile != 0 ? file.tempPath : file.claimedPath;
  EncryptParams params{};
  params.certCount = settings.certCount;
  params.certs = settings.certs;
  params.flags = kEncryptFlagsFile;
  const std::string in = CryptoPath(input);
  const std::string out = CryptoPath(file.outputPath);
  const uint32_t rc = settings.stream ? OSTL_StrEncryptFile(context, &params, in.c_str(), out.c_str())
                                      : OSTL_EncryptFile(context, &params, in.c_str(), out.c_str());
  // The temporary file is deleted before the library's code is examined, whatever that code is.
  DeleteRoadTempFile(file);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", L"", true};
  return false;
}

}  // namespace

// Example: an archiving rule with archive extension "zip" and EncExt "enc" gives ".zip.enc". An
// empty archive extension, or `zipFile` 0, gives ".enc".
std::wstring EncryptedExtensions(const OperationCall& call) {
  const bool archived = call.rule.zipFile != 0;
  return (archived && !call.archiveExt.empty() ? L"." + call.archiveExt : std::wstring()) + L"." +
         call.settings.encExt;
}

// The two counts are formatted once here. The returned function keeps a reference to the rule and
// a copy of `format`, so the call's rule must outlive it.
decltype(FileOperation::message) EncryptMessage(const OperationCall& call, const TextTemplate& format) {
  const RuleConfig& rule = call.rule;
  const std::wstring recipients = platform::FormatW(L"%d", static_cast<int>(rule.recipients.size()));
  const std::wstring certificates = platform::FormatW(L"%u", call.certCount);
  return [&rule, format, recipients, certificates](const RoadFile& file, const std::wstring& inputSize,
                                                   const std::wstring& outputSize, MessageForm form) {
    // Every form other than Done shows "0" for both counts.
    const bool done = form == MessageForm::Done;
    return FillText(format, {rule.zcsProfile, file.inputPath, inputSize, file.outputPath, outputSize,
                             done ? recipients : std::wstring(L"0"), done ? certificates : std::wstring(L"0")});
  };
}

uint32_t EncryptFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  RoadContext road = CallRoad(call, true);
  const bool stream = call.modes.stream;
  const EncryptSettings settings{rule, stream, call.certs, call.certCount};

  const bool archived = rule.zipFile != 0;
  // The stream flag and archiving together pick one of the four message templates.
  const TextTemplate format = stream ? (archived ? kMessageArchiveEncryptStream : kMessageEncryptStream)
                                     : (archived ? kMessageArchiveEncrypt : kMessageEncrypt);
  const std::wstring addedExtensions = EncryptedExtensions(call);

  FileOperation operation;
  // The output base is N unchanged, so conflict names are made from N.
  operation.outputBase = [](const std::wstring& name) { return name; };
  // Example: input "a.txt" with ".zip.enc" added becomes `pathOut`'s "a.txt.zip.enc".
  operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base) + addedExtensions; };
  operation.message = EncryptMessage(call, format);
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return Encrypt(settings, context.context, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}
