// What the window shows of one profile, and the window's handlers on it.
//
// A window keeps one ProfileView per profile, in the order of the poller's
// profiles, and renders it: the lamps row, the operations and errors pages.
// Its handlers call these functions and act on what they return (an alert
// per new failed operation: a sound and a flash; boxes to show).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/model/acknowledgement.h"
#include "monitor/model/pages.h"
#include "monitor/model/poller.h"

namespace quessel {

struct ProfileView {
  std::wstring name;
  OperationsPage operations;
  ErrorsPage errors;
  ProfileLamps lamps;
  uint32_t lastStatus = 0;  // 0: the newest operation row succeeded, 1: it failed
};

// One view per profile, each with its acknowledged range loaded. 0, or the
// code of a profile subkey that could not be opened (after its box): the
// window then closes.
uint32_t LoadProfileViews(const std::vector<ProfileLogState>& profiles, std::vector<ProfileView>& views,
                          const ReportTarget& report);

// Applies a hand-off of the poller to its profile's page: the number of
// alerts it raises (the red lamp is lit when there is one).
size_t ApplyHandOff(std::vector<ProfileView>& views, const LinesHandOff& handOff);

// "Clear" of one profile: green lamp, pages acknowledged, the range stored
// (boxes of the store go to `report`).
void AcknowledgeProfile(ProfileView& view, const ReportTarget& report);

}  // namespace quessel
