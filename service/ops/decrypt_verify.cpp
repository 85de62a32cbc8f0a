// DCCX; see decrypt_verify.h.
#include "service/ops/decrypt_verify.h"

#include <cstdlib>
#include <cstring>

#include "common/error_report.h"
#include "common/result_codes.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/file_util.h"
#include "service/engine/zip_single.h"
#include "service/ops/decrypt.h"
#include "service/ops/file_road.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessagePlain{
    L"CS profile : '%s' | Decrypt and verify signatures of file %s (size: %s), delete signatures (%s) and write "
    L"outcome into file %s (size: %s)"};
constexpr TextTemplate kMessageArchived{
    L"CS profile : '%s' | Decrypt, unarchive and verify signatures of file %s (size: %s), deleting signatures "
    L"(%s) and write outcome into file %s (size: %s)"};
constexpr TextTemplate kActionDecrypt{L"CS profile : '%s'. Decrypt file %s (size: %s) into '%s' (size: %s)"};

struct DecryptVerifySettings {
  const RuleConfig& rule;
  const std::wstring& verifyExt;
  bool report;
  bool renameConflicts;
  int32_t autoVerifyTsp;
  int32_t noTspIsError;
};

// What the message of one file shows beyond the road's values.
struct DecryptVerifyCounts {
  uint32_t removed = 0;  // the signature count, in the final form
};

std::wstring OutputPath(const DecryptVerifySettings& settings, const std::wstring& base) {
  return settings.rule.pathOut + L"/" + base;
}

// The verify file beside an output path: the output path, the extensions the
// output name lost, the report extension.
std::wstring ReportPath(const DecryptVerifySettings& settings, const RoadFile& file) {
  return file.outputPath + file.inputName.substr(file.outputBase.size()) + L"." + settings.verifyExt;
}

bool InUse(const DecryptVerifySettings& settings, const RoadFile& file) {
  return platform::PathExists(file.outputPath) || (settings.report && platform::PathExists(ReportPath(settings, file)));
}

// Settles the output and report names; `settled` false when the file went to
// the error folder.
uint32_t SettleNames(const DecryptVerifySettings& settings, RoadContext& road, RoadFile& file, bool& settled) {
  settled = false;
  if (!InUse(settings, file)) {
    settled = true;
    return 0;
  }
  std::wstring action = FillText(kActionCreateFile, {Shown(file.outputPath)});
  if (settings.renameConflicts) {
    for (uint32_t tries = 0; tries < kConflictNameTries; ++tries) {
      file.outputPath = OutputPath(settings, MakeConflictName(file.outputBase));
      if (!InUse(settings, file)) {
        settled = true;
        return 0;
      }
    }
    action = FillText(kActionCreateFile, {Shown(file.outputPath)}) + kActionTriesUsedUp;
  }
  return FailRoadFile(road, file, StepFailure{platform::ERROR_FILE_EXISTS, L"", action, false}, file.claimedPath,
                      L"");
}

std::wstring ZipText(uint32_t code) {
  char text[1024] = {};
  GetZipResultText(code, text);
  return platform::AnsiToWide(text);
}

// A blob of the C heap (the unpacked data), freed once.
struct HeapBlob {
  DataBlob blob{0, nullptr};
  HeapBlob() = default;
  HeapBlob(const HeapBlob&) = delete;
  HeapBlob& operator=(const HeapBlob&) = delete;
  ~HeapBlob() { Release(); }
  void Release() {
    std::free(blob.data);
    blob = DataBlob{0, nullptr};
  }
};

// A blob the crypto library handed out, freed once with OSTL_FreeMem.
class LibraryBlob {
 public:
  explicit LibraryBlob(CryptoContext context) : context_(context) { std::memset(&blob_, 0, sizeof blob_); }
  LibraryBlob(const LibraryBlob&) = delete;
  LibraryBlob& operator=(const LibraryBlob&) = delete;
  ~LibraryBlob() { Release(); }
  DataBlob* Out() { return &blob_; }
  const DataBlob& Get() const { return blob_; }
  void Release() {
    if (blob_.data != nullptr) OSTL_FreeMem(context_, blob_.data);
    std::memset(&blob_, 0, sizeof blob_);
  }

 private:
  CryptoContext context_;
  DataBlob blob_;  // zeroed whole, padding included: the library's output blob
};

// Extracts the one file of a ZIP archive in memory into `plain`: 0, a result
// of the ZIP reader, or ResultZipNotSingleFile.
uint32_t UnzipOneEntry(const DataBlob& archive, HeapBlob& plain) {
  uint32_t rc = 0;
  ZipHandle* zip = ZipOpen(archive.data, archive.length, kZipKindMemory, rc);
  if (zip == nullptr) return rc != 0 ? rc : ZipResultArgs;
  ZipEntryInfo info;
  rc = ZipSetBaseFolder(zip);
  if (rc == 0) rc = ZipGetEntry(zip, -1, info);
  if (rc == 0 && info.index != 1) rc = ResultZipNotSingleFile;
  if (rc == 0) rc = ZipGetEntry(zip, 0, info);
  if (rc == 0 && (info.attributes & kZipAttributeFolder) != 0) rc = ResultZipNotSingleFile;
  // The stated size is the archive's claim: no buffer beyond what a whole
  // file may hold is made for it.
  if (rc == 0 && info.uncompressedSize >= kWholeFileSizeLimit) rc = ZipResultCorrupt;
  if (rc == 0) {
    const uint32_t size = static_cast<uint32_t>(info.uncompressedSize);
    plain.blob.data = static_cast<uint8_t*>(std::malloc(size + 1u));
    if (plain.blob.data == nullptr) rc = ZipResultNoAlloc;
    plain.blob.length = size;
  }
  if (rc == 0) rc = ZipExtractEntry(zip, 0, plain.blob.data, plain.blob.length, kZipKindMemory);
  ZipCloseReader(zip);
  if (rc != 0) plain.Release();
  return rc;
}

// Everything after the exclusive open test, for one claimed file.
uint32_t DecryptVerifyClaimedFile(const DecryptVerifySettings& settings, const FileOperation& operation,
                                  DecryptVerifyCounts& counts, RoadContext& road, RoadFile& file) {
  counts.removed = 0;
  bool settled = false;
  if (uint32_t rc = SettleNames(settings, road, file, settled); rc != 0 || !settled) return rc;
  const std::wstring reportPath = ReportPath(settings, file);
  const std::wstring claimedSize = GetFileSizeText(file.claimedPath);
  file.message = FormMessage(road, operation, file, MessageForm::Settled, claimedSize, L"0");
  const auto fail = [&](const StepFailure& failure, const std::wstring& staleOutput) {
    return FailRoadFile(road, file, failure, file.claimedPath, staleOutput);
  };
  const std::wstring shownInput = Shown(file.inputPath);
  const CryptoContext context = road.context;

  // Read the whole file.
  DataBlob bytes{0, nullptr};
  uint32_t stage = 0;
  if (uint32_t rc = ReadWholeFile(file.claimedPath, stage, bytes)) {
    StepFailure failure{rc, L"", L"", false};
    GetFileErrorDescription(rc, failure.description);
    if (stage == kWholeFileStageOpen) {
      failure.action = FillText(kActionOpen, {shownInput, claimedSize});
    } else if (stage == kWholeFileStageSize) {
      if (rc == ResultFileSizeOutOfRange) failure.description = kDescriptionSizeOutOfRange;
      failure.action = FillText(kActionGetSize, {shownInput});
    } else {
      failure.action = FillText(kActionReadFile, {shownInput, claimedSize});
    }
    return fail(failure, L"");
  }

  // Decrypt; the file's bytes go as soon as the library is done with them.
  LibraryBlob decrypted(context);
  {
    DecryptParams params{};
    params.flags = kDecryptFlags;
    params.options = kDecryptOptions;
    DecryptResult result{};
    const uint32_t rc = OSTL_DecryptMem(context, &params, &bytes, decrypted.Out(), &result);
    delete[] bytes.data;
    bytes = DataBlob{0, nullptr};
    OSTL_FreeDecryptResult(context, &result);
    if (rc != 0) {
      decrypted.Release();
      return fail(StepFailure{rc, L"",
                              FillText(kActionDecrypt, {settings.rule.zcsProfile, shownInput, claimedSize,
                                                        Shown(file.outputPath), L"0"}),
                              true},
                  L"");
    }
  }

  // Unpack: the data of the following steps.
  HeapBlob unpacked;
  if (settings.rule.zipFile != 0) {
    uint32_t rc = 0;
    std::wstring description;
    if (settings.rule.zipFile == 1) {
      rc = UnzipOneEntry(decrypted.Get(), unpacked);
      if (rc != 0) description = rc == ResultZipNotSingleFile ? kDescriptionNotSingleFile : ZipText(rc);
    } else {
      rc = GunzipBuffer(decrypted.Get(), unpacked.blob, description);
      if (rc != 0) unpacked.Release();
    }
    decrypted.Release();
    if (rc != 0)
      return fail(StepFailure{rc, description, FillText(kActionUnarchiving, {shownInput, claimedSize}), false}, L"");
  }
  const DataBlob& data = settings.rule.zipFile != 0 ? unpacked.blob : decrypted.Get();
  const auto releaseData = [&] {
    decrypted.Release();
    unpacked.Release();
  };

  // The kind of signature: attached, at least one.
  SignedInfoResult info{};
  const uint32_t infoRc = OSTL_SignedInfoMem(context, &data, &info);
  const uint32_t infoFlags = info.flags, count = info.count;
  OSTL_FreeSignedInfoResult(context, &info);
  if (infoRc != 0) {
    releaseData();
    return fail(StepFailure{infoRc, L"", FillText(kActionGettingSignatureInfo, {shownInput, claimedSize}), true}, L"");
  }
  if ((infoFlags & kSignedInfoDetached) != 0) {
    releaseData();
    return fail(StepFailure{ResultBadSignatureType, kDescriptionBadSignatureType,
                            FillText(kActionGetSignedInfo, {shownInput, claimedSize}) + L". " +
                                FillText(kKindDetachedNotAttached, {shownInput, claimedSize}),
                            false},
                L"");
  }
  const bool pkcs7 = count != 0 && (infoFlags & kSignedInfoPkcs7) != 0;

  // Time stamps.
  TspCheckList stamps;
  if (settings.autoVerifyTsp != 0 && count != 0) {
    if (uint32_t rc = CheckTimeStampsMem(context, data, count, settings.noTspIsError, stamps)) {
      releaseData();
      return fail(StepFailure{rc, L"",
                              FillText(kActionTspVerification, {shownInput, claimedSize}) + kBlockSeparator +
                                  platform::AnsiToWide(FormatTimeStampFailureBlock(stamps)),
                              true},
                  L"");
    }
  }

  // Verification, the content coming back without the signatures.
  VerifyParams params{};
  params.flags = (pkcs7 ? kVerifyFlagPkcs7 : 0) | kVerifyFlagRemoveSignatures;
  params.removeCount = count;
  params.options = kVerifyOptions;
  LibraryBlob content(context);
  HeldVerifyResult result(context);
  const uint32_t verifyRc = OSTL_VerifyMem(context, &params, nullptr, &data, content.Out(), result.Out());
  releaseData();
  if (verifyRc != 0) {
    const std::string block = FormatSignatureFailureBlock(result.Get(), stamps);
    result.Release();
    content.Release();
    return fail(StepFailure{verifyRc, L"", block.empty() ? L"" : L"\r\n" + platform::AnsiToWide(block), true}, L"");
  }

  // More verified signatures than the data announced.
  if (count < result.Get().count) {
    const std::wstring pair =
        platform::FormatW(kCountPair, static_cast<int>(result.Get().count), static_cast<int>(count));
    result.Release();
    content.Release();
    return fail(StepFailure{ResultSignatureCountMismatch, kDescriptionBadSignatureType,
                            FillText(kActionCountMismatch, {shownInput, claimedSize, pair}), false},
                L"");
  }

  const std::vector<std::wstring> unsatisfied = CheckSignerLists(settings.rule.signerLists, result.Get());
  if (!unsatisfied.empty()) {
    result.Release();
    content.Release();
    return fail(StepFailure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)),
                            kActionCheckSigners, false},
                L"");
  }

  // The report before the output: a report exists only for verified content.
  if (settings.report) {
    StepFailure failure;
    if (!WriteVerifyFileStep(reportPath, result.Get(), stamps, failure)) {
      result.Release();
      content.Release();
      return fail(failure, L"");
    }
  }
  result.Release();

  const std::wstring writtenReport = settings.report ? reportPath : std::wstring();
  if (uint32_t rc = AppendWholeFile(file.outputPath, stage, content.Get())) {
    content.Release();
    std::wstring description;
    GetFileErrorDescription(rc, description);
    std::wstring action;
    if (stage == kWholeFileStageOpen) {
      action = FillText(kActionCreateFile, {Shown(file.outputPath)});
    } else {
      action = FillText(kActionOpen, {Shown(file.outputPath), L"0"});
      // What was written of the content is no output: it goes with the report.
      if (platform::FileExists(file.outputPath)) platform::DeleteFile(file.outputPath);
    }
    return fail(StepFailure{rc, description, action, false}, writtenReport);
  }
  content.Release();

  counts.removed = count;
  file.message = FormMessage(road, operation, file, MessageForm::Done, claimedSize, GetFileSizeText(file.outputPath));
  if (uint32_t rc = WriteRoadRecord(road, 0, file.message)) return rc;
  platform::DeleteFile(file.claimedPath);
  return 0;
}

}  // namespace

std::wstring DecryptVerifiedName(const std::wstring& name, const std::wstring& encExt, const std::wstring& archiveExt,
                                 const std::vector<std::wstring>& extExt, bool archived, const std::wstring& sigExt) {
  if (LastExtension(name) == kTempExtension) return name;
  std::wstring stripped = DecryptedName(name, encExt, archiveExt, extExt, archived);
  if (stripped.find(L'.') != std::wstring::npos && LastExtension(stripped) == sigExt)
    stripped = WithoutLastExtension(stripped);
  return stripped;
}

uint32_t DecryptVerifyFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                            LogSink& log, std::wstring sigExt, std::wstring archiveExt, std::wstring encExt,
                            std::vector<std::wstring>& extExt, uint32_t report, std::wstring verifyFileExt) {
  if (position >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[position];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, position), RuleContext(contexts, rule)};
  const int32_t csIndex = FindProfileCsIndex(profile, rule);
  const DecryptVerifySettings settings{rule,
                                       verifyFileExt,
                                       report != 0,
                                       profile.renameConfFiles != 0,
                                       PerCsValue(profile.autoVerifyTsp, csIndex),
                                       PerCsValue(profile.noTspIsError, csIndex)};
  const bool archived = rule.zipFile != 0;
  DecryptVerifyCounts counts;

  FileOperation operation;
  operation.outputBase = [&](const std::wstring& name) {
    return DecryptVerifiedName(name, encExt, archiveExt, extExt, archived, sigExt);
  };
  operation.outputPath = [&](const std::wstring& base) { return OutputPath(settings, base); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm form) {
    const std::wstring removed = form == MessageForm::Done ? std::to_wstring(counts.removed) : L"0";
    return FillText(archived ? kMessageArchived : kMessagePlain,
                    {rule.zcsProfile, file.inputPath, inputSize, removed, file.outputPath, outputSize});
  };
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) {
    return DecryptVerifyClaimedFile(settings, operation, counts, context, file);
  };
  return RunFileRoad(names, road, operation);
}
