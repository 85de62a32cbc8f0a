// DCHK; see detached_check.h.
#include "service/ops/detached_check.h"

#include "common/error_report.h"
#include "common/result_codes.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/engine/stop_event.h"
#include "service/ops/file_road.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessagePair{
    L"CS profile : '%s' | Verify detached signature '%s' (size: %s) of file %s (size: %s)"};

struct DetachedSettings {
  const RuleConfig& rule;
  const std::wstring& dsigExt;
  const std::wstring& verifyExt;
  bool report;
  bool renameConflicts;
  int32_t autoVerifyTsp;
  int32_t noTspIsError;
  int32_t notCopyToLocal;
};

struct Pair {
  std::wstring dataPath, sigPath, claimedData, claimedSig;
  std::wstring dataOut, sigOut, reportPath;
  std::wstring dataError, sigError;
  std::wstring message;
};

void SetOutputs(const DetachedSettings& settings, Pair& pair, const std::wstring& stem) {
  pair.dataOut = settings.rule.pathOut + L"/" + stem;
  pair.sigOut = pair.dataOut + L"." + settings.dsigExt;
  pair.reportPath = pair.dataOut + L"." + settings.verifyExt;
}

bool OutputsInUse(const DetachedSettings& settings, const Pair& pair) {
  return platform::PathExists(pair.sigOut) || platform::PathExists(pair.dataOut) ||
         (settings.report && platform::PathExists(pair.reportPath));
}

// Both files into the error folder, then the record. 0 or a fatal result.
uint32_t FailPair(RoadContext& road, Pair& pair, const StepFailure& failure, const std::wstring& sigSource = {},
                  const std::wstring& sigStale = {}, const std::wstring& dataStale = {}) {
  const std::wstring action = ActionPrefix(road) + failure.action;
  const std::wstring errorStack = failure.errorStack ? GetCryptoErrorStack(road.context) : std::wstring();
  if (uint32_t fatal = MovePairToErrorFolder(*road.log, sigSource.empty() ? pair.claimedSig : sigSource, pair.sigError,
                                             sigStale, pair.claimedData, pair.dataError, dataStale))
    return fatal;
  const std::wstring message = pair.message + FillText(kMessagePairMoved, {pair.sigError, pair.dataError});
  return WriteRoadRecord(road, failure.code, message, failure.description, action, errorStack);
}

// Attributes and exclusive open of one claimed file. `handled` is true when
// the pair was recorded (and moved, unless its attributes were unreadable).
uint32_t TestClaimed(RoadContext& road, Pair& pair, const std::wstring& path, const std::wstring& claimed,
                     bool& handled) {
  handled = true;
  const std::wstring openText = FillText(kActionOpen, {Shown(path), GetFileSizeText(claimed)});
  platform::FileInfo info;
  if (uint32_t rc = platform::GetFileInfo(claimed, info)) {
    const std::wstring action = ActionPrefix(road) + openText +
                                FillText(kActionRemainsClaimed, {Shown(pair.claimedSig)}) +
                                FillText(kActionRemainsClaimed, {Shown(pair.claimedData)});
    return WriteRoadRecord(road, rc, pair.message, L"", action);
  }
  // Only a regular file is an input: a link in its place is never followed.
  platform::FileHandle exclusive;
  const uint32_t rc = !info.isRegular ? platform::ERROR_ACCESS_DENIED
                                      : platform::OpenFile(claimed, platform::kAccessRead | platform::kAccessWrite,
                                                           platform::kShareNone, platform::Disposition::OpenExisting,
                                                           exclusive);
  if (rc != 0) {
    std::wstring action = openText;
    if (info.attributes & platform::FILE_ATTRIBUTE_READONLY) action += kActionReadOnly;
    return FailPair(road, pair, StepFailure{rc, L"", action, false});
  }
  platform::CloseFile(exclusive);
  handled = false;
  return 0;
}

// The checks and moves of a claimed pair whose outputs are settled.
uint32_t CheckPair(const DetachedSettings& settings, RoadContext& road, Pair& pair) {
  const std::wstring sigShown = Shown(pair.sigPath), dataShown = Shown(pair.dataPath);
  const std::wstring sigSize = GetFileSizeText(pair.claimedSig), dataSize = GetFileSizeText(pair.claimedData);
  const std::string claimedSig = CryptoPath(pair.claimedSig), claimedData = CryptoPath(pair.claimedData);

  // The kind of signature: detached PKCS#7 with at least one signature.
  SignedInfoResult info{};
  const uint32_t infoRc = OSTL_SignedInfoFile(road.context, claimedSig.c_str(), &info);
  const uint32_t flags = info.flags, count = infoRc == 0 ? info.count : 0;
  const std::wstring getText = FillText(kActionGetSignedInfo, {sigShown, sigSize});
  const TextTemplate* kind = nullptr;
  uint32_t refusal = 0;
  if (infoRc == CryptoErrNoSignature || count == 0) {
    // A call that succeeds without any signature is no success either.
    refusal = infoRc != 0 ? infoRc : CryptoErrNoSignature;
  } else if ((flags & kSignedInfoDetached) == 0) {
    refusal = ResultBadSignatureType;
    kind = &kKindAttachedNotDetached;
  } else if ((flags & kSignedInfoPkcs7) == 0) {
    refusal = ResultBadSignatureType;
    kind = &kKindNotPkcs7;
  }
  const std::wstring stack = refusal != 0 ? GetCryptoErrorStack(road.context) : std::wstring();
  OSTL_FreeSignedInfoResult(road.context, &info);
  if (refusal != 0) {
    std::wstring action = getText;
    if (kind != nullptr) action += L". " + FillText(*kind, {sigShown, sigSize});
    const std::wstring fullAction = ActionPrefix(road) + action;
    if (uint32_t fatal = MovePairToErrorFolder(*road.log, pair.claimedSig, pair.sigError, L"", pair.claimedData,
                                               pair.dataError, L""))
      return fatal;
    return WriteRoadRecord(road, refusal, pair.message + FillText(kMessagePairMoved, {pair.sigError, pair.dataError}),
                           kDescriptionBadSignatureType, fullAction, stack);
  }

  TspCheckList stamps;
  if (settings.autoVerifyTsp != 0) {
    if (uint32_t rc = CheckTimeStamps(road.context, claimedSig, count, settings.noTspIsError, stamps))
      return FailPair(road, pair,
                      StepFailure{rc, L"",
                                  FillText(kActionTspDetached, {dataShown, dataSize, sigShown, sigSize}) +
                                      kBlockSeparator + platform::AnsiToWide(FormatTimeStampFailureBlock(stamps)),
                                  true});
  }

  VerifyParams params{};
  params.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached |
                 (settings.notCopyToLocal != 0 ? kVerifyFlagNotCopyToLocal : 0);
  params.options = kVerifyOptions;
  HeldVerifyResult result(road.context);
  const uint32_t verifyRc =
      OSTL_StrVerifyFile(road.context, &params, claimedData.c_str(), claimedSig.c_str(), nullptr, result.Out());
  if (verifyRc != 0) {
    const std::string block = FormatSignatureFailureBlock(result.Get(), stamps);
    result.Release();
    return FailPair(road, pair,
                    StepFailure{verifyRc, L"", block.empty() ? L"" : L"\r\n" + platform::AnsiToWide(block), true});
  }
  if (count < result.Get().count) {
    const std::wstring counts =
        platform::FormatW(kCountPair, static_cast<int>(result.Get().count), static_cast<int>(count));
    result.Release();
    return FailPair(road, pair,
                    StepFailure{ResultSignatureCountMismatch, kDescriptionBadSignatureType,
                                FillText(kActionCountMismatch, {sigShown, sigSize, counts}), false});
  }
  const std::vector<std::wstring> unsatisfied = CheckSignerLists(settings.rule.signerLists, result.Get());
  if (!unsatisfied.empty()) {
    result.Release();
    return FailPair(road, pair,
                    StepFailure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)),
                                kActionCheckSigners, false});
  }
  if (settings.report) {
    StepFailure failure;
    if (!WriteVerifyFileStep(pair.reportPath, result.Get(), stamps, failure)) {
      result.Release();
      return FailPair(road, pair, failure);
    }
  }
  result.Release();

  // Our own report is removed when the pair cannot follow it.
  const std::wstring report = settings.report ? pair.reportPath : std::wstring();
  if (uint32_t rc = platform::MoveFile(pair.claimedSig, pair.sigOut)) {
    const std::wstring action =
        FillText(kActionMovingFile, {sigShown, sigSize, Shown(pair.sigOut), GetFileSizeText(pair.sigOut)});
    return FailPair(road, pair, StepFailure{rc, L"", action, false}, L"", report, L"");
  }
  if (uint32_t rc = platform::MoveFile(pair.claimedData, pair.dataOut)) {
    const std::wstring action =
        FillText(kActionMovingFile, {dataShown, dataSize, Shown(pair.dataOut), GetFileSizeText(pair.dataOut)});
    return FailPair(road, pair, StepFailure{rc, L"", action, false}, pair.sigOut, L"", report);
  }
  return WriteRoadRecord(road, 0, pair.message);
}

uint32_t HandleName(const DetachedSettings& settings, RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = settings.rule;
  const std::wstring lastExtension = LastExtension(name);
  const std::wstring inputPath = rule.pathIn + L"/" + name;
  if (lastExtension == kTempExtension) {
    const std::wstring message = road.prefix + FillText(kActionRename, {inputPath, GetFileSizeText(inputPath),
                                                                        (inputPath + L"." + kTempExtension)});
    return WriteRoadRecord(road, ResultTempFileSkipped, message,
                           FillText(kDescriptionTempSkipped, {Shown(inputPath), kTempExtension}));
  }
  if (!platform::PathExists(inputPath)) return 0;

  const bool listedSignature = name.rfind(L'.') != std::wstring::npos && lastExtension == settings.dsigExt;
  const std::wstring dataName = listedSignature ? WithoutLastExtension(name) : name;
  const std::wstring sigName = listedSignature ? name : name + L"." + settings.dsigExt;
  Pair pair;
  pair.dataPath = rule.pathIn + L"/" + dataName;
  pair.sigPath = rule.pathIn + L"/" + sigName;
  pair.claimedData = pair.dataPath + L"." + kTempExtension;
  pair.claimedSig = pair.sigPath + L"." + kTempExtension;
  pair.dataError = rule.pathError + L"/" + dataName;
  pair.sigError = rule.pathError + L"/" + sigName;
  if (!platform::PathExists(listedSignature ? pair.dataPath : pair.sigPath)) return 0;

  // Claim the listed file, then its partner.
  const std::wstring& firstPath = listedSignature ? pair.sigPath : pair.dataPath;
  const std::wstring& firstClaimed = listedSignature ? pair.claimedSig : pair.claimedData;
  const std::wstring& secondPath = listedSignature ? pair.dataPath : pair.sigPath;
  const std::wstring& secondClaimed = listedSignature ? pair.claimedData : pair.claimedSig;
  if (uint32_t rc = platform::RenameFile(firstPath, firstClaimed))
    return WriteRoadRecord(
        road, rc, road.prefix + FillText(kActionRename, {firstPath, GetFileSizeText(firstPath), firstClaimed}));
  if (uint32_t rc = platform::RenameFile(secondPath, secondClaimed)) {
    platform::RenameFile(firstClaimed, firstPath);
    return WriteRoadRecord(
        road, rc, road.prefix + FillText(kActionRename, {secondPath, GetFileSizeText(secondPath), secondClaimed}));
  }
  pair.message = road.prefix + FillText(kMessagePair, {rule.zcsProfile, pair.sigPath, GetFileSizeText(pair.claimedSig),
                                                       pair.dataPath, GetFileSizeText(pair.claimedData)});

  for (const auto& [path, claimed] : {std::pair{&pair.sigPath, &pair.claimedSig}, {&pair.dataPath, &pair.claimedData}}) {
    bool handled = false;
    if (uint32_t rc = TestClaimed(road, pair, *path, *claimed, handled); rc != 0 || handled) return rc;
  }

  SetOutputs(settings, pair, dataName);
  if (OutputsInUse(settings, pair)) {
    std::wstring action = FillText(kActionCreateFile, {Shown(pair.sigOut)});
    bool settled = false;
    if (settings.renameConflicts) {
      for (uint32_t tries = 0; tries < kConflictNameTries && !settled; ++tries) {
        SetOutputs(settings, pair, MakeConflictName(dataName));
        settled = !OutputsInUse(settings, pair);
      }
      action = FillText(kActionCreateFile, {Shown(pair.sigOut)}) + kActionTriesUsedUp;
    }
    if (!settled) return FailPair(road, pair, StepFailure{platform::ERROR_FILE_EXISTS, L"", action, false});
  }
  return CheckPair(settings, road, pair);
}

}  // namespace

uint32_t VerifyDetachedSignatures(FileNames& names, CryptoContextList& contexts, uint32_t position,
                                  ProfileConfig profile, LogSink& log, std::wstring dsigExt,
                                  std::wstring verifyFileExt) {
  if (position >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[position];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, position), RuleContext(contexts, rule)};
  const int32_t csIndex = FindProfileCsIndex(profile, rule);
  const DetachedSettings settings{rule,
                                  dsigExt,
                                  verifyFileExt,
                                  profile.verifyDetFile != 0,
                                  profile.renameConfFiles != 0,
                                  PerCsValue(profile.autoVerifyTsp, csIndex),
                                  PerCsValue(profile.noTspIsError, csIndex),
                                  PerCsValue(profile.notCopyToLocal, csIndex)};
  for (const std::wstring& name : names) {
    if (StopRequested()) return 0;
    if (uint32_t rc = HandleName(settings, road, name)) return rc;
  }
  return 0;
}
