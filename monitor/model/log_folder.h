// The log folder the monitor reads.
//
// From the service's key (HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn, value
// "LogPath"; when it is empty, the default log folder, created level by level
// as the service does), or, when that key does not exist (the service is not
// installed here), from the command line: with two or more items the first
// is the folder; with fewer the user is asked (the log path dialog). The key
// is opened for reading only: the monitor never writes it, and an ordinary
// user may not write the machine's registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/model/report.h"

namespace quessel {

constexpr const char* kLogPathValue = "LogPath";

// The items of the monitor's command line: the program's arguments, each
// with one surrounding pair of single quotes removed ('D:\logs' 'main').
std::vector<std::wstring> CommandLineItems(const std::vector<std::wstring>& arguments);

struct LogFolderChoice {
  std::wstring folder;   // the log folder, when found
  bool askUser = false;  // the service key does not exist and the command line names no folder
};

// 0 with the choice; or, after its box (no owner), the code of a service key
// that cannot be opened for another reason than its absence ("Create (open)
// register key %s", system-modal) or of a default folder that cannot be
// created ("Creation file %s"): the monitor then ends. A "LogPath" that
// cannot be read shows its box (system-modal) and counts as empty.
uint32_t FindLogFolder(const std::vector<std::wstring>& arguments, LogFolderChoice& choice,
                       const ReportTarget& report);

// The log path dialog's check of a typed folder: accepted when it names an
// existing entry by an absolute path; an existing relative path is refused
// with "Opening file %s" (code 3, extra text "Bad Log path."), an empty or
// missing one with "Bad Log path." alone.
enum class LogPathCheck { Accepted, Relative, Bad };
LogPathCheck CheckLogPath(const std::wstring& folder);

}  // namespace quessel
