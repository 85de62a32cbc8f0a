// The event log: event sources registered by name, entries written to syslog
// and to the event-log file that tests and operators read.
//
// The event-log file is EventLogFilePath() (events.log in the platform's log
// folder). It is UTF-8 text, one entry per line, fields separated by TAB:
//   time  source  type  category  event id  user  string 1  string 2 ...
// time is local "YYYY-MM-DDTHH:MM:SS+zzzz"; type is "Error", "Warning" or
// "Information"; the event id is "0x%08X"; user is "name (uid N)", "uid N"
// when the account has no name, "-" when the entry carries no user. Inside
// the fields '\\', TAB, CR, LF and the other control characters are escaped
// ("\\\\", "\\t", "\\r", "\\n", "\\xHH"), so an entry stays one line.
// Entries of several processes may share the file: each entry is appended
// with one write.
//
// Failures are Win32 codes, returned and left as the thread's last error.
// The process user (effective uid and its account name) stands in for the
// user SID of an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x1;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x2;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x4;

struct EventSource;
using EventSourceHandle = EventSource*;

// The user an entry is reported for.
struct EventUser {
  uint32_t uid = 0;
  std::wstring name;  // empty when the account has no name
};

// <LogFolder()>/events.log
std::wstring EventLogFilePath();

// Registers the event source `name`: makes the log folder and opens the
// event-log file for appending. Null on failure (see GetLastError).
EventSourceHandle RegisterEventSource(const std::wstring& name);

// Reports one entry on `source`: to syslog and as one line of the event-log
// file. `user` may be null. 0 or a Win32 code.
uint32_t ReportEvent(EventSourceHandle source, uint16_t type, uint16_t category, uint32_t eventId,
                     const EventUser* user, const std::vector<std::wstring>& strings);

// Closes a registered source. 0, or ERROR_INVALID_HANDLE for a null one.
uint32_t DeregisterEventSource(EventSourceHandle source);

// The process's effective user. Fails only when the user database cannot be read.
uint32_t GetProcessUser(EventUser& user);

// Identifiers of the calling process and thread, as reports show them.
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// One entry of the event-log file, as read back.
struct EventLogEntry {
  std::wstring time;
  std::wstring source;
  std::wstring type;
  uint16_t category = 0;
  uint32_t eventId = 0;
  std::wstring user;
  std::vector<std::wstring> strings;
};

// The line of the file for an entry (without its final LF), and back.
std::string FormatEventLogLine(const EventLogEntry& entry);
bool ParseEventLogLine(const std::string& line, EventLogEntry& entry);

// Every entry of the event-log file, oldest first. A missing file gives no
// entry; a line that is not an entry is skipped.
uint32_t ReadEventLog(std::vector<EventLogEntry>& entries);

}  // namespace platform
