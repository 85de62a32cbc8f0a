// The log folder the monitor reads; see log_folder.h.
#include "monitor/model/log_folder.h"

#include "common/config_records.h"
#include "common/log_names.h"
#include "monitor/model/texts.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace quessel {

std::vector<std::wstring> CommandLineItems(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> items;
  for (const std::wstring& argument : arguments) {
    // Only one surrounding pair is removed: "'D:\logs'" becomes D:\logs. A lone "'" is kept as it
    // is.
    if (argument.size() >= 2 && argument.front() == L'\'' && argument.back() == L'\'')
      items.push_back(argument.substr(1, argument.size() - 2));
    else
      items.push_back(argument);
  }
  return items;
}

uint32_t FindLogFolder(const std::vector<std::wstring>& arguments, LogFolderChoice& choice,
                       const ReportTarget& report) {
  // Boxes shown here have no owner window.
  const ReportTarget unowned{report.sink, false};
  platform::HKEY key = nullptr;
  uint32_t rc = platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath, platform::KEY_READ, key);
  if (rc == platform::ERROR_FILE_NOT_FOUND) {
    const std::vector<std::wstring> items = CommandLineItems(arguments);
    // With two or more items the first is the folder; this function reads no other item.
    choice.askUser = items.size() < 2;
    if (!choice.askUser) choice.folder = items[0];
    return 0;
  }
  if (rc != platform::ERROR_SUCCESS)
    return SendErrorBox(unowned, kBoxSystemModal, rc, quessel::kOpenRegisterKey,
                        {quessel::kLocalMachineRoot + std::wstring(kServiceKeyPath)});
  // An unreadable "LogPath" has already shown its box here. It counts as empty and falls through
  // to the default folder.
  if (!ReadRegString(MonitorRegTarget(key, unowned), kLogPathValue, choice.folder, kBoxSystemModal, ""))
    choice.folder.clear();
  platform::RegCloseKey(key);
  if (!choice.folder.empty()) return 0;
  std::wstring folder;
  rc = MakeDefaultLogFolder(folder);
  // The box names whatever folder MakeDefaultLogFolder has put in `folder`.
  if (rc != platform::ERROR_SUCCESS) return SendErrorBox(unowned, 0, rc, quessel::kCreationFile, {folder});
  choice.folder = folder;
  return 0;
}

LogPathCheck CheckLogPath(const std::wstring& folder) {
  if (folder.empty() || !platform::PathExists(folder)) return LogPathCheck::Bad;
  // Only a leading '/' counts as absolute, so an existing "D:\logs" gives Relative.
  return folder.front() == L'/' ? LogPathCheck::Accepted : LogPathCheck::Relative;
}

}  // namespace quessel
