// The service program, run as a process in a temporary platform prefix:
// the command table, the console commands and the service they control.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/security.h"
#include "platform/service_manager.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "fixtures/poll.h"
#include "profile_fixture.h"
#include "tests/fixtures/run_as.h"

namespace {

using namespace platform;

// The user id the tests act as for the grantee. The dacl test grants the account named "nobody"
// and then checks rights for this id, so on the host the two must name the same user.
constexpr uint32_t kNobody = 65534;
// A second user id that is never granted anything. The dacl test expects every start or stop it
// tries to be refused, and expects its access mask to be 0.
constexpr uint32_t kDaemonUid = 1;

// The tool's usage text, matched byte for byte. It follows every argument-count error and every
// unknown command, and it is the whole answer to "usage", so a change to the tool's text must be
// made here too.
const std::string kUsage =
    "Description:\n"
    "\tCommand-line tool that controls a service.\n\n"
    "Usage:\n"
    "\tBrenvik [command] [service_name]\n\n"
    "\t[command]\n"
    "\t  install\n"
    "\t  start\n"
    "\t  dacl (change access to service for user, dacl [command] [service_name] [user_name])\n"
    "\t  stop\n"
    "\t  disable\n"
    "\t  enable\n"
    "\t  delete\n"
    "\t  usage\n";

// Reads a whole file in binary. A file that cannot be opened gives an empty string, because
// streaming a closed buffer inserts nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of a program. status is its exit code, or 128 plus the signal number when it was killed.
// out and err hold everything it wrote to standard output and standard error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

using hostfix::ProcessEnded;

using fixtures::PollUntil;

// Each test gets its own platform prefix, a fresh folder made by mkdtemp. It is exported as
// HALVARN_PLATFORM_ROOT before any call, so the tool, the service manager calls made here and the
// services they start all resolve their paths inside it.
class BrenvikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-brenvik-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so after the call pattern holds the name of the folder
    // it created.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);  // other users' programs read the prefix too
    // The captured output goes in its own folder, opened to everyone, because Exec may run the
    // tool as another user. That user must be able to create its stdout and stderr files there.
    output_ = root_ + "/output";
    std::filesystem::create_directory(output_);
    ::chmod(output_.c_str(), 0777);
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }

  // Running services are killed first, and each one is waited for, and then any leftover process
  // of the prefix is ended. Only after that are the variable and the folder removed, so no process
  // is still using the prefix when it goes.
  void TearDown() override {
    // No service process outlives its test.
    SC_HANDLE manager = nullptr;
    if (OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, manager) == ERROR_SUCCESS) {
      // Every profile name a test installs must be in this list. A profile left out depends on
      // EndPrefixProcesses alone to end its process.
      for (const char* profile : {"test", "test2", "fail", "fail2", "slowstart", "hang", "nostop"}) {
        const uint32_t pid = ProcessId(manager, profile);
        // A process id of 0 means the service is not running or could not be opened. Status
        // returns a zeroed struct in that case.
        if (pid == 0) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        // The loop waits until the killed process is really gone before it moves on to the next
        // profile.
        PollUntil([&] { return ProcessEnded(pid); });
      }
      CloseServiceHandle(manager);
    }
    // And any process of the prefix the service manager no longer names.
    EXPECT_TRUE(hostfix::EndPrefixProcesses(root_));
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    // Removal errors are ignored, so leftover files cannot fail a test that has already finished.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs a program (no shell) as `uid`, standard output and error captured.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args, uint32_t uid = 0) {
    // The counter is shared by every run in the test program. Each run therefore writes files with
    // new names, and an earlier run's output in the same test is never overwritten.
    static int counter = 0;
    const std::string out = output_ + "/stdout" + std::to_string(counter);
    const std::string err = output_ + "/stderr" + std::to_string(counter++);
    // The child redirects its output and then execs. The parent waits for it, so the output files
    // are complete by the time they are read.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The order is supplementary groups, then the group, then the user. After setuid the process
      // can no longer change its groups. The group id is taken to equal the uid, and exit code 126
      // reports that the switch failed.
      if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
      // The files are created by the child, possibly as the other user, with mode 0600. The parent
      // runs as root, which can still read them.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // execv takes non-const char pointers. The copies of the arguments and of the program path
      // give it writable buffers that live until the exec.
      std::vector<std::string> copies = args;
      std::vector<char*> argv;
      std::string path = program;
      argv.push_back(path.data());
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome outcome;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal death becomes 128 plus the signal, for example 137 for SIGKILL. It can therefore
    // never be mistaken for the status 1 that Expect requires.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    return outcome;
  }

  // Runs the console tool, whose path comes from the build as BRENVIK_PATH, with the given
  // arguments and user.
  Outcome Brenvik(const std::vector<std::string>& args, uint32_t uid = 0) { return Exec(BRENVIK_PATH, args, uid); }

  // Checks one tool run in full: its exact standard output, exit status 1 and an empty standard
  // error. The tests expect status 1 from every command they check this way, successful ones
  // included.
  void Expect(const std::vector<std::string>& args, const std::string& out, uint32_t uid = 0) {
    const Outcome outcome = Brenvik(args, uid);
    std::string line;
    for (const auto& a : args) line += " " + a;
    EXPECT_EQ(outcome.out, out) << "Brenvik" << line;
    EXPECT_EQ(outcome.status, 1) << "Brenvik" << line;
    EXPECT_EQ(outcome.err, "") << "Brenvik" << line;
  }

  // A profile the service runs on until it is stopped; the logs of every
  // profile go to one folder of the prefix.
  void MakeProfile(const std::string& profile) {
    // An ASSERT inside a void helper only returns from the helper. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(hostfix::LayMinimalProfile(root_, profile, root_ + "/logs"));
  }

  // Gives the service name the tool uses for a profile, for example "test" becomes
  // L"Halvarn-test".
  static std::wstring ServiceName(const std::string& profile) { return L"Halvarn-" + Utf8ToWide(profile); }

  // When the service cannot be opened, the result stays zeroed, so currentState 0 and processId 0
  // stand for "no such service". The query's return code is not checked.
  static SERVICE_STATUS_PROCESS Status(SC_HANDLE manager, const std::string& profile) {
    SERVICE_STATUS_PROCESS status{};
    SC_HANDLE service = nullptr;
    if (OpenService(manager, ServiceName(profile), SERVICE_QUERY_STATUS, service) != ERROR_SUCCESS) return status;
    uint32_t needed = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<uint8_t*>(&status), sizeof status, &needed);
    CloseServiceHandle(service);
    return status;
  }

  // Gives 0 when the service does not exist or has no process.
  static uint32_t ProcessId(SC_HANDLE manager, const std::string& profile) {
    return Status(manager, profile).processId;
  }

  // Connect rights on the manager are enough for a status query. The failure is only an EXPECT, so
  // a failed open still yields a zeroed status.
  SERVICE_STATUS_PROCESS Status(const std::string& profile) {
    SC_HANDLE manager = nullptr;
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
    const SERVICE_STATUS_PROCESS status = Status(manager, profile);
    CloseServiceHandle(manager);
    return status;
  }

  // Uses the usual two calls: the first, with no buffer, reports the size needed, and the second
  // fills a buffer of that size. The raw bytes are returned so that tests can compare a descriptor
  // byte for byte before and after a command.
  std::string Descriptor(const std::string& profile) {
    SC_HANDLE manager = nullptr, service = nullptr;
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
    EXPECT_EQ(OpenService(manager, ServiceName(profile), READ_CONTROL, service), ERROR_SUCCESS);
    uint32_t needed = 0;
    QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::string bytes(needed, '\0');
    EXPECT_EQ(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, bytes.data(), needed, &needed),
              ERROR_SUCCESS);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return bytes;
  }

  // Points a service at another program (the service program of the tests).
  void ChangeImage(const std::string& profile, const std::wstring& image,
                   const std::vector<std::wstring>* dependencies = nullptr) {
    // SERVICE_NO_CHANGE keeps the type, start type and error control. An empty image passes null,
    // which leaves the binary alone, so a caller can change only the dependencies.
    SC_HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
    ASSERT_EQ(OpenService(manager, ServiceName(profile), SERVICE_CHANGE_CONFIG, service), ERROR_SUCCESS);
    ASSERT_EQ(ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  image.empty() ? nullptr : image.c_str(), nullptr, nullptr, dependencies, nullptr,
                                  nullptr, nullptr),
              ERROR_SUCCESS);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }

  std::string root_;
  std::string output_;
};

TEST_F(BrenvikTest, CommandTable) {
  const std::string noService =
      "Open Service 'Halvarn-nosuch' failed. Error 0x424 - The specified service does not exist as an installed "
      "service. \n";
  const std::string noProfile = "Profile 'nosuch' is not exist.\n";
  // Builds the expected answer for a known command word that was given the wrong number of
  // arguments.
  auto wrong = [&](const std::string& word) {
    return "ERROR: Incorrect number of arguments for " + word + "\n\n" + kUsage;
  };
  const std::string incorrect = "ERROR: Incorrect command\n\n" + kUsage;
  // Each case holds the arguments and the exact standard output expected. Command words match in
  // any case, and "usage" ignores any extra arguments.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Every word, in mixed case, with its count: the command runs.
      {{"InStAlL", "nosuch"}, noProfile},
      {{"START", "nosuch"}, noProfile},
      {{"DaCl", "nosuch", "nobody"}, noProfile},
      {{"sToP", "nosuch"}, noService},
      {{"Disable", "nosuch"}, noService},
      {{"ENABLE", "nosuch"}, noService},
      {{"deLETE", "nosuch"}, noService},
      {{"Usage"}, kUsage},
      {{"usage", "a", "b", "c"}, kUsage},
      // Every word with a wrong count.
      {{"install"}, wrong("install")},
      {{"install", "p", "x"}, wrong("install")},
      {{"start"}, wrong("start")},
      {{"Start", "p", "x"}, wrong("start")},
      {{"dacl"}, wrong("dacl")},
      {{"dacl", "nosuch"}, wrong("dacl")},
      {{"dacl", "p", "u", "x"}, wrong("dacl")},
      {{"stop"}, wrong("stop")},
      {{"stop", "p", "x"}, wrong("stop")},
      {{"disable"}, wrong("disable")},
      {{"disable", "p", "x"}, wrong("disable")},
      {{"enable"}, wrong("enable")},
      {{"enable", "p", "x"}, wrong("enable")},
      {{"delete"}, wrong("delete")},
      {{"DELETE", "p", "x"}, wrong("delete")},
      // Anything else goes to the dispatcher, which is not reached from a console.
      {{}, incorrect},
      {{"unknown"}, incorrect},
      {{"unknown", "test"}, incorrect},
      {{"installs", "test"}, incorrect},
      {{""}, incorrect},
  };
  // Every case goes through Expect, so even the usage and unknown-command answers must exit with
  // status 1 and print nothing to standard error.
  for (const Case& c : cases) Expect(c.args, c.out);
}

TEST_F(BrenvikTest, InstallStartStopDisableEnableDelete) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile("test"));
  // install checks the profile before it creates anything. The zero state below shows that no
  // service was left behind.
  Expect({"install", "nosuch"}, "Profile 'nosuch' is not exist.\n");
  EXPECT_EQ(Status("nosuch").currentState, 0u);  // nothing was created

  Expect({"install", "test"}, "Service 'Halvarn-test' installed successfully\n");
  {
    SC_HANDLE manager = nullptr, service = nullptr;
    ASSERT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
    ASSERT_EQ(OpenService(manager, L"Halvarn-test", SERVICE_QUERY_CONFIG, service), ERROR_SUCCESS);
    ServiceConfig config;
    ASSERT_EQ(QueryServiceConfig(service, config), ERROR_SUCCESS);
    EXPECT_EQ(config.serviceType, 0x110u);
    EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
    EXPECT_EQ(config.errorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(config.displayName, L"Halvarn-test");
    // The service's image is the tool's own canonical path in double quotes, so the same program
    // runs as the service.
    EXPECT_EQ(config.binaryPathName,
              L"\"" + Utf8ToWide(std::filesystem::canonical(BRENVIK_PATH).string()) + L"\"");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  // A second install reaches the manager, and the manager's own error text is printed.
  Expect({"install", "test"},
         "Create Service 'Halvarn-test' failed. Error 0x431 - The specified service already exists. \n");

  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");
  const SERVICE_STATUS_PROCESS running = Status("test");
  EXPECT_EQ(running.currentState, SERVICE_RUNNING);
  ASSERT_NE(running.processId, 0u);
  Expect({"start", "test"}, "Cannot start service 'Halvarn-test' because it is already running\n");
  Expect({"stop", "test"}, "Service 'Halvarn-test' stopped successfully.\n");
  // The stop message alone does not prove the process ended, so the test also waits for the
  // process to go and checks for a clean exit code.
  EXPECT_TRUE(PollUntil([&] { return ProcessEnded(running.processId); }));
  EXPECT_EQ(Status("test").win32ExitCode, 0u);
  Expect({"stop", "test"}, "Service 'Halvarn-test' is already stopped.\n");

  Expect({"disable", "test"}, "Service 'Halvarn-test' disabled successfully.\n");
  // Once the service is disabled, start fails in the manager. The failure does not come from the
  // profile check, because the profile still exists.
  Expect({"start", "test"},
         "Start Service 'Halvarn-test' failed. Error 0x422 - The service cannot be started, either because it is "
         "disabled or because it has no enabled devices associated with it. \n");
  Expect({"enable", "test"}, "Service 'Halvarn-test' enabled successfully.\n");
  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");

  // A running service is stopped before it is deleted.
  Expect({"delete", "test"},
         "Service 'Halvarn-test' is running.\nService 'Halvarn-test' stopped successfully.\n"
         "Service 'Halvarn-test' deleted successfully.\n");
  Expect({"stop", "test"},
         "Open Service 'Halvarn-test' failed. Error 0x424 - The specified service does not exist as an installed "
         "service. \n");

  // A stopped one goes at once; stop, disable, enable and delete do not need the profile.
  Expect({"install", "test"}, "Service 'Halvarn-test' installed successfully\n");
  // Deleting the profile's registry key with the separate registry tool removes the profile but
  // leaves the service installed.
  ASSERT_EQ(Exec(HKREG_PATH, {"delete", "HKLM\\SOFTWARE\\ORLANT\\Halvarn\\test"}).status, 0);
  // Of these commands only start reads the profile. The others act on the installed service alone.
  Expect({"start", "test"}, "Profile 'test' is not exist.\n");
  Expect({"stop", "test"}, "Service 'Halvarn-test' is already stopped.\n");
  Expect({"disable", "test"}, "Service 'Halvarn-test' disabled successfully.\n");
  Expect({"enable", "test"}, "Service 'Halvarn-test' enabled successfully.\n");
  Expect({"delete", "test"}, "Service 'Halvarn-test' deleted successfully.\n");
}

// After the process is killed from outside, the manager must report it stopped, with
// ERROR_PROCESS_ABORTED and no process id. The same service must then start and stop again
// normally.
TEST_F(BrenvikTest, KilledServiceIsSeenStopped) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile("test"));
  Expect({"install", "test"}, "Service 'Halvarn-test' installed successfully\n");
  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");
  const uint32_t pid = Status("test").processId;
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(PollUntil([&] { return Status("test").currentState == SERVICE_STOPPED; }));
  EXPECT_EQ(Status("test").win32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Status("test").processId, 0u);
  Expect({"stop", "test"}, "Service 'Halvarn-test' is already stopped.\n");
  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");
  Expect({"stop", "test"}, "Service 'Halvarn-test' stopped successfully.\n");
}

TEST_F(BrenvikTest, StartPrintsTheExitCodesOfAServiceThatStoppedAtOnce) {
  // Both profiles are pointed at the test service program, which stops at once. Each one leaves
  // its own specific exit code.
  const std::wstring program = L"\"" + Utf8ToWide(SERVICE_PROGRAM_PATH) + L"\"";
  for (const char* profile : {"fail", "fail2"}) {
    ASSERT_NO_FATAL_FAILURE(MakeProfile(profile));
    Expect({"install", profile}, std::string("Service 'Halvarn-") + profile + "' installed successfully\n");
    ChangeImage(profile, program);  // that program's mode is its first start argument: the profile
  }
  Expect({"start", "fail2"},
         "Service 'Halvarn-fail2' start pending...\n"
         "Service 'Halvarn-fail2' not started. \n"
         "  Current State: 1\n"
         "  Exit Code: 1066\n"
         "  Specific Exit Code: 2\n"
         "  Error Code Description: The system cannot find the file specified\n"
         "  Check Point: 0\n"
         "  Wait Hint: 0\n");
  // A code with the high bit set is printed as a negative number.
  const Outcome outcome = Brenvik({"start", "fail"});
  EXPECT_EQ(outcome.status, 1);
  // Only the text before the error description is compared exactly. The check point and wait hint
  // lines are then looked for separately.
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find("  Error Code Description: ")),
            "Service 'Halvarn-fail' start pending...\n"
            "Service 'Halvarn-fail' not started. \n"
            "  Current State: 1\n"
            "  Exit Code: 1066\n"
            "  Specific Exit Code: -512655349\n");
  EXPECT_NE(outcome.out.find("\n  Check Point: 0\n  Wait Hint: 0\n"), std::string::npos);
}

// slowstart stays pending past its wait hint but raises its check point in every turn. hang never
// does, so start gives up on it while it is still start-pending.
TEST_F(BrenvikTest, StartWaitsWhileTheCheckPointGrows) {
  const std::wstring program = L"\"" + Utf8ToWide(SERVICE_PROGRAM_PATH) + L"\"";
  for (const char* profile : {"slowstart", "hang"}) {
    ASSERT_NO_FATAL_FAILURE(MakeProfile(profile));
    Expect({"install", profile}, std::string("Service 'Halvarn-") + profile + "' installed successfully\n");
    ChangeImage(profile, program);
  }
  // Pending for longer than the wait hint, with progress in every turn: start waits until running.
  Expect({"start", "slowstart"},
         "Service 'Halvarn-slowstart' start pending...\nService 'Halvarn-slowstart' started successfully.\n");
  // No progress for longer than the wait hint: start gives up waiting.
  Expect({"start", "hang"},
         "Service 'Halvarn-hang' start pending...\n"
         "Service 'Halvarn-hang' not started. \n"
         "  Current State: 2\n"
         "  Exit Code: 0\n"
         "  Check Point: 1\n"
         "  Wait Hint: 500\n");
  // A stop is not taken while the start is pending.
  Expect({"stop", "hang"},
         "Control Service 'Halvarn-hang' failed. Error 0x425 - The service cannot accept control messages at this "
         "time. \n");
}

// A service that never leaves the stop-pending state: delete gives up after
// 15 s and leaves it in place, stop after 30 s.
TEST_F(BrenvikTest, DeleteAndStopGiveUpOnAServiceThatDoesNotStop) {
  // The nostop profile's program accepts a stop but never finishes stopping.
  ASSERT_NO_FATAL_FAILURE(MakeProfile("nostop"));
  Expect({"install", "nostop"}, "Service 'Halvarn-nostop' installed successfully\n");
  ChangeImage("nostop", L"\"" + Utf8ToWide(SERVICE_PROGRAM_PATH) + L"\"");
  Expect({"start", "nostop"},
         "Service 'Halvarn-nostop' start pending...\nService 'Halvarn-nostop' started successfully.\n");

  // GetTickCount64 counts milliseconds, so 15000 below stands for the 15 seconds delete waits.
  uint64_t start = GetTickCount64();
  Expect({"delete", "nostop"},
         "Service 'Halvarn-nostop' is running.\nTimeout for service 'Halvarn-nostop' to stop is exceeded\n");
  EXPECT_GE(GetTickCount64() - start, 15000u);
  // A delete that timed out leaves the service installed and still stop-pending.
  EXPECT_EQ(Status("nostop").currentState, SERVICE_STOP_PENDING);  // not deleted

  // Already stop pending: stop waits in turns of at least a second, then gives up.
  start = GetTickCount64();
  // The service is already stop-pending, so stop only waits, printing one pending line per turn.
  const Outcome outcome = Brenvik({"stop", "nostop"});
  EXPECT_GE(GetTickCount64() - start, 30000u);
  EXPECT_EQ(outcome.status, 1);
  const std::string pending = "Service 'Halvarn-nostop' stop pending...\n";
  const std::string timeout = "Timeout for service 'Halvarn-nostop' to stop is exceeded\n";
  // The leading run of pending lines is stripped and counted. What remains must be exactly the
  // timeout line.
  std::string rest = outcome.out;
  size_t turns = 0;
  while (rest.rfind(pending, 0) == 0) {
    rest.erase(0, pending.size());
    ++turns;
  }
  EXPECT_EQ(rest, timeout) << outcome.out;
  EXPECT_GE(turns, 2u);
  // Within 30 seconds and with at least a second per turn, at most 31 turns fit.
  EXPECT_LE(turns, 31u);  // a second's sleep per turn, never a spin
  EXPECT_EQ(Status("nostop").currentState, SERVICE_STOP_PENDING);
}

TEST_F(BrenvikTest, StopAndDeleteStopTheDependentsFirst) {
  for (const char* profile : {"test", "test2"}) {
    ASSERT_NO_FATAL_FAILURE(MakeProfile(profile));
    // The installs' output is not checked here. Both services are then started through Expect.
    Brenvik({"install", profile});
  }
  const std::vector<std::wstring> dependencies = {L"Halvarn-test"};
  // Makes Halvarn-test2 depend on Halvarn-test and keeps its image. Stopping or deleting test must
  // then stop test2 first.
  ChangeImage("test2", L"", &dependencies);
  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");
  Expect({"start", "test2"},
         "Service 'Halvarn-test2' start pending...\nService 'Halvarn-test2' started successfully.\n");
  Expect({"stop", "test"}, "Service 'Halvarn-test' stopped successfully.\n");
  // The dependent was stopped cleanly, with exit code 0, as part of the stop of test.
  EXPECT_EQ(Status("test2").currentState, SERVICE_STOPPED);
  EXPECT_EQ(Status("test2").win32ExitCode, 0u);

  // These restarts are not checked through Expect. Only the state of test2 that follows is
  // asserted.
  Brenvik({"start", "test"});
  Brenvik({"start", "test2"});
  ASSERT_EQ(Status("test2").currentState, SERVICE_RUNNING);
  Expect({"delete", "test"},
         "Service 'Halvarn-test' is running.\nService 'Halvarn-test' stopped successfully.\n"
         "Service 'Halvarn-test' deleted successfully.\n");
  EXPECT_EQ(Status("test2").currentState, SERVICE_STOPPED);
}

TEST_F(BrenvikTest, DaclGrantsAUserStartAndStop) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile("test"));
  Expect({"install", "test"}, "Service 'Halvarn-test' installed successfully\n");
  const std::string before = Descriptor("test");
  Expect({"dacl", "test", "halvarn-no-such-user"},
         "Setting Entries In Acl of Service 'Halvarn-test' for User 'halvarn-no-such-user' failed. Error 0x534 - No "
         "mapping between account names and security IDs was done. \n");
  // A failed dacl leaves the service's descriptor unchanged byte for byte.
  EXPECT_EQ(Descriptor("test"), before);

  // Builds the job that RunAs runs as another user. It opens the manager with connect rights and
  // the service with SERVICE_START alone, so the result shows whether the service's DACL grants
  // start to that caller. It returns the first failing code.
  auto startAs = [](uint32_t) {
    return []() -> uint32_t {
      SC_HANDLE manager = nullptr, service = nullptr;
      if (uint32_t rc = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager); rc != ERROR_SUCCESS) return rc;
      if (uint32_t rc = OpenService(manager, L"Halvarn-test", SERVICE_START, service); rc != ERROR_SUCCESS) return rc;
      const wchar_t* args[] = {L"test"};
      return StartService(service, 1, args);
    };
  };
  // The same as startAs, but for SERVICE_STOP.
  auto stopAs = []() -> uint32_t {
    SC_HANDLE manager = nullptr, service = nullptr;
    if (uint32_t rc = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager); rc != ERROR_SUCCESS) return rc;
    if (uint32_t rc = OpenService(manager, L"Halvarn-test", SERVICE_STOP, service); rc != ERROR_SUCCESS) return rc;
    SERVICE_STATUS status{};
    return ControlService(service, SERVICE_CONTROL_STOP, status);
  };
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, startAs(kNobody)), ERROR_ACCESS_DENIED);  // not granted yet

  Expect({"dacl", "test", "nobody"}, "Service 'Halvarn-test' DACL updated successfully\n");
  // The user's entry joins root's.
  std::string bytes = Descriptor("test");
  bool present = false, defaulted = false;
  ACL* dacl = nullptr;
  // present is set only when the descriptor carries a DACL, and the mask checks below need one.
  ASSERT_EQ(GetSecurityDescriptorDacl(bytes.data(), present, dacl, defaulted), ERROR_SUCCESS);
  ASSERT_TRUE(present);
  // The user named in the command must get exactly this mask. The other user, who was never named,
  // must get none.
  EXPECT_EQ(AccessGranted(dacl, present, CallerForUser(kNobody), 0xFFFFFFFF), 0x30030u);
  EXPECT_EQ(AccessGranted(dacl, present, CallerForUser(kDaemonUid), 0xFFFFFFFF), 0u);

  // The same user that was refused before the grant may now start the service.
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, startAs(kNobody)), ERROR_SUCCESS);
  ASSERT_TRUE(PollUntil([&] { return Status("test").currentState == SERVICE_RUNNING; }))
      << "state " << Status("test").currentState << ", exit codes " << Status("test").win32ExitCode << " and "
      << Status("test").serviceSpecificExitCode << "\n" << ReadAll(root_ + "/var/log/halvarn-platform/events.log");
  // The service runs as that user, reads its profile and writes its logs.
  ASSERT_TRUE(PollUntil([&] {
    // kStartRecord appears in the operation logs once the service, running as the user who started
    // it, has read its profile and started.
    return hostfix::OperationLogs(root_ + "/logs", "test").find(hostfix::kStartRecord) != std::string::npos;
  })) << hostfix::OperationLogs(root_ + "/logs", "test");
  // The service must still be running afterwards, showing that the refused stop changed nothing.
  EXPECT_EQ(fixtures::RunAs(kDaemonUid, kDaemonUid, stopAs), ERROR_ACCESS_DENIED);  // a user without the grant
  EXPECT_EQ(Status("test").currentState, SERVICE_RUNNING);
  // The console tool asks for all rights on the manager: a user's run is refused.
  Expect({"stop", "test"}, "Open SCManager failed. Error 0x5 - Access is denied. \n", kNobody);
  // start fails earlier, when it opens the profile's registry key. The user has no right to open
  // that key.
  Expect({"start", "test"},
         "Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test. Error 0x5 - Access is "
         "denied. \n",
         kNobody);
  // The granted user may stop the service directly, and the service ends with exit code 0.
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, stopAs), ERROR_SUCCESS);
  ASSERT_TRUE(PollUntil([&] { return Status("test").currentState == SERVICE_STOPPED; }));
  EXPECT_EQ(Status("test").win32ExitCode, 0u);
  // The user without the grant cannot start the service either.
  EXPECT_EQ(fixtures::RunAs(kDaemonUid, kDaemonUid, startAs(kDaemonUid)), ERROR_ACCESS_DENIED);
}

// Idle connections to a service's control socket, however many another user
// holds, never keep root's stop from being heard.
TEST_F(BrenvikTest, StopIsHeardWhileAnotherUserHoldsIdleControlConnections) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile("test"));
  Expect({"install", "test"}, "Service 'Halvarn-test' installed successfully\n");
  Expect({"start", "test"}, "Service 'Halvarn-test' start pending...\nService 'Halvarn-test' started successfully.\n");
  // The service's control socket "0.control" lies somewhere under run/. Its folder is found by
  // searching that tree.
  std::string folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/run"))
    if (entry.path().filename() == "0.control") folder = entry.path().parent_path().string();
  ASSERT_FALSE(folder.empty());

  // The user connects 50 times and says nothing until told to let go.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  // The child drops to the nobody user and changes into the socket's folder. It then opens up to
  // 50 connections, never sends anything and never closes them. It reports the count through the
  // ready pipe, then blocks on the hold pipe until the parent closes its end.
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    uint8_t held = 0;
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
        ::chdir(folder.c_str()) == 0) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // A name relative to the folder keeps the address short enough for sun_path.
      std::strcpy(address.sun_path, "0.control");
      for (; held < 50; ++held) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // The loop ends at the first failure, so held counts the connections that were actually
        // made.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
      }
    }
    (void)!::write(ready[1], &held, 1);
    char end = 0;
    (void)!::read(hold[0], &end, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  uint8_t held = 0;
  // Blocks until the child reports. All 50 connections must be open before the stop is tried.
  EXPECT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 50);

  // The stop must get through while all 50 idle connections are held. Closing hold afterwards
  // makes the child's read return and lets it exit so it can be reaped.
  Expect({"stop", "test"}, "Service 'Halvarn-test' stopped successfully.\n");
  EXPECT_EQ(Status("test").currentState, SERVICE_STOPPED);
  ::close(hold[1]);
  ::close(ready[0]);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
