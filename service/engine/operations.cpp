// The dispatch of a rule to its operation, and the stop event; see operations.h.
#include "service/engine/operations.h"

#include <optional>

#include "common/rule_operations.h"

bool OperationUsesCryptoContext(const std::wstring& operation) {
  const std::optional<RuleOperation> found = FindOperation(operation);
  return found && kOperations[*found].usesCsProfile;
}

bool OperationNeedsRecipients(const std::wstring& operation) {
  const std::optional<RuleOperation> found = FindOperation(operation);
  return found && kOperations[*found].takesRecipients;
}

std::wstring RuleArchiveExtension(const RuleConfig& rule, const ServiceSettings& settings) {
  return rule.zipFile == 2 ? settings.gzipArchiveExt : settings.zipArchiveExt;
}

std::wstring RulePrefix(const RuleConfig& rule, uint32_t position) {
  std::wstring prefix = L"Rule " + std::to_wstring(position + 1);
  if (!rule.description.empty()) prefix += L" ('" + rule.description + L"')";
  return prefix + L". ";
}

int32_t ProfileCsIndex(const ProfileConfig& profile, const std::wstring& csProfile) {
  int32_t index = 0;
  for (size_t i = 0; i < profile.zcsProfile.size(); ++i)
    if (profile.zcsProfile[i] == csProfile) index = static_cast<int32_t>(i);
  return index;
}

int32_t PerCsValue(const std::vector<int32_t>& list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
  return list[static_cast<size_t>(index)];
}

uint32_t DispatchOperation(const OperationTable& table, FileNames& names, CryptoContextList& contexts,
                           uint32_t position, ProfileConfig& profile, const DispatchContext& call) {
  RuleConfig& rule = profile.rules.at(position);
  ServiceSettings& s = *call.settings;
  const std::optional<RuleOperation> operation = FindOperation(rule.operation);
  if (!operation) return 0;
  const std::wstring archiveExt = RuleArchiveExtension(rule, s);
  LogSink& log = *call.log;

  // Each case: the call with that operation's arguments. A fresh copy of the
  // profile is made by passing `profile` to a by-value parameter.
  switch (*operation) {
  case kOpEncr:
    return table.encryptFiles ? table.encryptFiles(names, contexts, position, profile, log, s.encExt, archiveExt, 0,
                                                   call.certs, call.certCount)
                              : 0;
  case kOpDecr:
    return table.decryptFiles
               ? table.decryptFiles(names, contexts, position, profile, log, s.encExt, archiveExt, s.extExt, 0)
               : 0;
  case kOpHash: return table.hashFiles ? table.hashFiles(names, contexts, position, profile, log, s.hashExt) : 0;
  case kOpB64e:
    return table.base64EncodeFiles ? table.base64EncodeFiles(names, position, profile, log, s.b64Ext) : 0;
  case kOpB64d:
    return table.base64DecodeFiles ? table.base64DecodeFiles(names, position, profile, log, s.b64Ext, s.extExt) : 0;
  case kOpSign:
    return table.signFiles ? table.signFiles(names, contexts, position, profile, log, s.sigExt, 0, 0) : 0;
  case kOpChck:
    return table.verifySignedFiles ? table.verifySignedFiles(names, contexts, position, profile, log, s.sigExt, 0,
                                                             profile.verifyFile, s.verifyFileExt)
                                   : 0;
  case kOpChkx:
    return table.verifySignedFiles ? table.verifySignedFiles(names, contexts, position, profile, log, s.sigExt, 1,
                                                             profile.verifyXFile, s.verifyFileExt)
                                   : 0;
  case kOpResg:
    return table.resignFiles
               ? table.resignFiles(names, contexts, position, profile, log, s.sigExt, s.dsigExt, s.verifyFileExt)
               : 0;
  case kOpDele: return table.deleteFiles ? table.deleteFiles(names, position, profile, log) : 0;
  case kOpLenc:
    return table.encryptFiles ? table.encryptFiles(names, contexts, position, profile, log, s.encExt, archiveExt, 1,
                                                   call.certs, call.certCount)
                              : 0;
  case kOpLdec:
    return table.decryptFiles
               ? table.decryptFiles(names, contexts, position, profile, log, s.encExt, archiveExt, s.extExt, 1)
               : 0;
  case kOpCdsg:
    return table.signFiles ? table.signFiles(names, contexts, position, profile, log, s.dsigExt, 1, 0) : 0;
  case kOpDsig:
    return table.signFiles ? table.signFiles(names, contexts, position, profile, log, s.dsigExt, 1, 1) : 0;
  case kOpDchk:
    return table.verifyDetachedSignatures
               ? table.verifyDetachedSignatures(names, contexts, position, profile, log, s.dsigExt, s.verifyFileExt)
               : 0;
  case kOpMove: return table.moveFiles ? table.moveFiles(names, position, profile, log) : 0;
  case kOpDels:
    return table.deleteSignatures ? table.deleteSignatures(names, contexts, position, profile, log, s.sigExt) : 0;
  case kOpSgen:
    return table.signEncryptFiles ? table.signEncryptFiles(names, contexts, position, profile, log, s.sigExt,
                                                           archiveExt, s.encExt, call.certs, call.certCount)
                                  : 0;
  case kOpDccx:
    return table.decryptVerifyFiles
               ? table.decryptVerifyFiles(names, contexts, position, profile, log, s.sigExt, archiveExt, s.encExt,
                                          s.extExt, profile.verifyXFile, s.verifyFileExt)
               : 0;
  case kOpArch: return table.archiveFiles ? table.archiveFiles(names, position, profile, log, archiveExt) : 0;
  case kOpUnar:
    return table.unarchiveFiles ? table.unarchiveFiles(names, position, profile, log, archiveExt) : 0;
  case kOpPack:
    return table.packFiles ? table.packFiles(names, position, profile, log, archiveExt, rule.packTimer) : 0;
  case kOpUnpk: return table.unpackFiles ? table.unpackFiles(names, position, profile, log) : 0;
  case kOpExec: return table.executeCommand ? table.executeCommand(names, position, profile, log) : 0;
  }
  return 0;
}
