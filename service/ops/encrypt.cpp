// The ENCR and LENC operations; see encrypt.h.
#include "service/ops/encrypt.h"

#include "platform/text.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/zip_single.h"
#include "service/ops/file_road.h"

namespace {

constexpr const wchar_t* kMessageEncrypt =
    L"CS profile : '%ls' | Encrypt file %ls (size: %ls) into '%ls' (size: %ls) (number of recipients - %ls, "
    L"certificates  - %ls)";
constexpr const wchar_t* kMessageArchiveEncrypt =
    L"CS profile : '%ls' | Archive and encrypt file %ls (size: %ls) into '%ls' (size: %ls) (number of recipients - "
    L"%ls, certificates  - %ls)";
constexpr const wchar_t* kMessageEncryptStream =
    L"CS profile : '%ls' | Encrypt in stream mode file %ls (size: %ls) into '%ls' (size: %ls) (number of recipients "
    L"- %ls, certificates  - %ls)";
constexpr const wchar_t* kMessageArchiveEncryptStream =
    L"CS profile : '%ls' | Archive and encrypt in stream mode file %ls (size: %ls) into '%ls' (size: %ls) (number of "
    L"recipients - %ls, certificates  - %ls)";
constexpr const wchar_t* kActionArchiving = L"Archiving file '%ls' (size: %ls)";
constexpr const wchar_t* kDescriptionZipCreate = L"Couldn't create/open file";
constexpr uint32_t kCodeZipCreate = 512;

struct EncryptSettings {
  const RuleConfig& rule;
  bool stream;
  CertRecord* certs;
  uint32_t certCount;
};

std::wstring ZipText(uint32_t code) {
  char text[1024] = {};
  GetZipResultText(code, text);
  return platform::AnsiToWide(text);
}

// Packs the claimed file into the temporary file; false with `failure` filled.
bool Archive(const EncryptSettings& settings, RoadFile& file, StepFailure& failure) {
  if (!CreateRoadTempFile(file, failure)) return false;
  const std::wstring action =
      platform::FormatW(kActionArchiving, Shown(file.inputPath).c_str(), GetFileSizeText(file.claimedPath).c_str());
  if (settings.rule.zipFile == 1) {
    ZipHandle* zip = ZipCreate(const_cast<wchar_t*>(file.tempPath.c_str()), 0, kZipKindFile);
    if (zip == nullptr) {
      DeleteRoadTempFile(file);
      failure = StepFailure{kCodeZipCreate, kDescriptionZipCreate, action, false};
      return false;
    }
    uint32_t rc = ZipAddEntry(zip, file.inputName, file.claimedPath.c_str(), 0, kZipKindFile);
    // Closing writes the archive's directory: an archive that could not be
    // finished must not be encrypted in place of the file.
    const uint32_t closed = ZipClose(zip);
    if (rc == 0) rc = closed;
    if (rc != 0) {
      DeleteRoadTempFile(file);
      failure = StepFailure{rc, ZipText(rc), action, false};
      return false;
    }
    return true;
  }
  std::wstring errorText;
  if (uint32_t rc = GzipFile(CodecPath(file.claimedPath), CodecPath(file.tempPath), file.inputName, errorText)) {
    DeleteRoadTempFile(file);
    failure = StepFailure{rc, errorText, action, false};
    return false;
  }
  return true;
}

bool Encrypt(const EncryptSettings& settings, CryptoContext context, RoadFile& file, StepFailure& failure) {
  if (settings.rule.zipFile != 0 && !Archive(settings, file, failure)) return false;
  const std::wstring& input = settings.rule.zipFile != 0 ? file.tempPath : file.claimedPath;
  EncryptParams params{};
  params.certCount = settings.certCount;
  params.certs = settings.certs;
  params.flags = kEncryptFlagsFile;
  const std::string in = CryptoPath(input);
  const std::string out = CryptoPath(file.outputPath);
  const uint32_t rc = settings.stream ? OSTL_StrEncryptFile(context, &params, in.c_str(), out.c_str())
                                      : OSTL_EncryptFile(context, &params, in.c_str(), out.c_str());
  DeleteRoadTempFile(file);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", L"", true};
  return false;
}

}  // namespace

uint32_t EncryptFiles(std::vector<std::wstring>& names, CryptoContextList& contexts, uint32_t rulePosition,
                      ProfileConfig profile, std::wstring logFolder, std::wstring profileName, std::wstring encExt,
                      std::wstring archiveExt, uint32_t streamFlag, CertRecord* certs, uint32_t certCount) {
  if (rulePosition >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[rulePosition];
  RoadContext road{logFolder, profileName, &profile, &rule, RulePrefix(rule, rulePosition), RuleContext(contexts, rule)};
  const EncryptSettings settings{rule, streamFlag != 0, certs, certCount};

  const bool archived = rule.zipFile != 0;
  const wchar_t* format = streamFlag != 0 ? (archived ? kMessageArchiveEncryptStream : kMessageEncryptStream)
                                          : (archived ? kMessageArchiveEncrypt : kMessageEncrypt);
  const std::wstring addedExtensions =
      (archived && !archiveExt.empty() ? L"." + archiveExt : std::wstring()) + L"." + encExt;
  const std::wstring recipients = platform::FormatW(L"%d", static_cast<int>(rule.recipients.size()));
  const std::wstring certificates = platform::FormatW(L"%u", certCount);

  FileOperation operation;
  operation.outputBase = [](const std::wstring& name) { return name; };
  operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base) + addedExtensions; };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm form) {
    const bool done = form == MessageForm::Done;
    return platform::FormatW(format, rule.zcsProfile.c_str(), file.inputPath.c_str(), inputSize.c_str(),
                             file.outputPath.c_str(), outputSize.c_str(), done ? recipients.c_str() : L"0",
                             done ? certificates.c_str() : L"0");
  };
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return Encrypt(settings, context.context, file, failure);
  };
  return RunFileRoad(names, road, operation);
}
