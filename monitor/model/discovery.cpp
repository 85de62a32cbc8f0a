// The profiles whose logs lie in the log folder; see discovery.h.
#include "monitor/model/discovery.h"

#include <algorithm>

#include "common/log_names.h"
#include "monitor/model/texts.h"

namespace quessel {

namespace {

constexpr std::wstring_view kLogExtension = L".txt";

// The log name of an exact log file name: the text after the first blank, without ".txt".
bool ExactLogName(const std::wstring& fileName, std::wstring& logName) {
  // The log name begins after the first blank, so the date part before it can hold no blank.
  const size_t blank = fileName.find(L' ');
  // The length check keeps the extension compare and the substr below within the name.
  if (blank == std::wstring::npos || fileName.size() < blank + 1 + kLogExtension.size()) return false;
  // The extension compare is exact and case-sensitive, so only ".txt" matches.
  if (fileName.compare(fileName.size() - kLogExtension.size(), kLogExtension.size(), kLogExtension) != 0)
    return false;
  // For "YYYY.MM.DD main.txt" this gives "main".
  logName = fileName.substr(blank + 1, fileName.size() - blank - 1 - kLogExtension.size());
  LogNameKey key;
  // Only the result matters here; the parsed key is discarded.
  return ParseOwnLogName(fileName, logName, key);
}

bool UsableName(const std::wstring& name) {
  // Rejects '\', every character below 0x20, and DEL.
  return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'\\' || c < 0x20 || c == 0x7F; });
}

}  // namespace

// The wildcard also matches folders and other names, so each found name is checked again by
// ExactLogName.
std::wstring DiscoveryTemplate(const std::wstring& logPath) { return platform::JoinPath(logPath, L"????.??.??* *.txt"); }

std::vector<ProfileLogState> ProfilesFromLogNames(const std::vector<std::wstring>& names) {
  std::vector<std::wstring> logNames;
  for (const std::wstring& fileName : names) {
    std::wstring logName;
    if (!ExactLogName(fileName, logName) || !UsableName(logName)) continue;
    const size_t dot = logName.find(L'.');
    // The cut happens only at a '.' after the first character: "main.old" becomes "main", while
    // ".x" is kept whole.
    if (dot != std::wstring::npos && dot > 0) logName.resize(dot);
    // Duplicates are skipped by a linear search, which keeps the order in which names were first
    // seen.
    if (std::find(logNames.begin(), logNames.end(), logName) == logNames.end()) logNames.push_back(logName);
  }
  std::vector<ProfileLogState> profiles;
  for (const std::wstring& name : logNames) {
    // A name holding "- errors" is an errors log, never a profile of its own.
    if (name.find(L"- errors") != std::wstring::npos) continue;
    const std::wstring errorsName = name + kErrorsLogSuffix;
    // A profile whose errors log was not found among the names is skipped.
    if (std::find(logNames.begin(), logNames.end(), errorsName) == logNames.end()) continue;
    ProfileLogState profile;
    profile.name = name;
    profile.errorsLogName = errorsName;
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

uint32_t DiscoverProfiles(const std::wstring& logPath, std::vector<ProfileLogState>& profiles,
                          const ReportTarget& report) {
  std::vector<std::wstring> names;
  const uint32_t rc = FindFilesByTemplate(DiscoveryTemplate(logPath), names);
  if (rc != 0)
    return SendErrorBox(report, 0, rc, quessel::kSearchLogFiles, {logPath}, {}, quessel::kNoLogFilesFound);
  // The caller's list is replaced only after a successful search; on failure it is left as it was.
  profiles = ProfilesFromLogNames(names);
  return 0;
}

}  // namespace quessel
