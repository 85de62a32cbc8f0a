// The whole model as a window drives it: discovery, the poller, the views,
// "Clear", and a restart of the monitor.
#include "monitor/model/profile_view.h"

#include <gtest/gtest.h>

#include "monitor/model/discovery.h"
#include "monitor_fixture.h"

using quessel::ErrorIcon;
using quessel::OperationIcon;

namespace {

// A window's share of a poll: every hand-off applied at once.
class ApplyingOutput : public quessel::PollerOutput {
 public:
  // Applies every hand-off to the views at once and sums the alerts; it never aborts.
  explicit ApplyingOutput(std::vector<quessel::ProfileView>& views) : views_(views) {}
  bool Deliver(quessel::LinesHandOff handOff) override {
    alerts += quessel::ApplyHandOff(views_, handOff);
    return true;
  }
  bool Aborted() const override { return false; }
  void Show(const quessel::MonitorBox& box) override { boxes.push_back(box); }
  size_t alerts = 0;
  std::vector<quessel::MonitorBox> boxes;

 private:
  std::vector<quessel::ProfileView>& views_;
};

class ProfileViewTest : public monitortest::MonitorTest {
 protected:
  // A monitor start: discovery, views with their acknowledged ranges.
  void StartMonitor() {
    // A fresh PollerState drops every read position, so after a restart each log is read whole
    // again.
    state = std::make_unique<quessel::PollerState>();
    state->logPath = logs;
    ASSERT_EQ(quessel::DiscoverProfiles(logs, state->profiles, Report()), 0u);
    ASSERT_EQ(quessel::LoadProfileViews(state->profiles, views, Report()), 0u);
  }
  size_t Poll() {
    // Each poll must show no box; the alerts of all its hand-offs are returned.
    ApplyingOutput output(views);
    EXPECT_TRUE(quessel::PollOnce(*state, output));
    EXPECT_TRUE(output.boxes.empty());
    return output.alerts;
  }

  std::unique_ptr<quessel::PollerState> state;
  std::vector<quessel::ProfileView> views;
};

TEST_F(ProfileViewTest, ClearThenARestartShowsTheAcknowledgedRowsOldAndOnlyNewFailuresAlert) {
  At(9, 0, 0);
  Record(L"main", 0, kLogServiceStart);
  At(9, 0, 1);
  Record(L"main", 2, L"Rule 1. failed");
  Record(L"main", 2, L"Rule 1. failed again");
  StartMonitor();
  ASSERT_EQ(views.size(), 1u);
  // Both failures alert; the red lamp lights and lastStatus follows the last failure.
  EXPECT_EQ(Poll(), 2u);
  EXPECT_EQ(views[0].lamps.Red(), quessel::LampIcon::RedLit);
  EXPECT_EQ(views[0].lastStatus, 1u);

  // Acknowledging lights the green lamp and needs no box; the success after it raises no alert and
  // sets lastStatus to 0.
  quessel::AcknowledgeProfile(views[0], Report());
  EXPECT_EQ(views[0].lamps.Green(), quessel::LampIcon::GreenLit);
  EXPECT_TRUE(boxes.boxes.empty());
  At(9, 0, 2);
  Record(L"main", 0, L"Rule 1. done");
  EXPECT_EQ(Poll(), 0u);
  EXPECT_EQ(views[0].lastStatus, 0u);

  // The monitor starts again: the acknowledged rows are old, the rest new.
  At(9, 0, 3);
  Record(L"main", 5, L"Rule 1. failed after the restart");
  StartMonitor();
  // The reloaded view starts with its red lamp off until a poll finds a new failure.
  EXPECT_EQ(views[0].lamps.Red(), quessel::LampIcon::Off);
  EXPECT_EQ(Poll(), 1u);
  const quessel::OperationRows& rows = views[0].operations.rows;
  // Five rows: the start line and both failures fall in the acknowledged range and are old, while
  // "done" and the failure after the restart are new and give the only alert; in the errors log
  // the second failure is old and the last one new.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].icon, OperationIcon::OldSucceeded);  // the start line
  EXPECT_EQ(rows[1].icon, OperationIcon::OldFailed);
  EXPECT_EQ(rows[2].icon, OperationIcon::OldFailed);
  EXPECT_EQ(rows[3].icon, OperationIcon::NewSucceeded);
  EXPECT_EQ(rows[4].icon, OperationIcon::NewFailed);
  const quessel::ErrorRows& errors = views[0].errors.rows;
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[2].icon, ErrorIcon::Old);
  EXPECT_EQ(errors[3].icon, ErrorIcon::New);
  EXPECT_EQ(views[0].lamps.Red(), quessel::LampIcon::RedLit);
}

}  // namespace
