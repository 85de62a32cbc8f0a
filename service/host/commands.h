// The console commands of the service program, each on the service named
// g_serviceName: install, start, dacl, stop, disable, enable, delete.
//
// Each prints its outcome on standard output: a plain message, or a failure
// report (message, code text and the code's description) for the call that
// failed; nothing is retried or rolled back. install, start and dacl first
// make sure the profile's registry key exists.
//
// Waits: start waits while the service's check point grows (a tenth of its
// wait hint per turn, 1 to 10 s); stop gives the service 30 s, delete 15 s.
// A wait for a wait hint of 0 sleeps kMinimumWaitMs instead of spinning.
#pragma once

#include <cstdint>

#include "platform/service_manager.h"

constexpr uint32_t kMinimumWaitMs = 200;
constexpr uint32_t kStopTimeLimitMs = 30000;
constexpr uint32_t kDeleteTimeLimitMs = 15000;
// The rights "dacl" grants: start, stop, read control and delete.
constexpr uint32_t kGrantedServiceRights = 0x30030;

void CmdInstallService();
void CmdStartService();
void CmdGrantServiceAccess();
void CmdStopService();
void CmdDisableService();
void CmdEnableService();
void CmdDeleteService();

// Stops the active services that depend on `service` (the deepest first),
// within 30 s of its own; prints nothing. True when all of them stopped.
bool StopActiveDependents(platform::SC_HANDLE manager, platform::SC_HANDLE service);
