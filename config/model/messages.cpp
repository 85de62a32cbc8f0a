#include "config/model/messages.h"

#include "common/error_report.h"
#include "common/registry_values.h"
#include "config/model/texts.h"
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

std::string FillActionText(const char* format, const char* argument) {
  std::string text;
  bool filled = false;
  for (const char* p = format; p != nullptr && *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (!filled && argument != nullptr) text += argument;
      filled = true;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      text += '%';
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

uint32_t Messages::ReportError(const void* owner, CryptoContext context, uint32_t flags, uint32_t code,
                               const char* actionFormat, std::wstring* extra, const char* argument) {
  if (flags == 0) return code;
  const ConfigTexts& texts = Texts();
  std::wstring description;
  GetErrorDescription(code, description, context);
  std::string report = FillActionText(actionFormat, argument) + texts.reportActionEnd +
                       platform::WideToAnsi(FormatCodeText(code)) + texts.reportCodeSeparator +
                       platform::WideToAnsi(description) + texts.reportDescriptionEnd;
  if ((flags & kReportBox) != 0) {
    std::string shown = report;
    if (extra != nullptr) shown += platform::WideToAnsi(*extra);
    ShowMessageText(owner, shown, uikit::MB_OK | uikit::MB_ICONERROR);
  }
  if (extra != nullptr) *extra = platform::AnsiToWide(report);
  return code;
}

namespace {

Messages* g_registryMessages = nullptr;

void ReportRegistryFailure(void* owner, uint32_t flags, uint32_t code, TextTemplate action, const char* argument) {
  if (g_registryMessages != nullptr) {
    // The family's texts are ASCII; the program shows its own text of each.
    const std::string family = platform::WideToAnsi(std::wstring(action.Raw()));
    g_registryMessages->ReportError(owner, nullptr, flags, code, ProgramActionText(family.c_str()), nullptr, argument);
  }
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
