// The monitor's settings; see settings.h.
#include "monitor/model/settings.h"

#include <string>
#include <utility>
#include <vector>

#include "monitor/model/acknowledgement.h"
#include "monitor/model/texts.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace quessel {

namespace {

using platform::HKEY;

// Opens the monitor key for reading and writing; the box on failure.
bool OpenMonitorKey(HKEY& key, const ReportTarget& report) {
  // Every caller opens the key with both read and write access, readers included. The failure box
  // names the key by its full current-user name, e.g. the root text followed by kMonitorKeyPath.
  const uint32_t rc = platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kMonitorKeyPath,
                                             platform::KEY_READ | platform::KEY_WRITE, key);
  if (rc == platform::ERROR_SUCCESS) return true;
  SendErrorBox(report, 0, rc, quessel::kOpenRegisterKey, {CurrentUserKeyName(kMonitorKeyPath)});
  return false;
}

}  // namespace

uint32_t PollPeriodMs(uint32_t seconds) {
  // kLongest is the most whole seconds whose milliseconds stay below platform::INFINITE, so a
  // period never turns into an endless wait. For example, 0 gives 1000, 5 gives 5000, and anything
  // above kLongest gives kLongest * 1000.
  constexpr uint32_t kLongest = (platform::INFINITE - 1) / 1000;
  if (seconds == 0) return 1000;
  return (seconds > kLongest ? kLongest : seconds) * 1000;
}

bool ReadMonitorTimeout(uint32_t& seconds, const ReportTarget& report) {
  HKEY key = nullptr;
  if (!OpenMonitorKey(key, report)) return false;
  // Failures of the read itself go as boxes through the target and still return true. Only a key
  // that cannot be opened returns false.
  ReadRegDword(MonitorRegTarget(key, report), kMonitorTimeoutValue, seconds, 0, kDefaultMonitorTimeout);
  platform::RegCloseKey(key);
  return true;
}

SaveTimeoutResult SaveMonitorTimeout(uint32_t seconds, const ReportTarget& report) {
  // 0 is refused before the key is opened, so the registry is untouched. The box has the
  // exclamation icon and code 0, and it is shown only when there is a sink.
  if (seconds == 0) {
    if (report.sink != nullptr)
      report.sink->Show(MonitorBox{BoxIcon::Exclamation, quessel::kChooseMonitorTimeout, 0, report.owned});
    return SaveTimeoutResult::Refused;
  }
  HKEY key = nullptr;
  if (!OpenMonitorKey(key, report)) return SaveTimeoutResult::KeyFailure;
  // A failed write is reported through the target, yet the result is still Stored.
  WriteRegDword(MonitorRegTarget(key, report), kMonitorTimeoutValue, seconds, 0);
  platform::RegCloseKey(key);
  return SaveTimeoutResult::Stored;
}

bool ClearAcknowledgedStates(const ReportTarget& report) {
  HKEY key = nullptr;
  if (!OpenMonitorKey(key, report)) return false;
  const std::wstring keyName = CurrentUserKeyName(kMonitorKeyPath);
  std::vector<std::wstring> names;
  // All names are collected before anything is deleted, because deleting while listing by index
  // would shift the indexes and skip subkeys.
  for (uint32_t index = 0;; ++index) {
    std::wstring name;
    const uint32_t rc = platform::RegEnumKeyEx(key, index, name, kSubkeyNameChars);
    // ERROR_NO_MORE_ITEMS ends the list normally. Any other code stops here, before any subkey is
    // deleted.
    if (rc == platform::ERROR_NO_MORE_ITEMS) break;
    if (rc != platform::ERROR_SUCCESS) {
      SendErrorBox(report, 0, rc, quessel::kSearchSubkeys, {keyName});
      platform::RegCloseKey(key);
      return false;
    }
    names.push_back(std::move(name));
  }
  for (const std::wstring& name : names) {
    const uint32_t rc = platform::RegDeleteTree(key, name);
    // The first failed deletion stops the loop. Subkeys deleted before it stay deleted.
    if (rc != platform::ERROR_SUCCESS) {
      SendErrorBox(report, 0, rc, quessel::kDeleteRegisterKey, {keyName});
      platform::RegCloseKey(key);
      return false;
    }
  }
  platform::RegCloseKey(key);
  return true;
}

namespace {

constexpr const char* kWindowLeft = "Window_left";
constexpr const char* kWindowTop = "Window_top";
constexpr const char* kWindowRight = "Window_right";
constexpr const char* kWindowBottom = "Window_bottom";

}  // namespace

bool ReadWindowPlacement(WindowPlacement& placement, const ReportTarget& report) {
  HKEY key = nullptr;
  if (!OpenMonitorKey(key, report)) return false;
  const RegTarget target = MonitorRegTarget(key, report);
  for (auto [name, field] : {std::pair{kWindowTop, &placement.top}, std::pair{kWindowBottom, &placement.bottom},
                             std::pair{kWindowLeft, &placement.left}, std::pair{kWindowRight, &placement.right}}) {
    uint32_t value = 0;
    // A missing value reads as 0. The DWORD is taken back as a signed value, so a stored
    // 0xFFFFFFF6 becomes -10.
    ReadRegDword(target, name, value, 0, 0);
    *field = static_cast<int32_t>(value);
  }
  platform::RegCloseKey(key);
  return true;
}

void SaveWindowPlacement(const WindowPlacement& placement, const ReportTarget& report) {
  HKEY key = nullptr;
  if (!OpenMonitorKey(key, report)) return;
  const RegTarget target = MonitorRegTarget(key, report);
  for (auto [name, field] : {std::pair{kWindowTop, placement.top}, std::pair{kWindowBottom, placement.bottom},
                             std::pair{kWindowLeft, placement.left}, std::pair{kWindowRight, placement.right}})
    WriteRegDword(target, name, static_cast<uint32_t>(field), 0);
  platform::RegCloseKey(key);
}

}  // namespace quessel
