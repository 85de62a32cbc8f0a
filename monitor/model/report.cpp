// The monitor's error boxes; see report.h.
#include "monitor/model/report.h"

#include <algorithm>
#include <span>

#include "common/error_report.h"
#include "common/report_text.h"
#include "common/text_template.h"
#include "platform/text.h"

namespace quessel {

namespace {

// `owner` is the ReportTarget that MonitorRegTarget placed in the RegTarget. A call without an
// owner shows nothing. The optional ANSI argument is widened and becomes the only place of the
// action.
void RegistryReport(void* owner, uint32_t flags, uint32_t code, TextTemplate action, const char* argument) {
  if (owner == nullptr) return;
  std::vector<std::wstring> args;
  if (argument != nullptr) args.push_back(platform::AnsiToWide(argument));
  SendErrorBox(*static_cast<const ReportTarget*>(owner), flags, code, action, args);
}

}  // namespace

std::wstring MonitorErrorDescription(uint32_t code) {
  std::wstring description;
  GetSystemErrorDescription(code, description);
  return description;
}

std::wstring MonitorReportText(uint32_t code, TextTemplate action, const std::vector<std::wstring>& args,
                               const std::wstring& description, const std::wstring& extra) {
  // Only the first four arguments fill places. With six arguments, the first four are used and the
  // last two are ignored.
  const std::span<const std::wstring> places(args.data(), std::min<size_t>(args.size(), 4));
  // An empty description falls back to the code's own text.
  return ErrorReportText(FillText(action, places), platform::FormatW(L"Error 0x%X", code),
                         description.empty() ? MonitorErrorDescription(code) : description, extra, kLinesReport);
}

uint32_t SendErrorBox(const ReportTarget& target, uint32_t flags, uint32_t code, TextTemplate action,
                      const std::vector<std::wstring>& args, const std::wstring& description,
                      const std::wstring& extra) {
  // Without a sink nothing is built, but the code is still returned so that callers can pass it on
  // as their result.
  if (target.sink == nullptr) return code;
  MonitorBox box;
  box.text = MonitorReportText(code, action, args, description, extra);
  box.code = code;
  box.owned = target.owned;
  // Of `flags`, only the kBoxSystemModal bit is read; every other bit is ignored.
  box.systemModal = (flags & kBoxSystemModal) != 0;
  target.sink->Show(box);
  return code;
}

// Registry family reports reach RegistryReport, and so a ReportTarget, only after this has run.
void InstallRegistryReports() { SetRegReportHandler(RegistryReport); }

}  // namespace quessel
