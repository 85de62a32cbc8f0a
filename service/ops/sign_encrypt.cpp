// The SGEN operation; see sign_encrypt.h.
#include "service/ops/sign_encrypt.h"

#include <utility>

#include "common/blob_owners.h"
#include "common/result_codes.h"
#include "cryptolib/ostl_codes.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"
#include "service/engine/file_util.h"
#include "service/engine/zip_single.h"
#include "service/ops/cs_settings.h"
#include "service/ops/encrypt.h"
#include "service/ops/file_road.h"
#include "service/ops/stamp.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessageSignEncrypt{
    L"CS profile : '%s' | Create signature of file %s (size: %s) and encrypt into file %s (size: %s) (number of "
    L"recipients - %s, certificates  - %s)"};
constexpr TextTemplate kMessageSignArchiveEncrypt{
    L"CS profile : '%s' | Create signature of file %s (size: %s), archive and encrypt into file %s (size: %s) "
    L"(number of recipients - %s, certificates  - %s)"};
constexpr uint32_t kCodeZipCreate = 512;
constexpr TextTemplate kActionEncrypt{
    L"CS profile : '%s'. Encrypt file %s (size: %s) into '%s' (size: %s) (number of recipients - %s, "
    L"certificates  - %s)"};

// What every file of one call shares.
struct SgenSettings {
  const RuleConfig& rule;
  std::wstring sigExt;
  SignSwitches sign;
  CertRecord* certs;
  uint32_t certCount;
};

// The buffers of one input. Each is released as soon as the next stage has
// consumed it; whatever is still held is released when the file is done.
struct SgenBuffers {
  explicit SgenBuffers(CryptoContext context) : current(context), encrypted(context) {}
  ArrayBlob input;        // the input file, read whole
  LibraryBlob current;    // the library's signed or stamped data
  HeapBlob archive;       // the ZIP or gzip image
  LibraryBlob encrypted;  // the library's
};

std::wstring Size(const std::wstring& path) { return GetFileSizeText(path); }

bool EndsInExtension(const std::wstring& name, const std::wstring& extension) {
  return name.rfind(L'.') != std::wstring::npos && LastExtension(name) == extension;
}

// The co-sign check of an input ending in .SigExt: `add` when it holds
// attached PKCS#7 signatures, `count` of them (the time-stamp index). An
// input whose signatures are not PKCS#7 is signed as plain data, so its new
// signature is the only one and is stamped at index 0.
bool ExistingSignatures(CryptoContext context, const RoadFile& file, uint32_t& count, bool& add,
                        StepFailure& failure) {
  count = 0;
  add = false;
  const SignatureKind kind = ReadSignatureKind(context, CryptoPath(file.claimedPath));
  if (kind.result == CryptoErrNoSignature) return true;
  const std::wstring size = Size(file.claimedPath);
  if (kind.result != 0) {
    failure = StepFailure{kind.result, L"", SignedInfoAction(nullptr, Shown(file.inputPath), size), true};
    return false;
  }
  if (const TextTemplate* other = OtherFormText(kind, SignatureForm::Attached)) {
    failure = StepFailure{ResultBadSignatureType, kDescriptionBadSignatureType,
                          SignedInfoAction(other, Shown(file.inputPath), size), true};
    return false;
  }
  add = kind.count >= 1 && kind.pkcs7;
  count = add ? kind.count : 0;
  return true;
}

// Reads the claimed input whole into `buffers.input`.
bool ReadInput(const RoadFile& file, SgenBuffers& buffers, StepFailure& failure) {
  uint32_t stage = 0;
  const uint32_t rc = ReadWholeFile(file.claimedPath, stage, buffers.input);
  if (rc == 0) return true;
  if (stage == kWholeFileStageSize) {
    failure = StepFailure{rc, rc == ResultFileSizeOutOfRange ? kDescriptionSizeOutOfRange : L"",
                          FillText(kActionGetSize, {Shown(file.inputPath)}), false};
  } else {
    failure = StepFailure{rc, L"",
                          FillText(stage == kWholeFileStageOpen ? kActionOpen : kActionReadFile,
                                   {Shown(file.inputPath), Size(file.claimedPath)}),
                          false};
  }
  return false;
}

// Packs `buffers.current` into `buffers.archive` under `entryName`; the
// current data are released whatever the result.
bool Archive(const SgenSettings& settings, const RoadFile& file, const std::wstring& entryName, SgenBuffers& buffers,
             StepFailure& failure) {
  const std::wstring action = FillText(kActionArchiving, {Shown(file.inputPath), Size(file.claimedPath)});
  if (settings.rule.zipFile != 1) {
    std::wstring errorText;
    const uint32_t rc = GzipBuffer(buffers.current.Get(), buffers.archive, entryName, errorText);
    buffers.current.Release();
    if (rc == 0) return true;
    buffers.archive.Release();
    failure = StepFailure{rc, errorText, action, false};
    return false;
  }

  // The ZIP is built in a buffer with room for the archive's own records and
  // for data that does not compress (packed files, signatures alone).
  const uint32_t capacity = ZipMemoryCapacity(buffers.current.Length(), entryName);
  if (capacity == 0 || !buffers.archive.Allocate(capacity)) {
    buffers.current.Release();
    failure = StepFailure{platform::ERROR_NOT_ENOUGH_MEMORY, L"", kActionMemory, false};
    return false;
  }
  uint8_t* image = buffers.archive.Data();
  ZipHandle* zip = ZipCreate(image, capacity, kZipKindMemory);
  if (zip == nullptr) {
    buffers.current.Release();
    buffers.archive.Release();
    failure = StepFailure{kCodeZipCreate, kDescriptionZipCreate, action, false};
    return false;
  }
  uint32_t rc = ZipAddEntry(zip, entryName, buffers.current.Data(), buffers.current.Length(), kZipKindMemory);
  buffers.current.Release();
  void* finished = nullptr;
  uint32_t length = 0;
  if (rc == 0) rc = ZipGetMemory(zip, finished, length);
  ZipClose(zip);
  if (rc != 0 || finished != image) {
    if (rc == 0) rc = ZipResultFailed;
    buffers.archive.Release();
    failure = StepFailure{rc, ZipResultText(rc), action, false};
    return false;
  }
  buffers.archive.SetLength(length);
  return true;
}

// The work of one claimed file: sign, stamp, pack, encrypt, write.
bool SignEncryptOne(const SgenSettings& settings, const RoadContext& road, RoadFile& file, StepFailure& failure) {
  CryptoContext context = road.context;
  const std::wstring& outputPath = FinalOutputPath(file);  // what the texts show; the step writes file.outputPath
  const bool endsInSigExt = EndsInExtension(file.inputName, settings.sigExt);
  uint32_t count = 0;
  bool add = false;
  if (endsInSigExt && !ExistingSignatures(context, file, count, add, failure)) return false;

  SgenBuffers buffers(context);
  if (!ReadInput(file, buffers, failure)) return false;

  SignParams signParams{};
  signParams.flags = settings.sign.signFlags;
  const DataBlob empty{};
  const uint32_t signedRc = OSTL_SignMem(context, &signParams, add ? &empty : &buffers.input.Get(),
                                         add ? &buffers.input.Get() : &empty, buffers.current.Out());
  buffers.input.Release();
  if (signedRc != 0) {
    failure = StepFailure{signedRc, L"",
                          FillText(kActionSign, {settings.rule.zcsProfile, Shown(file.inputPath),
                                                 Size(file.claimedPath), Shown(outputPath), L"0"}),
                          true};
    return false;
  }

  if (settings.sign.stamp) {
    LibraryBlob stamped(context);
    if (!StampSignatureMem(context, settings.sign.serverTsp, count, buffers.current, file.inputPath,
                           Size(file.claimedPath), outputPath, stamped, failure))
      return false;
    buffers.current = std::move(stamped);
  }

  const bool archived = settings.rule.zipFile != 0;
  if (archived) {
    const std::wstring entryName = endsInSigExt ? file.inputName : file.inputName + L"." + settings.sigExt;
    if (!Archive(settings, file, entryName, buffers, failure)) return false;
  }

  EncryptParams encryptParams{};
  encryptParams.certCount = settings.certCount;
  encryptParams.certs = settings.certs;
  encryptParams.flags = kEncryptFlagsMem;
  const uint32_t encryptedRc =
      OSTL_EncryptMem(context, &encryptParams, archived ? &buffers.archive.Get() : &buffers.current.Get(),
                      buffers.encrypted.Out());
  buffers.current.Release();
  buffers.archive.Release();
  if (encryptedRc != 0) {
    failure = StepFailure{encryptedRc, L"",
                          FillText(kActionEncrypt, {settings.rule.zcsProfile, Shown(file.inputPath),
                                                    Size(file.claimedPath), Shown(outputPath), L"0", L"0", L"0"}),
                          true};
    return false;
  }

  uint32_t stage = 0;
  const uint32_t written = WriteWholeFile(file.outputPath, stage, buffers.encrypted.Get());
  buffers.encrypted.Release();
  if (written != 0) {
    failure = StepFailure{written, L"",
                          stage == kWholeFileStageOpen ? FillText(kActionCreateFile, {Shown(outputPath)})
                                                       : FillText(kActionOpen, {Shown(outputPath), L"0"}),
                          false};
    return false;
  }
  return true;
}

}  // namespace

uint32_t SignEncryptFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const std::wstring& sigExt = call.settings.sigExt;
  RoadContext road = CallRoad(call, true);

  const SgenSettings settings{rule, sigExt, ReadSignSwitches(call.profile, rule.zcsProfile, false), call.certs,
                              call.certCount};

  const bool archived = rule.zipFile != 0;
  const TextTemplate format = archived ? kMessageSignArchiveEncrypt : kMessageSignEncrypt;
  const std::wstring tail = EncryptedExtensions(call);

  FileOperation operation;
  operation.outputBase = [](const std::wstring& name) { return name; };
  // A name ending in .SigExt keeps it; every other gets it added. Conflict
  // names keep the input's last extension, so both forms hold for them too.
  operation.outputPath = [&](const std::wstring& base) {
    return RulePath(rule.pathOut, base) + (EndsInExtension(base, sigExt) ? L"" : L"." + sigExt) + tail;
  };
  operation.message = EncryptMessage(call, format);
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return SignEncryptOne(settings, context, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}
