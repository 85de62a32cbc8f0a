// The log poller: follows the newest daily log files of every profile.
//
// For each profile, in order, each poll finds the profile's operations and
// errors files of the newest day in the log folder (a file is the profile's
// only when its name is exactly "YYYY.MM.DD[.NN] <log>.txt", so the files of
// "north sales" are never read for "sales", nor those of a profile "x -
// errors" for a profile "errors"), probes the files from the part number seen
// at the previous poll on, and hands over what changed, one file at a time,
// operations before errors: the poller waits until the window has taken the
// lines (PollerOutput::Deliver) before it reads on.
//
// What is handed over. For each log the poller remembers the file it read
// last, its last-write time and size, and the byte offset up to which it
// handed lines over (the end of the last complete line). A file is read again
// only when its time or size changed, and then from that offset: a record
// appears once, whatever its time, and a big log is not read whole every poll.
// A last line without its LF waits until it is complete. A later file (a
// higher part, a new day) is read from its start; a file that became shorter
// than the offset is read from its start as a re-read (pages.h). Files of an
// earlier day or part than the one read last are not read again. Lines are
// split at LF, a CR before the LF dropped, and converted from the ANSI code
// page; a long read is handed over in pieces of about kHandOffBytes.
//
// Failures inside a poll show a box (through the output, which a window
// queues to its thread) and the poll goes on: a failed search ("Search files
// by template %s", also when the profile has no file of that kind) ends that
// profile's poll; a file that cannot be opened ("Opening file %s") or whose
// time cannot be read ("Get last modify time of file %s") is skipped.
//
// The files are opened for reading only, sharing read, write and delete
// access: the service goes on appending while the monitor reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/log_names.h"
#include "monitor/model/pages.h"
#include "monitor/model/report.h"
#include "platform/files.h"

namespace quessel {

enum class LogKind { Operations, Errors };

// Where the poller stands in one log of a profile.
struct LogCursor {
  int64_t part = 0;         // the highest part of the newest day at the previous poll
  std::wstring fileName;    // the file read last; empty before the first read
  LogNameKey key;           // its date and part
  platform::FileTime time = 0;  // its last-write time when read
  uint64_t size = 0;        // the bytes of it seen
  uint64_t offset = 0;      // the end of the last complete line handed over
};

// One profile as the poller follows it.
struct ProfileLogState {
  std::wstring name;           // the profile, as the log names carry it
  std::wstring errorsLogName;  // name + " - errors"
  LogCursor operations;
  LogCursor errors;
};

// What the window and the poller share. The window fills it before the
// poller starts; then the poller alone writes the cursors.
struct PollerState {
  std::wstring logPath;                   // the log folder, fixed before the poller starts
  std::vector<ProfileLogState> profiles;  // in the order of the window's tabs
  // True while the poller is not inside a poll (before its first, between
  // polls, after it ended): the window's exit asks a question otherwise.
  std::atomic<bool> idle{true};
};

// The lines of one file, or of a piece of it, for one page of one profile.
struct LinesHandOff {
  size_t profile = 0;
  LogKind kind = LogKind::Operations;
  LinesMode mode = LinesMode::NewFile;
  std::vector<std::wstring> lines;
};

// Where the poller's lines and boxes go.
class PollerOutput : public BoxSink {
 public:
  // Hands the lines over and returns once the window has taken them; false
  // when the window is closing (the poll then ends).
  virtual bool Deliver(LinesHandOff handOff) = 0;
  // True once the window is closing: long reads stop between blocks.
  virtual bool Aborted() const = 0;
};

// The stop request of the poll loop.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // Waits up to `milliseconds` for the stop request; true when it came.
  virtual bool WaitForStop(uint32_t milliseconds) = 0;
};

// A piece of a long read is handed over once it holds this many bytes.
constexpr size_t kHandOffBytes = 4 << 20;

// The names (without the folder) of the regular files of the folder of
// `pathTemplate` whose names match its last component ('*' and '?', case
// ignored). 0 (also when only folders or other entries match: `names` is then
// empty), ERROR_FILE_NOT_FOUND (2) when nothing matches (`names` unchanged),
// or the listing's error.
uint32_t FindFilesByTemplate(const std::wstring& pathTemplate, std::vector<std::wstring>& names);

// A file of one log and its date and part.
struct LogFile {
  std::wstring name;
  LogNameKey key;
};
// Of the names that are exactly `logName`'s files, the files of the newest
// day, by rising part. Returns the highest part kept (0 when none).
int64_t SelectLastDayLogFiles(std::vector<LogFile>& kept, const std::vector<std::wstring>& names,
                              const std::wstring& logName);

// The search template of a log: folder "/????.??.??* " log ".txt".
std::wstring LogSearchTemplate(const std::wstring& logPath, const std::wstring& logName);

// One poll over every profile: the loop's body. False when the output was
// aborted (the window closes) and the poll stopped.
bool PollOnce(PollerState& state, PollerOutput& output);

// The loop: a 1 ms test of the stop request, a poll, `idle` set, a wait of
// the period for the stop request, `idle` cleared, again.
void RunPollLoop(PollerState& state, uint32_t periodMs, StopSignal& stop, PollerOutput& output);

// The poller thread's work: reads "Monitor timeout" from the monitor key
// (1 when the key cannot be opened, after its box, unowned), then runs the
// loop with that period (0 taken as one second) until the stop request; 0.
uint32_t MonitorThreadProc(PollerState& state, StopSignal& stop, PollerOutput& output);

}  // namespace quessel
