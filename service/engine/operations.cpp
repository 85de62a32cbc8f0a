// The dispatch of a rule to its operation, and the stop event; see operations.h.
#include "service/engine/operations.h"

#include <optional>

#include "common/rule_operations.h"

// False both for a name that FindOperation does not know and for a known operation whose entry
// does not use a crypto profile.
bool OperationUsesCryptoContext(const std::wstring& operation) {
  const std::optional<RuleOperation> found = FindOperation(operation);
  return found && kOperations[*found].usesCsProfile;
}

bool OperationNeedsRecipients(const std::wstring& operation) {
  const std::optional<RuleOperation> found = FindOperation(operation);
  return found && kOperations[*found].takesRecipients;
}

std::wstring RuleArchiveExtension(const RuleConfig& rule, const ServiceSettings& settings) {
  // Only zipFile 2 chooses the gzip extension; every other value, 0 included, gets the ZIP one.
  return rule.zipFile == 2 ? settings.gzipArchiveExt : settings.zipArchiveExt;
}

// `position` counts from 0 and the text from 1: position 0 with description "x" gives "Rule 1
// ('x'). ", without a description "Rule 1. ".
std::wstring RulePrefix(const RuleConfig& rule, uint32_t position) {
  std::wstring prefix = L"Rule " + std::to_wstring(position + 1);
  if (!rule.description.empty()) prefix += L" ('" + rule.description + L"')";
  return prefix + L". ";
}

// The last entry equal to `csProfile` wins; when none matches the result is 0, the same as a match
// on the first entry.
int32_t ProfileCsIndex(const ProfileConfig& profile, const std::wstring& csProfile) {
  int32_t index = 0;
  for (size_t i = 0; i < profile.zcsProfile.size(); ++i)
    if (profile.zcsProfile[i] == csProfile) index = static_cast<int32_t>(i);
  return index;
}

// A negative or too large index yields 0 instead of reading outside the list.
int32_t PerCsValue(const std::vector<int32_t>& list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
  return list[static_cast<size_t>(index)];
}

OperationCall MakeOperationCall(FileNames& names, const CryptoContextList& contexts, uint32_t position,
                                ProfileConfig& profile, LogSink& log, const ServiceSettings& settings) {
  // at() throws std::out_of_range for a position past the last rule; the archive extension and
  // pack timer come from that rule.
  RuleConfig& rule = profile.rules.at(position);
  return OperationCall{names, contexts, position, profile, rule, log, settings, RuleArchiveExtension(rule, settings),
                       rule.packTimer};
}

namespace {

// The table's entry called with `call` and the modes of its code; 0 for an
// entry that is not set.
uint32_t Call(OperationFunction entry, const OperationCall& call, OperationModes modes = {}) {
  // An unset entry returns 0, the same result as a successful operation.
  if (entry == nullptr) return 0;
  // The modes go into a copy, so `call` stays unchanged; each case sets only the modes it names
  // and the rest keep their defaults.
  OperationCall withModes = call;
  withModes.modes = modes;
  return entry(withModes);
}

}  // namespace

uint32_t DispatchOperation(const OperationTable& table, FileNames& names, CryptoContextList& contexts,
                           uint32_t position, ProfileConfig& profile, const DispatchContext& context) {
  // context.log and context.settings are dereferenced without a check, so both must be set by the
  // caller.
  OperationCall call = MakeOperationCall(names, contexts, position, profile, *context.log, *context.settings);
  call.certs = context.certs;
  call.certCount = context.certCount;
  const std::optional<RuleOperation> operation = FindOperation(call.rule.operation);
  // A rule whose operation name FindOperation does not know does nothing and returns 0.
  if (!operation) return 0;

  // Several operations share one table entry and differ only in modes: kOpLenc is encryptFiles
  // with stream set, kOpChkx is verifySignedFiles with stripSignatures, kOpDsig is signFiles with
  // detached and addToDetached.
  switch (*operation) {
  case kOpEncr: return Call(table.encryptFiles, call);
  case kOpDecr: return Call(table.decryptFiles, call);
  case kOpHash: return Call(table.hashFiles, call);
  case kOpB64e: return Call(table.base64EncodeFiles, call);
  case kOpB64d: return Call(table.base64DecodeFiles, call);
  case kOpSign: return Call(table.signFiles, call);
  case kOpChck: return Call(table.verifySignedFiles, call);
  case kOpChkx: return Call(table.verifySignedFiles, call, {.stripSignatures = true});
  case kOpResg: return Call(table.resignFiles, call);
  case kOpDele: return Call(table.deleteFiles, call);
  case kOpLenc: return Call(table.encryptFiles, call, {.stream = true});
  case kOpLdec: return Call(table.decryptFiles, call, {.stream = true});
  case kOpCdsg: return Call(table.signFiles, call, {.detached = true});
  case kOpDsig: return Call(table.signFiles, call, {.detached = true, .addToDetached = true});
  case kOpDchk: return Call(table.verifyDetachedSignatures, call);
  case kOpMove: return Call(table.moveFiles, call);
  case kOpDels: return Call(table.deleteSignatures, call);
  case kOpSgen: return Call(table.signEncryptFiles, call);
  case kOpDccx: return Call(table.decryptVerifyFiles, call);
  case kOpArch: return Call(table.archiveFiles, call);
  case kOpUnar: return Call(table.unarchiveFiles, call);
  case kOpPack: return Call(table.packFiles, call);
  case kOpUnpk: return Call(table.unpackFiles, call);
  case kOpExec: return Call(table.executeCommand, call);
  }
  // Reached only for a RuleOperation value that no case above handles, which then also returns 0.
  return 0;
}
