// The rule operations as the worker calls them, the table through which it
// calls them, the dispatch on a rule's operation code, and the stop event.
//
// The operations live in service/ops; the engine knows only their one
// signature. The program hands the worker an OperationTable filled with
// them (tests hand a recording one), so the engine never depends on the ops.
//
// Every operation takes one OperationCall: the rule's input names (names
// only, no folder), the rule and its position, the worker's profile, the
// worker's log sink (every record and error-folder move of the call goes
// through it), the service key's extensions and the modes of its code. It
// returns 0 when it has handled its names or saw the stop event, and
// otherwise the nonzero result of a log record or error-folder move that
// could not be written, on which the worker stops the service.
//
// DispatchOperation compares the rule's `operation` exactly (case-sensitive)
// with the 24 codes and calls the operation of the first equal one with the
// modes of that code; a code that matches none, or a table entry that is
// null, calls nothing and gives 0.
//
// The stop event (service/engine/stop_event.h) is set by the service's control
// handler; operations look at it before each file (StopRequested).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/ostl_records.h"
#include "service/engine/config_reader.h"
#include "service/engine/log_writer.h"

// The input names of a rule in one pass.
using FileNames = std::vector<std::wstring>;

// What tells apart the codes that share an operation.
struct OperationModes {
  bool stream = false;           // LENC, LDEC: the library's stream calls (else ENCR, DECR)
  bool detached = false;         // CDSG, DSIG: detached signatures named with "DsigExt" (else SIGN, "SigExt")
  bool addToDetached = false;    // DSIG: one more signature added to a detached pair
  bool stripSignatures = false;  // CHKX: the content written without the signatures (else CHCK)
};

// What a pass hands an operation for one rule. The operation reads it and
// changes only `names` and `packTimer`.
struct OperationCall {
  FileNames& names;                   // the rule's input names; PACK may remove names
  const CryptoContextList& contexts;  // the worker's: the entry at the rule's `csIndex` (RESG also `resignCsIndex`)
  uint32_t position;                  // the rule's position, from 0
  const ProfileConfig& profile;       // the worker's own
  const RuleConfig& rule;             // profile.rules[position]
  LogSink& log;                       // the worker's
  const ServiceSettings& settings;    // the service key's extensions
  std::wstring archiveExt;            // the rule's archive extension (RuleArchiveExtension)
  uint64_t& packTimer;                // the rule's `packTimer` (PACK reads and sets it; 0: no batch started)
  CertRecord* certs = nullptr;        // the recipients' certificates the worker found (ENCR, LENC, SGEN)
  uint32_t certCount = 0;
  OperationModes modes{};
};

// The call of rule `position` of `profile` with no recipients and no modes.
OperationCall MakeOperationCall(FileNames& names, const CryptoContextList& contexts, uint32_t position,
                                ProfileConfig& profile, LogSink& log, const ServiceSettings& settings);

// ENCR and LENC: encrypt to the recipients' certificates.
uint32_t EncryptFiles(const OperationCall& call);
// DECR and LDEC.
uint32_t DecryptFiles(const OperationCall& call);
// HASH.
uint32_t HashFiles(const OperationCall& call);
// B64E.
uint32_t Base64EncodeFiles(const OperationCall& call);
// B64D.
uint32_t Base64DecodeFiles(const OperationCall& call);
// SIGN, CDSG and DSIG.
uint32_t SignFiles(const OperationCall& call);
// CHCK (report: the profile's "Verify File" is 1) and CHKX ("Verify x file" is 1).
uint32_t VerifySignedFiles(const OperationCall& call);
// RESG.
uint32_t ResignFiles(const OperationCall& call);
// DELE.
uint32_t DeleteFiles(const OperationCall& call);
// DCHK.
uint32_t VerifyDetachedSignatures(const OperationCall& call);
// MOVE.
uint32_t MoveFiles(const OperationCall& call);
// DELS.
uint32_t DeleteSignatures(const OperationCall& call);
// SGEN.
uint32_t SignEncryptFiles(const OperationCall& call);
// DCCX (report: the profile's "Verify x file" is not 0).
uint32_t DecryptVerifyFiles(const OperationCall& call);
// ARCH.
uint32_t ArchiveFiles(const OperationCall& call);
// UNAR.
uint32_t UnarchiveFiles(const OperationCall& call);
// PACK.
uint32_t PackFiles(const OperationCall& call);
// UNPK.
uint32_t UnpackFiles(const OperationCall& call);
// EXEC.
uint32_t ExecuteCommand(const OperationCall& call);

// An operation as the table holds it.
using OperationFunction = uint32_t (*)(const OperationCall& call);

// The operations the worker calls, one entry per function above.
struct OperationTable {
  OperationFunction encryptFiles = nullptr;
  OperationFunction decryptFiles = nullptr;
  OperationFunction hashFiles = nullptr;
  OperationFunction base64EncodeFiles = nullptr;
  OperationFunction base64DecodeFiles = nullptr;
  OperationFunction signFiles = nullptr;
  OperationFunction verifySignedFiles = nullptr;
  OperationFunction resignFiles = nullptr;
  OperationFunction deleteFiles = nullptr;
  OperationFunction verifyDetachedSignatures = nullptr;
  OperationFunction moveFiles = nullptr;
  OperationFunction deleteSignatures = nullptr;
  OperationFunction signEncryptFiles = nullptr;
  OperationFunction decryptVerifyFiles = nullptr;
  OperationFunction archiveFiles = nullptr;
  OperationFunction unarchiveFiles = nullptr;
  OperationFunction packFiles = nullptr;
  OperationFunction unpackFiles = nullptr;
  OperationFunction executeCommand = nullptr;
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
// `names`, the worker's `contexts` and `profile`, and the recipients of
// `context`. Returns the operation's result, 0 when none was called.
uint32_t DispatchOperation(const OperationTable& table, FileNames& names, CryptoContextList& contexts,
                           uint32_t position, ProfileConfig& profile, const DispatchContext& context);

// True for the codes whose operation calls the crypto library with the
// rule's context.
bool OperationUsesCryptoContext(const std::wstring& operation);
// True for ENCR, LENC and SGEN, which need the recipients' certificates.
bool OperationNeedsRecipients(const std::wstring& operation);

// The archive extension of a rule: "GZIPArchiveExt" when its `zipFile` is 2,
// else "ZIPArchiveExt".
std::wstring RuleArchiveExtension(const RuleConfig& rule, const ServiceSettings& settings);

// "Rule %d%s. ": the rule number (position + 1) and " ('<Descryption>')" when
// the rule has a description. Finished text: a '%' in the description stays.
std::wstring RulePrefix(const RuleConfig& rule, uint32_t position);

// The profile CS index of a CS profile name: the position of the last
// element of the profile's `zcsProfile` list equal to it (case-sensitive),
// 0 when none is. It selects the element of every per-CS-profile list.
int32_t ProfileCsIndex(const ProfileConfig& profile, const std::wstring& csProfile);
// Element `index` of a per-CS-profile list; 0 when the list is shorter.
int32_t PerCsValue(const std::vector<int32_t>& list, int32_t index);
