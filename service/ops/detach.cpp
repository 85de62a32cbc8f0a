// The DELS operation; see detach.h.
#include "service/ops/detach.h"

#include "platform/text.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageDeleteSignatures{
    L"CS profile : '%s' | Delete signatures from file %s (size: %s) and write outcome into file %s (size: %s)"};

// Splits the claimed file into its content, written under the output path, and its signatures,
// written to a temporary file. The temporary file is deleted before the library's code is
// examined, so it is removed on success and failure alike.
bool Detach(CryptoContext context, RoadFile& file, StepFailure& failure) {
  if (!CreateRoadTempFile(file, failure)) return false;
  const uint32_t rc = OSTL_DetachSignFile(context, CryptoPath(file.claimedPath).c_str(),
                                          CryptoPath(file.outputPath).c_str(), CryptoPath(file.tempPath).c_str());
  DeleteRoadTempFile(file);
  if (rc == 0) return true;
  // A library refusal carries only its code: the description and action texts are left empty.
  failure = StepFailure{rc, L"", L"", true};
  return false;
}

}  // namespace

uint32_t DeleteSignatures(const OperationCall& call) {
  const RuleConfig& rule = call.rule;
  const std::wstring& sigExt = call.settings.sigExt;
  RoadContext road = CallRoad(call, true);

  FileOperation operation;
  operation.outputBase = [&](const std::wstring& name) {
    // Only the last extension is compared, exactly and case-sensitively: "a.txt.sig" gives
    // "a.txt", while "a.SIG" or a name without a '.' is kept whole.
    return name.rfind(L'.') != std::wstring::npos && LastExtension(name) == sigExt ? WithoutLastExtension(name) : name;
  };
  // The output sits in `pathOut` under the base, with nothing added, so conflict names come from M
  // as well.
  operation.outputPath = [&](const std::wstring& base) { return RulePath(rule.pathOut, base); };
  operation.message = [&](const RoadFile& file, const std::wstring& inputSize, const std::wstring& outputSize,
                          MessageForm) {
    return FillText(kMessageDeleteSignatures,
                    {rule.zcsProfile, file.inputPath, inputSize, file.outputPath, outputSize});
  };
  operation.work = [&](const RoadContext& context, RoadFile& file, StepFailure& failure) {
    return Detach(context.context, file, failure);
  };
  operation.stagedOutput = true;
  return RunFileRoad(call.names, road, operation);
}
