// A recording operation table for the tests of the dispatch and the worker:
// every operation writes down the call it got and returns the result a test
// chose.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/engine/operations.h"

namespace oprec {

struct OpCall {
  std::string function;
  const FileNames* names = nullptr;
  FileNames nameValues;
  const CryptoContextList* contexts = nullptr;
  uint32_t position = 0;
  const ProfileConfig* profile = nullptr;  // the address the operation got
  std::wstring profileName;                // the record's name
  const RuleConfig* rule = nullptr;
  const LogSink* log = nullptr;            // the sink the operation got
  std::vector<std::wstring> texts;         // the sink's folder and profile, then the archive extension
  const ServiceSettings* settings = nullptr;
  OperationModes modes;
  CertRecord* certs = nullptr;
  uint32_t certCount = 0;
  std::vector<std::string> certSubjects;  // read while the records are alive
  uint64_t* packTimer = nullptr;
};

inline std::vector<OpCall> g_calls;
inline uint32_t g_result = 0;
// Runs inside every operation, after the call was written down.
inline std::function<void()> g_during;

// Writes the call down under the operation's name and returns the chosen result.
template <const char* kFunction>
uint32_t Record(const OperationCall& call) {
  OpCall op;
  op.function = kFunction;
  op.names = &call.names;
  op.nameValues = call.names;
  op.contexts = &call.contexts;
  op.position = call.position;
  op.profile = &call.profile;
  op.profileName = call.profile.name;
  op.rule = &call.rule;
  op.log = &call.log;
  op.texts = {call.log.folder, call.log.profile, call.archiveExt};
  op.settings = &call.settings;
  op.modes = call.modes;
  op.certs = call.certs;
  op.certCount = call.certCount;
  for (uint32_t i = 0; i < call.certCount; ++i)
    op.certSubjects.push_back(call.certs[i].subject ? call.certs[i].subject : "(null)");
  op.packTimer = &call.packTimer;
  g_calls.push_back(std::move(op));
  if (g_during) g_during();
  return g_result;
}

inline constexpr char kEncrypt[] = "EncryptFiles", kDecrypt[] = "DecryptFiles", kHash[] = "HashFiles",
                      kB64e[] = "Base64EncodeFiles", kB64d[] = "Base64DecodeFiles", kSign[] = "SignFiles",
                      kVerify[] = "VerifySignedFiles", kResign[] = "ResignFiles", kDelete[] = "DeleteFiles",
                      kVerifyDetached[] = "VerifyDetachedSignatures", kMove[] = "MoveFiles",
                      kDeleteSigs[] = "DeleteSignatures", kSignEncrypt[] = "SignEncryptFiles",
                      kDecryptVerify[] = "DecryptVerifyFiles", kArchive[] = "ArchiveFiles",
                      kUnarchive[] = "UnarchiveFiles", kPack[] = "PackFiles", kUnpack[] = "UnpackFiles",
                      kExecute[] = "ExecuteCommand";

inline OperationTable Table() {
  OperationTable table;
  table.encryptFiles = Record<kEncrypt>;
  table.decryptFiles = Record<kDecrypt>;
  table.hashFiles = Record<kHash>;
  table.base64EncodeFiles = Record<kB64e>;
  table.base64DecodeFiles = Record<kB64d>;
  table.signFiles = Record<kSign>;
  table.verifySignedFiles = Record<kVerify>;
  table.resignFiles = Record<kResign>;
  table.deleteFiles = Record<kDelete>;
  table.verifyDetachedSignatures = Record<kVerifyDetached>;
  table.moveFiles = Record<kMove>;
  table.deleteSignatures = Record<kDeleteSigs>;
  table.signEncryptFiles = Record<kSignEncrypt>;
  table.decryptVerifyFiles = Record<kDecryptVerify>;
  table.archiveFiles = Record<kArchive>;
  table.unarchiveFiles = Record<kUnarchive>;
  table.packFiles = Record<kPack>;
  table.unpackFiles = Record<kUnpack>;
  table.executeCommand = Record<kExecute>;
  return table;
}

inline void Reset() {
  g_calls.clear();
  g_result = 0;
  g_during = nullptr;
}

}  // namespace oprec
