/*
 * Routes every box of the configuration program through the message-box seam and builds error
 * reports from a code, its description and an action text. The three-argument ShowMessage adds the
 * program title as caption, and ShowMessageText widens ANSI text first. RegistryReports installs a
 * file-local handler that forwards the registry family's failures to the Messages object it was
 * given. That object is held in a global pointer until the RegistryReports object is destroyed.
 */
#include "config/model/messages.h"

#include "common/error_report.h"
#include "common/registry_values.h"
#include "common/report_text.h"
#include "config/model/texts.h"
#include "crypto_errors/crypto_errors.h"
#include "platform/text.h"

namespace tallowen {

int Messages::ShowMessage(const void* owner, const std::wstring& text, uint32_t type) {
  return ShowMessage(owner, text, type, Texts().programTitle);
}

int Messages::ShowMessage(const void* owner, const std::wstring& text, uint32_t type, const std::wstring& caption) {
  return boxes_.Show({owner, text, caption, type});
}

int Messages::ShowMessageText(const void* owner, const std::string& text, uint32_t type) {
  return ShowMessage(owner, platform::AnsiToWide(text), type);
}

uint32_t Messages::ShowErrorReport(const void* owner, CryptoContext context, uint32_t flags, uint32_t code,
                                   TextTemplate action, std::wstring* extra, std::wstring_view argument) {
  // With no delivery flag nothing is built and the code passes straight back.
  if (flags == 0) return code;
  std::wstring description;
  GetErrorDescription(code, description, context);
  const std::wstring report =
      ErrorReportText(FillText(action, {argument}), FormatCodeText(code), description, {}, kBoxReport);
  if ((flags & kReportBox) != 0) {
    std::wstring shown = report;
    if (extra != nullptr) shown += *extra;
    ShowMessageText(owner, platform::WideToAnsi(shown), uikit::MB_OK | uikit::MB_ICONERROR);
  }
  // The extra-text object receives the report alone, taken through the ANSI code page so it
  // carries the same replaced characters as the box.
  if (extra != nullptr) *extra = platform::AnsiToWide(platform::WideToAnsi(report));
  return code;
}

namespace {

Messages* g_registryMessages = nullptr;

void ReportRegistryFailure(void* owner, uint32_t flags, uint32_t code, TextTemplate action, const char* argument) {
  // Failures reported while no RegistryReports object is alive are ignored.
  if (g_registryMessages == nullptr) return;
  // The program shows its own text of each of the family's actions.
  const std::wstring name = argument != nullptr ? platform::AnsiToWide(argument) : std::wstring();
  g_registryMessages->ShowErrorReport(owner, nullptr, flags, code, ProgramActionText(action), nullptr, name);
}

}  // namespace

RegistryReports::RegistryReports(Messages& messages) {
  g_registryMessages = &messages;
  SetRegReportHandler(ReportRegistryFailure);
}

RegistryReports::~RegistryReports() {
  SetRegReportHandler(nullptr);
  g_registryMessages = nullptr;
}

}  // namespace tallowen
