// A recording operation table for the tests of the dispatch and the worker:
// every operation writes down the arguments it got, in parameter order, and
// returns the result a test chose.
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
  const CryptoContextList* contexts = nullptr;  // null for the operations without contexts
  uint32_t position = 0;
  const ProfileConfig* profile = nullptr;  // the address the operation got (a copy's or the worker's)
  std::wstring profileName;                // the record's name, to tell the copy's content
  const LogSink* log = nullptr;            // the sink the operation got
  std::vector<std::wstring> texts;         // the sink's folder and profile, then the extensions in order
  std::vector<uint32_t> numbers;           // flags and switches in order
  const std::vector<std::wstring>* extExt = nullptr;
  CertRecord* certs = nullptr;
  uint32_t certCount = 0;
  std::vector<std::string> certSubjects;  // read while the records are alive
  uint64_t* packTimer = nullptr;
};

inline std::vector<OpCall> g_calls;
inline uint32_t g_result = 0;
// Runs inside every operation, after the call was written down.
inline std::function<void()> g_during;

inline uint32_t Done(OpCall call) {
  g_calls.push_back(std::move(call));
  if (g_during) g_during();
  return g_result;
}

inline OpCall Common(const char* function, FileNames& names, const CryptoContextList* contexts,
                     uint32_t position, const ProfileConfig& profile, LogSink& log) {
  OpCall call;
  call.function = function;
  call.names = &names;
  call.nameValues = names;
  call.contexts = contexts;
  call.position = position;
  call.profile = &profile;
  call.profileName = profile.name;
  call.log = &log;
  call.texts = {log.folder, log.profile};
  return call;
}

inline void Certs(OpCall& call, CertRecord* certs, uint32_t count) {
  call.certs = certs;
  call.certCount = count;
  for (uint32_t i = 0; i < count; ++i) call.certSubjects.push_back(certs[i].subject ? certs[i].subject : "(null)");
}

inline uint32_t Encrypt(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring enc, std::wstring arch, uint32_t stream, CertRecord* certs,
                        uint32_t count) {
  OpCall call = Common("EncryptFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {enc, arch});
  call.numbers = {stream};
  Certs(call, certs, count);
  return Done(std::move(call));
}
inline uint32_t Decrypt(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring enc, std::wstring arch, std::vector<std::wstring>& ext,
                        uint32_t stream) {
  OpCall call = Common("DecryptFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {enc, arch});
  call.extExt = &ext;
  call.numbers = {stream};
  return Done(std::move(call));
}
inline uint32_t Hash(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring hash) {
  OpCall call = Common("HashFiles", n, &c, p, pr, l);
  call.texts.push_back(hash);
  return Done(std::move(call));
}
inline uint32_t B64e(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l,
                     std::wstring b64) {
  OpCall call = Common("Base64EncodeFiles", n, nullptr, p, pr, l);
  call.texts.push_back(b64);
  return Done(std::move(call));
}
inline uint32_t B64d(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l,
                     std::wstring b64, std::vector<std::wstring>& ext) {
  OpCall call = Common("Base64DecodeFiles", n, nullptr, p, pr, l);
  call.texts.push_back(b64);
  call.extExt = &ext;
  return Done(std::move(call));
}
inline uint32_t Sign(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring ext, uint32_t detached, uint32_t add) {
  OpCall call = Common("SignFiles", n, &c, p, pr, l);
  call.texts.push_back(ext);
  call.numbers = {detached, add};
  return Done(std::move(call));
}
inline uint32_t Verify(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring sig, uint32_t strip, uint32_t report, std::wstring vrf) {
  OpCall call = Common("VerifySignedFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {sig, vrf});
  call.numbers = {strip, report};
  return Done(std::move(call));
}
inline uint32_t Resign(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr, LogSink& l, std::wstring sig, std::wstring dsig, std::wstring vrf) {
  OpCall call = Common("ResignFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {sig, dsig, vrf});
  return Done(std::move(call));
}
inline uint32_t Delete(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l) {
  return Done(Common("DeleteFiles", n, nullptr, p, pr, l));
}
inline uint32_t VerifyDetached(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr,
                               LogSink& l, std::wstring dsig, std::wstring vrf) {
  OpCall call = Common("VerifyDetachedSignatures", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {dsig, vrf});
  return Done(std::move(call));
}
inline uint32_t Move(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l) {
  return Done(Common("MoveFiles", n, nullptr, p, pr, l));
}
inline uint32_t DeleteSigs(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr,
                           LogSink& l, std::wstring sig) {
  OpCall call = Common("DeleteSignatures", n, &c, p, pr, l);
  call.texts.push_back(sig);
  return Done(std::move(call));
}
inline uint32_t SignEncrypt(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr,
                            LogSink& l, std::wstring sig, std::wstring arch, std::wstring enc,
                            CertRecord* certs, uint32_t count) {
  OpCall call = Common("SignEncryptFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {sig, arch, enc});
  Certs(call, certs, count);
  return Done(std::move(call));
}
inline uint32_t DecryptVerify(FileNames& n, CryptoContextList& c, uint32_t p, ProfileConfig pr,
                              LogSink& l, std::wstring sig, std::wstring arch, std::wstring enc,
                              std::vector<std::wstring>& ext, uint32_t report, std::wstring vrf) {
  OpCall call = Common("DecryptVerifyFiles", n, &c, p, pr, l);
  call.texts.insert(call.texts.end(), {sig, arch, enc, vrf});
  call.extExt = &ext;
  call.numbers = {report};
  return Done(std::move(call));
}
inline uint32_t Archive(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l,
                        std::wstring arch) {
  OpCall call = Common("ArchiveFiles", n, nullptr, p, pr, l);
  call.texts.push_back(arch);
  return Done(std::move(call));
}
inline uint32_t Unarchive(FileNames& n, uint32_t p, ProfileConfig pr, LogSink& l,
                          std::wstring arch) {
  OpCall call = Common("UnarchiveFiles", n, nullptr, p, pr, l);
  call.texts.push_back(arch);
  return Done(std::move(call));
}
inline uint32_t Pack(FileNames& n, uint32_t p, ProfileConfig& pr, LogSink& l, std::wstring arch,
                     uint64_t& timer) {
  OpCall call = Common("PackFiles", n, nullptr, p, pr, l);
  call.texts.push_back(arch);
  call.packTimer = &timer;
  return Done(std::move(call));
}
inline uint32_t Unpack(FileNames& n, uint32_t p, ProfileConfig& pr, LogSink& l) {
  return Done(Common("UnpackFiles", n, nullptr, p, pr, l));
}
inline uint32_t Execute(FileNames& n, uint32_t p, ProfileConfig& pr, LogSink& l) {
  return Done(Common("ExecuteCommand", n, nullptr, p, pr, l));
}

inline OperationTable Table() {
  OperationTable table;
  table.encryptFiles = Encrypt;
  table.decryptFiles = Decrypt;
  table.hashFiles = Hash;
  table.base64EncodeFiles = B64e;
  table.base64DecodeFiles = B64d;
  table.signFiles = Sign;
  table.verifySignedFiles = Verify;
  table.resignFiles = Resign;
  table.deleteFiles = Delete;
  table.verifyDetachedSignatures = VerifyDetached;
  table.moveFiles = Move;
  table.deleteSignatures = DeleteSigs;
  table.signEncryptFiles = SignEncrypt;
  table.decryptVerifyFiles = DecryptVerify;
  table.archiveFiles = Archive;
  table.unarchiveFiles = Unarchive;
  table.packFiles = Pack;
  table.unpackFiles = Unpack;
  table.executeCommand = Execute;
  return table;
}

inline void Reset() {
  g_calls.clear();
  g_result = 0;
  g_during = nullptr;
}

}  // namespace oprec
