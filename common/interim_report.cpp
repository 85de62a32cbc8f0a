// INTERIM error report; see interim_report.h.
#include "common/interim_report.h"

#include <cstdio>
#include <string>

#include "platform/text.h"
#include "platform/win32_error.h"

uint32_t InterimReportError(CryptoContext, uint32_t flags, uint32_t code, const char* actionFormat,
                            const char* description, const wchar_t* extra, const char* arg1, const char* arg2,
                            const char* arg3, const char* arg4) {
  // Without flags nothing is built or printed.
  if (flags == 0) return code;
  // The format's "%s" places take the arguments in order; the text is data.
  const char* args[4] = {arg1, arg2, arg3, arg4};
  std::string message;
  int next = 0;
  for (const char* p = actionFormat != nullptr ? actionFormat : ""; *p != '\0'; ++p) {
    // Only "%s" is a place, and any other '%' is copied as it stands. Each place uses up one
    // argument even when that argument is null or past the fourth, so "Open %s as %s" with arg1
    // null and arg2 "x" gives "Open  as x".
    if (p[0] == '%' && p[1] == 's') {
      if (next < 4 && args[next] != nullptr) message += args[next];
      ++next;
      ++p;
    } else {
      message += *p;
    }
  }
  std::wstring text;
  if (description != nullptr) {
    text = platform::AnsiToWide(description);
  } else if (!platform::SystemMessageText(code, text)) {
    text = L"Error description not found";
  }
  while (!text.empty() && (text.back() == L'.' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  // Bit 29 selects the crypto form, except for 0xFFFFFFFF.
  const std::string codeText =
      platform::FormatA((code & 0x20000000u) != 0 && code != 0xFFFFFFFFu ? "OSTL error 0x%X" : "Error 0x%X", code);
  const std::string descriptionText = platform::WideToAnsi(text);
  const std::string extraText = extra != nullptr ? platform::WideToAnsi(extra) : std::string();
  // The event-log form goes to standard error with CRLF breaks; the console form goes to standard
  // output on one line.
  if ((flags & ReportEventLog) != 0)
    std::fprintf(stderr, "%s.\r\n%s - %s.\r\n%s\r\n", message.c_str(), codeText.c_str(), descriptionText.c_str(),
                 extraText.c_str());
  if ((flags & ReportConsole) != 0)
    std::printf("%s. %s - %s. %s\n", message.c_str(), codeText.c_str(), descriptionText.c_str(), extraText.c_str());
  return code;
}
