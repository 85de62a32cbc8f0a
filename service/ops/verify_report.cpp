// The checks, failure texts and report of the verifying operations; see verify_report.h.
#include "service/ops/verify_report.h"

#include "common/error_report.h"
#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/error_folder.h"
#include "service/engine/operations.h"

namespace {

// "Sign ", the numero sign of code page 1251, ": ".
constexpr const char* kSignLine = "Sign \xB9: %d\r\n";

// A certificate text of the library on one line of its own.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  for (char& c : line)
    if (c == '\r' || c == '\n') c = '?';
  return line;
}

// The status's code text, " - ", then the library's description converted to ANSI and flattened by
// OneLine, with CR LF at the end.
std::string CodeLine(uint32_t status) {
  std::wstring description;
  GetErrorDescription(status, description, nullptr);
  return platform::WideToAnsi(FormatCodeText(status)) + " - " + OneLine(platform::WideToAnsi(description).c_str()) +
         "\r\n";
}

// Subject, serial, issuer (each when present), the two times and the OIDs.
void AppendSignerLines(std::string& text, const VerifySignatureEntry& entry) {
  // With no signer certificate, or with fields missing from it, only the two time lines appear.
  const CertRecord* cert = entry.signer;
  if (cert != nullptr && cert->subject != nullptr) text += "Subject: " + OneLine(cert->subject) + "\r\n";
  if (cert != nullptr && cert->serial != nullptr)
    text += "Certificate serial number: " + OneLine(cert->serial) + "\r\n";
  if (cert != nullptr && cert->issuer != nullptr) text += "Issuer: " + OneLine(cert->issuer) + "\r\n";
  text += "Sign time: " + FormatSignatureTime(entry.signingTime) + "\r\n";
  // This is the time the report is formatted, not the time the library checked the signature.
  text += "Verification time: " + FormatSignatureTime(platform::UnixTimeNow()) + "\r\n";
  // The OID block appears only when the count is above zero and the array is present, so a count
  // with a null array prints nothing.
  if (cert != nullptr && cert->oidCount > 0 && cert->oids != nullptr) {
    text += "OID list:\r\n";
    for (uint32_t i = 0; i < cert->oidCount; ++i) text += OneLine(cert->oids[i]) + "\r\n";
  }
}

void AppendTimeStampLines(std::string& text, const TspCheckEntry& entry) {
  // The issuer and serial lines go together and depend only on the issuer, so an empty serial
  // still gives an empty serial line.
  if (!entry.tspIssuer.empty()) {
    text += "TSP server certificate:\r\n";
    text += "Issuer: " + OneLine(entry.tspIssuer.c_str()) + "\r\n";
    text += "Certificate serial number: " + OneLine(entry.tspSerial.c_str()) + "\r\n";
  }
  if (entry.timeStampTime > 0) text += "Timestamp time: " + FormatSignatureTime(entry.timeStampTime) + "\r\n";
}

// Entries are matched by signatureIndex, not by position, so every entry of that index prints, in
// list order.
void AppendTimeStampsOf(std::string& text, const TspCheckList& entries, uint32_t index) {
  for (const TspCheckEntry& entry : entries)
    if (entry.signatureIndex == index) AppendTimeStampLines(text, entry);
}

// The loop of CheckTimeStamps over one kind of signed data.
template <typename Call>
uint32_t CheckEach(CryptoContext context, uint32_t count, int32_t noTspIsError, TspCheckList& entries, Call call) {
  // Holds the status of the last failing signature; a later signature that passes does not reset
  // it to 0.
  uint32_t failing = 0;
  for (uint32_t index = 0; index < count; ++index) {
    TspVerifyParams params{};
    params.signatureIndex = index;
    params.mode = kTspVerifyMode;
    TspVerifyResult result{};
    TspCheckEntry entry;
    entry.signatureIndex = index;
    entry.status = call(&params, &result);
    // Taken at once: the next signature's call empties them when it succeeds.
    if (entry.status != 0) entry.errorStack = GetCryptoErrorStack(context);
    // The time and the server certificate are read even when the call failed, and copied into the
    // entry before the result is released below.
    entry.timeStampTime = result.time;
    if (result.tspCert != nullptr) {
      entry.tspIssuer = result.tspCert->issuer != nullptr ? result.tspCert->issuer : "";
      entry.tspSerial = result.tspCert->serial != nullptr ? result.tspCert->serial : "";
    }
    OSTL_TspFreeVerifyResult(context, &result);
    // A tolerated missing stamp becomes a pass with no error lines, so it neither sets `failing`
    // nor shows in a failure block; its time and issuer fields stay as read.
    if (entry.status == CryptoErrNoTimeStamp && noTspIsError == 0) entry.status = 0, entry.errorStack.clear();
    if (entry.status != 0) failing = entry.status;
    entries.push_back(std::move(entry));
  }
  return failing;
}

}  // namespace

namespace {

// The count is taken only on success, but the flags are read either way; the information is
// released here for both overloads, whatever the result.
SignatureKind KindOf(CryptoContext context, uint32_t result, SignedInfoResult& info) {
  SignatureKind kind{result, result == 0 ? info.count : 0, (info.flags & kSignedInfoDetached) != 0,
                     (info.flags & kSignedInfoPkcs7) != 0};
  OSTL_FreeSignedInfoResult(context, &info);
  return kind;
}

}  // namespace

SignatureKind ReadSignatureKind(CryptoContext context, const std::string& signedFile) {
  SignedInfoResult info{};
  const uint32_t result = OSTL_SignedInfoFile(context, signedFile.c_str(), &info);
  return KindOf(context, result, info);
}

SignatureKind ReadSignatureKind(CryptoContext context, const DataBlob& signedData) {
  SignedInfoResult info{};
  const uint32_t result = OSTL_SignedInfoMem(context, &signedData, &info);
  return KindOf(context, result, info);
}

// When Attached is needed, only a detached signature gets a text; when Detached is needed, only a
// signature that is not detached gets one.
const TextTemplate* OtherFormText(const SignatureKind& kind, SignatureForm needed) {
  if (needed == SignatureForm::Attached) return kind.detached ? &kKindDetachedNotAttached : nullptr;
  return kind.detached ? nullptr : &kKindAttachedNotDetached;
}

// An attached PKCS#7 signature gives the attached-not-detached text, a detached non-PKCS#7 one
// gives kKindNotPkcs7, and a detached PKCS#7 one gives null.
const TextTemplate* DetachedPairKindText(const SignatureKind& kind) {
  if (const TextTemplate* other = OtherFormText(kind, SignatureForm::Detached)) return other;
  return kind.pkcs7 ? nullptr : &kKindNotPkcs7;
}

std::wstring SignedInfoAction(const TextTemplate* kindText, const std::wstring& shownPath, const std::wstring& size) {
  std::wstring action = FillText(kActionGetSignedInfo, {shownPath, size});
  if (kindText != nullptr) action += L". " + FillText(*kindText, {shownPath, size});
  return action;
}

uint32_t CheckTimeStamps(CryptoContext context, const std::string& signedFile, uint32_t count, int32_t noTspIsError,
                         TspCheckList& entries) {
  // The lambda captures by reference and only picks the file call; the loop, the error capture and
  // the release are all in CheckEach.
  return CheckEach(context, count, noTspIsError, entries, [&](const TspVerifyParams* params, TspVerifyResult* result) {
    return OSTL_TspVerifyPkcs7File(context, params, signedFile.c_str(), result);
  });
}

uint32_t CheckTimeStampsMem(CryptoContext context, const DataBlob& signedData, uint32_t count, int32_t noTspIsError,
                            TspCheckList& entries) {
  return CheckEach(context, count, noTspIsError, entries, [&](const TspVerifyParams* params, TspVerifyResult* result) {
    return OSTL_TspVerifyPkcs7Mem(context, params, &signedData, result);
  });
}

// The "Sign" number is the entry's position plus 1, not signatureIndex plus 1. The two agree only
// while the list holds a single run that started at index 0.
std::string FormatTimeStampFailureBlock(const TspCheckList& entries) {
  std::string block;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].status == 0) continue;
    block += platform::FormatA(kSignLine, static_cast<int>(i + 1));
    block += CodeLine(entries[i].status);
    AppendTimeStampLines(block, entries[i]);
  }
  return block;
}

// An empty string when no entry failed, including for an empty list.
std::wstring TimeStampErrorStack(const TspCheckList& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->status != 0) return it->errorStack;
  return std::wstring();
}

std::string FormatSignatureFailureBlock(const VerifyResult& result, const TspCheckList& entries) {
  std::string block;
  // With no entries the block is empty, so WithSignatureBlock returns the action unchanged.
  if (result.entries == nullptr) return block;
  for (uint32_t i = 0; i < result.count; ++i) {
    const VerifySignatureEntry& entry = result.entries[i];
    if (entry.status == 0) continue;
    // A failing signature with no signer gets no "Sign" line, but its time-stamp lines are still
    // appended below.
    if (entry.signer != nullptr) {
      block += platform::FormatA(kSignLine, static_cast<int>(i + 1));
      block += CodeLine(entry.status);
      AppendSignerLines(block, entry);
    }
    // Every time-stamp entry of this index prints, whether its own check passed or failed.
    AppendTimeStampsOf(block, entries, i);
  }
  return block;
}

std::wstring WithTimeStampBlock(const std::wstring& action, const TspCheckList& entries) {
  // The blank-line separator is added even when no time stamp failed and the block is empty.
  return action + kBlockSeparator + platform::AnsiToWide(FormatTimeStampFailureBlock(entries));
}

std::wstring WithSignatureBlock(const std::wstring& action, const VerifyResult& result, const TspCheckList& entries) {
  const std::string block = FormatSignatureFailureBlock(result, entries);
  // A single CR LF here, where WithTimeStampBlock puts a blank line between the action and the
  // block.
  return block.empty() ? action : action + L"\r\n" + platform::AnsiToWide(block);
}

std::vector<std::wstring> CheckSignerLists(const std::vector<RuleSignerList>& lists, const VerifyResult& result) {
  std::vector<std::wstring> subjects;
  // Subjects are gathered from every signature, passing or failing, that has a signer and a
  // subject.
  if (result.entries != nullptr)
    for (uint32_t i = 0; i < result.count; ++i) {
      const CertRecord* signer = result.entries[i].signer;
      if (signer != nullptr && signer->subject != nullptr) subjects.push_back(platform::AnsiToWide(signer->subject));
    }
  std::vector<std::wstring> unsatisfied;
  for (const RuleSignerList& list : lists) {
    bool satisfied = false;
    for (const std::wstring& subject : subjects)
      for (const std::wstring& wanted : list.signers) satisfied = satisfied || subject == wanted;
    if (!satisfied) unsatisfied.push_back(list.name);
  }
  return unsatisfied;
}

std::wstring SignersNotFoundDescription(const std::vector<std::wstring>& names) {
  std::wstring text = L"Could not find signers in signature from following signers lists: ";
  // For {"A", "B"} the text ends "lists: 'A', 'B'"; an empty vector leaves just the prefix.
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? L"'" : L", '") + names[i] + L"'";
  return text;
}

std::string FormatSignatureTime(int64_t seconds) {
  // The seconds are turned into milliseconds for the conversion, and the fields print in the order
  // hour.minute.second day/month/year.
  const platform::SystemTime t = platform::SystemTimeFromUnixMs(seconds * 1000, true);
  return platform::FormatA("%02d.%02d.%02d %02d/%02d/%d", t.hour, t.minute, t.second, t.day, t.month, t.year);
}

std::string VerifyFileText(const VerifyResult& result, const TspCheckList& entries) {
  // The header line shows result.count even when entries is null; the loop then runs zero times.
  const uint32_t count = result.entries != nullptr ? result.count : 0;
  std::string text = platform::FormatA("Number of signs: %d\r\n", static_cast<int>(result.count));
  for (uint32_t i = 0; i < count; ++i) {
    text += platform::FormatA(kSignLine, static_cast<int>(i + 1));
    AppendSignerLines(text, result.entries[i]);
    AppendTimeStampsOf(text, entries, i);
  }
  return text;
}

uint32_t WriteVerifyFile(const std::wstring& path, const VerifyResult& result, const TspCheckList& entries,
                         VerifyFileStage& failedStage) {
  // Set to Open up front so that an open failure reports Open; it switches to Write only after a
  // failed write.
  failedStage = VerifyFileStage::Open;
  platform::FileHandle file;
  if (uint32_t rc = platform::OpenFile(path, platform::kAccessWrite, platform::kShareRead,
                                       platform::Disposition::CreateAlways, file))
    return platform::FileErrorCodeFromWin32(rc);
  // The text is built only after the open has succeeded, so an existing report has already been
  // emptied by then.
  const std::string text = VerifyFileText(result, entries);
  const uint32_t rc = platform::WriteFile(file, text.data(), text.size());
  // The file is closed before the write result is examined, on both paths.
  platform::CloseFile(file);
  if (rc == 0) return 0;
  failedStage = VerifyFileStage::Write;
  return platform::FileErrorCodeFromWin32(rc);
}

bool WriteVerifyFileStep(const std::wstring& path, const VerifyResult& result, const TspCheckList& entries,
                         StepFailure& failure, const std::wstring& shownPath) {
  VerifyFileStage stage = VerifyFileStage::Open;
  const uint32_t rc = WriteVerifyFile(path, result, entries, stage);
  if (rc == 0) return true;
  // The action template follows the stage: "Open file" for an open failure, "Write into file" for
  // a write failure.
  const TextTemplate format = stage == VerifyFileStage::Open ? kActionOpen : kActionWriteIntoFile;
  // The cause's own text: cause 13 is a full disk, not system error 13.
  std::wstring description;
  GetFileErrorDescription(rc, description);
  // The size text is read before the delete below, so it shows whatever part of the report was
  // written.
  failure = StepFailure{rc, description,
                        FillText(format, {Shown(shownPath.empty() ? path : shownPath), GetFileSizeText(path)}), false};
  // Only a regular file is ours to remove (never a folder or link in its place).
  if (platform::FileExists(path)) platform::DeleteFile(path);
  return false;
}
