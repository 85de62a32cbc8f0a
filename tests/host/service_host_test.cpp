// The service host's reports, with the service manager's calls recorded;
// ServiceMain runs the real worker on a minimal profile in a temporary
// platform prefix.
#include "service/host/service_host.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/poll.h"
#include "fixtures/scratch_folder.h"
#include "platform/sync.h"
#include "platform/win32_error.h"
#include "profile_fixture.h"

namespace platform {
bool operator==(const SERVICE_STATUS& a, const SERVICE_STATUS& b) {
  return a.serviceType == b.serviceType && a.currentState == b.currentState &&
         a.controlsAccepted == b.controlsAccepted && a.win32ExitCode == b.win32ExitCode &&
         a.serviceSpecificExitCode == b.serviceSpecificExitCode && a.checkPoint == b.checkPoint &&
         a.waitHint == b.waitHint;
}

void PrintTo(const SERVICE_STATUS& s, std::ostream* os) {
  *os << "{type " << s.serviceType << ", state " << s.currentState << ", accepted " << s.controlsAccepted
      << ", win32 " << s.win32ExitCode << ", specific " << s.serviceSpecificExitCode << ", checkpoint "
      << s.checkPoint << ", hint " << s.waitHint << "}";
}

}  // namespace platform

namespace {

using platform::SERVICE_STATUS;

std::mutex g_recordLock;
std::vector<SERVICE_STATUS> g_reports;
std::wstring g_registeredName;
uint32_t g_registerResult = 0;
auto* const kFakeHandle = reinterpret_cast<platform::SERVICE_STATUS_HANDLE>(0x5A5A);

uint32_t RecordRegister(const wchar_t* name, platform::HandlerFunction handler,
                        platform::SERVICE_STATUS_HANDLE& handle) {
  std::lock_guard lock(g_recordLock);
  g_registeredName = name;
  EXPECT_EQ(handler, &ServiceControlHandler);
  handle = g_registerResult == 0 ? kFakeHandle : nullptr;
  return g_registerResult;
}

uint32_t RecordStatus(platform::SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) {
  EXPECT_EQ(handle, kFakeHandle);
  std::lock_guard lock(g_recordLock);
  g_reports.push_back(status);
  return 0;
}

std::vector<SERVICE_STATUS> Reports() {
  std::lock_guard lock(g_recordLock);
  return g_reports;
}

SERVICE_STATUS Status(uint32_t state, uint32_t accepted, uint32_t win32, uint32_t specific, uint32_t checkPoint,
                      uint32_t waitHint) {
  return SERVICE_STATUS{0x10, state, accepted, win32, specific, checkPoint, waitHint};
}

using fixtures::PollUntil;

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing a test runs reaches the machine's own platform locations.
    scratch_ = std::make_unique<fixtures::ScratchFolder>("service-host");
    ::setenv("HALVARN_PLATFORM_ROOT", (scratch_->Path() / "root").c_str(), 1);
    g_serviceHostCalls = {RecordRegister, RecordStatus};
    g_reports.clear();
    g_registerResult = 0;
    g_svcStatus = SERVICE_STATUS{};
    g_checkPoint = 1;
    g_svcStatusHandle = kFakeHandle;
    g_stopEvent.store(nullptr);
  }
  void TearDown() override {
    g_serviceHostCalls = {platform::RegisterServiceCtrlHandler, platform::SetServiceStatus};
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    scratch_.reset();
  }

  std::unique_ptr<fixtures::ScratchFolder> scratch_;
};

TEST_F(ServiceHostTest, ServiceMainReportsStartRunsTheWorkerAndStopsOnTheStopControl) {
  // The profile of the service name: the worker runs on it until it is stopped.
  const std::filesystem::path logs = scratch_->Path() / "logs";
  ASSERT_TRUE(hostfix::LayMinimalProfile(scratch_->Path(), "test", logs));
  wchar_t name[] = L"Halvarn-test";
  wchar_t profile[] = L"test";
  wchar_t* argv[] = {name, profile, nullptr};
  std::thread service([&] { ServiceMain(2, argv); });
  // Whatever fails below, the service thread is stopped and joined.
  struct StopAndJoin {
    std::thread& thread;
    ~StopAndJoin() {
      if (!thread.joinable()) return;
      ServiceControlHandler(platform::SERVICE_CONTROL_STOP);
      thread.join();
    }
  } stopAndJoin{service};

  ASSERT_TRUE(PollUntil([] { return Reports().size() >= 2; }));
  EXPECT_EQ(g_registeredName, L"Halvarn-test");
  EXPECT_EQ(Reports()[0], Status(2, 0, 0, 0, 1, 3000));
  EXPECT_EQ(Reports()[1], Status(4, 1, 0, 0, 0, 0));
  // The worker has read the profile and written its start record; it runs
  // its passes and reports nothing more until it is told to stop.
  ASSERT_TRUE(PollUntil([&] {
    return hostfix::OperationLogs(logs, "test").find(hostfix::kStartRecord) != std::string::npos;
  })) << hostfix::OperationLogs(logs, "test");
  ASSERT_EQ(Reports().size(), 2u) << ::testing::PrintToString(Reports().back());

  ServiceControlHandler(platform::SERVICE_CONTROL_STOP);
  service.join();
  const std::vector<SERVICE_STATUS> reports = Reports();
  // The second stop-pending report races with the worker's stopped report:
  // it is made before it, or not at all.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[2], Status(3, 1, 0, 0, 2, 0));
  if (reports.size() == 5) {
    EXPECT_EQ(reports[3], Status(3, 1, 0, 0, 3, 0));
  }
  ASSERT_LE(reports.size(), 5u);
  // The orderly stop: exit codes 0, and the worker's stop record.
  EXPECT_EQ(reports.back(), Status(1, 1, 0, 0, 0, 0));
  EXPECT_NE(hostfix::OperationLogs(logs, "test").find(hostfix::kStopRecord), std::string::npos)
      << hostfix::OperationLogs(logs, "test");
}

TEST_F(ServiceHostTest, FailedRegistrationReportsNothing) {
  g_registerResult = platform::ERROR_SERVICE_NOT_IN_EXE;
  wchar_t name[] = L"Halvarn-test";
  wchar_t* argv[] = {name, nullptr};
  ServiceMain(1, argv);  // returns at once: the worker does not run
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(g_stopEvent.load(), nullptr);
}

TEST_F(ServiceHostTest, StopControlGivesTwoStopPendingReportsAndSetsTheEvent) {
  platform::Event stop(true, false);
  ASSERT_TRUE(ReportServiceStatus(platform::SERVICE_START_PENDING, 0, 0, 3000));
  g_stopEvent.store(&stop);
  ASSERT_TRUE(ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0, 0));
  for (uint32_t ignored : {platform::SERVICE_CONTROL_PAUSE, platform::SERVICE_CONTROL_CONTINUE,
                           platform::SERVICE_CONTROL_INTERROGATE, 200u})
    ServiceControlHandler(ignored);
  EXPECT_EQ(Reports().size(), 2u);  // nothing reported for other controls
  EXPECT_EQ(platform::WaitForEvent(stop, 0), platform::WAIT_TIMEOUT);

  ServiceControlHandler(platform::SERVICE_CONTROL_STOP);
  EXPECT_EQ(platform::WaitForEvent(stop, 0), platform::WAIT_OBJECT_0);
  const std::vector<SERVICE_STATUS> reports = Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2], Status(3, 1, 0, 0, 2, 0));
  EXPECT_EQ(reports[3], Status(3, 1, 0, 0, 3, 0));
  g_stopEvent.store(nullptr);
}

TEST_F(ServiceHostTest, StopControlWhileStartPendingKeepsTheStateItFinds) {
  ASSERT_TRUE(ReportServiceStatus(platform::SERVICE_START_PENDING, 0, 0, 3000));
  ServiceControlHandler(platform::SERVICE_CONTROL_STOP);  // no stop event yet: nothing to set
  const std::vector<SERVICE_STATUS> reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1], Status(3, 1, 0, 0, 2, 0));
  EXPECT_EQ(reports[2], Status(3, 1, 0, 0, 3, 0));
}

TEST_F(ServiceHostTest, StoppedReportIsFinal) {
  platform::Event stop(true, false);
  g_stopEvent.store(&stop);
  ASSERT_TRUE(ReportServiceStatus(platform::SERVICE_RUNNING, 0, 0, 0));
  ASSERT_TRUE(ReportServiceStatus(platform::SERVICE_STOPPED, platform::ERROR_SERVICE_SPECIFIC_ERROR, 0xE1718004, 0));
  // A stop request that comes late, and a late report of the worker.
  ServiceControlHandler(platform::SERVICE_CONTROL_STOP);
  EXPECT_FALSE(ReportServiceStatus(platform::SERVICE_STOP_PENDING, 0, 0, 0));
  EXPECT_FALSE(ReportServiceStatus(platform::SERVICE_STOPPED, 0, 0, 0));
  const std::vector<SERVICE_STATUS> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], Status(1, 1, 1066, 0xE1718004, 0, 0));
  EXPECT_EQ(g_svcStatus, Status(1, 1, 1066, 0xE1718004, 0, 0));
  g_stopEvent.store(nullptr);
}

TEST_F(ServiceHostTest, ReportsOfTwoThreadsNeverShareACheckPoint) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) ReportServiceStatus(platform::SERVICE_STOP_PENDING, 0, 0, 0);
    });
  for (auto& t : threads) t.join();
  std::vector<SERVICE_STATUS> reports = Reports();
  ASSERT_EQ(reports.size(), 800u);
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].checkPoint, i + 1);  // in the order handed over
}

}  // namespace
