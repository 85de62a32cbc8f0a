// The service's stop event; see stop_event.h.
#include "service/engine/stop_event.h"

std::atomic<platform::Event*> g_stopEvent{nullptr};

bool StopRequested() {
  platform::Event* stop = g_stopEvent.load();
  return stop != nullptr && platform::WaitForEvent(*stop, 0) == platform::WAIT_OBJECT_0;
}
