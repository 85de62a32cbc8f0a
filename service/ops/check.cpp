// CHCK and CHKX; see check.h.
#include "service/ops/check.h"

#include "common/error_report.h"
#include "common/result_codes.h"
#include "cryptolib/ostl.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/engine/error_folder.h"
#include "service/ops/cs_settings.h"
#include "service/ops/file_road.h"
#include "service/ops/verify_report.h"

namespace {

constexpr TextTemplate kMessageCheck{L"CS profile : '%s' | Verify signature of file %s (size: %s)"};
constexpr TextTemplate kMessageCheckStrip{
    L"CS profile : '%s' | Verify signature of file %s (size: %s), deleting signatures (%s) and writing outcome "
    L"into file %s (size: %s)"};

// Holds references into the call's rule and settings, so it lives only as long as
// VerifySignedFiles. `report` is the mode's own switch, verifyXFile for CHKX or verifyFile for
// CHCK, and it is on only when that value is 1.
struct CheckSettings {
  const RuleConfig& rule;
  const std::wstring& sigExt;
  const std::wstring& verifyExt;
  bool strip;
  bool report;
  bool renameConflicts;
  VerifySwitches switches;
};

// What the message of one file shows beyond the road's values.
struct CheckCounts {
  // Written only by the finish callback; the message reads it only in the Done form.
  uint32_t removed = 0;  // the signature count, in the final form of CHKX
};

std::wstring OutputPath(const CheckSettings& settings, const std::wstring& base) {
  return RulePath(settings.rule.pathOut, base);
}
std::wstring VerifyPath(const CheckSettings& settings, const std::wstring& base) {
  return OutputPath(settings, base) + L"." + settings.verifyExt;
}

bool InUse(const CheckSettings& settings, const std::wstring& output, const std::wstring& verify) {
  // A verify file under the name is a conflict only while the report switch is on.
  return platform::PathExists(output) || (settings.report && platform::PathExists(verify));
}

// Settles the output and verify-file names; `settled` false when the file
// went to the error folder. The first verify file is named after the input
// name, a conflict one after the output's conflict name.
uint32_t SettleNames(const CheckSettings& settings, RoadContext& road, RoadFile& file, std::wstring& verifyPath,
                     bool& settled) {
  // The first verify name comes from the input name, not the output base. For example, CHKX with
  // input "a.doc.sig" writes Out/a.doc and Out/a.doc.sig.<VerifyFileExt>. After a conflict, both
  // names come from the same conflict name.
  verifyPath = VerifyPath(settings, file.inputName);
  StepFailure failure;
  settled = SettleOutputNames(
      settings.renameConflicts, file.outputBase, [&] { return InUse(settings, file.outputPath, verifyPath); },
      [&](const std::wstring& conflictName) {
        file.outputPath = OutputPath(settings, conflictName);
        verifyPath = VerifyPath(settings, conflictName);
      },
      file.outputPath, failure);
  // An unsettled file is moved to the error folder here; the result is 0 or the fatal result of
  // that move or record.
  return settled ? 0 : FailRoadFile(road, file, failure, file.claimedPath, L"");
}

// Everything after the exclusive open test, for one claimed file.
uint32_t CheckClaimedFile(const CheckSettings& settings, const FileOperation& operation, CheckCounts& counts,
                          RoadContext& road, RoadFile& file) {
  // `counts` is shared by every file of the call, so it is reset before this file can fail or form
  // a message.
  counts.removed = 0;
  std::wstring verifyPath;
  bool settled = false;
  // With `settled` false and rc 0, the file is already handled, so 0 is returned.
  if (uint32_t rc = SettleNames(settings, road, file, verifyPath, settled); rc != 0 || !settled) return rc;
  const std::wstring claimedSize = GetFileSizeText(file.claimedPath);
  // The settled message is formed before any output exists, so the output size shows "0".
  file.message = FormMessage(road, operation, file, MessageForm::Settled, claimedSize, L"0");
  // The outputs are staged and settled together with the unit: CHKX's
  // content, the report, CHCK's input itself; a failure deletes the staged ones.
  if (settings.strip) file.outputs.push_back({file.note->StageName(file.outputPath), file.outputPath});
  if (settings.report) file.outputs.push_back({file.note->StageName(verifyPath), verifyPath});
  // Used for every failure after staging, so no staged output outlives a failed check.
  const auto fail = [&](const StepFailure& failure) {
    DeleteStagedOutputs(file.outputs);
    return FailRoadFile(road, file, failure, file.claimedPath, L"");
  };
  const std::wstring shownInput = Shown(file.inputPath);

  // The kind of signature.
  const std::string claimed = CryptoPath(file.claimedPath);
  const SignatureKind kind = ReadSignatureKind(road.context, claimed);
  if (kind.result != 0)
    return fail(StepFailure{kind.result, L"", FillText(kActionGettingSignatureInfo, {shownInput, claimedSize}), true});
  // Any kind other than an attached signature fails as a bad signature type.
  if (const TextTemplate* other = OtherFormText(kind, SignatureForm::Attached))
    return fail(StepFailure{ResultBadSignatureType, kDescriptionBadSignatureType,
                            SignedInfoAction(other, shownInput, claimedSize), false});
  const uint32_t count = kind.count;
  // PKCS#7 is taken from the kind only when the file announces at least one signature.
  const bool pkcs7 = count != 0 && kind.pkcs7;

  // Time stamps.
  TspCheckList stamps;
  // With AutoVerifyTSP off, `stamps` stays empty; it is still passed to the failure blocks and the
  // report.
  if (settings.switches.autoVerifyTsp != 0) {
    if (uint32_t rc = CheckTimeStamps(road.context, claimed, count, settings.switches.noTspIsError, stamps))
      return fail(StepFailure{rc, L"",
                              WithTimeStampBlock(FillText(kActionTspVerification, {shownInput, claimedSize}), stamps),
                              true, TimeStampErrorStack(stamps)});
  }

  // Verification (CHKX: the content without the signatures into its staged output).
  VerifyParams params{};
  params.flags = (pkcs7 ? kVerifyFlagPkcs7 : 0) | settings.switches.NotCopyToLocalFlag();
  if (settings.strip) {
    params.flags |= kVerifyFlagRemoveSignatures;
    // CHKX asks the library to remove exactly the announced number of signatures.
    params.removeCount = count;
  }
  params.options = kVerifyOptions;
  // Held in a named string so that its c_str() stays valid for the verify call.
  const std::string content = settings.strip ? CryptoPath(file.outputs.front().staged) : std::string();
  HeldVerifyResult result(road.context);
  const uint32_t verifyRc = OSTL_VerifyFile(road.context, &params, nullptr, claimed.c_str(),
                                            settings.strip ? content.c_str() : nullptr, result.Out());
  if (verifyRc != 0) {
    // The failure text is built from the result before Release; every later failure path also
    // reads the result before releasing it.
    const std::wstring action = WithSignatureBlock(L"", result.Get(), stamps);
    result.Release();
    return fail(StepFailure{verifyRc, L"", action, true});
  }

  // The signature count: more verified signatures than the file announced.
  if (count < result.Get().count) {
    const std::wstring counts = platform::FormatW(kCountPair, static_cast<int>(result.Get().count), static_cast<int>(count));
    result.Release();
    return fail(StepFailure{ResultSignatureCountMismatch, kDescriptionBadSignatureType,
                            FillText(kActionCountMismatch, {shownInput, claimedSize, counts}), false});
  }

  const std::vector<std::wstring> unsatisfied = CheckSignerLists(settings.rule.signerLists, result.Get());
  if (!unsatisfied.empty()) {
    result.Release();
    return fail(StepFailure{ResultSignersNotFound, Shown(SignersNotFoundDescription(unsatisfied)),
                            kActionCheckSigners, false});
  }

  if (settings.report) {
    StepFailure failure;
    // The report is written to its staged name; `verifyPath` is passed along as well.
    if (!WriteVerifyFileStep(file.outputs.back().staged, result.Get(), stamps, failure, verifyPath)) {
      result.Release();
      return fail(failure);
    }
  }

  // The size is read before the claim is moved or copied; it serves both the move's failure text
  // and the finish step.
  const std::wstring doneSize = GetFileSizeText(file.claimedPath);
  result.Release();
  // CHCK's output is the input: the claim itself (renamed when settled), or
  // a copy of it on another file system (the claim deleted after success).
  bool deleteClaimed = settings.strip;
  if (!settings.strip) {
    std::vector<StagedOutput> input;
    if (uint32_t rc = StageClaimAsOutput(*file.note, file.claimedPath, file.outputPath, input, deleteClaimed)) {
      const std::wstring action =
          FillText(kActionMovingFile,
                   {Shown(file.claimedPath), doneSize, Shown(file.outputPath), GetFileSizeText(file.outputPath)});
      return fail(StepFailure{rc, L"", action, false});
    }
    // The input's staged output goes first, ahead of any report.
    file.outputs.insert(file.outputs.begin(), input.front());
  }
  // The callback stores the announced count so that the Done message of CHKX shows it. It captures
  // `counts` by reference and `count` by value.
  file.finish = {doneSize, deleteClaimed, [&counts, count] { counts.removed = count; }, {}};
  return SettleAndFinishRoadFile(road, operation, file);
}

}  // namespace

uint32_t VerifySignedFiles(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const ProfileConfig& profile = call.profile;
  const std::wstring& sigExt = call.settings.sigExt;
  RoadContext road = CallRoad(call, true);
  const bool strip = call.modes.stripSignatures;
  // The settings are read once per call and shared by every file through the lambdas below.
  const CheckSettings settings{rule,
                               sigExt,
                               call.settings.verifyFileExt,
                               strip,
                               (strip ? profile.verifyXFile : profile.verifyFile) == 1,
                               profile.renameConfFiles != 0,
                               ReadVerifySwitches(profile, rule)};
  CheckCounts counts;

  FileOperation operation;
  operation.outputBase = [&](const std::wstring& name) {
    // Only CHKX drops a last ".<SigExt>", for example "a.doc.sig" to "a.doc"; a name without a '.'
    // is kept.
    if (settings.strip && name.rfind(L'.') != std::wstring::npos && LastExtension(name) == sigExt)
      return WithoutLastExtension(name);
    return name;
  };
  operation.outputPath = [&](const std::wstring& base) { return OutputPath(settings, base); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm form) {
    // CHCK's message names only the input. CHKX shows the removed count in the Done form and "0"
    // before it.
    if (!settings.strip) return FillText(kMessageCheck, {rule.zcsProfile, file.inputPath, inputSize});
    const std::wstring removed = form == MessageForm::Done ? std::to_wstring(counts.removed) : L"0";
    return FillText(kMessageCheckStrip,
                    {rule.zcsProfile, file.inputPath, inputSize, removed, file.outputPath, outputSize});
  };
  operation.afterClaim = [&](RoadContext& context, RoadFile& file) {
    // Each claimed file continues in CheckClaimedFile, which also forms the messages through this
    // same `operation`.
    return CheckClaimedFile(settings, operation, counts, context, file);
  };
  return RunFileRoad(call.names, road, operation);
}
