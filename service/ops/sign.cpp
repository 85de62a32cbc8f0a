// The SIGN, CDSG and DSIG operations; see sign.h.
#include "service/ops/sign.h"

#include "common/error_report.h"
#include "common/result_codes.h"
#include "cryptolib/ostl_codes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
#include "service/ops/cs_settings.h"
#include "service/ops/file_road.h"
#include "service/ops/stamp.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessageSign{
    L"CS profile : '%s' | Create signature of file %s (size: %s) into file %s (size: %s)"};
constexpr TextTemplate kMessageDetached{
    L"CS profile : '%s' | Create detached signature of file %s (size: %s) and write outcome into file %s "
    L"(size: %s)"};
constexpr TextTemplate kMessageAddDetached{
    L"CS profile : '%s' | Add detached signature of file %s (size: %s) into file %s (size: %s)"};

// What every file of one call shares.
struct SignSettings {
  const RuleConfig& rule;
  std::wstring extension;  // E
  bool detached;
  SignSwitches sign;
};

std::wstring Size(const std::wstring& path) { return GetFileSizeText(path); }

// The data copy beside a detached signature Out/K.E: Out/K.
std::wstring DataCopyOf(const SignSettings& settings, const std::wstring& signaturePath) {
  return signaturePath.substr(0, signaturePath.size() - settings.extension.size() - 1);
}

// The signatures already in a signed file: `count` and whether the new one
// is added to them. False with `failure` when the information cannot be read.
bool ExistingSignatures(const SignSettings& settings, CryptoContext context, const std::wstring& claimedPath,
                        const std::wstring& inputPath, uint32_t& count, bool& add, StepFailure& failure) {
  count = 0;
  add = false;
  const SignatureKind kind = ReadSignatureKind(context, CryptoPath(claimedPath));
  if (kind.result == CryptoErrNoSignature) return true;
  if (kind.result != 0) {
    failure = StepFailure{kind.result, L"", SignedInfoAction(nullptr, Shown(inputPath), Size(claimedPath)), true};
    return false;
  }
  if (kind.count == 0) return true;
  // Signatures of another kind are verified all the same, and the file is
  // then signed as plain data: the new signature is the only one, index 0.
  add = kind.pkcs7;
  count = add ? kind.count : 0;
  VerifyParams params{};
  params.flags = kVerifyFlagPkcs7;
  VerifyResult result{};
  const uint32_t verified =
      OSTL_VerifyFile(context, &params, nullptr, CryptoPath(claimedPath).c_str(), nullptr, &result);
  OSTL_FreeVerifyResult(context, &result);
  if (verified != 0) {
    failure =
        StepFailure{verified, L"",
                    FillText(kActionVerify, {settings.rule.zcsProfile, Shown(claimedPath), Size(claimedPath)}), true};
    return false;
  }
  return true;
}

// The record of a unit whose data copy found its name taken when it was
// put in place: the copy's failure (the signature's: "Create file").
PlaceFailure CopyFailure(size_t copy, const std::wstring& dataPath, const std::wstring& dataSize) {
  return [copy, dataPath, dataSize](const std::vector<StagedOutput>& outputs, size_t output, uint32_t rc) {
    const std::wstring& target = outputs[output].final;
    if (output != copy) return StepFailure{rc, L"", FillText(kActionCreateFile, {Shown(target)}), false};
    return StepFailure{rc, L"", FillText(kActionCopy, {Shown(dataPath), dataSize, Shown(target), Size(target)}),
                       false};
  };
}

// SIGN and CDSG: the work of one claimed file.
bool SignOne(const SignSettings& settings, const RoadContext& road, RoadFile& file, StepFailure& failure) {
  uint32_t count = 0;
  bool add = false;
  if (!settings.detached && file.lastExtension == settings.extension) {
    if (!ExistingSignatures(settings, road.context, file.claimedPath, file.inputPath, count, add, failure))
      return false;
  }
  SignParams params{};
  params.flags = settings.sign.signFlags;
  const std::string claimed = CryptoPath(file.claimedPath), output = CryptoPath(file.outputPath);
  const uint32_t rc = settings.detached
                          ? OSTL_StrSignFile(road.context, &params, claimed.c_str(), nullptr, output.c_str())
                      : add ? OSTL_SignFile(road.context, &params, nullptr, claimed.c_str(), output.c_str())
                            : OSTL_SignFile(road.context, &params, claimed.c_str(), nullptr, output.c_str());
  if (rc != 0) {
    failure = StepFailure{rc, L"", L"", true};
    return false;
  }
  if (settings.sign.stamp && !StampSignatureFile(road.context, settings.sign.serverTsp, count, file.outputPath,
                                            file.inputPath, Size(file.claimedPath), failure, FinalOutputPath(file),
                                            file.note))
    return false;
  if (settings.detached) {
    // The data beside the signature is settled with it: the claimed input
    // itself, renamed into place, or a copy where the output folder is on
    // another file system.
    const std::wstring copy = DataCopyOf(settings, FinalOutputPath(file));
    const std::wstring size = Size(file.claimedPath);
    bool copied = false;
    if (uint32_t rc = StageClaimAsOutput(*file.note, file.claimedPath, copy, file.outputs, copied)) {
      failure = StepFailure{rc, L"", FillText(kActionCopy, {Shown(file.inputPath), size, Shown(copy), L"0"}), false};
      return false;
    }
    file.finish.inputSize = size;
    file.finish.deleteClaimed = copied;
    file.finish.placeFailure = CopyFailure(file.outputs.size() - 1, file.inputPath, size);
  }
  return true;
}

// --- DSIG ---------------------------------------------------------------

struct Pair : DetachedPair {
  std::wstring output, copy;  // Out/D.E, Out/D (or Out/K.E, Out/K)
  std::wstring message;
  std::wstring dataSize;  // the data's size once its claim may become the copy; empty: the claim's now
};

std::wstring PairMessage(const SignSettings& settings, const RoadContext& road, const Pair& pair,
                         const std::wstring& outputSize) {
  const std::wstring dataSize = pair.dataSize.empty() ? Size(pair.dataClaimed) : pair.dataSize;
  return road.prefix +
         FillText(kMessageAddDetached, {settings.rule.zcsProfile, pair.dataPath, dataSize, pair.output, outputSize});
}

// Moves the pair into the error folder and writes the failure record.
uint32_t FailPair(RoadContext& road, Pair& pair, const StepFailure& failure) {
  return FailDetachedPair(road, pair, pair.message, failure);
}

// The signed information of the signature file: a detached PKCS#7 signature
// with at least one signature, whose count comes back.
bool DetachedSignatures(RoadContext& road, const Pair& pair, uint32_t& count, StepFailure& failure) {
  const SignatureKind kind = ReadSignatureKind(road.context, CryptoPath(pair.signatureClaimed));
  count = kind.count;
  const bool read = kind.result == 0 && count >= 1;
  const TextTemplate* refused = read ? DetachedPairKindText(kind) : nullptr;
  if (read && refused == nullptr) return true;
  failure = StepFailure{kind.result != 0 ? kind.result : ResultBadSignatureType, kDescriptionBadSignatureType,
                        SignedInfoAction(refused, Shown(pair.signaturePath), Size(pair.signatureClaimed)), true};
  return false;
}

// Writes the new signature under a staged name and stages the data copy (the
// claimed data itself where it can be renamed into place), named in
// `outputs` (signature first) for the settling.
bool AddDetached(const SignSettings& settings, RoadContext& road, const Pair& pair, const std::wstring& listedPath,
                 std::vector<StagedOutput>& outputs, StepFailure& failure) {
  uint32_t count = 0;
  if (!DetachedSignatures(road, pair, count, failure)) return false;
  const std::string data = CryptoPath(pair.dataClaimed), signature = CryptoPath(pair.signatureClaimed);
  VerifyParams verify{};
  verify.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached;
  VerifyResult result{};
  const uint32_t verified = OSTL_StrVerifyFile(road.context, &verify, data.c_str(), signature.c_str(), nullptr, &result);
  OSTL_FreeVerifyResult(road.context, &result);
  if (verified != 0) {
    failure = StepFailure{
        verified, L"",
        FillText(kActionVerifyDetached, {settings.rule.zcsProfile, Shown(pair.signaturePath),
                                         Size(pair.signatureClaimed), Shown(pair.dataPath), Size(pair.dataClaimed)}),
        true};
    return false;
  }
  SignParams params{};
  params.flags = settings.sign.signFlags;
  outputs.push_back({pair.note->StageName(pair.output), pair.output});
  const std::wstring& staged = outputs.back().staged;
  if (uint32_t rc =
          OSTL_StrSignFile(road.context, &params, data.c_str(), signature.c_str(), CryptoPath(staged).c_str())) {
    failure = StepFailure{rc, L"", L"", true};
    return false;
  }
  if (settings.sign.stamp && !StampSignatureFile(road.context, settings.sign.serverTsp, count, staged, listedPath,
                                            Size(pair.signatureClaimed), failure, pair.output, pair.note))
    return false;
  bool copied = false;
  if (uint32_t rc = StageClaimAsOutput(*pair.note, pair.dataClaimed, pair.copy, outputs, copied)) {
    failure = StepFailure{
        rc, L"", FillText(kActionCopy, {Shown(pair.dataPath), Size(pair.dataClaimed), Shown(pair.copy), L"0"}), false};
    return false;
  }
  return true;
}

uint32_t AddDetachedSignature(const SignSettings& settings, RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = settings.rule;
  const std::wstring listedPath = RulePath(rule.pathIn, name);
  if (LastExtension(name) == kTempExtension) {
    const std::wstring claimed = listedPath + L"." + kTempExtension;
    const std::wstring message =
        road.prefix + FillText(kActionRename, {Shown(listedPath), Size(listedPath), Shown(claimed)});
    return WriteRoadRecord(road, ResultTempFileSkipped, message,
                           FillText(kDescriptionTempSkipped, {Shown(listedPath), kTempExtension}));
  }
  if (!platform::PathExists(listedPath)) {
    const std::wstring message = road.prefix + FillText(kActionRename, {Shown(listedPath), Size(listedPath),
                                                                        Shown(listedPath + L"." + kTempExtension)});
    return WriteRoadRecord(road, ResultFileNotFound, message, FillText(kDescriptionNotFound, {Shown(listedPath)}));
  }

  Pair pair;
  static_cast<DetachedPair&>(pair) = NameDetachedPair(rule, name, settings.extension);
  pair.output = RulePath(rule.pathOut, pair.signatureName);
  pair.copy = RulePath(rule.pathOut, pair.dataName);
  PairWay way;
  // Only a regular file is a partner: a folder, FIFO or link of that name is
  // passed over like a partner that is not here yet.
  way.regularPartner = true;
  way.message = [&] { return PairMessage(settings, road, pair, L"0"); };
  way.fail = [&](const StepFailure& failure) { return FailPair(road, pair, failure); };
  // The signature and the data copy must both be free.
  way.outputsTaken = [&] { return platform::PathExists(pair.output) || platform::PathExists(pair.copy); };
  way.rename = [&](const std::wstring& conflictName) {
    pair.copy = RulePath(rule.pathOut, conflictName);
    pair.output = pair.copy + L"." + settings.extension;
  };
  way.shownOutput = &pair.output;
  bool ready = false;
  if (uint32_t rc = PrepareDetachedPair(road, pair, way, pair.message, ready); rc != 0 || !ready) return rc;

  StepFailure failure;
  std::vector<StagedOutput> outputs;
  pair.dataSize = Size(pair.dataClaimed);
  if (!AddDetached(settings, road, pair, listedPath, outputs, failure)) {
    DeleteStagedOutputs(outputs);
    return FailPair(road, pair, failure);
  }
  const std::vector<std::wstring> claims = {pair.signatureClaimed, pair.dataClaimed};
  return SettleAndFinishUnit(
      road, pair.note, outputs, pair.message, claims, claims,
      [&](const StepFailure& failed) { return FailPair(road, pair, failed); },
      CopyFailure(outputs.size() - 1, pair.dataPath, pair.dataSize), [&](const std::vector<StagedOutput>& settled) {
        pair.output = settled[0].final;
        pair.message = PairMessage(settings, road, pair, Size(pair.output));
        return pair.message;
      });
}

}  // namespace

uint32_t SignFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  RoadContext road = CallRoad(call, true);
  const bool detached = call.modes.detached;
  const std::wstring& signatureExt = detached ? call.settings.dsigExt : call.settings.sigExt;

  const SignSettings settings{rule, signatureExt, detached, ReadSignSwitches(call.profile, rule.zcsProfile, detached)};

  if (detached && call.modes.addToDetached) {
    for (const std::wstring& name : call.names) {
      if (StopRequested()) return 0;
      if (uint32_t rc = AddDetachedSignature(settings, road, name)) return rc;
    }
    return 0;
  }

  const TextTemplate format = detached ? kMessageDetached : kMessageSign;
  FileOperation operation;
  operation.messageAfterClaim = true;
  operation.outputBase = [](const std::wstring& name) { return name; };
  // SIGN writes a co-signed N.E under its own name; CDSG always adds E, so
  // that its data copy keeps the input's name beside the signature.
  operation.outputPath = [&](const std::wstring& base) {
    const bool keepName = !detached && LastExtension(base) == signatureExt && base.rfind(L'.') != std::wstring::npos;
    return RulePath(rule.pathOut, base) + (keepName ? L"" : L"." + signatureExt);
  };
  if (detached)
    operation.outputTaken = [&](const RoadFile& file) {
      return platform::PathExists(file.outputPath) || platform::PathExists(DataCopyOf(settings, file.outputPath));
    };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm) {
    return FillText(format, {rule.zcsProfile, file.inputPath, inputSize, file.outputPath, outputSize});
  };
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return SignOne(settings, context, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}
