/*
 * Opens the crypto library's context for a certificate selection and runs the searches that fill
 * the chooser's lists. OpenSelectionContext reads one position of the profile's parallel lists
 * into CryptoSettings, initializes the library behind the wait box and hands the handle to a
 * SelectionContext. It then probes the network store and reloads the CRLs when they are due. If
 * either step ends the selection, the function returns nullopt, and the destroyed SelectionContext
 * closes the handle. The search functions take that context and those settings, count the
 * library's not-found code as success, and report other failures through Messages.
 */
#include "config/model/cert_selection.h"

#include <cstring>

#include "common/crl_schedule.h"
#include "common/error_report.h"
#include "common/registry_values.h"
#include "common/report_text.h"
#include "config/model/registry_keys.h"
#include "config/model/subject_tools.h"
#include "config/model/texts.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "uikit/seams/seams.h"

namespace tallowen {
namespace {

// Returns a default value (empty text, 0) for a position past the list's end. A list shorter than
// the others therefore gives empty or 0 instead of being indexed out of range.
template <typename T>
T At(const std::vector<T>& list, size_t position) {
  return position < list.size() ? list[position] : T{};
}

// Only an entry of exactly 1 counts as set. Entries of 0, 2 or -1, and a missing entry, all give
// 0.
uint32_t Flag(const std::vector<int32_t>& list, size_t position) { return At(list, position) == 1 ? 1 : 0; }

// A failure of the context or its connections: the library's own lines follow
// after an empty line.
constexpr ReportLayout kLinesFollowReport{L"\r\n", L"\r\n\r\n"};

// "<action>.\r\n<code text> - <description>.\r\n\r\n", for those lines to follow.
std::wstring FailureText(TextTemplate action, uint32_t code, const std::wstring& description) {
  // With no arguments, FillText copies the action and only turns "%%" into '%'.
  return ErrorReportText(FillText(action), FormatCodeText(code), description, {}, kLinesFollowReport);
}

// "%s (0x%s)..." with the description and the code in hexadecimal, as the
// ANSI code page carries it.
std::string QuestionText(TextTemplate question, const std::wstring& description, uint32_t code) {
  // The code goes in as uppercase hexadecimal without leading zeros, so 0x5 gives "5" and 0x1A2B
  // gives "1A2B". The whole question is then converted to ANSI for ShowMessageText.
  return platform::WideToAnsi(FillText(question, {description, platform::FormatW(L"%X", code)}));
}

// Returns whatever GetErrorDescription leaves in the string; its own result is not checked.
std::wstring Description(uint32_t code) {
  std::wstring description;
  GetErrorDescription(code, description, nullptr);
  return description;
}

// The subjects of a search result in the library's order, each once; with
// `recipientsOnly`, only certificates whose key usage allows encryption.
void CollectSubjects(const FindCertResult& found, bool recipientsOnly, std::vector<std::wstring>& subjects) {
  // Keeps each subject at its first appearance, checked by a linear scan. A null subject is read
  // as an empty string and is collected like any other.
  for (uint32_t i = 0; i < found.count; ++i) {
    const CertRecord& record = found.certs[i];
    if (recipientsOnly && (record.keyUsage & kCertKeyUsageRecipientMask) == 0) continue;
    const std::wstring subject = platform::AnsiToWide(record.subject != nullptr ? record.subject : "");
    bool known = false;
    for (const std::wstring& kept : subjects) known = known || kept == subject;
    if (!known) subjects.push_back(subject);
  }
}

}  // namespace

// The self-check stops Close from releasing the very handle that is about to be taken. Otherwise
// Close releases the handle this object held before it takes the other's.
SelectionContext& SelectionContext::operator=(SelectionContext&& other) noexcept {
  if (this != &other) {
    Close();
    context_ = other.context_;
    other.context_ = nullptr;
  }
  return *this;
}

void SelectionContext::Close() {
  if (context_ != nullptr) OSTL_Uninitialize(context_);  // a failed close is not shown
  // Clearing the handle lets Close be called again, for example by the destructor, without a
  // second OSTL_Uninitialize.
  context_ = nullptr;
}

CryptoSettings BuildCryptoSettings(const ProfileConfig& profile, size_t position, ChooserKind kind) {
  CryptoSettings settings;
  settings.csProfile = At(profile.zcsProfile, position);
  settings.NotUseLDAP = Flag(profile.notUseLdap, position);
  // Only the recipients chooser restricts key usage; both signer choosers accept any key usage.
  settings.anyKeyUsage = kind == ChooserKind::kRecipients ? 0 : 1;
  settings.serverTsp = At(profile.serverTsp, position);
  settings.autoUseTsp = Flag(profile.autoUseTsp, position);
  settings.notAddCert = Flag(profile.notAddCert, position);
  settings.notLoadCrl = Flag(profile.notLoadCrl, position);
  settings.notCopyToLocal = Flag(profile.notCopyToLocal, position);
  settings.autoVerifyTsp = Flag(profile.autoVerifyTsp, position);
  settings.noTspIsError = Flag(profile.noTspIsError, position);
  settings.useAia = Flag(profile.useAia, position);
  settings.crlUpdatePeriod = At(profile.crlUpdatePeriod, position);
  return settings;
}

uint32_t InitializeFlags(const CryptoSettings& settings, ChooserKind kind) {
  uint32_t flags = kInitFlagBase;
  // Editing signers is the one kind opened without kInitFlagNewSelection.
  if (kind != ChooserKind::kEditSigners) flags |= kInitFlagNewSelection;
  if (settings.notCopyToLocal == 1) flags |= kInitFlagNotCopyToLocal;
  if (settings.useAia == 1) flags |= kInitFlagUseAia;
  if (settings.NotUseLDAP == 1) flags |= kInitFlagNoNetworkStore;
  if (settings.notLoadCrl == 1) flags |= kInitFlagNotLoadCrl;
  return flags;
}

std::optional<OpenedSelection> OpenSelectionContext(const void* owner, const ProfileConfig& profile,
                                                    size_t position, ChooserKind kind, SelectionEnv env) {
  const ChooserTexts& texts = Texts().chooser;
  OpenedSelection selection;
  selection.settings = BuildCryptoSettings(profile, position, kind);
  // The store starts as allowed unless NotUseLDAP is set; CheckLdapConnection may clear this
  // later.
  selection.ldapAllowed = selection.settings.NotUseLDAP == 1 ? 0 : 1;

  env.ui.ShowWait(owner, texts.waitText);
  CryptoContext context = nullptr;
  const uint32_t rc = OSTL_Initialize(platform::WideToAnsi(selection.settings.csProfile).c_str(),
                                      InitializeFlags(selection.settings, kind), &context);
  // The wait box is hidden before any failure box can appear.
  env.ui.HideWait();
  if (rc != 0) {
    // No context exists yet, so the error stack is asked for without one.
    env.ui.ShowWarningBox(owner, FailureText(texts.contextInitialization, rc, Description(rc)) +
                                     GetCryptoErrorStack(nullptr),
                          true, false, std::wstring());
    return std::nullopt;
  }
  // From here on, each nullopt return destroys `selection`, and with it the handle is closed.
  selection.context = SelectionContext(context);

  if (selection.settings.NotUseLDAP == 0 &&
      CheckLdapConnection(owner, selection.context.get(), selection.ldapAllowed, env) == 0) {
    return std::nullopt;
  }
  // A period of 0 or below never reloads, whatever notLoadCrl says.
  if (selection.settings.notLoadCrl == 0 && selection.settings.crlUpdatePeriod >= 1 &&
      UpdateCrlIfDue(owner, profile, position, selection.context.get(), env) == 0) {
    return std::nullopt;
  }
  return selection;
}

int CheckLdapConnection(const void* owner, CryptoContext context, uint32_t& ldapAllowed, SelectionEnv env) {
  const ChooserTexts& texts = Texts().chooser;
  FindCertParams params{};
  params.flags = kFindFlagsNetworkOnly;
  params.option = 0;
  params.text = texts.probeSubject;
  params.selector = kFindSelectLdapProbe;
  FindCertResult found{};
  // The probe only searches the network store. A result of 0 or not-found both mean the store
  // answered.
  const uint32_t rc = OSTL_FindCert(context, &params, &found);
  // The result is freed straight away because none of it is read.
  OSTL_FreeFindResult(context, &found);
  if (rc == 0 || rc == CryptoErrCertNotFound) {
    ldapAllowed = 1;
    return 1;
  }
  ldapAllowed = 0;
  const std::wstring description = Description(rc);
  env.ui.ShowWarningBox(nullptr, FailureText(texts.ldapConnection, rc, description) + GetCryptoErrorStack(context),
                        true, false, std::wstring());
  const int answer = env.messages.ShowMessageText(owner, QuestionText(texts.continueWithoutLdap, description, rc),
                                                  uikit::MB_OKCANCEL | uikit::MB_ICONWARNING);
  // OK goes on with ldapAllowed left at 0; Cancel ends the selection.
  return answer == uikit::IDOK ? 1 : 0;
}

int UpdateCrlIfDue(const void* owner, ProfileConfig profile, size_t position, CryptoContext context,
                   SelectionEnv env) {
  const ChooserTexts& texts = Texts().chooser;
  RegistryKeys key(env.messages, owner);
  // If the service key cannot be opened, the selection ends.
  if (key.Open(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath) != 0) return 0;
  const RegTarget target{key.Key(), const_cast<void*>(owner)};

  const int64_t now = platform::UnixTimeNow();
  const std::wstring name = At(profile.zcsProfile, position);
  std::vector<std::wstring> entries;
  ReadRegStringArray(target, kLastCrlUpdateValue, entries, kReportBox);
  // Decides from the stored entries, the profile name, its period and the current time.
  // state.position is used only when state.found is set.
  const CrlEntryState state = FindCrlEntry(entries, name, At(profile.crlUpdatePeriod, position), now);
  if (!state.due) return 1;

  char report[kCtrlTextSize];
  // The zeroed buffer lets strnlen find an end even if the library writes nothing.
  std::memset(report, 0, sizeof report);
  CtrlBlock control{kCtrlTextSize, reinterpret_cast<uint8_t*>(report)};
  const uint32_t rc = OSTL_Ctrl(context, kCtrlReloadCrl, &control);

  // An entry reads "<name>;;<seconds>", e.g. "Main;;1000". It replaces the profile's existing
  // entry or is appended, and every other profile's entry is written back as it was read.
  const std::wstring entry = name + L";;" + std::to_wstring(static_cast<long long>(now));
  if (state.found) {
    entries[state.position] = entry;
  } else {
    entries.push_back(entry);
  }
  WriteRegStringArray(target, kLastCrlUpdateValue, entries, kReportBox);

  // Bounding strnlen by the buffer size means a full, unterminated report still gives at most
  // kCtrlTextSize characters.
  const std::string libraryText(report, ::strnlen(report, sizeof report));
  // A warning follows only when the library failed and wrote a report; a failure with an empty
  // report goes on like success.
  if (rc == 0 || libraryText.empty()) return 1;
  const std::wstring description = Description(rc);
  env.ui.ShowWarningBox(nullptr,
                        FailureText(texts.crlConnection, rc, description) + platform::AnsiToWide(libraryText), true,
                        false, std::wstring());
  const int answer = env.messages.ShowMessageText(owner, QuestionText(texts.continueWithoutCrl, description, rc),
                                                  uikit::MB_OKCANCEL | uikit::MB_ICONWARNING);
  return answer == uikit::IDOK ? 1 : 0;
}

int FindAllLocalCerts(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                      std::vector<std::wstring>& subjects) {
  // The list is cleared first, so a failed search leaves it empty.
  subjects.clear();
  FindCertParams params{};
  params.flags = settings.anyKeyUsage == 1 ? kFindFlagAnyKeyUsage : 0;
  params.selector = kFindSelectList;
  FindCertResult found{};
  const uint32_t rc = OSTL_FindCert(context, &params, &found);
  // Subjects are read only on success. Without any key usage, CollectSubjects keeps only recipient
  // certificates.
  if (rc == 0) CollectSubjects(found, settings.anyKeyUsage == 0, subjects);
  OSTL_FreeFindResult(context, &found);
  if (rc == 0 || rc == CryptoErrCertNotFound) return 1;
  messages.ShowErrorReport(owner, nullptr, kReportBox, rc, Texts().chooser.searchAllLocal);
  return 0;
}

int FindCertsBySubject(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                       const std::wstring& subject, std::vector<std::wstring>& texts,
                       std::vector<std::wstring>& serials) {
  // The library's text search can return other subjects, so only records whose subject matches
  // exactly, ignoring case, are kept.
  const std::wstring wanted = UpperCase(subject);
  texts.clear();
  serials.clear();
  const std::string text = platform::WideToAnsi(subject);
  FindCertParams params{};
  // The network store is searched too unless NotUseLDAP is set.
  params.flags = (settings.NotUseLDAP == 0 ? kFindFlagNetworkStore : 0) |
                 (settings.anyKeyUsage == 1 ? kFindFlagAnyKeyUsage : 0);
  params.option = kFindOptionText;
  params.text = text.c_str();
  params.selector = kFindSelectSubjectList;
  FindCertResult found{};
  const uint32_t rc = OSTL_FindCert(context, &params, &found);
  if (rc == 0) {
    for (uint32_t i = 0; i < found.count; ++i) {
      const CertRecord& record = found.certs[i];
      if (UpperCase(platform::AnsiToWide(record.subject != nullptr ? record.subject : "")) != wanted) continue;
      if (settings.anyKeyUsage == 0 && (record.keyUsage & kCertKeyUsageRecipientMask) == 0) continue;
      texts.push_back(platform::AnsiToWide(record.extraText != nullptr ? record.extraText : ""));
      // texts and serials grow together, so one index names one certificate in both.
      serials.push_back(SerialNumberText(record.serialBytes, record.serialLength));
    }
  }
  OSTL_FreeFindResult(context, &found);
  if (rc == 0 || rc == CryptoErrCertNotFound) return 1;
  messages.ShowErrorReport(owner, nullptr, kReportBox, rc, Texts().chooser.searchSubject, nullptr, subject);
  return 0;
}

int FindLdapCerts(const void* owner, const CryptoSettings& settings, CryptoContext context, Messages& messages,
                  const std::wstring& filter, std::vector<std::wstring>& subjects) {
  subjects.clear();
  const std::string given = platform::WideToAnsi(filter);
  // A filter of only "*" becomes "*=*" to list everything; any other filter is passed on as given.
  const std::string text = filter == L"*" ? std::string("*=*") : given;
  FindCertParams params{};
  params.flags = settings.anyKeyUsage == 1 ? kFindFlagsNetworkOnlyAnyKeyUsage : kFindFlagsNetworkOnly;
  params.option = kFindOptionText;
  params.text = text.c_str();
  params.selector = kFindSelectList;
  FindCertResult found{};
  const uint32_t rc = OSTL_FindCert(context, &params, &found);
  // Not-found returns at once with an empty list.
  if (rc == CryptoErrCertNotFound) return 1;
  if (rc != 0) {
    OSTL_FreeFindResult(context, &found);
    messages.ShowErrorReport(owner, context, kReportBox, rc, Texts().chooser.searchSubject, nullptr, filter);
    return 0;
  }
  CollectSubjects(found, settings.anyKeyUsage == 0, subjects);
  OSTL_FreeFindResult(context, &found);
  return 1;
}

std::wstring SerialNumberText(const uint8_t* bytes, uint32_t length) {
  std::wstring text;
  // Each byte becomes two uppercase hex digits and a colon, and the last colon is dropped. For
  // example, {0x01,0xA2} gives "01:A2:" and then "01:A2"; length 0 gives "".
  for (uint32_t i = 0; i < length; ++i) text += platform::FormatW(L"%02X:", static_cast<unsigned>(bytes[i]));
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace tallowen
