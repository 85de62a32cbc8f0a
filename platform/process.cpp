// Processes on fork and exec; see process.h.
//
// Everything the new program needs (paths, argument and environment arrays)
// is prepared before fork: between fork and exec the child of a threaded
// process may only make async-signal-safe calls. An exec failure travels back
// as the errno value on a close-on-exec pipe, whose end of file tells the
// parent that the exec happened.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/sync.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/win32_error.h"

// The caller's environment block, which PlanChild copies as the base of the child's environment.
extern char** environ;

namespace platform {
namespace {

// Records the code as the thread's last error and returns it, so that a failure path is one
// `return Fail(rc)`.
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// Returns -1 with errno set when the process cannot be tracked. The descriptor becomes readable
// once the process ends, which is what WaitForProcess polls for.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals through the descriptor rather than the pid number, so the signal reaches the process
// that was started even if its number has since been given to another.
int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Writes all of `size` bytes (async-signal-safe).
void WriteAll(int fd, const void* data, size_t size) {
  // Retries on EINTR and otherwise gives up silently on an error or a zero-byte write. The child
  // has no other channel on which to report a failure.
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads exactly `size` bytes unless end of file comes first; the count read.
size_t ReadAll(int fd, void* data, size_t size) {
  // A short count means end of file. StartProcess reads a short count on the error pipe as "exec
  // succeeded", because exec closes the child's write end without anything being written.
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// What the child needs, ready before fork.
struct ChildPlan {
  std::string program;
  std::vector<std::string> argStrings;
  std::vector<char*> argv;
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  std::string workingFolder;
  bool nullStdio = false;
};

// The program's path: argv[0] as given, or found in PATH.
uint32_t ResolveProgram(const std::string& name, bool searchPath, std::string& program) {
  // An empty argv[0] cannot name a program, so it is reported as ERROR_FILE_NOT_FOUND.
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  // A name holding '/' is used as given. A relative one resolves against the child's working
  // folder, because ExecChild changes folder before execve.
  if (!searchPath || name.find('/') != std::string::npos) {
    program = name;
    return ERROR_SUCCESS;
  }
  const char* pathVar = std::getenv("PATH");
  // With PATH unset, a fixed default list is searched.
  const std::string path = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  size_t start = 0;
  // The `<=` also visits the empty entry after a trailing ':'. Empty entries stand for ".", so
  // PATH "/bin:" tries "/bin/name" and then "./name".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    start = end + 1;
    candidate += '/';
    candidate += name;
    struct stat st {};
    // Missing entries and non-regular files, such as folders, are skipped silently.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A regular file that may not be executed is passed over, but it is remembered. If nothing
    // runnable is found, the result is then ERROR_ACCESS_DENIED instead of ERROR_FILE_NOT_FOUND.
    if (::access(candidate.c_str(), X_OK) != 0) {
      denied = true;
      continue;
    }
    program = candidate;
    return ERROR_SUCCESS;
  }
  return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

uint32_t PlanChild(const std::vector<std::wstring>& argv, const ProcessOptions& options, ChildPlan& plan) {
  if (argv.empty()) return ERROR_INVALID_PARAMETER;
  for (const auto& arg : argv) {
    std::string bytes = WideToUtf8(arg);
    // Arguments become C strings for execve, so an embedded NUL would silently cut an argument
    // short. Such input is refused instead.
    if (bytes.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
    plan.argStrings.push_back(std::move(bytes));
  }
  // Only the program path is resolved. argv[0] itself reaches the program exactly as the caller
  // gave it.
  if (uint32_t rc = ResolveProgram(plan.argStrings[0], options.searchPath, plan.program); rc != ERROR_SUCCESS)
    return rc;
  // The pointers are taken after every argument string has been pushed, so they stay valid.
  for (auto& arg : plan.argStrings) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);

  std::vector<std::string> added;
  for (const auto& entry : options.environment) {
    std::string bytes = WideToUtf8(entry);
    // Every added entry must have the NAME=value form and contain no NUL.
    if (bytes.find('=') == std::string::npos || bytes.find('\0') != std::string::npos)
      return ERROR_INVALID_PARAMETER;
    added.push_back(std::move(bytes));
  }
  // The name is everything before the first '='; names are compared case-sensitively.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  // Caller entries whose name is overridden are dropped, and the added entries go last. For
  // example, a caller PATH=/bin with an option PATH=/opt leaves only PATH=/opt, at the end.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& a : added) replaced = replaced || nameOf(a) == nameOf(entry);
    if (!replaced) plan.envStrings.push_back(entry);
  }
  for (auto& a : added) plan.envStrings.push_back(std::move(a));
  for (auto& entry : plan.envStrings) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);

  plan.workingFolder = WideToUtf8(options.workingFolder);
  // A detached program always gets /dev/null on 0..2, whatever nullStdio says.
  plan.nullStdio = options.nullStdio || options.detached;
  return ERROR_SUCCESS;
}

// In the child: prepares the process and executes the program; on failure
// reports errno on `errorFd` and exits. Async-signal-safe calls only.
[[noreturn]] void ExecChild(const ChildPlan& plan, int errorFd) {
  // The child inherits the forking thread's signal mask, and exec keeps it, so the mask is emptied
  // here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // exec resets only caught signals; ignored ones stay ignored. Setting SIG_DFL for everything
  // except the two signals that cannot be changed gives the program clean dispositions.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);

  int err = 0;
  if (plan.nullStdio) {
    // If one of 0..2 was closed, open may return that very number. In that case it is not
    // duplicated onto itself (see the fd check) and not closed, since it is already one of the
    // standard descriptors.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
      err = errno;
    } else {
      for (int fd = 0; fd <= 2; ++fd)
        if (null != fd && ::dup2(null, fd) < 0) err = errno;
      if (null > 2) ::close(null);
    }
  }
  // The error pipe goes to descriptor 3 (close-on-exec); everything above it is closed.
  if (err == 0 && errorFd != 3) {
    // dup2 clears close-on-exec on the copy, so it is set again below. Placing the pipe at 3 lets
    // close_range(4, …) close everything else while keeping it.
    if (::dup2(errorFd, 3) < 0) err = errno;
    errorFd = 3;
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
  }
  // After this the program can inherit only 0..2; descriptor 3 closes at exec.
  if (err == 0) ::close_range(4, ~0U, 0);
  // The folder is changed before execve, so a relative program path and the program's own relative
  // paths resolve against it.
  if (err == 0 && !plan.workingFolder.empty() && ::chdir(plan.workingFolder.c_str()) != 0) err = errno;
  if (err == 0) {
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    // execve returns only on failure. The errno reaches the parent as exactly sizeof(int) bytes,
    // which the parent tells apart from the zero bytes it reads after a successful exec.
    err = errno;
  }
  WriteAll(errorFd, &err, sizeof err);
  ::_exit(127);
}

// A close-on-exec pipe: false (errno set) when none could be made.
bool OpenPipe(unique_fd& readEnd, unique_fd& writeEnd) {
  // Receives the read end at [0] and the write end at [1].
  int ends[2];
  // O_CLOEXEC is set at creation, so a concurrent fork and exec in another thread cannot inherit
  // these ends.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return true;
}

uint32_t FromExecErrno(int err, const std::string& program) {
  // ENOEXEC and EISDIR get fixed codes. Any other errno goes through the path-aware mapping, which
  // is given the resolved program path.
  if (err == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
  if (err == EISDIR) return ERROR_ACCESS_DENIED;
  return Win32FromErrnoForPath(err, program);
}

}  // namespace

uint32_t StartProcess(const std::vector<std::wstring>& argv, const ProcessOptions& options, ProcessInfo& process) {
  // The output is reset first, so every failure leaves a default ProcessInfo with pidfd -1.
  process = ProcessInfo{};
  ChildPlan plan;
  // Everything the child needs is built here, before fork, so argument, PATH and environment
  // errors return without a process ever being made.
  if (uint32_t rc = PlanChild(argv, options, plan); rc != ERROR_SUCCESS) return Fail(rc);

  unique_fd errorRead, errorWrite;
  if (!OpenPipe(errorRead, errorWrite)) return Fail(Win32FromErrno(errno));
  unique_fd pidRead, pidWrite;
  // The pid pipe exists only for a detached start, where the intermediate process must report the
  // grandchild's pid.
  if (options.detached && !OpenPipe(pidRead, pidWrite)) return Fail(Win32FromErrno(errno));

  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    // EAGAIN, for a process limit, and ENOMEM are both reported as ERROR_NOT_ENOUGH_MEMORY.
    return Fail(err == EAGAIN || err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(err));
  }
  if (child == 0) {
    // A plain start execs in the direct child; ExecChild never returns.
    if (!options.detached) ExecChild(plan, errorWrite.get());
    // The intermediate process: a session of its own, then the program in a
    // child that init adopts when this process exits.
    ::setsid();
    // The grandchild has the intermediate process as parent. When that exits, the grandchild is
    // reparented, so the caller never has to reap it.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ExecChild(plan, errorWrite.get());
    // The pid is sent as a positive value, or the fork failure as a negative errno. For example, a
    // failed fork with EAGAIN sends -EAGAIN.
    const int32_t reported = grandchild > 0 ? static_cast<int32_t>(grandchild) : -errno;
    WriteAll(pidWrite.get(), &reported, sizeof reported);
    ::_exit(0);
  }

  // The parent's copy of the write end must be closed. Otherwise the read below would never see
  // end of file after a successful exec.
  errorWrite.reset();
  pid_t pid = child;
  if (options.detached) {
    // The parent's write end is closed here so that the read gets end of file if the intermediate
    // process dies without writing.
    pidWrite.reset();
    int32_t reported = 0;
    const size_t got = ReadAll(pidRead.get(), &reported, sizeof reported);
    pidRead.reset();
    int status = 0;
    // This reaps the intermediate process. It also guarantees that its copy of the error pipe's
    // write end is closed before the error pipe is read, leaving the grandchild as the only
    // remaining writer.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A short read means nothing was reported and gives ERROR_NOT_ENOUGH_MEMORY. A full read of,
    // say, -11 gives Win32FromErrno(11).
    if (got != sizeof reported || reported <= 0)
      return Fail(got == sizeof reported ? Win32FromErrno(-reported) : ERROR_NOT_ENOUGH_MEMORY);
    pid = reported;
  }
  int execError = 0;
  // This blocks until exec succeeds (end of file, 0 bytes) or fails (the errno, exactly
  // sizeof(int) bytes).
  const size_t got = ReadAll(errorRead.get(), &execError, sizeof execError);
  errorRead.reset();
  if (got == sizeof execError) {
    if (!options.detached) {
      // A failed direct child has exited with 127 and is reaped here. A failed detached grandchild
      // belongs to init.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return Fail(FromExecErrno(execError, plan.program));
  }
  process.pid = pid;
  process.detached = options.detached;
  // A detached program that has already ended (and been reaped by init) is
  // not tracked: its pid might name another process by now.
  process.pidfd = PidfdOpen(pid);
  // For a detached program, a failed pidfd_open means it has already ended. A plain child that
  // ended stays a zombie until reaped, so its pidfd can still be opened; if opening fails anyway,
  // pidfd stays -1 and later waits give WAIT_FAILED.
  if (process.pidfd < 0 && options.detached) process.exited = true;
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

uint32_t WaitForProcess(ProcessInfo& process, uint32_t timeoutMs) {
  // Once an exit has been seen, later waits return at once and keep the recorded exitCode.
  if (process.exited) return WAIT_OBJECT_0;
  if (process.pidfd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const uint64_t start = GetTickCount64();
  for (;;) {
    // A slice of -1 makes poll wait without limit (INFINITE).
    int slice = -1;
    if (timeoutMs != INFINITE) {
      const uint64_t elapsed = GetTickCount64() - start;
      // When the limit is spent, a last zero-length poll still runs, and only its empty result
      // gives WAIT_TIMEOUT. With timeoutMs 100, a full 100 ms poll returns 0, the elapsed time is
      // then at least 100, the slice becomes 0, and one more poll decides. The slice is capped at
      // INT_MAX because poll takes an int.
      if (elapsed >= timeoutMs) slice = 0;
      else slice = static_cast<int>(std::min<uint64_t>(timeoutMs - elapsed, INT_MAX));
    }
    pollfd pfd{process.pidfd, POLLIN, 0};
    const int n = ::poll(&pfd, 1, slice);
    // After an interruption the loop recomputes the remaining time from the start tick, so signals
    // do not extend the wait.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(Win32FromErrno(errno));
      return WAIT_FAILED;
    }
    if (n == 0) {
      if (slice == 0) return WAIT_TIMEOUT;
      continue;
    }
    break;
  }
  process.exited = true;
  // Only our own child can be reaped, so a detached program's exitCode stays 0.
  if (!process.detached) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(process.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // The exit code is set only when this pid was really reaped. A process killed by SIGKILL (9)
    // gives 128 + 9 = 137.
    if (r == process.pid)
      process.exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                           : 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return WAIT_OBJECT_0;
}

uint32_t TerminateProcess(ProcessInfo& process) {
  if (process.exited) return ERROR_SUCCESS;
  // A descriptor of -1 means the program is not tracked, and no signal can be sent.
  if (process.pidfd < 0) return Fail(ERROR_INVALID_HANDLE);
  // ESRCH means the process has already ended, which counts as success. The call does not wait, so
  // WaitForProcess is still needed to collect the exit code.
  if (PidfdSendSignal(process.pidfd, SIGKILL) != 0 && errno != ESRCH) return Fail(Win32FromErrno(errno));
  return ERROR_SUCCESS;
}

void CloseProcess(ProcessInfo& process) {
  // WNOHANG reaps a child that has already ended without blocking. A child that still runs is left
  // running and unreaped.
  if (!process.exited && !process.detached && process.pid > 0) {
    int status = 0;
    ::waitpid(process.pid, &status, WNOHANG);
  }
  if (process.pidfd >= 0) ::close(process.pidfd);
  // The reset leaves pidfd at -1, so a second CloseProcess or a later wait sees an untracked
  // program.
  process = ProcessInfo{};
}

std::vector<std::wstring> CommandLineToArgv(const std::wstring& commandLine) {
  std::vector<std::wstring> words;
  size_t i = 0;
  const size_t n = commandLine.size();
  // Only space and tab separate words.
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  bool first = true;
  while (i < n) {
    while (i < n && blank(commandLine[i])) ++i;
    if (i >= n) break;
    std::wstring word;
    // Only the first word gets this rule. Backslashes in it stay literal, so "/opt/my app/run" -v
    // gives /opt/my app/run and -v.
    if (first && commandLine[i] == L'"') {
      // The program's path: quoted up to the next mark, backslashes as they stand.
      const size_t close = commandLine.find(L'"', i + 1);
      // With no closing mark, the rest of the line is the program path.
      word = commandLine.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
      i = close == std::wstring::npos ? n : close + 1;
    } else {
      bool quoted = false;
      // A word goes on while inside quotes or until a blank. For example, a"b c"d gives the single
      // word ab cd.
      while (i < n && (quoted || !blank(commandLine[i]))) {
        const wchar_t c = commandLine[i];
        // Only a backslash directly before a quotation mark is an escape: \"x\" gives "x". Any
        // other backslash is kept as it stands.
        if (c == L'\\' && i + 1 < n && commandLine[i + 1] == L'"') {
          word += L'"';
          i += 2;
        } else if (c == L'"') {
          quoted = !quoted;
          ++i;
        } else {
          word += c;
          ++i;
        }
      }
    }
    // A pair of quotation marks alone, "", still yields one empty word.
    words.push_back(std::move(word));
    first = false;
  }
  return words;
}

uint32_t GetModuleFileName(std::wstring& path, size_t bufferChars) {
  std::string buffer(PATH_MAX, '\0');
  // readlink writes no terminating NUL and returns the length, which becomes the string size
  // below.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Fail(Win32FromErrno(errno));
  buffer.resize(static_cast<size_t>(n));
  std::wstring wide = Utf8ToWide(buffer);
  // The count includes room for the terminator: a path of 10 characters needs bufferChars of at
  // least 11. The zero check comes first because bufferChars - 1 would wrap around when
  // bufferChars is 0.
  if (bufferChars == 0 || wide.size() > bufferChars - 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
  path = std::move(wide);
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

}  // namespace platform
