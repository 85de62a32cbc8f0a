// The checks, failure texts and report that every verifying operation shares.
//
//   ReadSignatureKind            the kind of the signatures of a signed file
//                                or blob (attached or detached, PKCS#7 or
//                                not, how many), with the texts of a kind
//                                an operation refuses (SignedInfoAction)
//   CheckTimeStamps[Mem]         the time stamp of every signature, one
//                                TspCheckEntry each; a missing stamp passes
//                                unless NoTSPisError; the result is the status
//                                of the last failing signature, 0 when none
//   FormatSignatureFailureBlock  the lines of the failing signatures of a
//                                verification (certificate, times, OIDs and
//                                their time-stamp lines)
//   FormatTimeStampFailureBlock  the lines of the failing time stamps
//   WithTimeStampBlock           an action text, a blank line, those lines
//   WithSignatureBlock           an action text, then CR LF and the lines of
//                                the failing signatures when there are any
//   CheckSignerLists             the names of the rule's signer lists that no
//                                signer subject satisfies (exact comparison)
//   SignersNotFoundDescription   "Could not find signers ... lists: 'A', 'B'"
//   FormatSignatureTime          "hh.mm.ss dd/mm/yyyy", local time
//   VerifyFileText               the verification report's bytes
//   WriteVerifyFile              writes the report (created or emptied, other
//                                writers locked out) in one write
//   WriteVerifyFileStep          the same as a step of an operation: on
//                                failure the record's action text ("Open file
//                                %s (size: %s)" or "Write into file %s (size:
//                                %s)") is formed and the report is removed, so
//                                that no partial report stays
//
// Blocks and report are 8-bit text in the ANSI code page: ASCII literals, the
// byte 0xB9 (the numero sign of code page 1251) in every "Sign" line, the
// library's certificate texts and OIDs as it gives them, except that a CR or
// LF inside such a text becomes '?' (a subject cannot forge a line of its
// own in a report or a log record). Every line ends with CR LF.
//
// Failures: WriteVerifyFile returns the class library's file-error cause
// (1..14) and tells whether the open or the write failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptolib/data_blob.h"
#include "cryptolib/ostl.h"
#include "service/engine/config_reader.h"
#include "service/ops/file_road.h"  // StepFailure

// The time-stamp check of one signature.
struct TspCheckEntry {
  uint32_t signatureIndex = 0;  // from 0
  uint32_t status = 0;          // the library's result; 0 also for a tolerated missing stamp
  int64_t timeStampTime = 0;    // seconds since 1970 UTC; 0: none
  std::string tspIssuer;        // the time-stamp server certificate's issuer; empty without one
  std::string tspSerial;        // its serial number text
  // The library's error lines of a failing check (GetCryptoErrorStack), taken
  // right after its call: a later call that succeeds empties the context's.
  std::wstring errorStack{};
};
using TspCheckList = std::vector<TspCheckEntry>;

// Texts of the checks that the operations share (behind the prefix).
constexpr TextTemplate kActionGettingSignatureInfo{L"Getting signature information of file %s (size: %s)"};
constexpr TextTemplate kActionTspVerification{L"TSP verification of signatures in file %s (size: %s)"};
constexpr TextTemplate kActionCountMismatch{L"Filling information of signature file %s (size: %s) %s"};
constexpr const wchar_t* kCountPair = L" (%d - %d)";
constexpr const wchar_t* kActionCheckSigners = L"Check signers of signature";
constexpr const wchar_t* kBlockSeparator = L"\r\n\r\n";

// The kind of the signatures a signed file or blob holds, as the library's
// signed information gives it. The information is released at once; the
// context's error stack stays as the call left it, for the record to read.
struct SignatureKind {
  uint32_t result = 0;    // the library's
  uint32_t count = 0;     // the signatures announced; 0 when the result is not 0
  bool detached = false;  // the data are not inside the signature
  bool pkcs7 = false;     // PKCS#7 signatures
};
SignatureKind ReadSignatureKind(CryptoContext context, const std::string& signedFile);
SignatureKind ReadSignatureKind(CryptoContext context, const DataBlob& signedData);

enum class SignatureForm { Attached, Detached };
// The kind text of a signature of the other form than `needed` ("... contains
// detached signature instead of attached" or the reverse); null when the
// signature has that form.
const TextTemplate* OtherFormText(const SignatureKind& kind, SignatureForm needed);
// The kind text that refuses a detached pair's signature: the other form
// first, then a signature that is not PKCS#7; null when it passes.
const TextTemplate* DetachedPairKindText(const SignatureKind& kind);
// The action text of a refused kind: "Get signed information of file %s
// (size: %s)", followed by ". " and the kind text (same two values) when one
// is given.
std::wstring SignedInfoAction(const TextTemplate* kindText, const std::wstring& shownPath, const std::wstring& size);

// Time stamps of signatures 0..count-1 of a signed file (its path in the
// file system's encoding) or of signed data in memory. Appends to `entries`.
uint32_t CheckTimeStamps(CryptoContext context, const std::string& signedFile, uint32_t count, int32_t noTspIsError,
                         TspCheckList& entries);
uint32_t CheckTimeStampsMem(CryptoContext context, const DataBlob& signedData, uint32_t count, int32_t noTspIsError,
                            TspCheckList& entries);

std::string FormatTimeStampFailureBlock(const TspCheckList& entries);
// The error lines of the last failing check (whose status the check returned).
std::wstring TimeStampErrorStack(const TspCheckList& entries);
std::string FormatSignatureFailureBlock(const VerifyResult& result, const TspCheckList& entries);
std::wstring WithTimeStampBlock(const std::wstring& action, const TspCheckList& entries);
std::wstring WithSignatureBlock(const std::wstring& action, const VerifyResult& result, const TspCheckList& entries);

// Names of the lists not satisfied, in rule order (empty: all are).
std::vector<std::wstring> CheckSignerLists(const std::vector<RuleSignerList>& lists, const VerifyResult& result);
std::wstring SignersNotFoundDescription(const std::vector<std::wstring>& names);

std::string FormatSignatureTime(int64_t seconds);

std::string VerifyFileText(const VerifyResult& result, const TspCheckList& entries);

enum class VerifyFileStage { Open, Write };
// 0, or the file-error cause; `failedStage` says which step failed.
uint32_t WriteVerifyFile(const std::wstring& path, const VerifyResult& result, const TspCheckList& entries,
                         VerifyFileStage& failedStage);
// True when written; otherwise `failure` holds the cause and the action text.
// `shownPath`: the name the action text shows (the final name of a report
// written under a staged one); empty: `path`.
bool WriteVerifyFileStep(const std::wstring& path, const VerifyResult& result, const TspCheckList& entries,
                         StepFailure& failure, const std::wstring& shownPath = L"");

// A verification result, released with the library once, on every path.
class HeldVerifyResult {
 public:
  explicit HeldVerifyResult(CryptoContext context) : context_(context) {}
  ~HeldVerifyResult() { Release(); }
  HeldVerifyResult(const HeldVerifyResult&) = delete;
  HeldVerifyResult& operator=(const HeldVerifyResult&) = delete;
  VerifyResult* Out() { return &result_; }
  const VerifyResult& Get() const { return result_; }
  void Release() {
    if (held_) OSTL_FreeVerifyResult(context_, &result_);
    held_ = false;
  }

 private:
  CryptoContext context_;
  VerifyResult result_{};
  bool held_ = true;
};

