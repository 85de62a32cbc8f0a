// The monitor's settings: the poll period and the acknowledged states.
//
// "Monitor timeout" (REG_DWORD under the monitor key, seconds, default 5) is
// the pause between polls. The poller reads it once at its start; the
// settings dialog stores a new one, refusing 0. A 0 that the registry holds
// anyway is taken as one second: the poller never polls without pause.
// "Clear" of the settings deletes every profile's acknowledged state of the
// current user; the running pages do not change.
#pragma once

#include <cstdint>

#include "monitor/model/report.h"

namespace quessel {

constexpr const char* kMonitorTimeoutValue = "Monitor timeout";
constexpr uint32_t kDefaultMonitorTimeout = 5;
// Room for a subkey name while listing the monitor key (with its NUL).
constexpr size_t kSubkeyNameChars = 261;

// The pause between polls for a "Monitor timeout" in seconds: 0 is 1 second;
// a value beyond what 32 bits of milliseconds hold is capped.
uint32_t PollPeriodMs(uint32_t seconds);

// Reads "Monitor timeout" (default 5 when missing or of another type). False
// when the monitor key cannot be opened ("Create (open) register key %s"
// with its full name): the dialog then closes as cancelled.
bool ReadMonitorTimeout(uint32_t& seconds, const ReportTarget& report);

enum class SaveTimeoutResult {
  Stored,      // stored (or its write failure was shown): OK closes the dialog
  Refused,     // 0: "Please, choose monitor timeout." was shown, the dialog stays
  KeyFailure,  // the monitor key cannot be opened: the dialog closes as cancelled
};
SaveTimeoutResult SaveMonitorTimeout(uint32_t seconds, const ReportTarget& report);

// Deletes every subkey of the monitor key with everything below it, in the
// listed order. False after a box: the key cannot be opened, the subkeys
// cannot be listed (nothing deleted), or one cannot be deleted (it and the
// rest stay).
bool ClearAcknowledgedStates(const ReportTarget& report);

// The main window's restored rectangle, kept in the monitor key as the
// REG_DWORDs "Window_left", "Window_top", "Window_right", "Window_bottom"
// (screen coordinates; negative ones as their 32-bit patterns).
struct WindowPlacement {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  // A rectangle is applied at start only when its top and left are both set.
  bool Applies() const { return top != 0 && left != 0; }
};

// Reads the rectangle (0 for what is missing). False when the monitor key
// cannot be opened (its box): the window then closes.
bool ReadWindowPlacement(WindowPlacement& placement, const ReportTarget& report);
// Writes the rectangle; nothing when the key cannot be opened (its box).
void SaveWindowPlacement(const WindowPlacement& placement, const ReportTarget& report);

}  // namespace quessel
