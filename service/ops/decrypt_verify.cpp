// DCCX; see decrypt_verify.h.
#include "service/ops/decrypt_verify.h"

#include <utility>

#include "common/blob_owners.h"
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
#include "service/ops/cs_settings.h"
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
  // NotCopyToLocal is not applied: the decrypted data are verified in memory.
  VerifySwitches switches;
};

// What the message of one file shows beyond the road's values.
struct DecryptVerifyCounts {
  uint32_t removed = 0;  // the signature count, in the final form
};

std::wstring OutputPath(const DecryptVerifySettings& settings, const std::wstring& base) {
  return RulePath(settings.rule.pathOut, base);
}

// The verify file beside an output path: the output path, the extensions the
// output name lost, the report extension.
std::wstring ReportPath(const DecryptVerifySettings& settings, const RoadFile& file) {
  return file.outputPath + file.inputName.substr(file.outputBase.size()) + L"." + settings.verifyExt;
}

bool InUse(const DecryptVerifySettings& settings, const RoadFile& file) {
  return platform::PathExists(file.outputPath) || (settings.report && platform::PathExists(ReportPath(settings, file)));
}

// Extracts the one file of a ZIP archive in memory into `plain`: 0, a result
// of the ZIP reader, or ResultZipNotSingleFile.
uint32_t UnzipOneEntry(const DataBlob& archive, HeapBlob& plain) {
  uint32_t rc = 0;
  ZipEntryInfo info;
  ZipHandle* zip = OpenSingleFileZip(archive.data, archive.length, kZipKindMemory, info, rc);
  if (zip == nullptr) return rc;
  // The stated size is the archive's claim: no buffer beyond what a whole
  // file may hold is made for it.
  if (info.uncompressedSize >= kWholeFileSizeLimit) rc = ZipResultCorrupt;
  if (rc == 0) {
    const uint32_t size = static_cast<uint32_t>(info.uncompressedSize);
    if (plain.Allocate(size + 1u))
      plain.SetLength(size);
    else
      rc = ZipResultNoAlloc;
  }
  if (rc == 0) rc = ZipExtractEntry(zip, 0, plain.Data(), plain.Length(), kZipKindMemory);
  ZipCloseReader(zip);
  if (rc != 0) plain.Release();
  return rc;
}

// What the stages of one claimed file share: the rule's settings, the
// library context and the input as its records show it.
struct ClaimedFile {
  const DecryptVerifySettings& settings;
  CryptoContext context;
  const RoadFile& file;
  std::wstring shownInput;
  std::wstring claimedSize;
};

// The signed data of the following stages: the decrypted blob itself, or
// what it unpacked to (the decrypted blob is gone then).
struct SignedData {
  explicit SignedData(CryptoContext context) : decrypted(context) {}
  LibraryBlob decrypted;
  HeapBlob unpacked;
  bool unpackedFromArchive = false;
  const DataBlob& Get() const { return unpackedFromArchive ? unpacked.Get() : decrypted.Get(); }
};

// Reads the claimed file whole into `bytes`.
bool ReadClaimedFile(const ClaimedFile& in, ArrayBlob& bytes, StepFailure& failure) {
  uint32_t stage = 0;
  const uint32_t rc = ReadWholeFile(in.file.claimedPath, stage, bytes);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", L"", false};
  GetFileErrorDescription(rc, failure.description);
  if (stage == kWholeFileStageOpen) {
    failure.action = FillText(kActionOpen, {in.shownInput, in.claimedSize});
  } else if (stage == kWholeFileStageSize) {
    if (rc == ResultFileSizeOutOfRange) failure.description = kDescriptionSizeOutOfRange;
    failure.action = FillText(kActionGetSize, {in.shownInput});
  } else {
    failure.action = FillText(kActionReadFile, {in.shownInput, in.claimedSize});
  }
  return false;
}

// Decrypts the file's bytes into `decrypted`; the bytes go as soon as the
// library is done with them.
bool DecryptBytes(const ClaimedFile& in, ArrayBlob bytes, LibraryBlob& decrypted, StepFailure& failure) {
  DecryptParams params{};
  params.flags = kDecryptFlags;
  params.options = kDecryptOptions;
  DecryptResult result{};
  const uint32_t rc = OSTL_DecryptMem(in.context, &params, &bytes.Get(), decrypted.Out(), &result);
  OSTL_FreeDecryptResult(in.context, &result);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"",
                        FillText(kActionDecrypt, {in.settings.rule.zcsProfile, in.shownInput, in.claimedSize,
                                                  Shown(FinalOutputPath(in.file)), L"0"}),
                        true};
  return false;
}

// Unpacks the decrypted data when the rule packs them (ZIP of one file, or
// gzip); the decrypted blob goes once it is unpacked.
bool UnpackDecrypted(const ClaimedFile& in, LibraryBlob decrypted, SignedData& data, StepFailure& failure) {
  const int32_t packing = in.settings.rule.zipFile;
  if (packing == 0) {
    data.decrypted = std::move(decrypted);
    return true;
  }
  data.unpackedFromArchive = true;
  uint32_t rc = 0;
  std::wstring description;
  if (packing == 1) {
    rc = UnzipOneEntry(decrypted.Get(), data.unpacked);
    if (rc != 0) description = rc == ResultZipNotSingleFile ? kDescriptionNotSingleFile : ZipResultText(rc);
  } else {
    rc = GunzipBuffer(decrypted.Get(), data.unpacked, description);
  }
  if (rc == 0) return true;
  failure = StepFailure{rc, description,
                        FillText(kActionUnarchiving, {in.shownInput, in.claimedSize}), false};
  return false;
}

// The kind of signature: attached, at least one. `count` is the number the
// data announce; `pkcs7` whether they are PKCS#7 signatures.
bool CheckAttachedSignatures(const ClaimedFile& in, const SignedData& data, uint32_t& count, bool& pkcs7,
                             StepFailure& failure) {
  const SignatureKind kind = ReadSignatureKind(in.context, data.Get());
  count = kind.count;
  if (kind.result != 0) {
    failure = StepFailure{
        kind.result, L"", FillText(kActionGettingSignatureInfo, {in.shownInput, in.claimedSize}), true};
    return false;
  }
  if (const TextTemplate* other = OtherFormText(kind, SignatureForm::Attached)) {
    failure = StepFailure{ResultBadSignatureType, kDescriptionBadSignatureType,
                          SignedInfoAction(other, in.shownInput, in.claimedSize), false};
    return false;
  }
  pkcs7 = count != 0 && kind.pkcs7;
  return true;
}

// Checks the time stamps of the signatures when the profile asks for it.
bool CheckStamps(const ClaimedFile& in, const SignedData& data, uint32_t count, TspCheckList& stamps,
                 StepFailure& failure) {
  if (in.settings.switches.autoVerifyTsp == 0 || count == 0) return true;
  const uint32_t rc = CheckTimeStampsMem(in.context, data.Get(), count, in.settings.switches.noTspIsError, stamps);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"",
                        WithTimeStampBlock(FillText(kActionTspVerification, {in.shownInput, in.claimedSize}), stamps),
                        true, TimeStampErrorStack(stamps)};
  return false;
}

// Verifies the signatures, the content coming back into `content` without
// them; the signed data go once the library is done with them.
bool VerifyAndStrip(const ClaimedFile& in, SignedData data, uint32_t count, bool pkcs7,
                    const TspCheckList& stamps, LibraryBlob& content, HeldVerifyResult& result,
                    StepFailure& failure) {
  VerifyParams params{};
  params.flags = (pkcs7 ? kVerifyFlagPkcs7 : 0) | kVerifyFlagRemoveSignatures;
  params.removeCount = count;
  params.options = kVerifyOptions;
  const uint32_t rc = OSTL_VerifyMem(in.context, &params, nullptr, &data.Get(), content.Out(), result.Out());
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", WithSignatureBlock(L"", result.Get(), stamps), true};
  return false;
}

// No more verified signatures than the data announced, and the rule's
// signer lists satisfied.
bool CheckVerifiedSigners(const ClaimedFile& in, uint32_t count, const VerifyResult& result,
                          StepFailure& failure) {
  if (count < result.count) {
    const std::wstring pair =
        platform::FormatW(kCountPair, static_cast<int>(result.count), static_cast<int>(count));
    failure = StepFailure{ResultSignatureCountMismatch, kDescriptionBadSignatureType,
                          FillText(kActionCountMismatch, {in.shownInput, in.claimedSize, pair}),
                          false};
    return false;
  }
  const std::vector<std::wstring> unsatisfied = CheckSignerLists(in.settings.rule.signerLists, result);
  if (unsatisfied.empty()) return true;
  failure = StepFailure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)), kActionCheckSigners,
                        false};
  return false;
}

// Writes the content to the (staged) output; the texts show its final name.
bool WriteContent(const ClaimedFile& in, const DataBlob& content, StepFailure& failure) {
  const std::wstring& outputPath = FinalOutputPath(in.file);
  uint32_t stage = 0;
  const uint32_t rc = AppendWholeFile(in.file.outputPath, stage, content);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", L"", false};
  GetFileErrorDescription(rc, failure.description);
  failure.action = stage == kWholeFileStageOpen ? FillText(kActionCreateFile, {Shown(outputPath)})
                                                : FillText(kActionOpen, {Shown(outputPath), L"0"});
  return false;
}

// The stages from the read to the written outputs (staged: the content at
// in.file.outputPath, the report at `report`), for a file whose names are
// settled: `removed` is the number of signatures taken off. On failure,
// `failure` says what the record needs. Every blob and result the stages hold
// is released by the time this returns.
bool DecryptVerifyAndWrite(const ClaimedFile& in, const StagedOutput& report, uint32_t& removed,
                           StepFailure& failure) {
  ArrayBlob bytes;
  if (!ReadClaimedFile(in, bytes, failure)) return false;
  LibraryBlob decrypted(in.context);
  if (!DecryptBytes(in, std::move(bytes), decrypted, failure)) return false;
  SignedData data(in.context);
  if (!UnpackDecrypted(in, std::move(decrypted), data, failure)) return false;
  uint32_t count = 0;
  bool pkcs7 = false;
  if (!CheckAttachedSignatures(in, data, count, pkcs7, failure)) return false;
  TspCheckList stamps;
  if (!CheckStamps(in, data, count, stamps, failure)) return false;

  LibraryBlob content(in.context);
  HeldVerifyResult result(in.context);  // released before the content
  if (!VerifyAndStrip(in, std::move(data), count, pkcs7, stamps, content, result, failure)) return false;
  if (!CheckVerifiedSigners(in, count, result.Get(), failure)) return false;
  // The report before the output: a report exists only for verified content.
  if (in.settings.report && !WriteVerifyFileStep(report.staged, result.Get(), stamps, failure, report.final))
    return false;
  if (!WriteContent(in, content.Get(), failure)) return false;
  removed = count;
  return true;
}

// Everything after the exclusive open test, for one claimed file.
uint32_t DecryptVerifyClaimedFile(const DecryptVerifySettings& settings, const FileOperation& operation,
                                  DecryptVerifyCounts& counts, RoadContext& road, RoadFile& file) {
  counts.removed = 0;
  bool settled = false;
  if (uint32_t rc = SettleRoadOutput(road, operation, file, settled); rc != 0 || !settled) return rc;
  const std::wstring reportPath = ReportPath(settings, file);
  const std::wstring claimedSize = GetFileSizeText(file.claimedPath);
  file.message = FormMessage(road, operation, file, MessageForm::Settled, claimedSize, L"0");

  // Both outputs are written under staged names and settled together.
  const std::wstring finalPath = file.outputPath;
  file.outputs = {{file.note->StageName(finalPath), finalPath}};
  if (settings.report) file.outputs.push_back({file.note->StageName(reportPath), reportPath});
  const StagedOutput report = file.outputs.back();
  file.outputPath = file.outputs[0].staged;
  const ClaimedFile in{settings, road.context, file, Shown(file.inputPath), claimedSize};
  StepFailure failure;
  uint32_t removed = 0;
  const bool written = DecryptVerifyAndWrite(in, report, removed, failure);
  file.outputPath = finalPath;
  if (!written) {
    DeleteStagedOutputs(file.outputs);
    return FailRoadFile(road, file, failure, file.claimedPath, L"");
  }
  file.finish = {claimedSize, true, [&counts, removed] { counts.removed = removed; }, {}};
  return SettleAndFinishRoadFile(road, operation, file);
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

uint32_t DecryptVerifyFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const ProfileConfig& profile = call.profile;
  RoadContext road = CallRoad(call, true);
  const DecryptVerifySettings settings{rule,
                                       call.settings.verifyFileExt,
                                       profile.verifyXFile != 0,
                                       profile.renameConfFiles != 0,
                                       ReadVerifySwitches(profile, rule)};
  const bool archived = rule.zipFile != 0;
  DecryptVerifyCounts counts;

  FileOperation operation;
  operation.outputBase = [&](const std::wstring& name) {
    return DecryptVerifiedName(name, call.settings.encExt, call.archiveExt, call.settings.extExt, archived,
                               call.settings.sigExt);
  };
  operation.outputPath = [&](const std::wstring& base) { return OutputPath(settings, base); };
  // The report beside the output must be free too.
  operation.outputTaken = [&](const RoadFile& file) { return InUse(settings, file); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm form) {
    const std::wstring removed = form == MessageForm::Done ? std::to_wstring(counts.removed) : L"0";
    return FillText(archived ? kMessageArchived : kMessagePlain,
                    {rule.zcsProfile, file.inputPath, inputSize, removed, file.outputPath, outputSize});
  };
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) {
    return DecryptVerifyClaimedFile(settings, operation, counts, context, file);
  };
  return RunFileRoad(call.names, road, operation);
}
