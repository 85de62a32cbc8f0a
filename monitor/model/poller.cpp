// The log poller; see poller.h.
#include "monitor/model/poller.h"

#include <algorithm>
#include <string_view>

#include "monitor/model/settings.h"
#include "monitor/model/texts.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace quessel {

namespace {

// Reads are made in blocks of this size; the window's abort is tested between them.
constexpr size_t kReadBlockBytes = 64 << 10;

LogCursor& CursorOf(ProfileLogState& profile, LogKind kind) {
  return kind == LogKind::Operations ? profile.operations : profile.errors;
}

// Splits the complete lines off the front of `pending` into `lines`: each
// ends at LF, a CR before the LF is dropped. Returns the bytes taken.
size_t TakeCompleteLines(const std::string& pending, std::vector<std::wstring>& lines) {
  size_t start = 0;
  for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
    size_t end = lf;
    if (end > start && pending[end - 1] == '\r') --end;
    lines.push_back(platform::AnsiToWide(std::string_view(pending).substr(start, end - start)));
    start = lf + 1;
  }
  return start;
}

// What a probe of one file found, and how to read it.
struct FileProbe {
  platform::FileHandle file;
  platform::FileInfo info;
};

// Opens a log file for reading, sharing everything, and reads its time and
// size. False after the failure's box.
bool ProbeLogFile(const std::wstring& path, FileProbe& probe, PollerOutput& output) {
  const uint32_t rc = platform::OpenFile(path, platform::kAccessRead,
                                         platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                         platform::Disposition::OpenExisting, probe.file);
  if (rc != 0) {
    SendErrorBox({&output, true}, 0, rc, quessel::kOpeningFile, {path});
    return false;
  }
  const uint32_t infoRc = platform::GetFileInfo(path, probe.info);
  uint64_t size = 0;
  const uint32_t sizeRc = infoRc == 0 ? platform::GetFileSizeOf(probe.file, size) : infoRc;
  if (sizeRc != 0) {
    SendErrorBox({&output, true}, 0, sizeRc, quessel::kGetLastModifyTime, {path});
    return false;
  }
  probe.info.size = size;  // of the file opened, should the name have been replaced meanwhile
  return true;
}

// Reads the file from the cursor's offset (or from its start for `mode`
// NewFile and Reread) to its end and hands the complete lines over, in
// pieces; the cursor follows every piece taken. False when aborted.
bool ReadAndHandOver(FileProbe& probe, size_t profileIndex, LogKind kind, LinesMode mode, const LogFile& file,
                     LogCursor& cursor, PollerOutput& output) {
  uint64_t offset = mode == LinesMode::Growth ? cursor.offset : 0;
  if (platform::SeekFile(probe.file, static_cast<int64_t>(offset), SEEK_SET) != 0) return true;
  cursor.fileName = file.name;
  cursor.key = file.key;
  cursor.time = probe.info.lastWrite;
  cursor.offset = offset;
  cursor.size = offset;

  std::string pending;
  std::vector<char> block(kReadBlockBytes);
  bool handed = false;
  for (;;) {
    if (output.Aborted()) return false;
    size_t read = 0;
    const uint32_t rc = platform::ReadFile(probe.file, block.data(), block.size(), read);
    if (rc == 0) pending.append(block.data(), read);
    const bool atEnd = rc != 0 || read < block.size();
    if (!atEnd && pending.size() < kHandOffBytes) continue;
    LinesHandOff handOff;
    handOff.profile = profileIndex;
    handOff.kind = kind;
    handOff.mode = mode;
    const size_t taken = TakeCompleteLines(pending, handOff.lines);
    // A piece without a complete line is handed over only as the whole read:
    // a changed file is handed over even when it holds no new line.
    if (taken > 0 || (atEnd && !handed)) {
      if (!output.Deliver(std::move(handOff))) return false;
      handed = true;
      pending.erase(0, taken);
      cursor.offset += taken;
      // Further pieces of this file go on from this one.
      if (mode == LinesMode::NewFile) mode = LinesMode::Growth;
    }
    cursor.size = cursor.offset + pending.size();
    if (atEnd) return true;
  }
}

// How a kept file relates to what was read of the log before: not to be
// read, or read in a mode.
bool ChooseRead(const LogFile& file, const FileProbe& probe, const LogCursor& cursor, LinesMode& mode) {
  if (cursor.fileName.empty()) {
    mode = LinesMode::NewFile;
    return true;
  }
  if (file.name == cursor.fileName) {
    if (probe.info.lastWrite == cursor.time && probe.info.size == cursor.size) return false;  // unchanged
    mode = probe.info.size < cursor.offset ? LinesMode::Reread : LinesMode::Growth;
    return true;
  }
  if (!LogKeyGreater(file.key, cursor.key)) return false;  // read before, or older than what was read
  mode = LinesMode::NewFile;
  return true;
}

// One log of a profile: probe the kept files from the stored part on and
// hand over what changed; then store the maximum part. False when aborted.
bool PollLog(PollerState& state, size_t profileIndex, LogKind kind, const std::vector<LogFile>& kept,
             int64_t maximumPart, PollerOutput& output) {
  LogCursor& cursor = CursorOf(state.profiles[profileIndex], kind);
  for (const LogFile& file : kept) {
    if (file.key.part < cursor.part) continue;
    FileProbe probe;
    if (!ProbeLogFile(platform::JoinPath(state.logPath, file.name), probe, output)) continue;
    LinesMode mode = LinesMode::NewFile;
    if (!ChooseRead(file, probe, cursor, mode)) continue;
    if (!ReadAndHandOver(probe, profileIndex, kind, mode, file, cursor, output)) return false;
  }
  cursor.part = maximumPart;
  return true;
}

// The search of one log and its newest day's files. False
// after the box of a failed search.
bool FindLogFiles(const std::wstring& logPath, const std::wstring& logName, std::vector<LogFile>& kept,
                  int64_t& maximumPart, PollerOutput& output) {
  const std::wstring pathTemplate = LogSearchTemplate(logPath, logName);
  std::vector<std::wstring> names;
  uint32_t rc = FindFilesByTemplate(pathTemplate, names);
  if (rc == 0) {
    maximumPart = SelectLastDayLogFiles(kept, names, logName);
    return true;
  }
  SendErrorBox({&output, true}, 0, rc, quessel::kSearchByTemplate, {pathTemplate});
  return false;
}

}  // namespace

uint32_t FindFilesByTemplate(const std::wstring& pathTemplate, std::vector<std::wstring>& names) {
  const std::wstring folder = platform::FolderOf(pathTemplate);
  const std::wstring mask = platform::FileNameOf(pathTemplate);
  std::vector<platform::FolderEntry> entries;
  const uint32_t rc = platform::ListFolder(folder, entries);
  if (rc != 0) return rc;
  std::vector<std::wstring> found;
  bool matched = false;
  for (const platform::FolderEntry& entry : entries) {
    if (!platform::MatchesMask(entry.name, mask)) continue;
    matched = true;
    if (entry.isRegular && entry.validName) found.push_back(entry.name);
  }
  if (!matched) return platform::ERROR_FILE_NOT_FOUND;
  names = std::move(found);
  return 0;
}

int64_t SelectLastDayLogFiles(std::vector<LogFile>& kept, const std::vector<std::wstring>& names,
                              const std::wstring& logName) {
  std::vector<LogFile> own;
  for (const std::wstring& name : names) {
    LogFile file{name, {}};
    if (ParseOwnLogName(name, logName, file.key)) own.push_back(std::move(file));
  }
  // By day and part; a name cannot occur twice, so the order is total.
  std::sort(own.begin(), own.end(), [](const LogFile& a, const LogFile& b) { return LogKeyGreater(b.key, a.key); });
  kept.clear();
  if (own.empty()) return 0;
  const LogNameKey newest = own.back().key;
  for (LogFile& file : own)
    if (!LogDateLater(newest, file.key)) kept.push_back(std::move(file));
  return kept.back().key.part;
}

std::wstring LogSearchTemplate(const std::wstring& logPath, const std::wstring& logName) {
  return platform::JoinPath(logPath, L"????.??.??* " + logName + L".txt");
}

bool PollOnce(PollerState& state, PollerOutput& output) {
  for (size_t index = 0; index < state.profiles.size(); ++index) {
    const ProfileLogState& profile = state.profiles[index];
    std::vector<LogFile> operationsFiles, errorsFiles;
    int64_t operationsPart = 0, errorsPart = 0;
    if (!FindLogFiles(state.logPath, profile.name, operationsFiles, operationsPart, output)) continue;
    if (!FindLogFiles(state.logPath, profile.errorsLogName, errorsFiles, errorsPart, output)) continue;
    if (!PollLog(state, index, LogKind::Operations, operationsFiles, operationsPart, output)) return false;
    if (!PollLog(state, index, LogKind::Errors, errorsFiles, errorsPart, output)) return false;
  }
  return true;
}

void RunPollLoop(PollerState& state, uint32_t periodMs, StopSignal& stop, PollerOutput& output) {
  for (;;) {
    if (stop.WaitForStop(1)) return;
    PollOnce(state, output);
    state.idle = true;
    if (stop.WaitForStop(periodMs)) return;
    state.idle = false;
  }
}

uint32_t MonitorThreadProc(PollerState& state, StopSignal& stop, PollerOutput& output) {
  uint32_t seconds = kDefaultMonitorTimeout;
  if (!ReadMonitorTimeout(seconds, ReportTarget{&output, false})) return 1;
  state.idle = false;
  RunPollLoop(state, PollPeriodMs(seconds), stop, output);
  state.idle = true;
  return 0;
}

}  // namespace quessel
