// The service's stop event, as the worker and the operations share it.
//
// The worker creates the event (manual reset, not signalled) before it
// reports running and publishes it here; the control handler sets it. The
// operations look at it without waiting before each file (StopRequested).
// Null until the worker made it: nothing is stopping then.
#pragma once

#include <atomic>

#include "platform/sync.h"

extern std::atomic<platform::Event*> g_stopEvent;

// True when the stop event exists and is set; never waits.
bool StopRequested();
