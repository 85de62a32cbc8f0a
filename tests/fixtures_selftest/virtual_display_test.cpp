// The virtual display the window tests run on (scripts/on-virtual-display.sh):
// a client still connecting when the display's last client leaves is served,
// as a window manager starting beside a short-lived xprop must be; and a
// number another server takes before ours starts on it is replaced by another.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/poll.h"
#include "fixtures/scratch_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fixtures::PollUntil;
using fixtures::ReadAll;
using fixtures::ScratchFolder;

constexpr int kSkip = 77;  // the script's code when Xvfb or xdpyinfo is missing

// A child process with its standard input and output on pipes (standard
// error goes with the output).
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) Wait();
    if (output_ != nullptr) fclose(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0 && output_ != nullptr; }

  // The next line of the output without its end; false at its end.
  bool ReadLine(std::string& line) {
    char buffer[4096];
    if (fgets(buffer, sizeof buffer, output_) == nullptr) return false;
    line = buffer;
    output_text_ += line;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  // Ends the input, reads the output to its end and returns the exit code.
  int Finish() {
    close(input_);
    input_ = -1;
    std::string line;
    while (ReadLine(line)) {
    }
    return Wait();
  }

  const std::string& Output() const { return output_text_; }

 private:
  int Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) status = -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  std::string output_text_;
};

// The process that display `number`'s lock file names; 0 when none.
pid_t LockOwner(const std::string& number) {
  std::ifstream in("/tmp/.X" + number + "-lock");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// How many sockets a process holds open.
int SocketsOf(pid_t pid) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec).string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

// A connection to display `number`'s abstract socket that has not sent its
// connection setup yet; -1 when it cannot connect.
int ConnectRaw(const std::string& number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + number;
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the connection setup (little-endian, protocol 11.0, no
// authorisation) and returns the first byte of the server's answer: 1 when
// it accepted the client, -1 when the connection was dropped.
int SendSetup(int fd) {
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return -1;
  unsigned char answer = 0;
  return recv(fd, &answer, 1, 0) == 1 ? answer : -1;
}

TEST(VirtualDisplay, AClientStillConnectingWhenTheLastClientLeavesIsServed) {
  // The command tells the display and waits until the test ends its input.
  Child run({ON_VIRTUAL_DISPLAY, "/bin/sh", "-c", "echo \"$DISPLAY\"; read line; exit 0"});
  ASSERT_TRUE(run.Started());
  std::string display;
  if (!run.ReadLine(display) || display.rfind(':', 0) != 0) {
    if (run.Finish() == kSkip) GTEST_SKIP() << run.Output();
    FAIL() << "no display was handed out:\n" << run.Output();
  }
  const std::string number = display.substr(1);
  const pid_t server = LockOwner(number);
  ASSERT_GT(server, 0) << "the lock file of " << display << " names no process";

  // Connected, and taken in by the server, but not set up: a window manager
  // that has just started.
  const int before = SocketsOf(server);
  const int starting = ConnectRaw(number);
  ASSERT_GE(starting, 0);
  ASSERT_TRUE(PollUntil([&] { return SocketsOf(server) > before; }, std::chrono::seconds(60)))
      << "the server did not accept";

  // Another client comes and leaves: the server's only set-up client.
  const std::string xdpyinfo = "xdpyinfo -display " + display + " >/dev/null";
  ASSERT_EQ(std::system(xdpyinfo.c_str()), 0);
  ASSERT_TRUE(PollUntil([&] { return SocketsOf(server) <= before + 1; }, std::chrono::seconds(60)))
      << "xdpyinfo's connection stayed";

  EXPECT_EQ(SendSetup(starting), 1) << "the server dropped a client that connected before its last client left";
  close(starting);
  EXPECT_EQ(run.Finish(), 0) << run.Output();
}

TEST(VirtualDisplay, ANumberAnotherServerTakesFirstIsReplacedByAnother) {
  ScratchFolder shim("xvfb-shim");
  // An Xvfb that lets another server take the number it is asked for, then
  // starts on it: the first server of the run finds its number taken.
  const char* real = "/usr/bin/Xvfb";
  if (!fs::exists(real)) GTEST_SKIP() << "Xvfb is not installed";
  {
    std::ofstream script(shim / "Xvfb");
    script << "#!/bin/sh\n"
           << "if [ ! -e '" << (shim / "other.pid").string() << "' ]; then\n"
           << "  " << real << " \"$1\" -nolisten tcp >/dev/null 2>&1 &\n"
           << "  other=$!\n"
           << "  echo \"$other\" >'" << (shim / "other.pid").string() << "'\n"
           << "  # Until the other server holds the number, or has ended without it.\n"
           << "  until [ -e \"/tmp/.X${1#:}-lock\" ] && grep -q \"@/tmp/.X11-unix/X${1#:}\\$\" /proc/net/unix; do\n"
           << "    kill -0 \"$other\" 2>/dev/null || exit 1\n"
           << "    sleep 0.05\n"
           << "  done\n"
           << "  echo \"$1\" >'" << (shim / "taken").string() << "'\n"
           << "fi\n"
           << "exec " << real << " \"$@\"\n";
  }
  fs::permissions(shim / "Xvfb", fs::perms::owner_all);
  const std::string path = shim.Path().string() + ":" + std::getenv("PATH");

  Child run({"/usr/bin/env", "PATH=" + path, ON_VIRTUAL_DISPLAY, "/bin/sh", "-c",
             "echo \"display $DISPLAY\"; echo \"lock $(tr -dc 0-9 </tmp/.X${DISPLAY#:}-lock)\""});
  ASSERT_TRUE(run.Started());
  const int code = run.Finish();
  std::string taken = ReadAll(shim / "taken");
  if (!taken.empty()) taken.pop_back();
  const pid_t other = static_cast<pid_t>(std::atol(ReadAll(shim / "other.pid").c_str()));
  if (other > 0) {
    kill(other, SIGTERM);
    PollUntil([&] { return kill(other, 0) != 0; });
  }
  if (code == kSkip) GTEST_SKIP() << run.Output();

  ASSERT_EQ(code, 0) << run.Output();
  ASSERT_FALSE(taken.empty()) << "no server took a number first:\n" << run.Output();
  EXPECT_NE(run.Output().find("display " + taken + ": the server ended before it took the display; trying another"),
            std::string::npos)
      << run.Output();
  // The command's display is another number, and its lock file names a
  // server of the run, not the other one.
  std::string display, lock, line;
  std::istringstream lines(run.Output());
  while (std::getline(lines, line)) {
    if (line.rfind("display ", 0) == 0) display = line.substr(8);
    if (line.rfind("lock ", 0) == 0) lock = line.substr(5);
  }
  ASSERT_EQ(display.rfind(':', 0), 0u) << run.Output();
  EXPECT_NE(display, taken);
  EXPECT_FALSE(lock.empty()) << run.Output();
  EXPECT_NE(lock, std::to_string(other)) << run.Output();
}

}  // namespace
