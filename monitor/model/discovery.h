// The profiles whose logs lie in the log folder.
//
// A profile is shown when the folder holds an operations log and an errors
// log of it (of any days). Names are taken from the files named exactly
// "YYYY.MM.DD[.NN] <log>.txt": the log name is cut at its first '.' after its
// first character (so a profile whose name holds '.' is not found), and a log
// name that holds '\' or a control character is skipped (it could name no
// profile and would nest or break the profile's registry subkey).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/model/poller.h"
#include "monitor/model/report.h"

namespace quessel {

// The search template of discovery: folder "/????.??.??* *.txt".
std::wstring DiscoveryTemplate(const std::wstring& logPath);

// The profiles of the found names, in the order of their first log.
std::vector<ProfileLogState> ProfilesFromLogNames(const std::vector<std::wstring>& names);

// Searches the folder and derives the profiles. 0 (the list may be empty when
// only folders matched: the window then closes without a box); or the
// search's code after the box "Search log files in folder %s" with its extra
// text: the window then closes.
uint32_t DiscoverProfiles(const std::wstring& logPath, std::vector<ProfileLogState>& profiles,
                          const ReportTarget& report);

}  // namespace quessel
