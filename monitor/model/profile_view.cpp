// What the window shows of one profile; see profile_view.h.
#include "monitor/model/profile_view.h"

namespace quessel {

// Clears `views` first and then adds one view per profile in the profiles' order, so a profile's
// index is also its view's index, which ApplyHandOff relies on. On the first profile whose
// acknowledged state cannot be loaded, it returns that code at once. The views built before it
// stay in `views`, and that profile and those after it get none.
uint32_t LoadProfileViews(const std::vector<ProfileLogState>& profiles, std::vector<ProfileView>& views,
                          const ReportTarget& report) {
  views.clear();
  for (const ProfileLogState& profile : profiles) {
    ProfileView view;
    view.name = profile.name;
    if (const uint32_t rc = LoadAcknowledgedState(profile.name, view.operations, view.errors, report); rc != 0)
      return rc;
    views.push_back(std::move(view));
  }
  return 0;
}

size_t ApplyHandOff(std::vector<ProfileView>& views, const LinesHandOff& handOff) {
  // A hand-off for an index beyond the views is dropped and raises no alert. For example, with 2
  // views a hand-off for profile 2 returns 0.
  if (handOff.profile >= views.size()) return 0;
  ProfileView& view = views[handOff.profile];
  // Lines of the errors log only update the errors page. They never light the lamp and never count
  // as alerts.
  if (handOff.kind == LogKind::Errors) {
    OnErrorsRead(view.errors, handOff.lines, handOff.mode);
    return 0;
  }
  const OperationsReadResult read = OnOperationsRead(view.operations, handOff.lines, handOff.mode);
  // When the read brings no status row, lastStatus keeps its previous value.
  if (read.lastStatus) view.lastStatus = *read.lastStatus;
  // The lamp is only lit here, never put out. Only AcknowledgeProfile turns it green again.
  if (read.alerts > 0) view.lamps.alert = true;
  return read.alerts;
}

void AcknowledgeProfile(ProfileView& view, const ReportTarget& report) {
  // The lamp goes green before the store, so it stays green even when storing the range fails with
  // a box.
  view.lamps.alert = false;
  StoreAcknowledgedTimes(view.name, AcknowledgePages(view.operations, view.errors), report);
}

}  // namespace quessel
