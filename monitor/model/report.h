// The monitor's error boxes: what to show, for a window to show it.
//
// Every failure of the monitor is shown in a message box with the error icon
// and the caption kTitle. The model never shows a box itself: it hands a
// MonitorBox to a BoxSink, which a window implements (queued to its thread,
// poller.h) and tests record.
//
// Text of a box (common/report_text.h):
//   action ".\r\n" "Error 0x%X" " - " description ".\r\n" extra
// The action is its template with up to four places filled in order by the
// arguments (FillText: names and paths are data). The
// description is the caller's when not empty, else that of the code: the
// system's text, else the internet module's, else "Error description not
// found", with trailing '.', CR and LF cut. No crypto-library text: every code
// is "Error 0x%X".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/registry_values.h"
#include "common/text_template.h"

namespace quessel {

// The flag of a system-modal box, as the callers pass it.
constexpr uint32_t kBoxSystemModal = 0x1000;

enum class BoxIcon { Error, Exclamation };

struct MonitorBox {
  BoxIcon icon = BoxIcon::Error;
  std::wstring text;
  uint32_t code = 0;
  bool owned = true;         // owned by the main window; false: no owner
  bool systemModal = false;  // X11 has none: the window shows it application-modal, on top
};

class BoxSink {
 public:
  virtual ~BoxSink() = default;
  virtual void Show(const MonitorBox& box) = 0;
};

// Keeps the boxes in order, for a window to show after a model call, and for tests.
class BoxList : public BoxSink {
 public:
  void Show(const MonitorBox& box) override { boxes.push_back(box); }
  std::vector<MonitorBox> boxes;
};

// Where a report goes: the sink, and whether the box is owned by the main window.
struct ReportTarget {
  BoxSink* sink = nullptr;
  bool owned = true;
};

// The description of a code in the monitor.
std::wstring MonitorErrorDescription(uint32_t code);

// The text of a box (see above).
std::wstring MonitorReportText(uint32_t code, TextTemplate action, const std::vector<std::wstring>& args,
                               const std::wstring& description = {}, const std::wstring& extra = {});

// Builds the box, hands it to the target's sink (none: dropped) and returns the code.
uint32_t SendErrorBox(const ReportTarget& target, uint32_t flags, uint32_t code, TextTemplate action,
                      const std::vector<std::wstring>& args, const std::wstring& description = {},
                      const std::wstring& extra = {});

// Installs the monitor's handler of the registry family's reports: a call's
// owner is a ReportTarget, which receives the box.
void InstallRegistryReports();
// A registry family target on `key` whose reports go to `to` (which must outlive the call).
inline RegTarget MonitorRegTarget(platform::HKEY key, const ReportTarget& to) {
  return RegTarget{key, const_cast<ReportTarget*>(&to)};
}

}  // namespace quessel
