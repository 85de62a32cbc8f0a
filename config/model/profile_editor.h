// The profile editor's logic, without widgets: a working copy of one profile,
// the settings of the CS profile its controls show, the CS profiles removed
// during the run, and the checks of OK in their order.
//
// The dialog (config/ui/profile_editor_dlg.h) renders this state and writes
// what the user typed back into the public fields before every action; every
// message goes through Messages with the editor as owner.
//
// Entry i of the profile's eleven per-CS-profile lists belongs to CS profile
// zcsProfile[i]; every addition or deletion here changes all eleven. Lists
// that a stored profile holds shorter are padded with the defaults at the
// start, so that what is stored afterwards is consistent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/config_state.h"
#include "config/model/messages.h"
#include "config/model/texts.h"

namespace tallowen {

constexpr size_t kMaxProfileNameLength = 15;
constexpr uint32_t kMaxCrlFrequency = 8760;  // hours in a year
// The service waits "Handler timeout" × 1000 ms in 32 bits.
constexpr uint32_t kMaxHandlerTimeout = 4294967;

// What the per-CS-profile controls show for one CS profile.
struct CsProfileView {
  bool notUseLdap = true;
  bool notAddCert = false;
  bool notCopyToLocal = false;
  bool notLoadCrl = false;
  uint32_t frequency = 1;  // hours
  bool useTsp = false;
  std::wstring serverTsp = L"0";  // "0": no TSP server
  bool verifyTsp = false;
  bool noTspIsError = false;
  bool useAia = false;
};

// The number a digits-only field shows: its digits read in decimal, at most
// `max` (a larger number becomes `max`); an empty field is 0.
uint32_t ClampedNumber(const std::wstring& digits, uint32_t max);

// The 1-based numbers of the rules that name `csProfile` exactly and have a
// recipient or a signer list, joined by "," ("2,5").
std::wstring RulesUsingCsProfile(const ProfileConfig& profile, const std::wstring& csProfile);

// Whether the service can store and run a profile of this name: no '\\'
// (nests registry keys), '/' (breaks log paths), '-' (the service takes the
// text after the last '-' of its name as its profile) or control character.
bool IsStorableProfileName(const std::wstring& name);

class ProfileEditor {
 public:
  // `profile` is copied; an empty name makes it a new profile, which then gets
  // the first of state.csProfileNames with the defaults.
  ProfileEditor(const ProfileConfig& profile, const ConfigState& state, Messages& messages,
                const ProfileEditorTexts& texts);

  // Where the editor's boxes belong (the dialog).
  void SetOwner(const void* owner) { owner_ = owner; }

  bool IsNew() const { return isNew_; }
  const std::vector<std::wstring>& CsProfiles() const { return copy_.zcsProfile; }
  // The index the controls show; -1 when the profile has no CS profile.
  int ShownIndex() const { return shownIndex_; }
  // "CS profile setting's: " and the shown CS profile's name.
  std::wstring GroupTitle() const;

  // The fields bound to the controls.
  std::wstring name;
  uint32_t handlerTimeout = 0;
  CsProfileView shown;
  bool verifyFile = false;
  bool verifyXFile = false;
  bool verifyDetFile = false;
  bool verifyResignFile = false;
  bool renameConfFiles = false;

  // The check boxes that other controls follow.
  void SetUseTsp(bool checked);
  void SetVerifyTsp(bool checked);

  // The list's selection moved to `index`; false when refused (the TSP check),
  // the shown entry then stays selected.
  bool SelectCsProfile(int index);
  // Adds the CS profile `choose` returns (nothing: cancelled); true when one was added.
  bool AddCsProfile(const std::function<std::optional<std::wstring>()>& choose);
  // Deletes the list's selected entry (-1: none) after the question; true when deleted.
  bool DeleteCsProfile(int selected);

  // OK: the checks in order; on success the working copy holds the result.
  bool Accept();

  const ProfileConfig& Result() const { return copy_; }
  const std::vector<std::wstring>& RemovedCsProfiles() const { return removed_; }

 private:
  bool TspMissing();
  void Show(int index);
  void Store(int index);
  void Say(const std::wstring& text);

  ProfileConfig copy_;
  const ConfigState& state_;
  Messages& messages_;
  const ProfileEditorTexts& texts_;
  const void* owner_ = nullptr;
  bool isNew_ = false;
  std::wstring openedName_;
  int shownIndex_ = -1;
  std::vector<std::wstring> removed_;
};

// The caller's side of an editor that ended with OK.
// A new profile is appended to the configuration (not opened).
void AddEditedProfile(ConfigState& state, const ProfileEditor& editor);
// Profile `index` becomes the edited one; the rules that used a removed CS
// profile (as their CS profile or re-signing profile) take the profile's first.
void TakeEditedProfile(ConfigState& state, size_t index, const ProfileEditor& editor);

}  // namespace tallowen
