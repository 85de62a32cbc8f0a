// The rule operations as the worker calls them, the table through which it
// calls them, the dispatch on a rule's operation code, and the stop event.
//
// The operations live in service/ops; the engine knows only their
// signatures. The program hands the worker an OperationTable filled with
// them (tests hand a recording one), so the engine never depends on the ops.
//
// Every operation takes the rule's input names (names only, no folder), the
// rule's position from 0, the profile and the worker's log sink (every
// record and error-folder move of the call goes through it), and returns 0
// when it has handled its names or saw the stop event, and otherwise the
// nonzero result of a log record or error-folder move that could not be
// written, on which the worker stops the service. "profile" by value is a
// fresh copy made for the call, which the operation owns and destroys; by
// reference it is the worker's own record (PACK, UNPK, EXEC).
// "contexts" is the worker's CryptoContextList: an operation uses the
// `context` of the entry at the rule's `csIndex` (RESG also `resignCsIndex`).
//
// DispatchOperation compares the rule's "Operation" exactly (case-sensitive)
// with the 24 codes and calls the operation of the first equal one with the
// arguments of that code; a code that matches none, or a table entry that is
// null, calls nothing and gives 0.
//
// The stop event (service/engine/stop_event.h) is set by the service's control
// handler; operations look at it before each file (StopRequested).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/ostl_records.h"
#include "service/engine/config.h"
#include "service/engine/log_writer.h"

// The input names of a rule in one pass.
using FileNames = std::vector<std::wstring>;

// ENCR (stream 0) and LENC (stream 1): encrypt to the recipients' certificates
// (`certs`: the worker's RecipientCertArray records, `certCount` of them).
uint32_t EncryptFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                      LogSink& log, std::wstring encExt, std::wstring archiveExt, uint32_t stream, CertRecord* certs,
                      uint32_t certCount);
// DECR (stream 0) and LDEC (stream 1).
uint32_t DecryptFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                      LogSink& log, std::wstring encExt, std::wstring archiveExt, std::vector<std::wstring>& extExt,
                      uint32_t stream);
// HASH.
uint32_t HashFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                   LogSink& log, std::wstring hashExt);
// B64E.
uint32_t Base64EncodeFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                           std::wstring b64Ext);
// B64D.
uint32_t Base64DecodeFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                           std::wstring b64Ext, std::vector<std::wstring>& extExt);
// SIGN (detached 0, add 0), CDSG (1, 0), DSIG (1, 1); `signatureExt` is
// "SigExt" for SIGN, "DsigExt" for the other two.
uint32_t SignFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                   LogSink& log, std::wstring signatureExt, uint32_t detached, uint32_t add);
// CHCK (strip 0, report = "Verify File") and CHKX (strip 1, "Verify x file").
uint32_t VerifySignedFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                           LogSink& log, std::wstring sigExt, uint32_t strip, uint32_t report,
                           std::wstring verifyFileExt);
// RESG.
uint32_t ResignFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                     LogSink& log, std::wstring sigExt, std::wstring dsigExt, std::wstring verifyFileExt);
// DELE.
uint32_t DeleteFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log);
// DCHK.
uint32_t VerifyDetachedSignatures(FileNames& names, CryptoContextList& contexts, uint32_t position,
                                  ProfileConfig profile, LogSink& log, std::wstring dsigExt,
                                  std::wstring verifyFileExt);
// MOVE.
uint32_t MoveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log);
// DELS.
uint32_t DeleteSignatures(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                          LogSink& log, std::wstring sigExt);
// SGEN.
uint32_t SignEncryptFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                          LogSink& log, std::wstring sigExt, std::wstring archiveExt, std::wstring encExt,
                          CertRecord* certs, uint32_t certCount);
// DCCX (`report` = "Verify x file").
uint32_t DecryptVerifyFiles(FileNames& names, CryptoContextList& contexts, uint32_t position, ProfileConfig profile,
                            LogSink& log, std::wstring sigExt, std::wstring archiveExt, std::wstring encExt,
                            std::vector<std::wstring>& extExt, uint32_t report, std::wstring verifyFileExt);
// ARCH.
uint32_t ArchiveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                      std::wstring archiveExt);
// UNAR.
uint32_t UnarchiveFiles(FileNames& names, uint32_t position, ProfileConfig profile, LogSink& log,
                        std::wstring archiveExt);
// PACK: may remove names; reads and sets the rule's `packTimer` (0: no batch started).
uint32_t PackFiles(FileNames& names, uint32_t position, ProfileConfig& profile, LogSink& log, std::wstring archiveExt,
                   uint64_t& packTimer);
// UNPK.
uint32_t UnpackFiles(FileNames& names, uint32_t position, ProfileConfig& profile, LogSink& log);
// EXEC.
uint32_t ExecuteCommand(FileNames& names, uint32_t position, ProfileConfig& profile, LogSink& log);

// The operations the worker calls, one entry per function above.
struct OperationTable {
  decltype(&EncryptFiles) encryptFiles = nullptr;
  decltype(&DecryptFiles) decryptFiles = nullptr;
  decltype(&HashFiles) hashFiles = nullptr;
  decltype(&Base64EncodeFiles) base64EncodeFiles = nullptr;
  decltype(&Base64DecodeFiles) base64DecodeFiles = nullptr;
  decltype(&SignFiles) signFiles = nullptr;
  decltype(&VerifySignedFiles) verifySignedFiles = nullptr;
  decltype(&ResignFiles) resignFiles = nullptr;
  decltype(&DeleteFiles) deleteFiles = nullptr;
  decltype(&VerifyDetachedSignatures) verifyDetachedSignatures = nullptr;
  decltype(&MoveFiles) moveFiles = nullptr;
  decltype(&DeleteSignatures) deleteSignatures = nullptr;
  decltype(&SignEncryptFiles) signEncryptFiles = nullptr;
  decltype(&DecryptVerifyFiles) decryptVerifyFiles = nullptr;
  decltype(&ArchiveFiles) archiveFiles = nullptr;
  decltype(&UnarchiveFiles) unarchiveFiles = nullptr;
  decltype(&PackFiles) packFiles = nullptr;
  decltype(&UnpackFiles) unpackFiles = nullptr;
  decltype(&ExecuteCommand) executeCommand = nullptr;
};

// The service key's values a call may need, and the recipients' certificates
// found for the rule (ENCR, LENC, SGEN; empty otherwise).
struct DispatchContext {
  ServiceSettings* settings = nullptr;
  LogSink* log = nullptr;  // the worker's
  CertRecord* certs = nullptr;
  uint32_t certCount = 0;
};

// Calls the operation of profile.rules[position].operation (see above) with
// `names`, the worker's `contexts` and a copy or the worker's own `profile`.
// The archive extension is "GZIPArchiveExt" when the rule's "ZipFile" is 2,
// else "ZIPArchiveExt". Returns the operation's result, 0 when none was called.
uint32_t DispatchOperation(const OperationTable& table, FileNames& names, CryptoContextList& contexts,
                           uint32_t position, ProfileConfig& profile, const DispatchContext& call);

// True for the codes whose operation calls the crypto library with the
// rule's context (they receive the CryptoContextList).
bool OperationUsesCryptoContext(const std::wstring& operation);
// True for ENCR, LENC and SGEN, which need the recipients' certificates.
bool OperationNeedsRecipients(const std::wstring& operation);

// The archive extension of a rule.
std::wstring RuleArchiveExtension(const RuleConfig& rule, const ServiceSettings& settings);

// "Rule %d%s. ": the rule number (position + 1) and " ('<Descryption>')" when
// the rule has a description. Finished text: a '%' in the description stays.
std::wstring RulePrefix(const RuleConfig& rule, uint32_t position);

// The profile CS index of a CS profile name: the position of the last
// element of the profile's "ZCSProfile" list equal to it (case-sensitive),
// 0 when none is. It selects the element of every per-CS-profile list.
int32_t ProfileCsIndex(const ProfileConfig& profile, const std::wstring& csProfile);
// Element `index` of a per-CS-profile list; 0 when the list is shorter.
int32_t PerCsValue(const std::vector<int32_t>& list, int32_t index);
