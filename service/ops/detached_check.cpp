// DCHK; see detached_check.h.
#include "service/ops/detached_check.h"

#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/ops/cs_settings.h"
#include "service/ops/file_road.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessagePair{
    L"CS profile : '%s' | Verify detached signature '%s' (size: %s) of file %s (size: %s)"};

// Holds references into the call and its rule, so it must not outlive the VerifyDetachedSignatures
// call that builds it.
struct DetachedSettings {
  const RuleConfig& rule;
  const std::wstring& dsigExt;
  const std::wstring& verifyExt;
  bool report;
  VerifySwitches switches;
};

// Adds the three output paths to the pair. SetOutputs fills them again when a conflict name is
// chosen, and `message` is filled while the pair is prepared.
struct Pair : DetachedPair {
  std::wstring dataOut, sigOut, reportPath;
  std::wstring message;
};

// Example: with stem "a.txt", DsigExt "p7s" and VerifyFileExt "ver", the outputs are `pathOut`'s
// a.txt, a.txt.p7s and a.txt.ver.
void SetOutputs(const DetachedSettings& settings, Pair& pair, const std::wstring& stem) {
  pair.dataOut = RulePath(settings.rule.pathOut, stem);
  pair.sigOut = pair.dataOut + L"." + settings.dsigExt;
  pair.reportPath = pair.dataOut + L"." + settings.verifyExt;
}

// The report path counts as taken only while the report switch is on.
bool OutputsInUse(const DetachedSettings& settings, const Pair& pair) {
  return platform::PathExists(pair.sigOut) || platform::PathExists(pair.dataOut) ||
         (settings.report && platform::PathExists(pair.reportPath));
}

// Both files into the error folder, then the record. 0 or a fatal result.
uint32_t FailPair(RoadContext& road, Pair& pair, const StepFailure& failure) {
  return FailDetachedPair(road, pair, pair.message, failure);
}

// The checks and moves of a claimed pair whose outputs are settled.
uint32_t CheckPair(const DetachedSettings& settings, RoadContext& road, Pair& pair) {
  const std::wstring sigShown = Shown(pair.signaturePath), dataShown = Shown(pair.dataPath);
  const std::wstring sigSize = GetFileSizeText(pair.signatureClaimed), dataSize = GetFileSizeText(pair.dataClaimed);
  const std::string signatureClaimed = CryptoPath(pair.signatureClaimed), dataClaimed = CryptoPath(pair.dataClaimed);

  // The kind of signature: detached PKCS#7 with at least one signature.
  const SignatureKind kind = ReadSignatureKind(road.context, signatureClaimed);
  const uint32_t count = kind.count;
  const TextTemplate* kindText = nullptr;
  uint32_t refusal = 0;
  // A refusal happens either when the kind call reports no signature or when it succeeds with a
  // count of 0. The refusal uses the call's own code when it has one, and CryptoErrNoSignature
  // otherwise.
  if (kind.result == CryptoErrNoSignature || count == 0) {
    // A call that succeeds without any signature is no success either.
    refusal = kind.result != 0 ? kind.result : CryptoErrNoSignature;
  } else if ((kindText = DetachedPairKindText(kind)) != nullptr) {
    refusal = ResultBadSignatureType;
  }
  // On the no-signature path `kindText` stays null when passed to SignedInfoAction.
  if (refusal != 0)
    return FailPair(road, pair,
                    StepFailure{refusal, kDescriptionBadSignatureType, SignedInfoAction(kindText, sigShown, sigSize),
                                true, GetCryptoErrorStack(road.context)});

  TspCheckList stamps;
  if (settings.switches.autoVerifyTsp != 0) {
    // CheckTimeStamps fills `stamps` for both the failure record and the later report. When
    // AutoVerifyTSP is off, `stamps` stays empty, so those blocks carry no time stamps.
    if (uint32_t rc = CheckTimeStamps(road.context, signatureClaimed, count, settings.switches.noTspIsError, stamps))
      return FailPair(road, pair,
                      StepFailure{rc, L"",
                                  WithTimeStampBlock(
                                      FillText(kActionTspDetached, {dataShown, dataSize, sigShown, sigSize}), stamps),
                                  true, TimeStampErrorStack(stamps)});
  }

  VerifyParams params{};
  params.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached | settings.switches.NotCopyToLocalFlag();
  params.options = kVerifyOptions;
  // The verify result is released on every path before FailPair or the settling writes a record.
  // Where a text is built from the result, it is built before the release.
  HeldVerifyResult result(road.context);
  const uint32_t verifyRc =
      OSTL_StrVerifyFile(road.context, &params, dataClaimed.c_str(), signatureClaimed.c_str(), nullptr, result.Out());
  if (verifyRc != 0) {
    const std::wstring action = WithSignatureBlock(L"", result.Get(), stamps);
    result.Release();
    return FailPair(road, pair, StepFailure{verifyRc, L"", action, true});
  }
  // Only a verification that finds more signatures than the kind count fails; fewer is accepted.
  // Example: kind count 2 and verify count 3 put "3" and "2" into kCountPair in that order.
  if (count < result.Get().count) {
    const std::wstring counts =
        platform::FormatW(kCountPair, static_cast<int>(result.Get().count), static_cast<int>(count));
    result.Release();
    return FailPair(road, pair,
                    StepFailure{ResultSignatureCountMismatch, kDescriptionBadSignatureType,
                                FillText(kActionCountMismatch, {sigShown, sigSize, counts}), false});
  }
  // CheckSignerLists returns the lists that no signer satisfies; an empty vector means every list
  // is met.
  const std::vector<std::wstring> unsatisfied = CheckSignerLists(settings.rule.signerLists, result.Get());
  if (!unsatisfied.empty()) {
    result.Release();
    return FailPair(road, pair,
                    StepFailure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)),
                                kActionCheckSigners, false});
  }
  // The outputs are settled together with the unit: the pair itself (each
  // claim renamed into place, or copied onto another file system), the report
  // staged. A failure before the settling deletes what was staged.
  std::vector<StagedOutput> outputs;
  // Every failure from here on first deletes whatever has been staged so far, the report and a
  // signature already staged, then moves the pair.
  const auto fail = [&](const StepFailure& failure) {
    DeleteStagedOutputs(outputs);
    return FailPair(road, pair, failure);
  };
  if (settings.report) {
    StepFailure failure;
    // The report is written to a staged name from the pair's note and reaches `reportPath` only
    // when the unit is settled.
    outputs.push_back({pair.note->StageName(pair.reportPath), pair.reportPath});
    if (!WriteVerifyFileStep(outputs.back().staged, result.Get(), stamps, failure, pair.reportPath)) {
      result.Release();
      return fail(failure);
    }
  }
  result.Release();

  std::vector<std::wstring> copied;  // the claims deleted after the success
  const struct {
    const std::wstring &claimed, &shown, &size, &target;
  } moves[] = {{pair.signatureClaimed, sigShown, sigSize, pair.sigOut}, {pair.dataClaimed, dataShown, dataSize, pair.dataOut}};
  for (const auto& move : moves) {
    std::vector<StagedOutput> staged;
    bool copy = false;
    // A failed staging of the data file also drops the signature's staged output through `fail`.
    if (uint32_t rc = StageClaimAsOutput(*pair.note, move.claimed, move.target, staged, copy)) {
      const std::wstring action =
          FillText(kActionMovingFile, {move.shown, move.size, Shown(move.target), GetFileSizeText(move.target)});
      return fail(StepFailure{rc, L"", action, false});
    }
    // Each move is inserted ahead of the report, keeping the report last. With the report:
    // [report] becomes [sig, report], then [sig, data, report]. Without it, the moves are simply
    // appended.
    outputs.insert(outputs.end() - (settings.report ? 1 : 0), staged.front());
    // A copied claim still exists at its claimed path after staging, so it is listed for deletion
    // once the pair is settled.
    if (copy) copied.push_back(move.claimed);
  }
  // The pair is settled with the others of the pass; a failure of its
  // settling moves it into the error folder then (the staged outputs are
  // deleted by the settling itself).
  return SettleAndFinishUnit(road, pair.note, std::move(outputs), pair.message,
                             {pair.signatureClaimed, pair.dataClaimed}, copied,
                             [&road, pair](const StepFailure& failure) mutable { return FailPair(road, pair, failure); });
}

uint32_t HandleName(const DetachedSettings& settings, RoadContext& road, const std::wstring& name) {
  const RuleConfig& rule = settings.rule;
  const std::wstring lastExtension = LastExtension(name);
  const std::wstring inputPath = RulePath(rule.pathIn, name);
  // A name ending in the temporary extension is recorded as skipped and is neither claimed nor
  // paired.
  if (lastExtension == kTempExtension) {
    const std::wstring message = road.prefix + FillText(kActionRename, {inputPath, GetFileSizeText(inputPath),
                                                                        (inputPath + L"." + kTempExtension)});
    return WriteRoadRecord(road, ResultTempFileSkipped, message,
                           FillText(kDescriptionTempSkipped, {Shown(inputPath), kTempExtension}));
  }
  // A listed file that is already gone is passed over with no record.
  if (!platform::PathExists(inputPath)) return 0;

  Pair pair;
  // Only the DetachedPair part is assigned; the output paths are filled by SetOutputs on the next
  // line.
  static_cast<DetachedPair&>(pair) = NameDetachedPair(rule, name, settings.dsigExt);
  SetOutputs(settings, pair, pair.dataName);
  PairWay way;
  // The message reads the sizes of the claimed paths at the moment it is called, not when the
  // lambda is built.
  way.message = [&] {
    return road.prefix + FillText(kMessagePair, {rule.zcsProfile, pair.signaturePath,
                                                 GetFileSizeText(pair.signatureClaimed), pair.dataPath,
                                                 GetFileSizeText(pair.dataClaimed)});
  };
  way.fail = [&](const StepFailure& failure) { return FailPair(road, pair, failure); };
  way.outputsTaken = [&] { return OutputsInUse(settings, pair); };
  // A single conflict name C renames all three outputs together.
  way.rename = [&](const std::wstring& conflictName) { SetOutputs(settings, pair, conflictName); };
  // A pointer to the member keeps the shown output current after a rename.
  way.shownOutput = &pair.sigOut;
  bool ready = false;
  // When preparing leaves the pair unready, its result ends the name: 0 for a pair passed over or
  // already recorded, otherwise a fatal result.
  if (uint32_t rc = PrepareDetachedPair(road, pair, way, pair.message, ready); rc != 0 || !ready) return rc;
  return CheckPair(settings, road, pair);
}

}  // namespace

uint32_t VerifyDetachedSignatures(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const ProfileConfig& profile = call.profile;
  RoadContext road = CallRoad(call, true);
  // The report switch comes from the profile's `verifyDetFile`; any non-zero value turns it on.
  const DetachedSettings settings{rule,
                                  call.settings.dsigExt,
                                  call.settings.verifyFileExt,
                                  profile.verifyDetFile != 0,
                                  ReadVerifySwitches(profile, rule)};
  return RunBatchedNames(call.names, road, [&](const std::wstring& name) { return HandleName(settings, road, name); });
}
