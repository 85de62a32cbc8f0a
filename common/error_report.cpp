// Error descriptions, error reports and the event log; see error_report.h.
#include "common/error_report.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "common/report_text.h"
#include "common/result_codes.h"
#include "platform/eventlog.h"
#include "platform/file_errors.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

// The texts of this family (the same in every edition).
constexpr const wchar_t* kTextBadParameter = L"Bad parameter";
// These module and process texts become the second and third strings of every entry
// WriteEventLogEntry writes.
constexpr const wchar_t* kEventModule = L"ZEMRO VO: Service - handler.exe";
constexpr const wchar_t* kEventProcessFormat = L"Process: 0x%X, Thread: 0x%X";
constexpr TextTemplate kTextRegisterSource{L"Registrating event log '%s'"};
constexpr TextTemplate kTextGetUser{L"Getting user info"};
constexpr TextTemplate kTextWriteEvent{L"Write info into EventLog"};

// Event-log state, from one OpenEventSource to the next CloseEventSource.
platform::EventSourceHandle g_eventSource = nullptr;
// Set only after both registration and the user lookup succeed; null means entries go out without
// a user.
std::unique_ptr<platform::EventUser> g_userSid;

// How ReportToConsoleOrEventLog describes a code without a given description.
std::atomic<ErrorDescriber> g_describer = nullptr;

// Cuts any trailing run of '.', CR and LF, so "Access is denied.\r\n" becomes "Access is denied".
void TrimTrailingStops(std::wstring& text) {
  while (!text.empty() && (text.back() == L'.' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
}

std::wstring Wide(const char* text) { return text != nullptr ? platform::AnsiToWide(text) : std::wstring(); }

}  // namespace

std::wstring FormatCodeText(uint32_t code) {
  // 0xFFFFFFFF has bit 29 set too, yet is printed as a plain error.
  const bool crypto = (code & kCryptoCodeBit) != 0 && code != 0xFFFFFFFF;
  return platform::FormatW(crypto ? L"OSTL error 0x%X" : L"Error 0x%X", code);
}

void GetPlainErrorDescription(uint32_t code, std::wstring& description) {
  // Codes from kFirstBadParameterCode to 0xFFFFFFFF, that is -9 to -1 as signed values, are
  // described without a system lookup.
  if (code >= kFirstBadParameterCode)
    description = kTextBadParameter;
  else
    GetSystemErrorDescription(code, description);
}

void SetErrorDescriber(ErrorDescriber describer) { g_describer.store(describer); }

void GetSystemErrorDescription(uint32_t code, std::wstring& description) {
  // The system's message table is tried first, then the internet module's.
  if (!platform::SystemMessageText(code, description) && !platform::InternetMessageText(code, description))
    description = kTextNoErrorDescription;
  TrimTrailingStops(description);
}

void GetFileErrorDescription(uint32_t cause, std::wstring& description) {
  const wchar_t* text = platform::FileErrorCauseText(cause);
  description = text != nullptr ? text : kTextNoErrorDescription;
  TrimTrailingStops(description);
}

uint32_t ReportToConsoleOrEventLog(CryptoContext context, uint32_t flags, uint32_t code, TextTemplate action,
                                   const char* description, const wchar_t* extra, const char* arg1, const char* arg2,
                                   const char* arg3, const char* arg4) {
  // With neither delivery flag nothing is formatted, and the code is still returned.
  if ((flags & (ReportConsole | ReportEventLog)) == 0) return code;
  // The arguments are widened and fill the template's places in order; a null argument fills its
  // place with empty text.
  const std::wstring message = FillText(action, {Wide(arg1), Wide(arg2), Wide(arg3), Wide(arg4)});
  const std::wstring codeText = FormatCodeText(code);
  std::wstring describe;
  // The caller's description is used first, then the describer installed last, then the plain
  // description.
  if (description != nullptr)
    describe = platform::AnsiToWide(description);
  else if (const ErrorDescriber describer = g_describer.load(); describer != nullptr)
    describer(code, describe, context);
  else
    GetPlainErrorDescription(code, describe);
  const std::wstring_view extraText = extra != nullptr ? std::wstring_view(extra) : std::wstring_view();

  // The event-log form is built whenever its flag is set; WriteEventLogEntry drops it when no
  // source is open.
  if (flags & ReportEventLog)
    WriteEventLogEntry(ErrorReportText(message, codeText, describe, extraText, kLinesReport) + L"\r\n");
  if (flags & ReportConsole) {
    const std::string out =
        platform::WideToAnsi(ErrorReportText(message, codeText, describe, extraText, kConsoleReport) + L"\n");
    // The console form is converted to 8-bit text and flushed, so it is out before the call
    // returns.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return code;
}

void OpenEventSource() {
  // A source left open by a caller is closed first rather than leaked.
  if (g_eventSource != nullptr) CloseEventSource();
  // On failure the source stays null, so later WriteEventLogEntry calls write nothing.
  g_eventSource = platform::RegisterEventSource(kEventSourceName);
  if (g_eventSource == nullptr) {
    const std::string name = platform::WideToAnsi(kEventSourceName);
    // This failure goes only to the console, because the event log is what could not be opened.
    ReportToConsoleOrEventLog(nullptr, ReportConsole, platform::GetLastError(), kTextRegisterSource, nullptr, nullptr,
                              name.c_str());
    return;
  }
  auto user = std::make_unique<platform::EventUser>();
  // On failure the source stays open and g_userSid stays null, so entries are written without a
  // user.
  if (const uint32_t rc = platform::GetProcessUser(*user); rc != 0) {
    ReportToConsoleOrEventLog(nullptr, ReportConsole, rc, kTextGetUser);
    return;
  }
  g_userSid = std::move(user);
}

void WriteEventLogEntry(const std::wstring& text) {
  if (g_eventSource == nullptr) return;
  std::wstring body = text;
  // The limit counts characters; a longer text keeps its first kEventTextLimit characters followed
  // by "...".
  if (body.size() > kEventTextLimit) body = body.substr(0, kEventTextLimit) + L"...";
  const std::vector<std::wstring> strings = {
      body, kEventModule,
      platform::FormatW(kEventProcessFormat, platform::CurrentProcessId(), platform::CurrentThreadId())};
  const uint32_t rc = platform::ReportEvent(g_eventSource, platform::EVENTLOG_ERROR_TYPE, 0, kServiceErrorEventId,
                                            g_userSid.get(), strings);
  // A failed write is reported on the console only, never back to the event log, so one failure
  // cannot loop into another.
  if (rc != 0) ReportToConsoleOrEventLog(nullptr, ReportConsole, rc, kTextWriteEvent);
}

void CloseEventSource() {
  // Calling this again with nothing open only clears the state.
  if (g_eventSource != nullptr) platform::DeregisterEventSource(g_eventSource);
  g_eventSource = nullptr;
  g_userSid.reset();
}
