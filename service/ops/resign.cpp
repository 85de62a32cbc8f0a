// RESG; see resign.h.
#include "service/ops/resign.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/blob_owners.h"
#include "common/error_report.h"
#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/file_util.h"
#include "service/engine/stop_event.h"
#include "service/ops/cs_settings.h"
#include "service/ops/file_road.h"
#include "service/ops/stamp.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessageAttachedToAttached{
    L"CS profile : '%s' | Resign with verifying attached signature of file '%s' (size: %s), deliting signatures "
    L"(%s) and writing outcome into file with attached signature '%s' (size: %s) (new signature CS profile '%s')"};
constexpr TextTemplate kMessageAttachedToDetached{
    L"CS profile : '%s' | Resign with verifying attached signature of file '%s' (size: %s), deliting signatures "
    L"(%s) and writing outcome into file '%s' (size: %s) with cteation of detached signature file '%s' (size: %s) "
    L"(new signature CS profile '%s')"};
constexpr TextTemplate kMessageDetachedToAttached{
    L"CS profile : '%s' | Resign with verifying detached signature '%s' (size: %s) of file '%s' (size: %s), "
    L"deliting signatures (%s) and writing outcome into file with attached signature '%s' (size: %s) (new "
    L"signature CS profile '%s')"};
constexpr TextTemplate kMessageDetachedToDetached{
    L"CS profile : '%s' | Resign with verifying detached signature '%s' (size: %s) of file '%s' (size: %s), "
    L"deliting signatures (%s) and writing outcome into file '%s' (size: %s) with cteation of detached signature "
    L"file '%s' (size: %s) (new signature CS profile '%s')"};
constexpr TextTemplate kActionStreamInit{
    L"CS profile : '%s'. Initializing stream operation of creating signature of file %s (size: %s) into file %s "
    L"(size: %s)"};
constexpr TextTemplate kActionStreamUpdate{
    L"CS profile : '%s'. Updating data for stream operation of creating signature of file %s (size: %s) into file "
    L"%s (size: %s)"};
constexpr TextTemplate kActionStreamFinal{
    L"CS profile : '%s'. Finalizing stream operation of creating signature of file %s (size: %s) into file %s "
    L"(size: %s)"};

struct ResignSettings {
  explicit ResignSettings(const RuleConfig& ruleConfig) : rule(ruleConfig) {}
  const RuleConfig& rule;
  std::wstring sigExt, dsigExt, verifyExt;
  bool detachedIn = false, detachedOut = false;
  bool report = false, renameConflicts = false;
  VerifySwitches verify;  // of the rule's CS profile
  SignSwitches sign;      // of the re-signing CS profile
  std::string tspUrl;     // its server, as handed to the library
  CryptoContext verifying = nullptr, resigning = nullptr;
};

// The working names of one input (or pair): an attached input takes the
// pair's signature names and leaves the data names empty.
struct Input : DetachedPair {
  std::wstring stem;                      // the base (attached input) or the data name (detached input)
  std::wstring sigOut, dataOut, report;   // dataOut only with a detached output
  // Where the outputs are written (staged names, settled with the unit);
  // the records show the names above.
  std::wstring sigStaged, dataStaged, reportStaged;
  std::wstring message;
  // The claimed data's size, taken before the claim can become the data
  // output (the detached-to-detached path); empty: read from the claim.
  std::wstring dataSize;
  uint32_t count = 0;
  bool renamed = false;                   // the outputs carry a conflict name
};

// A failed step, with the context whose error stack the record shows.
struct Failure {
  uint32_t code = 0;
  std::wstring description;
  std::wstring action;            // after the prefix
  std::wstring errorStack;        // read right after the failing call
};

void SetOutputs(const ResignSettings& settings, Input& input, const std::wstring& stem, bool renamed,
                const std::wstring& inputName) {
  const std::wstring& out = settings.rule.pathOut;
  if (settings.detachedOut) {
    input.dataOut = RulePath(out, stem);
    input.sigOut = RulePath(out, stem) + L"." + settings.dsigExt;
  } else if (settings.detachedIn) {
    input.sigOut = RulePath(out, stem) + L"." + settings.sigExt;
  } else {
    input.sigOut = renamed ? RulePath(out, stem) + L"." + settings.sigExt : RulePath(out, inputName);
  }
  input.report = RulePath(out, stem) + L"." + settings.verifyExt;
  input.renamed = renamed;
}

bool OutputsTaken(const ResignSettings& settings, const Input& input) {
  if (settings.detachedOut) {
    if (platform::PathExists(input.dataOut) || platform::PathExists(input.sigOut)) return true;
  } else if (platform::PathExists(input.sigOut)) {
    return true;
  }
  return settings.report && platform::PathExists(input.report);
}

std::wstring Size(const std::wstring& path) { return GetFileSizeText(path); }

std::wstring Message(const ResignSettings& settings, const RoadContext& road, const Input& input, bool done) {
  const RuleConfig& rule = settings.rule;
  const std::wstring count = done ? std::to_wstring(input.count) : L"0";
  const std::wstring sigOutSize = done ? Size(input.sigOut) : L"0";
  const std::wstring dataOutSize = done && settings.detachedOut ? Size(input.dataOut) : L"0";
  const std::wstring sigSize = Size(input.signatureClaimed);
  const std::wstring dataSize = input.dataSize.empty() ? Size(input.dataClaimed) : input.dataSize;
  std::wstring text;
  if (!settings.detachedIn && !settings.detachedOut) {
    text = FillText(kMessageAttachedToAttached,
                    {rule.zcsProfile, input.signaturePath, sigSize, count, input.sigOut, sigOutSize, rule.resignProfile});
  } else if (!settings.detachedIn) {
    text = FillText(kMessageAttachedToDetached, {rule.zcsProfile, input.signaturePath, sigSize, count, input.dataOut,
                                                 dataOutSize, input.sigOut, sigOutSize, rule.resignProfile});
  } else if (settings.detachedOut) {
    text = FillText(kMessageDetachedToDetached,
                    {rule.zcsProfile, input.signaturePath, sigSize, input.dataPath, dataSize, count,
                     input.dataOut, dataOutSize, input.sigOut, sigOutSize, rule.resignProfile});
  } else {
    text = FillText(kMessageDetachedToAttached,
                    {rule.zcsProfile, input.signaturePath, sigSize, input.dataPath, dataSize, count,
                     input.sigOut, sigOutSize, rule.resignProfile});
  }
  return road.prefix + text;
}

// The outputs staged so far, in settling order: signature, data, report.
std::vector<StagedOutput> StagedOutputs(const Input& input) {
  std::vector<StagedOutput> outputs;
  if (!input.sigStaged.empty()) outputs.push_back({input.sigStaged, input.sigOut});
  if (!input.dataStaged.empty()) outputs.push_back({input.dataStaged, input.dataOut});
  if (!input.reportStaged.empty()) outputs.push_back({input.reportStaged, input.report});
  return outputs;
}

// The claimed input (or pair) into the error folder, deleting what was
// staged first, then the record. 0 or a fatal result.
uint32_t Fail(const ResignSettings& settings, RoadContext& road, Input& input, const Failure& failure) {
  DeleteStagedOutputs(StagedOutputs(input));
  if (settings.detachedIn)
    return FailDetachedPair(road, input, input.message,
                            StepFailure{failure.code, failure.description, failure.action,
                                        !failure.errorStack.empty(), failure.errorStack});
  const std::wstring action = failure.action.empty() ? std::wstring() : ActionPrefix(road) + failure.action;
  if (uint32_t fatal = MoveToErrorFolder(*road.log, input.signatureClaimed, input.signatureError, L"")) return fatal;
  return WriteRoadRecord(road, failure.code, input.message + FillText(kMessageMovedToError, {input.signatureError}),
                         failure.description, action, failure.errorStack);
}

// Attributes and exclusive open of an attached input. `handled`: the input
// was recorded (and moved, unless its attributes could not be read).
uint32_t TestClaimed(const ResignSettings& settings, RoadContext& road, Input& input, bool& handled) {
  handled = true;
  const std::wstring openText = FillText(kActionOpen, {Shown(input.signaturePath), Size(input.signatureClaimed)});
  platform::FileInfo info;
  if (uint32_t rc = platform::GetFileInfo(input.signatureClaimed, info)) {
    const std::wstring action =
        ActionPrefix(road) + openText + FillText(kActionRemainsClaimed, {Shown(input.signatureClaimed)});
    return WriteRoadRecord(road, rc, input.message, L"", action);
  }
  if (uint32_t rc = ExclusiveOpenTest(input.signatureClaimed, info)) {
    std::wstring action = openText;
    if (info.attributes & platform::FILE_ATTRIBUTE_READONLY) action += kActionReadOnly;
    return Fail(settings, road, input, Failure{rc, L"", action, L""});
  }
  handled = false;
  return 0;
}

bool ReadInput(const std::wstring& path, const std::wstring& claimed, ArrayBlob& blob, Failure& failure) {
  uint32_t stage = 0;
  const uint32_t rc = ReadWholeFile(claimed, stage, blob);
  if (rc == 0) return true;
  const std::wstring shown = Shown(path), size = Size(claimed);
  failure = Failure{rc, L"", L"", L""};
  // A file-error cause has its own text, not that of the system code of the
  // same number; only a buffer that could not be had is a system code.
  if (!(stage == kWholeFileStageRead && rc == platform::ERROR_NOT_ENOUGH_MEMORY))
    GetFileErrorDescription(rc, failure.description);
  if (stage == kWholeFileStageOpen) {
    failure.action = FillText(kActionOpen, {shown, size});
  } else if (stage == kWholeFileStageSize) {
    failure.action = FillText(kActionGetSize, {shown});
    if (rc == ResultFileSizeOutOfRange) failure.description = kDescriptionSizeOutOfRange;
  } else {
    failure.action = FillText(kActionReadFile, {shown, size});
  }
  return false;
}

// The kind and number of the input's signatures.
bool CheckSignedInfo(const ResignSettings& settings, const Input& input, const DataBlob& signature, uint32_t& count,
                     Failure& failure) {
  const SignatureKind kind = ReadSignatureKind(settings.verifying, signature);
  count = kind.count;
  // PKCS#7 is tested before the form here.
  const TextTemplate* kindText = nullptr;
  uint32_t refusal = 0;
  if (kind.result == CryptoErrNoSignature || count == 0) {
    // A call that succeeds without any signature is no success either.
    refusal = kind.result != 0 ? kind.result : CryptoErrNoSignature;
  } else if ((kindText = !kind.pkcs7 ? &kKindNotPkcs7
                                     : OtherFormText(kind, settings.detachedIn ? SignatureForm::Detached
                                                                               : SignatureForm::Attached)) != nullptr) {
    refusal = ResultBadSignatureType;
  }
  if (refusal == 0) return true;
  failure = Failure{refusal, kindText != nullptr ? kDescriptionBadSignatureType : L"",
                    SignedInfoAction(kindText, Shown(input.signaturePath), Size(input.signatureClaimed)),
                    GetCryptoErrorStack(settings.verifying)};
  return false;
}

// The new signature of `data`: attached in one call, detached as a stream of
// one chunk.
bool Sign(const ResignSettings& settings, const Input& input, const DataBlob& data, LibraryBlob& signature,
          Failure& failure) {
  const SignParams params{settings.sign.signFlags, 0, 0};
  const DataBlob empty{0, nullptr};
  const std::wstring& source = settings.detachedIn ? input.dataPath : input.signaturePath;
  const std::wstring& sourceClaimed = settings.detachedIn ? input.dataClaimed : input.signatureClaimed;
  auto refused = [&](uint32_t rc, TextTemplate text) {
    failure = Failure{
        rc, L"",
        FillText(text, {settings.rule.resignProfile, Shown(source), Size(sourceClaimed), Shown(input.sigOut), L"0"}),
        GetCryptoErrorStack(settings.resigning)};
    return false;
  };
  if (!settings.detachedOut) {
    const uint32_t rc = OSTL_SignMem(settings.resigning, &params, &data, &empty, signature.Out());
    return rc == 0 || refused(rc, kActionSign);
  }
  // A failed Init or Update ends its stream in the library: no Final then.
  CryptoStreamHandle stream = 0;
  if (uint32_t rc = OSTL_StrSignInitMem(settings.resigning, &params, &empty, &stream))
    return refused(rc, kActionStreamInit);
  if (uint32_t rc = OSTL_StrSignUpdateMem(settings.resigning, &params, &stream, &data))
    return refused(rc, kActionStreamUpdate);
  const uint32_t rc = OSTL_StrSignFinalMem(settings.resigning, &params, &stream, signature.Out());
  return rc == 0 || refused(rc, kActionStreamFinal);
}

// Writes an output at `path` (its staged name); the texts show `shown`.
bool WriteOutput(const std::wstring& path, const std::wstring& shown, const DataBlob& data, Failure& failure) {
  uint32_t stage = 0;
  const uint32_t rc = WriteWholeFile(path, stage, data);
  if (rc == 0) return true;
  // The result is a file-error cause: its own text, not that of the system code of the same number.
  const wchar_t* text = platform::FileErrorCauseText(rc);
  failure = Failure{rc, text != nullptr ? text : L"",
                    stage == kWholeFileStageOpen ? FillText(kActionCreateFile, {Shown(shown)})
                                                 : FillText(kActionOpen, {Shown(shown), L"0"}),
                    L""};
  return false;
}

// The time stamp of the new signature (when asked for) and the signature
// output (staged); `signature` is released on every path.
bool StampAndWrite(const ResignSettings& settings, const Input& input, const std::wstring& source,
                   const std::wstring& sourceClaimed, LibraryBlob& signature, Failure& failure) {
  LibraryBlob stamped(settings.verifying);
  if (settings.sign.stamp) {
    const TspStampParams stampParams{kTspStampFlags, 0, 0, 0, 0};
    const uint32_t rc = OSTL_TspUrlStampPkcs7Mem(settings.resigning, &stampParams, settings.tspUrl.c_str(),
                                                 &signature.Get(), stamped.Out());
    signature.Release();
    if (rc != 0) {
      failure = Failure{rc, L"",
                        FillText(kActionSetTsp, {platform::AnsiToWide(settings.tspUrl), Shown(source),
                                                 Size(sourceClaimed), Shown(input.sigOut), L"0"}),
                        GetCryptoErrorStack(settings.resigning)};
      return false;
    }
  }
  return WriteOutput(input.sigStaged, input.sigOut, settings.sign.stamp ? stamped.Get() : signature.Get(), failure);
}

// The chunks of the detached-to-detached path: data files of any size pass
// through in pieces of this many bytes.
constexpr uint32_t kStreamChunkSize = 100000000;

constexpr TextTemplate kActionVerifyStreamInit{
    L"CS profile : '%s'. Initializing stream operation of verification detached signature '%s' (size: %s) of file "
    L"%s (size: %s)"};
constexpr TextTemplate kActionVerifyStreamUpdate{
    L"CS profile : '%s'. Updating data for stream operation of verification detached signature '%s' (size: %s) of "
    L"file %s (size: %s)"};
constexpr TextTemplate kActionVerifyStreamFinal{
    L"CS profile : '%s'. Finalizing stream operation of verification detached signature '%s' (size: %s) of file "
    L"%s (size: %s)"};
constexpr TextTemplate kActionDetachedStreamInit{
    L"CS profile : '%s'. Initializing stream operation of creating detached signature of file %s (size: %s) into "
    L"file %s (size: %s)"};
constexpr TextTemplate kActionDetachedStreamUpdate{
    L"CS profile : '%s'. Updating data for stream operation of creating detached signature of file %s (size: %s) "
    L"into file %s (size: %s)"};
constexpr TextTemplate kActionDetachedStreamFinal{
    L"CS profile : '%s'. Finalizing stream operation of creating detached signature of file %s (size: %s) into "
    L"file %s (size: %s)"};

// A file error of the stream path: its cause code, with the cause's own text.
Failure FileFailure(uint32_t win32Code, const std::wstring& action) {
  const uint32_t cause = platform::FileErrorCodeFromWin32(win32Code);
  const wchar_t* text = platform::FileErrorCauseText(cause);
  return Failure{cause, text != nullptr ? text : L"", action, L""};
}

// The two streams of the detached-to-detached path. A stream that is given
// up is ended by its final call, whose results are released; a stream whose
// own Init or Update failed was ended by the library.
class StreamPair {
 public:
  StreamPair(const ResignSettings& settings, const VerifyParams& verifyParams, const SignParams& signParams)
      : settings_(settings), verifyParams_(verifyParams), signParams_(signParams) {}
  ~StreamPair() {
    EndVerify();
    EndSign();
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;

  CryptoStreamHandle verify = 0, sign = 0;
  bool verifyOpen = false, signOpen = false;

  void EndVerify() {
    if (!verifyOpen) return;
    verifyOpen = false;
    LibraryBlob out(settings_.verifying);
    VerifyResult result;
    std::memset(&result, 0, sizeof result);
    OSTL_StrVerifyFinalMem(settings_.verifying, &verifyParams_, &verify, out.Out(), &result);
    OSTL_FreeVerifyResult(settings_.verifying, &result);
  }
  void EndSign() {
    if (!signOpen) return;
    signOpen = false;
    LibraryBlob out(settings_.verifying);
    OSTL_StrSignFinalMem(settings_.resigning, &signParams_, &sign, out.Out());
  }

 private:
  const ResignSettings& settings_;
  const VerifyParams& verifyParams_;
  const SignParams& signParams_;
};

// The stages of the detached-to-detached path for one pair: both streams
// opened, the data file passed through them and copied, both streams
// finalised. Every failure's error stack is read before the other stream is
// ended: ending a verification stream replaces the stack of its context,
// which may be the re-signing context too.
class DetachedStreams {
 public:
  DetachedStreams(const ResignSettings& settings, const Input& input)
      : settings_(settings),
        input_(input),
        sigShown_(Shown(input.signaturePath)),
        sigSize_(Size(input.signatureClaimed)),
        dataShown_(Shown(input.dataPath)),
        dataSize_(Size(input.dataClaimed)),
        sigOutShown_(Shown(input.sigOut)),
        verifyParams_(VerifyParamsOf(settings)),
        signParams_{settings.sign.signFlags, 0, 0},
        streams_(settings, verifyParams_, signParams_) {}

  // Opens the verification of the old signature (whose bytes go once the
  // library has them) and the new signature's stream.
  bool OpenStreams(ArrayBlob signatureIn, Failure& failure) {
    if (uint32_t rc =
            OSTL_StrVerifyInitMem(settings_.verifying, &verifyParams_, &signatureIn.Get(), &streams_.verify)) {
      failure = Failure{rc, L"", VerifyText(kActionVerifyStreamInit), GetCryptoErrorStack(settings_.verifying)};
      return false;
    }
    streams_.verifyOpen = true;
    DataBlob empty;
    std::memset(&empty, 0, sizeof empty);
    if (uint32_t rc = OSTL_StrSignInitMem(settings_.resigning, &signParams_, &empty, &streams_.sign)) {
      failure = Failure{rc, L"", SignText(kActionDetachedStreamInit), GetCryptoErrorStack(settings_.resigning)};
      return false;
    }
    streams_.signOpen = true;
    return true;
  }

  // Reads the data file once in chunks, each fed to both streams; the file
  // is closed when this returns.
  bool PassDataThroughStreams(Failure& failure) {
    platform::FileHandle data;
    if (uint32_t rc = platform::OpenFile(input_.dataClaimed, platform::kAccessRead, platform::kShareNone,
                                         platform::Disposition::OpenExisting, data)) {
      failure = FileFailure(rc, FillText(kActionOpen, {Shown(input_.dataClaimed), dataSize_}));
      return false;
    }
    if (!CreateDataOutput(failure)) return false;
    uint64_t length = 0;
    if (uint32_t rc = platform::GetFileSizeOf(data, length)) {
      failure = FileFailure(rc, ReadText());
      return false;
    }
    // One buffer for every chunk, of the first (the largest) chunk's size:
    // its pages are faulted in once, not once per chunk.
    std::unique_ptr<uint8_t[]> buffer;
    for (uint64_t position = 0; position < length;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kStreamChunkSize, length - position));
      size_t read = 0;
      if (!PassChunk(data, buffer, size, read, failure)) return false;
      position += read;
    }
    return true;
  }

  // Finalises both streams: the old signature's verification into `result`,
  // the new signature into `signature`.
  bool FinishStreams(HeldVerifyResult& result, LibraryBlob& signature, Failure& failure) {
    {
      LibraryBlob out(settings_.verifying);
      streams_.verifyOpen = false;
      if (uint32_t rc = OSTL_StrVerifyFinalMem(settings_.verifying, &verifyParams_, &streams_.verify, out.Out(),
                                               result.Out())) {
        failure = Failure{rc, L"", VerifyText(kActionVerifyStreamFinal), GetCryptoErrorStack(settings_.verifying)};
        return false;
      }
    }
    streams_.signOpen = false;
    if (uint32_t rc = OSTL_StrSignFinalMem(settings_.resigning, &signParams_, &streams_.sign, signature.Out())) {
      failure = Failure{rc, L"", SignText(kActionDetachedStreamFinal), GetCryptoErrorStack(settings_.resigning)};
      return false;
    }
    return true;
  }

 private:
  static VerifyParams VerifyParamsOf(const ResignSettings& settings) {
    VerifyParams params{};
    params.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached | settings.verify.NotCopyToLocalFlag();
    params.options = kVerifyOptions;
    return params;
  }

  // The data output is created once the data file is open, before the first
  // chunk is read: an output folder where it cannot be created fails here,
  // with its name. The data reach the output when the unit settles (the
  // claim renamed, or copied onto another mount), so the file created here
  // under a work name is deleted at once.
  bool CreateDataOutput(Failure& failure) {
    const std::wstring created = input_.note->StageName(input_.dataOut);
    platform::FileHandle output;
    if (uint32_t rc = platform::OpenFile(created, platform::kAccessWrite, platform::kShareNone,
                                         platform::Disposition::CreateNew, output)) {
      failure = FileFailure(rc, FillText(kActionCreateFile, {Shown(input_.dataOut)}));
      return false;
    }
    platform::CloseFile(output);
    platform::DeleteFile(created);
    return true;
  }

  // One chunk of up to `size` bytes: read, fed to both streams. `buffer` is
  // allocated for the first chunk and holds every later one.
  bool PassChunk(platform::FileHandle& data, std::unique_ptr<uint8_t[]>& buffer, size_t size, size_t& read,
                 Failure& failure) {
    if (!buffer) buffer.reset(new (std::nothrow) uint8_t[size + 1]);
    if (!buffer) {
      failure = Failure{platform::ERROR_NOT_ENOUGH_MEMORY, L"", kActionMemory, L""};
      return false;
    }
    if (uint32_t rc = platform::ReadFile(data, buffer.get(), size, read)) {
      failure = FileFailure(rc, ReadText());
      return false;
    }
    if (read == 0) {
      failure = Failure{ResultFileSizeOutOfRange, kDescriptionSizeOutOfRange, ReadText(), L""};
      return false;
    }
    DataBlob chunk;
    std::memset(&chunk, 0, sizeof chunk);
    chunk.length = static_cast<uint32_t>(read);
    chunk.data = buffer.get();
    if (uint32_t rc = OSTL_StrVerifyUpdateMem(settings_.verifying, &verifyParams_, &streams_.verify, &chunk)) {
      streams_.verifyOpen = false;
      failure = Failure{rc, L"", VerifyText(kActionVerifyStreamUpdate), GetCryptoErrorStack(settings_.verifying)};
      return false;
    }
    if (uint32_t rc = OSTL_StrSignUpdateMem(settings_.resigning, &signParams_, &streams_.sign, &chunk)) {
      streams_.signOpen = false;
      failure = Failure{rc, L"", SignText(kActionDetachedStreamUpdate), GetCryptoErrorStack(settings_.resigning)};
      return false;
    }
    return true;
  }

  std::wstring VerifyText(TextTemplate text) const {
    return FillText(text, {settings_.rule.zcsProfile, sigShown_, sigSize_, dataShown_, dataSize_});
  }
  std::wstring SignText(TextTemplate text) const {
    return FillText(text, {settings_.rule.resignProfile, dataShown_, dataSize_, sigOutShown_, L"0"});
  }
  std::wstring ReadText() const { return FillText(kActionReadFile, {Shown(input_.dataClaimed), dataSize_}); }

  const ResignSettings& settings_;
  const Input& input_;
  const std::wstring sigShown_, sigSize_, dataShown_, dataSize_, sigOutShown_;
  const VerifyParams verifyParams_;
  const SignParams signParams_;
  StreamPair streams_;  // ended (when still open) before the texts and parameters go
};

// The detached-to-detached path: the data file passed once through the
// verification of the old detached signature and the new detached signature,
// then the new signature (stamped when asked for) written. The data output
// is the claimed data itself, put in place when the unit settles (a copy
// only where the output folder is on another file system): its bytes are
// the data's, which are neither written nor synced a second time.
// On failure `failure` says what the record needs.
bool StreamWork(const ResignSettings& settings, Input& input, ArrayBlob signatureIn, HeldVerifyResult& result,
                Failure& failure) {
  DetachedStreams streams(settings, input);
  if (!streams.OpenStreams(std::move(signatureIn), failure)) return false;
  if (!streams.PassDataThroughStreams(failure)) return false;
  LibraryBlob signature(settings.verifying);
  if (!streams.FinishStreams(result, signature, failure)) return false;
  if (!StampAndWrite(settings, input, input.dataPath, input.dataClaimed, signature, failure)) return false;
  input.dataSize = Size(input.dataClaimed);
  std::vector<StagedOutput> staged;
  bool copied = false;
  if (uint32_t rc = StageClaimAsOutput(*input.note, input.dataClaimed, input.dataOut, staged, copied)) {
    failure = FileFailure(rc, FillText(kActionCreateFile, {Shown(input.dataOut)}));
    return false;
  }
  input.dataStaged = staged.back().staged;
  return true;
}

// From the read to the success record, for a claimed input whose outputs
// are settled.
uint32_t Resign(const ResignSettings& settings, RoadContext& road, Input& input) {
  ArrayBlob signatureIn, dataIn;
  Failure failure;
  if (!ReadInput(input.signaturePath, input.signatureClaimed, signatureIn, failure)) return Fail(settings, road, input, failure);
  if (settings.detachedIn && !settings.detachedOut && !ReadInput(input.dataPath, input.dataClaimed, dataIn, failure)) {
    signatureIn.Release();
    return Fail(settings, road, input, failure);
  }

  if (!CheckSignedInfo(settings, input, signatureIn.Get(), input.count, failure))
    return Fail(settings, road, input, failure);

  const std::wstring sigShown = Shown(input.signaturePath), sigSize = Size(input.signatureClaimed);
  TspCheckList stamps;
  if (settings.verify.autoVerifyTsp != 0) {
    const int32_t noTspIsError = settings.verify.noTspIsError;
    if (uint32_t rc = CheckTimeStampsMem(settings.verifying, signatureIn.Get(), input.count, noTspIsError, stamps)) {
      const std::wstring text =
          settings.detachedIn
              ? FillText(kActionTspDetached, {Shown(input.dataPath), Size(input.dataClaimed), sigShown, sigSize})
              : FillText(kActionTspVerification, {sigShown, sigSize});
      return Fail(settings, road, input,
                  Failure{rc, L"", WithTimeStampBlock(text, stamps), TimeStampErrorStack(stamps)});
    }
  }

  HeldVerifyResult result(settings.verifying);
  if (settings.detachedIn && settings.detachedOut) {
    if (!StreamWork(settings, input, std::move(signatureIn), result, failure)) return Fail(settings, road, input, failure);
  } else {
    // Verification; an attached input comes back as its content without the
    // signatures.
    VerifyParams params{};
    params.flags = kVerifyFlagPkcs7 | (settings.detachedIn ? kVerifyFlagDetached : kVerifyFlagRemoveSignatures) |
                   settings.verify.NotCopyToLocalFlag();
    params.removeCount = settings.detachedIn ? 0 : input.count;
    params.options = kVerifyOptions;
    LibraryBlob content(settings.verifying);
    const uint32_t verifyRc = OSTL_VerifyMem(settings.verifying, &params, settings.detachedIn ? &dataIn.Get() : nullptr,
                                             &signatureIn.Get(), content.Out(), result.Out());
    const std::wstring verifyStack = verifyRc != 0 ? GetCryptoErrorStack(settings.verifying) : std::wstring();
    if (settings.detachedIn) content.Release();
    signatureIn.Release();
    if (verifyRc != 0) {
      const std::wstring action = WithSignatureBlock(
          settings.detachedIn ? FillText(kActionVerifyDetached, {settings.rule.zcsProfile, sigShown, sigSize,
                                                                 Shown(input.dataPath), Size(input.dataClaimed)})
                              : FillText(kActionVerify, {settings.rule.zcsProfile, sigShown, sigSize}),
          result.Get(), stamps);
      result.Release();
      content.Release();
      dataIn.Release();
      return Fail(settings, road, input, Failure{verifyRc, L"", action, verifyStack});
    }
    const DataBlob& data = settings.detachedIn ? dataIn.Get() : content.Get();

    LibraryBlob signature(settings.verifying);
    if (!Sign(settings, input, data, signature, failure)) return Fail(settings, road, input, failure);

    if (!StampAndWrite(settings, input, input.dataPath.empty() ? input.signaturePath : input.dataPath,
                       input.dataPath.empty() ? input.signatureClaimed : input.dataClaimed, signature, failure))
      return Fail(settings, road, input, failure);
    if (settings.detachedOut && !WriteOutput(input.dataStaged, input.dataOut, data, failure))
      return Fail(settings, road, input, failure);
    content.Release();
    dataIn.Release();
  }

  const std::vector<std::wstring> unsatisfied = CheckSignerLists(settings.rule.signerLists, result.Get());
  if (!unsatisfied.empty()) {
    result.Release();
    return Fail(settings, road, input,
                Failure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)), kActionCheckSigners,
                        L""});
  }
  if (settings.report) {
    StepFailure reportFailure;
    if (!WriteVerifyFileStep(input.reportStaged, result.Get(), stamps, reportFailure, input.report)) {
      result.Release();
      return Fail(settings, road, input,
                  Failure{reportFailure.code, reportFailure.description, reportFailure.action, L""});
    }
  }
  result.Release();

  // The outputs are put in place together with the unit's note.
  std::vector<std::wstring> claims = {input.signatureClaimed};
  if (settings.detachedIn) claims.push_back(input.dataClaimed);
  return SettleAndFinishUnit(
      road, input.note, StagedOutputs(input), input.message, claims, claims,
      [&](const StepFailure& failed) {
        return Fail(settings, road, input, Failure{failed.code, failed.description, failed.action, L""});
      },
      {},
      [&](const std::vector<StagedOutput>& settled) {
        for (const StagedOutput& output : settled) {
          if (output.staged == input.sigStaged) input.sigOut = output.final;
          if (output.staged == input.dataStaged) input.dataOut = output.final;
        }
        input.message = Message(settings, road, input, true);
        return input.message;
      });
}

uint32_t HandleName(const ResignSettings& settings, RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = settings.rule;
  const std::wstring lastExtension = LastExtension(name);
  const std::wstring inputPath = RulePath(rule.pathIn, name);
  const std::wstring claimedPath = inputPath + L"." + kTempExtension;
  auto renameText = [&](const std::wstring& path, const std::wstring& claimed) {
    return road.prefix + FillText(kActionRename, {path, Size(path), claimed});
  };
  if (lastExtension == kTempExtension)
    return WriteRoadRecord(road, ResultTempFileSkipped, renameText(inputPath, claimedPath),
                           FillText(kDescriptionTempSkipped, {Shown(inputPath), kTempExtension}));
  const bool hasExtension = name.rfind(L'.') != std::wstring::npos;
  const bool listedSignature = hasExtension && lastExtension == settings.dsigExt;
  if (!platform::PathExists(inputPath)) {
    if (listedSignature) return 0;
    return WriteRoadRecord(road, ResultFileNotFound, renameText(inputPath, claimedPath),
                           FillText(kDescriptionNotFound, {Shown(inputPath)}));
  }

  Input input;
  const auto fail = [&](const StepFailure& failure) {
    return Fail(settings, road, input, Failure{failure.code, failure.description, failure.action, L""});
  };
  const auto rename = [&](const std::wstring& conflictName) { SetOutputs(settings, input, conflictName, true, name); };
  if (settings.detachedIn) {
    static_cast<DetachedPair&>(input) = NameDetachedPair(rule, name, settings.dsigExt);
    input.stem = input.dataName;
    SetOutputs(settings, input, input.stem, false, name);
    PairWay way;
    way.message = [&] { return Message(settings, road, input, false); };
    way.fail = fail;
    way.outputsTaken = [&] { return OutputsTaken(settings, input); };
    way.rename = rename;
    way.shownOutput = &input.sigOut;
    bool ready = false;
    if (uint32_t rc = PrepareDetachedPair(road, input, way, input.message, ready); rc != 0 || !ready) return rc;
  } else {
    input.signaturePath = inputPath;
    input.signatureClaimed = claimedPath;
    input.signatureError = RulePath(rule.pathError, name);
    // A name whose only '.' is its first character is its own base.
    const size_t dot = name.rfind(L'.');
    input.stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    // The claim is named in the unit's locked note before it is made.
    uint32_t rc = input.note->Begin(platform::FolderOf(inputPath));
    if (rc == 0) rc = input.note->AddClaim(claimedPath);
    if (rc == 0) rc = platform::RenameFile(inputPath, claimedPath);
    if (rc != 0) {
      input.note->End();
      return WriteRoadRecord(road, rc, renameText(inputPath, claimedPath));
    }
    SetOutputs(settings, input, input.stem, false, name);
    input.message = Message(settings, road, input, false);
    bool handled = false;
    if (uint32_t rc = TestClaimed(settings, road, input, handled); rc != 0 || handled) return rc;
    StepFailure failure;
    if (!SettleOutputNames(
            settings.renameConflicts, input.stem, [&] { return OutputsTaken(settings, input); }, rename,
            input.sigOut, failure))
      return fail(failure);
    input.message = Message(settings, road, input, false);
  }
  input.sigStaged = input.note->StageName(input.sigOut);
  // The detached-to-detached path stages its data output when its streams are done.
  if (settings.detachedOut && !settings.detachedIn) input.dataStaged = input.note->StageName(input.dataOut);
  if (settings.report) input.reportStaged = input.note->StageName(input.report);
  return Resign(settings, road, input);
}

CryptoContext ContextAt(const CryptoContextList& contexts, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < contexts.size() ? contexts[index].context : nullptr;
}

}  // namespace

uint32_t ResignFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const ProfileConfig& profile = call.profile;
  RoadContext road = CallRoad(call, true);
  ResignSettings settings(rule);
  settings.sigExt = call.settings.sigExt;
  settings.dsigExt = call.settings.dsigExt;
  settings.verifyExt = call.settings.verifyFileExt;
  settings.detachedIn = rule.inFormatDet != 0;
  settings.detachedOut = rule.outFormatDet != 0;
  settings.report = profile.verifyResignFile != 0;
  settings.renameConflicts = profile.renameConfFiles != 0;
  settings.verify = ReadVerifySwitches(profile, rule);
  settings.sign = ReadSignSwitches(profile, rule.resignProfile, settings.detachedOut);
  settings.tspUrl = TspUrl(settings.sign.serverTsp);
  settings.verifying = ContextAt(call.contexts, rule.csIndex);
  settings.resigning = ContextAt(call.contexts, rule.resignCsIndex);

  for (const std::wstring& name : call.names) {
    if (StopRequested()) return 0;
    if (uint32_t rc = HandleName(settings, road, name)) return rc;
  }
  return 0;
}
