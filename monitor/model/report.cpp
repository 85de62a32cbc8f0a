// The monitor's error boxes; see report.h.
#include "monitor/model/report.h"

#include "common/error_report.h"
#include "platform/text.h"

namespace monitor {

namespace {

void RegistryReport(void* owner, uint32_t flags, uint32_t code, const char* actionFormat, const char* argument) {
  if (owner == nullptr) return;
  std::vector<std::wstring> args;
  if (argument != nullptr) args.push_back(platform::AnsiToWide(argument));
  ReportError(*static_cast<const ReportTarget*>(owner), flags, code, platform::AnsiToWide(actionFormat), args);
}

}  // namespace

std::wstring MonitorErrorDescription(uint32_t code) {
  std::wstring description;
  GetSystemErrorDescription(code, description);
  return description;
}

std::wstring MonitorReportText(uint32_t code, std::wstring_view actionFormat, const std::vector<std::wstring>& args,
                               const std::wstring& description, const std::wstring& extra) {
  std::wstring places[4];
  for (size_t i = 0; i < args.size() && i < 4; ++i) places[i] = args[i];
  return FillFormat(actionFormat, places) + L".\r\n" + platform::FormatW(L"Error 0x%X", code) + L" - " +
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
