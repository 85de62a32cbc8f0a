// The service manager, end to end: real service processes (tests/platform/
// programs/service_program.cpp) in a temporary platform prefix.
#include "platform/service_manager.h"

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

#include "platform/process.h"
#include "platform/security.h"
#include "platform/service_store.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "tests/fixtures/poll.h"
#include "tests/fixtures/run_as.h"

namespace platform {
namespace {

using fixtures::PollUntil;

// Drives the service manager end to end with real service processes. Each test gets a fresh
// temporary prefix, and the platform root environment variable points at it before the manager is
// opened. Services are made through Create, which records every name so TearDown can kill any
// process still running before the prefix is removed. Start passes arguments, while Query and
// WaitForState poll the reported status until a state is reached. The service program writes what
// it saw to report files, read back with ReadAll, and fixtures::RunAs runs calls under other user
// ids to test the rights a descriptor grants.
constexpr uint32_t kNobody = 65534;
// Must equal the uid that the account name daemon resolves to, because the descriptor test
// compares the stored entry with this id.
constexpr uint32_t kDaemonUid = 1;

// A missing or unreadable file reads as an empty string, which ProcessEnded takes to mean the
// process is gone.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when the process has ended (gone, or a zombie nobody reaped yet).
bool ProcessEnded(uint32_t pid) {
  // The state letter comes after the last closing parenthesis and a space. rfind is used because
  // the command name inside the parentheses may itself contain ')' or spaces. For "42 (svc) Z 1
  // ...", the character two past ')' is 'Z'.
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

uint32_t ProcessUid(uint32_t pid) {
  // The Uid line lists several ids, and stoul parses the first after skipping the leading
  // whitespace. 0xFFFFFFFF comes back when the status file has no such line, as for a process that
  // is gone.
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return static_cast<uint32_t>(std::stoul(line.substr(4)));
  return 0xFFFFFFFF;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so afterwards the buffer holds the created
    // directory's path.
    char pattern[] = "/tmp/halvarn-scm-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);  // other users' programs read the prefix too
    reports_ = root_ + "/reports";
    // The reports folder is writable by everyone so that services running as other users, such as
    // nobody, can write their reports.
    std::filesystem::create_directory(reports_);
    ::chmod(reports_.c_str(), 0777);
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
    // The root variable is set before the manager opens, so the database and the run state live
    // inside this test's prefix.
    ASSERT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, manager_), ERROR_SUCCESS);
  }

  void TearDown() override {
    // No service process outlives its test.
    for (const auto& name : created_) {
      // Names that were deleted, or never created, fail to open and are skipped.
      SC_HANDLE service = nullptr;
      if (OpenService(manager_, name, SERVICE_QUERY_STATUS, service) != ERROR_SUCCESS) continue;
      const SERVICE_STATUS_PROCESS status = Query(service);
      // A non-zero process id means an instance is alive. It is killed and waited for, so no
      // service is still using the prefix when the prefix is removed.
      if (status.processId != 0) {
        ::kill(static_cast<pid_t>(status.processId), SIGKILL);
        PollUntil([&] { return ProcessEnded(status.processId); });
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager_);
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    // Using the error_code form keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Quoted so that a path with spaces stays one image; the tests compare the stored binary path
  // with this exact string.
  static std::wstring Program() { return L"\"" + Utf8ToWide(SERVICE_PROGRAM_PATH) + L"\""; }

  // The name doubles as the display name. A failed creation only records an EXPECT failure and the
  // test goes on. The name is recorded either way, and TearDown skips names that do not open.
  SC_HANDLE Create(const std::wstring& name, const std::vector<std::wstring>& dependencies = {},
                   const std::wstring& image = Program()) {
    SC_HANDLE service = nullptr;
    EXPECT_EQ(CreateService(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image, nullptr, nullptr, dependencies, nullptr,
                            nullptr, service),
              ERROR_SUCCESS);
    created_.push_back(name);
    return service;
  }

  // Zeroed first, so a failed query yields zero fields, including a process id of 0.
  static SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    uint32_t needed = 0;
    EXPECT_EQ(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<uint8_t*>(&status),
                                   sizeof status, &needed),
              ERROR_SUCCESS);
    return status;
  }

  // Returns what PollUntil reports, so callers ASSERT on it and stop a test whose service never
  // reaches the state.
  static bool WaitForState(SC_HANDLE service, uint32_t state) {
    return PollUntil([&] { return Query(service).currentState == state; });
  }

  // The strings stay in args for the whole call, which keeps the pointers handed to StartService
  // valid; an empty list passes a count of 0.
  uint32_t Start(SC_HANDLE service, std::vector<std::wstring> args) {
    std::vector<const wchar_t*> pointers;
    for (const auto& a : args) pointers.push_back(a.c_str());
    return StartService(service, static_cast<uint32_t>(pointers.size()), pointers.data());
  }

  std::string Report(const std::string& name) { return reports_ + "/" + name; }

  std::string root_;
  std::string reports_;
  SC_HANDLE manager_ = nullptr;
  std::vector<std::wstring> created_;
};

TEST_F(ServiceManagerTest, StartControlStopAndStartAgain) {
  SC_HANDLE service = Create(L"Svc-A");
  ServiceConfig config;
  // A new service reports the type and start type it was created with, the quoted program path and
  // the default account.
  ASSERT_EQ(QueryServiceConfig(service, config), ERROR_SUCCESS);
  EXPECT_EQ(config.serviceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
  EXPECT_EQ(config.binaryPathName, Program());
  EXPECT_EQ(config.serviceStartName, L"LocalSystem");

  SERVICE_STATUS_PROCESS status = Query(service);
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);
  // A never-started service is stopped, has no process, and carries the never-started code as its
  // exit code.
  EXPECT_EQ(status.win32ExitCode, ERROR_SERVICE_NEVER_STARTED);
  EXPECT_EQ(status.processId, 0u);

  const std::string report = Report("a");
  // The service program gets a mode word and the report path as its arguments.
  ASSERT_EQ(Start(service, {L"run", Utf8ToWide(report)}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  status = Query(service);
  EXPECT_EQ(status.controlsAccepted, SERVICE_ACCEPT_STOP);
  ASSERT_NE(status.processId, 0u);
  const uint32_t pid = status.processId;
  EXPECT_FALSE(ProcessEnded(pid));
  // A second start while the service runs is refused and leaves the running instance alone.
  EXPECT_EQ(Start(service, {}), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS reply{};
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_INTERROGATE, reply), ERROR_SUCCESS);
  EXPECT_EQ(reply.currentState, SERVICE_RUNNING);
  // Only stop is accepted: pause is refused as an invalid control, and shutdown is refused as an
  // invalid parameter.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_PAUSE, reply), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_SHUTDOWN, reply), ERROR_INVALID_PARAMETER);
  // Of the controls sent, only interrogate and this stop reach the service, which is why the
  // report below lists just two.
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, reply), ERROR_SUCCESS);
  EXPECT_EQ(reply.currentState, SERVICE_STOP_PENDING);  // the status once the handler returned
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  status = Query(service);
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_EQ(status.processId, 0u);
  // The manager already reports stopped with process id 0; the old process itself is then polled
  // until it has ended.
  EXPECT_TRUE(PollUntil([&] { return ProcessEnded(pid); }));
  // Stopping a service that is already stopped is refused as not active.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, reply), ERROR_SERVICE_NOT_ACTIVE);

  // The main function got the name and the arguments; controls ran on the
  // dispatcher's thread; the handshake entry did not stay in the environment.
  EXPECT_EQ(ReadAll(report), "main Svc-A run " + report +
                                 "\nenvironment unset\ncontrol 4 dispatcher\ncontrol 1 dispatcher\n");

  // Restarted with no arguments, the service gets a new process id, so each start spawns a fresh
  // instance.
  ASSERT_EQ(Start(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  EXPECT_NE(Query(service).processId, pid);
  ASSERT_EQ(ControlService(service, SERVICE_CONTROL_STOP, reply), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, DatabaseRefusals) {
  SC_HANDLE service = Create(L"svc-a");
  SC_HANDLE other = nullptr;
  EXPECT_EQ(OpenService(manager_, L"no-such", SERVICE_ALL_ACCESS, other), ERROR_SERVICE_DOES_NOT_EXIST);
  // Opening the name in a different case finds the same service.
  EXPECT_EQ(OpenService(manager_, L"SVC-A", SERVICE_QUERY_STATUS, other), ERROR_SUCCESS);  // names ignore case
  CloseServiceHandle(other);

  struct Case {
    std::wstring name;
    std::wstring display;
    uint32_t type;
    uint32_t startType;
    const wchar_t* account;
    uint32_t code;
  } cases[] = {
      {L"SVC-A", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_SERVICE_EXISTS},
      {L"svc-b", L"SVC-A", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_DUPLICATE_SERVICE_NAME},
      {L"", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_NAME},
      {L"a/b", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_NAME},
      {L"a\\b", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_NAME},
      {L"a\nb", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_NAME},
      {std::wstring(256, L'x'), L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_NAME},
      {L"svc-c", L"", 0x20, SERVICE_DEMAND_START, nullptr, ERROR_INVALID_PARAMETER},
      {L"svc-c", L"", SERVICE_WIN32_OWN_PROCESS, 1, nullptr, ERROR_INVALID_PARAMETER},
      {L"svc-c", L"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, L"someone", ERROR_INVALID_SERVICE_ACCOUNT},
  };
  // The rows cover an existing name in another case, a display name equal to another service's
  // name, empty, slash, backslash, newline and 256-character names, an unknown type, a refused
  // start type and an unknown account. Each refusal must leave the output handle null.
  for (const Case& c : cases) {
    SC_HANDLE made = nullptr;
    EXPECT_EQ(CreateService(manager_, c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.startType,
                            SERVICE_ERROR_NORMAL, Program(), nullptr, nullptr, {}, c.account, nullptr, made),
              c.code)
        << WideToUtf8(c.name);
    EXPECT_EQ(made, nullptr);
  }

  SC_HANDLE manager = nullptr;
  // Only the local machine and the default database are accepted; a named database and a machine
  // name are both refused.
  EXPECT_EQ(OpenSCManager(nullptr, L"OtherDatabase", SC_MANAGER_CONNECT, manager), ERROR_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenSCManager(L"elsewhere", nullptr, SC_MANAGER_CONNECT, manager), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CloseServiceHandle(nullptr), ERROR_INVALID_HANDLE);
  uint8_t buffer[64];
  uint32_t needed = 0;
  // A manager handle is not a service handle, so a status query on it fails.
  EXPECT_EQ(QueryServiceStatusEx(manager_, SC_STATUS_PROCESS_INFO, buffer, sizeof buffer, &needed),
            ERROR_INVALID_HANDLE);
  // With too small a buffer, the call fails and needed reports the full structure size, so a
  // caller can retry with that many bytes.
  EXPECT_EQ(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, 8, &needed), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));

  // A service handle carries only the rights it was opened with.
  SC_HANDLE limited = nullptr;
  // The handle is opened with query rights only, so start and delete both fail even though the
  // service was created with all rights.
  ASSERT_EQ(OpenService(manager_, L"svc-a", SERVICE_QUERY_STATUS, limited), ERROR_SUCCESS);
  EXPECT_EQ(Start(limited, {}), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteService(limited), ERROR_ACCESS_DENIED);
  CloseServiceHandle(limited);
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, StartTypeDisabledRefusesStartAndChangesNothingElse) {
  SC_HANDLE service = Create(L"svc-d", {L"svc-x"});
  // SERVICE_NO_CHANGE and null pointers leave every other setting as it was, which the checks
  // after the query confirm field by field.
  ASSERT_EQ(ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  ServiceConfig config;
  ASSERT_EQ(QueryServiceConfig(service, config), ERROR_SUCCESS);
  EXPECT_EQ(config.startType, SERVICE_DISABLED);
  EXPECT_EQ(config.serviceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config.errorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(config.binaryPathName, Program());
  EXPECT_EQ(config.displayName, L"svc-d");
  EXPECT_EQ(config.dependencies, std::vector<std::wstring>{L"svc-x"});
  // A disabled service refuses to start and stays stopped.
  EXPECT_EQ(Start(service, {}), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Query(service).currentState, SERVICE_STOPPED);
  ASSERT_EQ(ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Back on demand start, the same service starts again; TearDown kills the process.
  EXPECT_EQ(Start(service, {}), ERROR_SUCCESS);
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, DeleteWaitsForARunningServiceToStop) {
  SC_HANDLE service = Create(L"svc-del");
  ASSERT_EQ(Start(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  // Deleting a running service only marks it, and the entry stays until the process stops.
  ASSERT_EQ(DeleteService(service), ERROR_SUCCESS);

  SC_HANDLE again = nullptr;
  ASSERT_EQ(OpenService(manager_, L"svc-del", SERVICE_ALL_ACCESS, again), ERROR_SUCCESS);  // still there while it runs
  // While the service is marked, further deletes, starts, config changes and even creating a new
  // service with the same name are all refused with the marked code.
  EXPECT_EQ(DeleteService(again), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Start(again, {}), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(ChangeServiceConfig(again, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SERVICE_MARKED_FOR_DELETE);
  SC_HANDLE made = nullptr;
  EXPECT_EQ(CreateService(manager_, L"svc-del", L"", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, Program(), nullptr, nullptr, {}, nullptr, nullptr,
                          made),
            ERROR_SERVICE_MARKED_FOR_DELETE);

  SERVICE_STATUS reply{};
  // Stopping the service lets the deletion finish; the name is polled until lookups report that it
  // no longer exists.
  ASSERT_EQ(ControlService(again, SERVICE_CONTROL_STOP, reply), ERROR_SUCCESS);
  EXPECT_TRUE(PollUntil([&] {
    SC_HANDLE probe = nullptr;
    const uint32_t rc = OpenService(manager_, L"svc-del", SERVICE_QUERY_STATUS, probe);
    if (probe != nullptr) CloseServiceHandle(probe);
    return rc == ERROR_SERVICE_DOES_NOT_EXIST;
  }));
  ServiceConfig gone;
  // The handle opened before the removal still answers, but only with the marked code.
  EXPECT_EQ(QueryServiceConfig(again, gone), ERROR_SERVICE_MARKED_FOR_DELETE);
  // The run state goes with the key (removed right after it).
  EXPECT_TRUE(PollUntil([] { return !std::filesystem::exists(service_store::ServiceRunFolder(L"svc-del")); }));
  CloseServiceHandle(again);
  CloseServiceHandle(service);

  // A stopped service goes at once; the name is free again.
  SC_HANDLE next = Create(L"svc-del");
  // A stopped service is removed by DeleteService itself, and creating the name again shows it was
  // freed.
  ASSERT_EQ(DeleteService(next), ERROR_SUCCESS);
  EXPECT_EQ(OpenService(manager_, L"svc-del", SERVICE_QUERY_STATUS, made), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(next);
}

TEST_F(ServiceManagerTest, ProcessThatDiedIsSeenStopped) {
  SC_HANDLE service = Create(L"svc-kill");
  ASSERT_EQ(Start(service, {}), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  const uint32_t pid = Query(service).processId;
  ASSERT_NE(pid, 0u);
  // Killed from outside, the process never reports its own stop. The test expects the manager to
  // notice the exit and record an aborted process.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS status = Query(service);
  EXPECT_EQ(status.win32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(status.processId, 0u);
  SERVICE_STATUS reply{};
  // Even the refusal fills the reply, here with the stopped state.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, reply), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(reply.currentState, SERVICE_STOPPED);
  ASSERT_EQ(Start(service, {}), ERROR_SUCCESS);  // the dead instance does not stand in the way
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, StopReportsOfTheServiceAreKept) {
  struct Case {
    const wchar_t* mode;
    uint32_t win32;
    uint32_t specific;
  } cases[] = {
      {L"fail", ERROR_SERVICE_SPECIFIC_ERROR, 0xE171800B},  // stopped with its own codes
      {L"return", ERROR_PROCESS_ABORTED, 0},                // main function ended without a stopped report
  };
  for (const Case& c : cases) {
    // Each mode gets its own service, named after the mode, so the two runs share no state.
    SC_HANDLE service = Create(std::wstring(L"svc-") + c.mode);
    // No control is sent; in each mode the test waits for the service to reach stopped on its own.
    ASSERT_EQ(Start(service, {c.mode}), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS status = Query(service);
    EXPECT_EQ(status.win32ExitCode, c.win32) << WideToUtf8(c.mode);
    EXPECT_EQ(status.serviceSpecificExitCode, c.specific) << WideToUtf8(c.mode);
    CloseServiceHandle(service);
  }
}

TEST_F(ServiceManagerTest, ProgramsThatAreNoServices) {
  struct Case {
    std::wstring image;
    uint32_t code;
  } cases[] = {
      {L"/bin/true", ERROR_PROCESS_ABORTED},  // ends without connecting
      {L"\"" + Utf8ToWide(root_) + L"/missing program\"", ERROR_FILE_NOT_FOUND},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Start itself returns the failure here, and the status stays as though the service had never
    // run.
    SC_HANDLE service = Create(L"svc-no-" + std::to_wstring(i++), {}, c.image);
    EXPECT_EQ(Start(service, {}), c.code) << WideToUtf8(c.image);
    const SERVICE_STATUS_PROCESS status = Query(service);
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    EXPECT_EQ(status.win32ExitCode, ERROR_SERVICE_NEVER_STARTED);
    CloseServiceHandle(service);
  }

  // The dispatcher of a program started any other way cannot connect.
  const std::string out = root_ + "/console";
  ProcessInfo p;
  // The shell runs the service program, passed as $0 after the -c script, with its output
  // redirected to a file in the prefix. The program is thus started outside the manager.
  ASSERT_EQ(StartProcess({L"/bin/sh", L"-c", Utf8ToWide("\"$0\" > '" + out + "'"),
                          Utf8ToWide(SERVICE_PROGRAM_PATH)},
                         {}, p),
            ERROR_SUCCESS);
  ASSERT_EQ(WaitForProcess(p, 20000), WAIT_OBJECT_0);
  // Once the program ends within the 20000 given to WaitForProcess, its exit status and its
  // printed line are compared exactly.
  EXPECT_EQ(p.exitCode, 3u);
  EXPECT_EQ(ReadAll(out), "1063\n");
  CloseProcess(p);
}

TEST_F(ServiceManagerTest, DependentsAreListedDeepestFirstAndHoldTheStop) {
  SC_HANDLE a = Create(L"dep-a");
  // The dependency is named in another case yet still links to dep-a, giving the chain c on b on
  // a.
  SC_HANDLE b = Create(L"dep-b", {L"DEP-A"});
  SC_HANDLE c = Create(L"dep-c", {L"dep-b"});
  for (SC_HANDLE s : {a, b, c}) ASSERT_EQ(Start(s, {}), ERROR_SUCCESS);
  for (SC_HANDLE s : {a, b, c}) ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));

  uint32_t needed = 0, count = 7;
  // With no buffer, the call fails with more data, sets count from its starting 7 to 0, and
  // reports a size above two fixed records, because the name strings are stored after the records.
  ASSERT_EQ(EnumDependentServices(a, SERVICE_ACTIVE, nullptr, 0, &needed, &count), ERROR_MORE_DATA);
  EXPECT_EQ(count, 0u);
  ASSERT_GT(needed, 2 * sizeof(ENUM_SERVICE_STATUS));
  // uint64_t storage keeps the records aligned, and needed / 8 + 1 words always cover needed
  // bytes.
  std::vector<uint64_t> buffer(needed / 8 + 1);
  ASSERT_EQ(EnumDependentServices(a, SERVICE_ACTIVE, buffer.data(), needed, &needed, &count), ERROR_SUCCESS);
  ASSERT_EQ(count, 2u);
  const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS*>(buffer.data());
  // The deepest dependent comes first: dep-c, which needs dep-b, is listed before dep-b.
  EXPECT_STREQ(entries[0].serviceName, L"dep-c");
  EXPECT_STREQ(entries[1].serviceName, L"dep-b");
  EXPECT_STREQ(entries[1].displayName, L"dep-b");
  EXPECT_EQ(entries[0].serviceStatus.currentState, SERVICE_RUNNING);

  SERVICE_STATUS reply{};
  // Both a and b still have running dependents, so stopping either is refused; stopping in the
  // order c, b, a then succeeds.
  EXPECT_EQ(ControlService(a, SERVICE_CONTROL_STOP, reply), ERROR_DEPENDENT_SERVICES_RUNNING);
  EXPECT_EQ(ControlService(b, SERVICE_CONTROL_STOP, reply), ERROR_DEPENDENT_SERVICES_RUNNING);
  for (SC_HANDLE s : {c, b, a}) {
    ASSERT_EQ(ControlService(s, SERVICE_CONTROL_STOP, reply), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  }
  // With everything stopped there are no active dependents, so no buffer is needed, while the two
  // inactive ones again need more data.
  EXPECT_EQ(EnumDependentServices(a, SERVICE_ACTIVE, nullptr, 0, &needed, &count), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(EnumDependentServices(a, SERVICE_INACTIVE, nullptr, 0, &needed, &count), ERROR_MORE_DATA);
  for (SC_HANDLE s : {a, b, c}) CloseServiceHandle(s);
}

TEST_F(ServiceManagerTest, DescriptorIsQueriedAndReplaced) {
  SC_HANDLE service = Create(L"svc-sd");
  uint32_t needed = 0;
  // Two calls: the first, with no buffer, reports the size, and the second fills a buffer of
  // exactly that size.
  ASSERT_EQ(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed),
            ERROR_INSUFFICIENT_BUFFER);
  std::string bytes(needed, '\0');
  ASSERT_EQ(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, bytes.data(), needed, &needed),
            ERROR_SUCCESS);
  // A new service's descriptor holds one entry, for user 0 with all service rights.
  EXPECT_EQ(bytes, SelfRelativeWithEntry(TRUSTEE_KIND_USER, 0, SERVICE_ALL_ACCESS));  // root only

  EXPLICIT_ACCESS grant;
  // The stored descriptor is replaced, not merged: read back, it holds only daemon's entry.
  BuildExplicitAccessWithName(&grant, L"daemon", SERVICE_START, SET_ACCESS, NO_INHERITANCE);
  ACL* acl = nullptr;
  ASSERT_EQ(SetEntriesInAcl(1, &grant, nullptr, acl), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, true, acl, false);
  ASSERT_EQ(SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
  ASSERT_EQ(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, nullptr, 0, &needed),
            ERROR_INSUFFICIENT_BUFFER);
  bytes.assign(needed, '\0');
  ASSERT_EQ(QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, bytes.data(), needed, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(bytes, SelfRelativeWithEntry(TRUSTEE_KIND_USER, kDaemonUid, SERVICE_START));

  // READ_CONTROL alone does not allow the descriptor to be replaced.
  SC_HANDLE readOnly = nullptr;
  ASSERT_EQ(OpenService(manager_, L"svc-sd", READ_CONTROL, readOnly), ERROR_SUCCESS);
  EXPECT_EQ(SetServiceObjectSecurity(readOnly, DACL_SECURITY_INFORMATION, &descriptor), ERROR_ACCESS_DENIED);
  // Raw self-relative bytes are accepted as input as well, and an unknown revision byte in them is
  // refused.
  std::string bad = bytes;
  bad[0] = 7;
  EXPECT_EQ(SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, bad.data()), ERROR_UNKNOWN_REVISION);
  CloseServiceHandle(readOnly);
  LocalFree(acl);
  CloseServiceHandle(service);
}

TEST_F(ServiceManagerTest, OtherUsersHaveTheRightsTheDescriptorGrants) {
  SC_HANDLE service = Create(L"svc-user");
  // Builds a callable for RunAs that opens the manager and then the service with the given rights.
  // It returns the manager's failure code, or else the result of opening the service.
  auto open = [](uint32_t managerAccess, uint32_t serviceAccess) {
    return [=]() -> uint32_t {
      SC_HANDLE manager = nullptr, s = nullptr;
      if (uint32_t rc = OpenSCManager(nullptr, nullptr, managerAccess, manager); rc != ERROR_SUCCESS) return rc;
      return OpenService(manager, L"svc-user", serviceAccess, s);
    };
  };
  // Under the default root-only descriptor, nobody is refused with every combination of rights,
  // even connect plus query.
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, open(SC_MANAGER_ALL_ACCESS, SERVICE_START)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, open(SC_MANAGER_CONNECT, SERVICE_START)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, open(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS)), ERROR_ACCESS_DENIED);

  // Root grants nobody what the console's "dacl" grants.
  EXPLICIT_ACCESS grant;
  // Root's process sets this descriptor. Afterwards nobody may start and stop the service, but
  // query rights are still refused, as the next check shows.
  BuildExplicitAccessWithName(&grant, L"nobody", 0x30030, SET_ACCESS, NO_INHERITANCE);
  ACL* acl = nullptr;
  ASSERT_EQ(SetEntriesInAcl(1, &grant, nullptr, acl), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, true, acl, false);
  ASSERT_EQ(SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
  LocalFree(acl);

  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody, open(SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody,
                  [] {
                    SC_HANDLE manager = nullptr, s = nullptr;
                    OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager);
                    if (uint32_t rc = OpenService(manager, L"svc-user", SERVICE_START, s); rc != ERROR_SUCCESS)
                      return rc;
                    return StartService(s, 0, nullptr);
                  }),
            ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  const uint32_t pid = Query(service).processId;
  // The instance runs under the uid of the user who started it.
  EXPECT_EQ(ProcessUid(pid), kNobody);  // it runs as the user who started it

  // Another user, not granted, reaches the control socket itself: the service refuses.
  const uint32_t refused = fixtures::RunAs(kDaemonUid, kDaemonUid, [] {
    platform::unique_fd folder;
    if (service_store::OpenRunFolder(L"svc-user", false, folder) != ERROR_SUCCESS) return 0xDEAD0010u;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket is named after the uid the instance runs as, here nobody.
    const std::string path = service_store::SocketPathIn(folder.get(), std::to_string(kNobody) + ".control");
    // address was zeroed, and copying at most one byte less than the field keeps the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0xDEAD0011u;
    service_store::ControlRequest request;
    request.control = SERVICE_CONTROL_STOP;
    service_store::ControlReply reply;
    if (::send(fd, &request, sizeof request, 0) != sizeof request || ::recv(fd, &reply, sizeof reply, 0) != sizeof reply)
      return 0xDEAD0012u;
    return reply.result;
  });
  // The service itself refuses the daemon user and keeps running.
  EXPECT_EQ(refused, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(service).currentState, SERVICE_RUNNING);

  // Nobody holds the stop right, and the service stops cleanly with exit code 0.
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody,
                  [] {
                    SC_HANDLE manager = nullptr, s = nullptr;
                    OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager);
                    if (uint32_t rc = OpenService(manager, L"svc-user", SERVICE_STOP, s); rc != ERROR_SUCCESS)
                      return rc;
                    SERVICE_STATUS reply{};
                    return ControlService(s, SERVICE_CONTROL_STOP, reply);
                  }),
            ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
  EXPECT_EQ(Query(service).win32ExitCode, 0u);
  // The grant includes deletion, but only root may change the database.
  EXPECT_EQ(fixtures::RunAs(kNobody, kNobody,
                  [] {
                    SC_HANDLE manager = nullptr, s = nullptr;
                    OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT, manager);
                    if (uint32_t rc = OpenService(manager, L"svc-user", DELETE, s); rc != ERROR_SUCCESS) return rc;
                    return DeleteService(s);
                  }),
            ERROR_ACCESS_DENIED);
  // Root can still open the service, so the refused delete left it in place.
  SC_HANDLE still = nullptr;
  EXPECT_EQ(OpenService(manager_, L"svc-user", SERVICE_QUERY_STATUS, still), ERROR_SUCCESS);
  CloseServiceHandle(still);
  CloseServiceHandle(service);
}

}  // namespace
}  // namespace platform
