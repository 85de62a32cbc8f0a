// The poller's thread and its hand-off to the window's thread.
//
// WindowHandOff is the PollerOutput of the real poller. Each time the poller
// has lines or a box for the window, it stores them, calls `post` (which the
// window implements by queueing a call of TakeLines or TakeBox to its own
// thread) and sleeps on a condition variable until the window has taken them
// or has aborted: it never spins. Once aborted (the window closes), every
// wait ends at once and later boxes are dropped, so the poller never waits on
// a box that a closing window can no longer show.
//
// PollerThread runs MonitorThreadProc on a thread of its own. RequestStop
// aborts the hand-off and signals the stop event; the loop ends at its next
// test of the event, and a read in progress stops between two blocks.
// WaitEnded is the window's bounded wait; the destructor joins the thread
// whatever came before, so the thread never outlives the state it uses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "monitor/model/poller.h"
#include "platform/sync.h"

namespace quessel {

class WindowHandOff : public PollerOutput {
 public:
  explicit WindowHandOff(std::function<void()> post);

  // The poller's side.
  bool Deliver(LinesHandOff handOff) override;
  void Show(const MonitorBox& box) override;
  bool Aborted() const override;

  // The window's side. Each runs `take` on what waits (if anything), then
  // releases the poller, also when `take` throws; false when nothing waited.
  bool TakeLines(const std::function<void(const LinesHandOff&)>& take);
  bool TakeBox(const std::function<void(const MonitorBox&)>& take);
  // Ends every wait of the poller, now and later.
  void Abort();
  // True while lines wait for the window.
  bool Busy() const;

 private:
  std::function<void()> post_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  // What waits for the window; `inHand` while the window is taking it.
  template <typename Item>
  struct Slot {
    std::optional<Item> item;
    bool inHand = false;
  };
  template <typename Item>
  bool Take(Slot<Item>& slot, const std::function<void(const Item&)>& take);

  Slot<LinesHandOff> lines_;
  Slot<MonitorBox> box_;
  bool aborted_ = false;
};

class PollerThread {
 public:
  // Starts the thread on `state` and `output`, which must outlive this object.
  PollerThread(PollerState& state, PollerOutput& output, std::function<void()> abortOutput);
  ~PollerThread();
  PollerThread(const PollerThread&) = delete;
  PollerThread& operator=(const PollerThread&) = delete;

  // Aborts the output and signals the stop request.
  void RequestStop();
  // Waits up to `milliseconds` for the thread's end; true when it ended.
  bool WaitEnded(uint32_t milliseconds);
  // The thread's result (MonitorThreadProc), once it ended.
  uint32_t ExitCode() const { return exitCode_; }
  std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }

 private:
  class EventStop : public StopSignal {
   public:
    bool WaitForStop(uint32_t milliseconds) override;
    platform::Event event{true, false};
  };

  std::function<void()> abortOutput_;
  EventStop stop_;
  platform::Event ended_{true, false};
  std::atomic<uint32_t> exitCode_{0};
  std::thread thread_;
};

}  // namespace quessel
