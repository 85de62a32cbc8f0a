// The DELS operation; see detach.h.
#include "service/ops/detach.h"

#include "platform/text.h"
#include "service/ops/file_road.h"

namespace {

constexpr TextTemplate kMessageDeleteSignatures{
    L"CS profile : '%s' | Delete signatures from file %s (size: %s) and write outcome into file %s (size: %s)"};

bool Detach(CryptoContext context, RoadFile& file, StepFailure& failure) {
  if (!CreateRoadTempFile(file, failure)) return false;
  const uint32_t rc = OSTL_DetachSignFile(context, CryptoPath(file.claimedPath).c_str(),
                                          CryptoPath(file.outputPath).c_str(), CryptoPath(file.tempPath).c_str());
  DeleteRoadTempFile(file);
  if (rc == 0) return true;
  failure = StepFailure{rc, L"", L"", true};
  return false;
}

}  // namespace

uint32_t DeleteSignatures(std::vector<std::wstring>& names, CryptoContextList& contexts, uint32_t rulePosition,
                          ProfileConfig profile, LogSink& log, std::wstring sigExt) {
  if (rulePosition >= profile.rules.size()) return 0;
  const RuleConfig& rule = profile.rules[rulePosition];
  RoadContext road{&log, &profile, &rule, RulePrefix(rule, rulePosition), RuleContext(contexts, rule)};

  FileOperation operation;
  operation.outputBase = [&](const std::wstring& name) {
    return name.rfind(L'.') != std::wstring::npos && LastExtension(name) == sigExt ? WithoutLastExtension(name) : name;
  };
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
  return RunFileRoad(names, road, operation);
}
