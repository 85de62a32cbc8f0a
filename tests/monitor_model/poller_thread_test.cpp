// The real poller thread with the real hand-off: the test's thread plays the window.
#include "monitor/model/poller_thread.h"

#include <pthread.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "monitor/model/settings.h"
#include "monitor_fixture.h"

using namespace std::chrono_literals;
using quessel::LinesHandOff;
using quessel::LogKind;

namespace {

// Polls a condition until it holds or the deadline passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::chrono::nanoseconds CpuTime(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class PollerThreadTest : public monitortest::MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    state.logPath = logs;
    quessel::ProfileLogState profile;
    profile.name = L"main";
    profile.errorsLogName = L"main - errors";
    state.profiles.push_back(profile);
    Record(L"main", 0, kLogServiceStart);
    Record(L"main", 2, L"Rule 1. failed");
    // An hour between polls: within any wait of these tests only the stop
    // request can end the wait for the next poll.
    ASSERT_EQ(quessel::SaveMonitorTimeout(3600, Report()), quessel::SaveTimeoutResult::Stored);
  }

  // Starts the thread; the window's part is the test's.
  void StartThread() {
    thread = std::make_unique<quessel::PollerThread>(state, handOff, [this] { handOff.Abort(); });
  }

  // Stops the thread and checks that the request ends it: long before the
  // next poll, whatever the thread was waiting for.
  void StopAndExpectTheEnd() {
    thread->RequestStop();
    ASSERT_TRUE(thread->WaitEnded(10000));
    EXPECT_EQ(thread->ExitCode(), 0u);
    EXPECT_TRUE(state.idle);
  }

  quessel::PollerState state;
  std::atomic<int> posts{0};
  quessel::WindowHandOff handOff{[this] { ++posts; }};
  std::unique_ptr<quessel::PollerThread> thread;
};

TEST_F(PollerThreadTest, ThePollerSleepsWhileTheWindowHasNotTakenTheLines) {
  StartThread();
  ASSERT_TRUE(WaitUntil([&] { return handOff.Busy(); }));
  EXPECT_FALSE(state.idle);
  clockid_t cpu{};
  ASSERT_EQ(::pthread_getcpuclockid(thread->NativeHandle(), &cpu), 0);
  const std::chrono::nanoseconds before = CpuTime(cpu);
  // A window that takes its time: the poller must use no processor meanwhile.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(CpuTime(cpu) - before, 30ms);
  EXPECT_EQ(posts, 1);

  LinesHandOff taken;
  ASSERT_TRUE(handOff.TakeLines([&](const LinesHandOff& h) { taken = h; }));
  EXPECT_EQ(taken.kind, LogKind::Operations);
  EXPECT_EQ(taken.lines, Lines(L"2026.12.13 main.txt"));
  ASSERT_TRUE(WaitUntil([&] { return handOff.Busy(); }));
  ASSERT_TRUE(handOff.TakeLines([&](const LinesHandOff& h) { taken = h; }));
  EXPECT_EQ(taken.kind, LogKind::Errors);
  EXPECT_FALSE(handOff.TakeLines([](const LinesHandOff&) {}));  // taken once only

  // Between polls the stop request ends it.
  ASSERT_TRUE(WaitUntil([&] { return state.idle.load(); }));
  StopAndExpectTheEnd();
  EXPECT_EQ(posts, 2);
}

TEST_F(PollerThreadTest, ClosingDuringAHandOffEndsThePollerPromptly) {
  StartThread();
  ASSERT_TRUE(WaitUntil([&] { return handOff.Busy(); }));
  StopAndExpectTheEnd();
  EXPECT_EQ(posts, 1);  // nothing handed over after the close
}

TEST_F(PollerThreadTest, ClosingWhileABoxWaitsEndsThePollerAndLaterBoxesAreDropped) {
  ASSERT_EQ(platform::DeleteFile(In(L"2026.12.13 main - errors.txt")), 0u);
  StartThread();
  ASSERT_TRUE(WaitUntil([&] { return posts.load() == 1; }));
  EXPECT_FALSE(handOff.Busy());  // a box waits, no lines
  StopAndExpectTheEnd();
  // The window, closing, does not show it; a box asked for now does not wait.
  auto late = std::async(std::launch::async, [&] { handOff.Show(quessel::MonitorBox{}); });
  EXPECT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(posts, 1);
}

TEST_F(PollerThreadTest, TheWindowShowsTheBoxAndThePollerGoesOn) {
  ASSERT_EQ(platform::DeleteFile(In(L"2026.12.13 main - errors.txt")), 0u);
  StartThread();
  ASSERT_TRUE(WaitUntil([&] { return posts.load() == 1; }));
  std::wstring shown;
  ASSERT_TRUE(handOff.TakeBox([&](const quessel::MonitorBox& box) { shown = box.text; }));
  const std::wstring search = monitortest::Filled(quessel::kSearchByTemplate, L"");
  EXPECT_EQ(shown.substr(0, search.size()), search);
  ASSERT_TRUE(WaitUntil([&] { return state.idle.load(); }));
  StopAndExpectTheEnd();
}

}  // namespace
