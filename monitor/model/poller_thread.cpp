// The poller's thread and its hand-off; see poller_thread.h.
#include "monitor/model/poller_thread.h"

namespace quessel {

WindowHandOff::WindowHandOff(std::function<void()> post) : post_(std::move(post)) {}

bool WindowHandOff::Deliver(LinesHandOff handOff) {
  std::unique_lock<std::mutex> hold(lock_);
  if (aborted_) return false;
  lines_.item = std::move(handOff);
  hold.unlock();
  post_();
  hold.lock();
  // The window releases the lines when it has taken them; after an abort
  // they stay with a window that may still be taking them.
  changed_.wait(hold, [this] { return !lines_.item || aborted_; });
  return !aborted_;
}

void WindowHandOff::Show(const MonitorBox& box) {
  std::unique_lock<std::mutex> hold(lock_);
  if (aborted_) return;
  box_.item = box;
  hold.unlock();
  post_();
  hold.lock();
  changed_.wait(hold, [this] { return !box_.item || aborted_; });
}

bool WindowHandOff::Aborted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return aborted_;
}

template <typename Item>
bool WindowHandOff::Take(Slot<Item>& slot, const std::function<void(const Item&)>& take) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!slot.item || slot.inHand) return false;
  slot.inHand = true;
  hold.unlock();
  // The poller leaves the item alone until it is released, and the window
  // may take its time: `take` runs without the lock.
  struct Release {
    WindowHandOff& self;
    Slot<Item>& slot;
    ~Release() {
      {
        std::lock_guard<std::mutex> hold(self.lock_);
        slot.item.reset();
        slot.inHand = false;
      }
      self.changed_.notify_all();
    }
  } release{*this, slot};
  take(*slot.item);
  return true;
}

bool WindowHandOff::TakeLines(const std::function<void(const LinesHandOff&)>& take) {
  return Take(lines_, take);
}

bool WindowHandOff::TakeBox(const std::function<void(const MonitorBox&)>& take) {
  return Take(box_, take);
}

void WindowHandOff::Abort() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    aborted_ = true;
  }
  changed_.notify_all();
}

bool WindowHandOff::Busy() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_.item.has_value();
}

bool PollerThread::EventStop::WaitForStop(uint32_t milliseconds) {
  return platform::WaitForEvent(event, milliseconds) == platform::WAIT_OBJECT_0;
}

PollerThread::PollerThread(PollerState& state, PollerOutput& output, std::function<void()> abortOutput)
    : abortOutput_(std::move(abortOutput)) {
  thread_ = std::thread([this, &state, &output] {
    exitCode_ = MonitorThreadProc(state, stop_, output);
    platform::SetEvent(ended_);
  });
}

PollerThread::~PollerThread() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void PollerThread::RequestStop() {
  if (abortOutput_) abortOutput_();
  platform::SetEvent(stop_.event);
}

bool PollerThread::WaitEnded(uint32_t milliseconds) {
  return platform::WaitForEvent(ended_, milliseconds) == platform::WAIT_OBJECT_0;
}

}  // namespace quessel
