// The monitor's error boxes; see report.h.
#include "monitor/model/report.h"

#include "monitor/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace monitor {

namespace {

std::wstring FillPlaces(std::wstring_view format, const std::vector<std::wstring>& args) {
  std::wstring out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

void RegistryReport(void* owner, uint32_t flags, uint32_t code, const char* actionFormat, const char* argument) {
  if (owner == nullptr) return;
  std::vector<std::wstring> args;
  if (argument != nullptr) args.push_back(platform::AnsiToWide(argument));
  ReportError(*static_cast<const ReportTarget*>(owner), flags, code, platform::AnsiToWide(actionFormat), args);
}

}  // namespace

std::wstring MonitorErrorDescription(uint32_t code) {
  std::wstring description;
  if (!platform::SystemMessageText(code, description) && !platform::InternetMessageText(code, description))
    description = quessel_texts::kErrorDescriptionNotFound;
  while (!description.empty() && (description.back() == L'.' || description.back() == L'\n' || description.back() == L'\r'))
    description.pop_back();
  return description;
}

std::wstring MonitorReportText(uint32_t code, std::wstring_view actionFormat, const std::vector<std::wstring>& args,
                               const std::wstring& description, const std::wstring& extra) {
  return FillPlaces(actionFormat, args) + L".\r\n" + platform::FormatW(L"Error 0x%X", code) + L" - " +
         (description.empty() ? MonitorErrorDescription(code) : description) + L".\r\n" + extra;
}

uint32_t ReportError(const ReportTarget& target, uint32_t flags, uint32_t code, std::wstring_view actionFormat,
                     const std::vector<std::wstring>& args, const std::wstring& description,
                     const std::wstring& extra) {
  if (target.sink == nullptr) return code;
  MonitorBox box;
  box.text = MonitorReportText(code, actionFormat, args, description, extra);
  box.code = code;
  box.owned = target.owned;
  box.systemModal = (flags & kBoxSystemModal) != 0;
  target.sink->Show(box);
  return code;
}

void InstallRegistryReports() { SetRegReportHandler(RegistryReport); }

}  // namespace monitor
