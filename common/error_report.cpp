// Error descriptions, error reports and the event log; see error_report.h.
#include "common/error_report.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "common/blob_owners.h"
#include "common/report_text.h"
#include "common/result_codes.h"
#include "platform/eventlog.h"
#include "platform/file_errors.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

// The texts of this family (the same in every edition).
constexpr const wchar_t* kTextBadParameter = L"Bad parameter";
constexpr const wchar_t* kTextNoDescription = L"Error description not found";
constexpr const wchar_t* kEventModule = L"ZEMRO VO: Service - handler.exe";
constexpr const wchar_t* kEventProcessFormat = L"Process: 0x%X, Thread: 0x%X";
constexpr TextTemplate kTextRegisterSource{L"Registrating event log '%s'"};
constexpr TextTemplate kTextGetUser{L"Getting user info"};
constexpr TextTemplate kTextWriteEvent{L"Write info into EventLog"};

// Codes -9 to -1 as signed values.
constexpr uint32_t kFirstBadParameterCode = 0xFFFFFFF7;

// Event-log state, from one OpenEventSource to the next CloseEventSource.
platform::EventSourceHandle g_eventSource = nullptr;
std::unique_ptr<platform::EventUser> g_userSid;

void TrimTrailingStops(std::wstring& text) {
  while (!text.empty() && (text.back() == L'.' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
}

std::string BlobText(const DataBlob& blob) {
  return blob.data != nullptr ? std::string(reinterpret_cast<const char*>(blob.data)) : std::string();
}

// One entry of the library's error stack; false when none is left. The
// texts are released with OSTL_FreeMem on `freeContext`.
bool PopErrorLine(CryptoContext context, CryptoContext freeContext, std::string& error, std::string& file,
                  uint32_t& line, std::string& data) {
  LibraryBlob errorText(freeContext), fileText(freeContext), dataText(freeContext);
  uint32_t entryLine = 0;
  const uint32_t rc = OSTL_GetErrorLineEx(context, errorText.Out(), fileText.Out(), &entryLine, dataText.Out());
  if (rc == 0) {
    error = BlobText(errorText.Get());
    file = BlobText(fileText.Get());
    line = entryLine;
    data = BlobText(dataText.Get());
    // Released also when null, as the library expects; nothing is left
    // behind should the library hand out a text with its final result.
    errorText.ReleaseNullToo();
    fileText.ReleaseNullToo();
    dataText.ReleaseNullToo();
  }
  errorText.Release();
  fileText.Release();
  dataText.Release();
  return rc == 0;
}

std::wstring Wide(const char* text) { return text != nullptr ? platform::AnsiToWide(text) : std::wstring(); }

}  // namespace

std::wstring FormatCodeText(uint32_t code) {
  const bool crypto = (code & kCryptoCodeBit) != 0 && code != 0xFFFFFFFF;
  return platform::FormatW(crypto ? L"OSTL error 0x%X" : L"Error 0x%X", code);
}

void GetErrorDescription(uint32_t code, std::wstring& description, CryptoContext context) {
  if (code >= kFirstBadParameterCode) {
    description = kTextBadParameter;
  } else if (code == 0 || (code & kCryptoCodeBit) != 0) {
    std::vector<char> buffer(kErrorTextSize, '\0');
    if (OSTL_GetErrorText(code, buffer.data(), kErrorTextSize) != nullptr) {
      buffer.back() = '\0';  // a text that fills the buffer stays terminated
      description = platform::AnsiToWide(buffer.data());
    } else {
      description = kTextNoDescription;
    }
    TrimTrailingStops(description);
    if (context != nullptr) AppendCryptoErrorLines(context, description);
  } else {
    GetSystemErrorDescription(code, description);
  }
  TrimTrailingStops(description);
}

void GetSystemErrorDescription(uint32_t code, std::wstring& description) {
  if (!platform::SystemMessageText(code, description) && !platform::InternetMessageText(code, description))
    description = kTextNoDescription;
  TrimTrailingStops(description);
}

void GetFileErrorDescription(uint32_t cause, std::wstring& description) {
  const wchar_t* text = platform::FileErrorCauseText(cause);
  description = text != nullptr ? text : kTextNoDescription;
  TrimTrailingStops(description);
}

void AppendCryptoErrorLines(CryptoContext context, std::wstring& text) {
  if (context == nullptr) return;
  std::string lines;
  std::string error, file, data;
  uint32_t line = 0;
  while (PopErrorLine(context, context, error, file, line, data))
    lines += error + ",\r\nfile: " + file + ", line " + std::to_string(static_cast<int>(line)) +
             ", data: " + data + ".\r\n";
  text += L"\r\n";
  text += platform::AnsiToWide(lines);
}

std::wstring GetCryptoErrorStack(CryptoContext context) {
  std::string stack;
  std::string error, file, data;
  uint32_t line = 0;
  for (int number = 1; PopErrorLine(context, nullptr, error, file, line, data); ++number)
    stack += "OSTL stek, error number " + std::to_string(number) + "\r\nError: " + error + "\r\nFile: " + file +
             "\r\nData: " + data + "\r\n";
  return platform::AnsiToWide(stack);
}

uint32_t ReportToConsoleOrEventLog(CryptoContext context, uint32_t flags, uint32_t code, TextTemplate action,
                                   const char* description, const wchar_t* extra, const char* arg1, const char* arg2,
                                   const char* arg3, const char* arg4) {
  if ((flags & (ReportConsole | ReportEventLog)) == 0) return code;
  const std::wstring message = FillText(action, {Wide(arg1), Wide(arg2), Wide(arg3), Wide(arg4)});
  const std::wstring codeText = FormatCodeText(code);
  std::wstring describe;
  if (description != nullptr)
    describe = platform::AnsiToWide(description);
  else
    GetErrorDescription(code, describe, context);
  const std::wstring_view extraText = extra != nullptr ? std::wstring_view(extra) : std::wstring_view();

  if (flags & ReportEventLog)
    WriteEventLogEntry(ErrorReportText(message, codeText, describe, extraText, kLinesReport) + L"\r\n");
  if (flags & ReportConsole) {
    const std::string out =
        platform::WideToAnsi(ErrorReportText(message, codeText, describe, extraText, kConsoleReport) + L"\n");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return code;
}

void OpenEventSource() {
  // A source left open by a caller is closed first rather than leaked.
  if (g_eventSource != nullptr) CloseEventSource();
  g_eventSource = platform::RegisterEventSource(kEventSourceName);
  if (g_eventSource == nullptr) {
    const std::string name = platform::WideToAnsi(kEventSourceName);
    ReportToConsoleOrEventLog(nullptr, ReportConsole, platform::GetLastError(), kTextRegisterSource, nullptr, nullptr,
                              name.c_str());
    return;
  }
  auto user = std::make_unique<platform::EventUser>();
  if (const uint32_t rc = platform::GetProcessUser(*user); rc != 0) {
    ReportToConsoleOrEventLog(nullptr, ReportConsole, rc, kTextGetUser);
    return;
  }
  g_userSid = std::move(user);
}

void WriteEventLogEntry(const std::wstring& text) {
  if (g_eventSource == nullptr) return;
  std::wstring body = text;
  if (body.size() > kEventTextLimit) body = body.substr(0, kEventTextLimit) + L"...";
  const std::vector<std::wstring> strings = {
      body, kEventModule,
      platform::FormatW(kEventProcessFormat, platform::CurrentProcessId(), platform::CurrentThreadId())};
  const uint32_t rc = platform::ReportEvent(g_eventSource, platform::EVENTLOG_ERROR_TYPE, 0, kServiceErrorEventId,
                                            g_userSid.get(), strings);
  if (rc != 0) ReportToConsoleOrEventLog(nullptr, ReportConsole, rc, kTextWriteEvent);
}

void CloseEventSource() {
  if (g_eventSource != nullptr) platform::DeregisterEventSource(g_eventSource);
  g_eventSource = nullptr;
  g_userSid.reset();
}
