// Processes: programs started from an argument vector, waited on with a limit.
//
// A program is started directly from its argument vector (argv[0] is the
// program's path; with searchPath a name without '/' is looked up in PATH),
// never through a shell, so no character of an argument has a meaning of its
// own. The new program inherits no descriptor beyond 0..2, its signal mask is
// empty and every signal has its default action. A detached program runs in
// a session of its own (setsid), with 0..2 on /dev/null, and is not a child
// of the caller (it is started through an intermediate process that exits at
// once), so nothing has to wait for it and it outlives its starter.
//
// Interface: StartProcess, WaitForProcess, TerminateProcess, CloseProcess;
// CommandLineToArgv splits a command line as the service database stores it;
// GetModuleFileName gives the running program's own path.
//
// Failures are Win32 codes, returned and left as the thread's last error:
// a program that is missing gives 2 (or 3 when its folder is missing), one
// that may not be run 5, one that is not a program 193; a failed fork or
// pipe 8 (or the mapping of its errno).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  bool detached = false;     // own session, stdio on /dev/null, not our child
  bool searchPath = false;   // look argv[0] up in PATH when it holds no '/'
  bool nullStdio = false;    // 0..2 on /dev/null (always so when detached)
  std::wstring workingFolder;            // empty: the caller's
  std::vector<std::wstring> environment; // "NAME=value" entries added to (or replacing in) the caller's
};

// A started program. `pidfd` tracks it (-1 once closed, or when a detached
// program had already ended before it could be tracked).
struct ProcessInfo {
  pid_t pid = 0;
  int pidfd = -1;
  bool detached = false;
  bool exited = false;
  uint32_t exitCode = 0;
};

uint32_t StartProcess(const std::vector<std::wstring>& argv, const ProcessOptions& options, ProcessInfo& process);

// Waits up to timeoutMs (INFINITE: without limit) for the program to end.
// WAIT_OBJECT_0 when it ended, with exitCode its exit status or 128 + the
// signal that ended it (a detached program is not ours to reap: its code
// stays 0); WAIT_TIMEOUT when it still runs; WAIT_FAILED (with the last
// error, 6) for a program that is not tracked.
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
uint32_t WaitForProcess(ProcessInfo& process, uint32_t timeoutMs);

// Ends the program at once (SIGKILL). 0 also when it has already ended.
uint32_t TerminateProcess(ProcessInfo& process);

// Forgets the program; one that was not waited for is reaped in passing
// when it has ended, else left to run.
void CloseProcess(ProcessInfo& process);

// Splits a command line: a first word in quotation marks runs to the closing
// mark; other words end at blanks; inside a word "..." quotes blanks and \"
// is a mark. Empty when the line holds no word.
std::vector<std::wstring> CommandLineToArgv(const std::wstring& commandLine);

// The running program's own path. 122 when it is longer than `bufferChars`
// less one (the room of the caller's buffer with its terminating NUL).
uint32_t GetModuleFileName(std::wstring& path, size_t bufferChars);

}  // namespace platform
