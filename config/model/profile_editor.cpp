/*
 * Implements the profile editor's model: a working copy of one profile whose parallel
 * per-CS-profile lists are kept equal in length, and a shown view that mirrors one entry of those
 * lists. Show copies entry i into the view and Store writes the view back. Every switch of CS
 * profile, addition and OK therefore stores the current entry before the lists or the shown index
 * change, and TspMissing guards each of those steps. After OK, AddEditedProfile or
 * TakeEditedProfile moves the result into the configuration and remaps rules that named removed CS
 * profiles.
 */
#include "config/model/profile_editor.h"

#include <algorithm>

#include "platform/text.h"
#include "uikit/seams/seams.h"

namespace tallowen {

namespace {

constexpr uint32_t kWarning = uikit::MB_OK | uikit::MB_ICONWARNING;
constexpr uint32_t kQuestion = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;

// Every per-CS-profile list of `profile`, for the additions and deletions
// that must change all of them.
template <typename Visit>
void ForEachNumberList(ProfileConfig& profile, Visit visit) {
  // The fallbacks come from a default-constructed view, so padded entries match what the controls
  // start with; booleans become 0 or 1.
  const CsProfileView defaults;
  visit(profile.notUseLdap, static_cast<int32_t>(defaults.notUseLdap));
  visit(profile.notAddCert, static_cast<int32_t>(defaults.notAddCert));
  visit(profile.notCopyToLocal, static_cast<int32_t>(defaults.notCopyToLocal));
  visit(profile.autoVerifyTsp, static_cast<int32_t>(defaults.verifyTsp));
  visit(profile.noTspIsError, static_cast<int32_t>(defaults.noTspIsError));
  visit(profile.useAia, static_cast<int32_t>(defaults.useAia));
  visit(profile.autoUseTsp, static_cast<int32_t>(defaults.useTsp));
  visit(profile.notLoadCrl, static_cast<int32_t>(defaults.notLoadCrl));
  visit(profile.crlUpdatePeriod, static_cast<int32_t>(defaults.frequency));
}

// Gives every per-CS-profile list one entry per CS profile, new entries
// taking the defaults.
void PadLists(ProfileConfig& profile) {
  // The CS-profile names set the length: resize trims longer lists and pads shorter ones. For
  // example, 3 names and a 1-entry list give that list two default entries.
  const size_t count = profile.zcsProfile.size();
  profile.serverTsp.resize(count, CsProfileView{}.serverTsp);
  ForEachNumberList(profile, [count](std::vector<int32_t>& list, int32_t fallback) { list.resize(count, fallback); });
}

void EraseEntry(ProfileConfig& profile, size_t index) {
  // An index beyond a list's end leaves that list unchanged.
  auto erase = [index](auto& list) {
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  };
  erase(profile.zcsProfile);
  erase(profile.serverTsp);
  ForEachNumberList(profile, [&](std::vector<int32_t>& list, int32_t) { erase(list); });
}

}  // namespace

// Non-digit characters are skipped, and the check after each digit stops the value before it can
// overflow. For example, "12a345" with max 5000 reads 1, 12, 123, 1234, then 12345 > 5000 and
// returns 5000.
uint32_t ClampedNumber(const std::wstring& digits, uint32_t max) {
  uint64_t value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') continue;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
    if (value > max) return max;
  }
  return static_cast<uint32_t>(value);
}

std::wstring RulesUsingCsProfile(const ProfileConfig& profile, const std::wstring& csProfile) {
  std::wstring numbers;
  for (size_t i = 0; i < profile.rules.size(); ++i) {
    const RuleConfig& rule = profile.rules[i];
    // A rule counts only when its CS profile matches case-sensitively and it has recipients or
    // signer lists; the numbers are 1-based positions.
    if (rule.zcsProfile != csProfile || (rule.recipients.empty() && rule.signerLists.empty())) continue;
    if (!numbers.empty()) numbers += L',';
    numbers += std::to_wstring(i + 1);
  }
  return numbers;
}

bool IsStorableProfileName(const std::wstring& name) {
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    // Besides the three separators, characters below 0x20 and from 0x7F through 0x9F are refused.
    return c == L'\\' || c == L'/' || c == L'-' || c < 0x20 || (c >= 0x7F && c <= 0x9F);
  });
}

ProfileEditor::ProfileEditor(const ProfileConfig& profile, const ConfigState& state, Messages& messages,
                             const ProfileEditorTexts& texts)
    : copy_(profile), state_(state), messages_(messages), texts_(texts) {
  // An empty name marks a new profile. The name as opened is kept for the duplicate check of
  // Accept and for the delete question.
  isNew_ = copy_.name.empty();
  openedName_ = copy_.name;
  // With no known CS profile the list stays empty, Show is never called and shownIndex_ stays -1.
  if (isNew_ && copy_.zcsProfile.empty() && !state_.csProfileNames.empty())
    copy_.zcsProfile.push_back(state_.csProfileNames.front());
  // Padding must come before Show, which reads entry 0 of every list.
  PadLists(copy_);
  name = copy_.name;
  handlerTimeout = copy_.handlerTimeout;
  verifyFile = copy_.verifyFile != 0;
  verifyXFile = copy_.verifyXFile != 0;
  verifyDetFile = copy_.verifyDetFile != 0;
  verifyResignFile = copy_.verifyResignFile != 0;
  renameConfFiles = copy_.renameConfFiles != 0;
  if (!copy_.zcsProfile.empty()) Show(0);
}

std::wstring ProfileEditor::GroupTitle() const {
  std::wstring title = texts_.csGroup;
  if (shownIndex_ >= 0) title += copy_.zcsProfile[static_cast<size_t>(shownIndex_)];
  return title;
}

void ProfileEditor::Say(const std::wstring& text) { messages_.ShowMessage(owner_, text, kWarning); }

void ProfileEditor::Show(int index) {
  const size_t i = static_cast<size_t>(index);
  shown.notUseLdap = copy_.notUseLdap[i] != 0;
  shown.notAddCert = copy_.notAddCert[i] != 0;
  shown.notCopyToLocal = copy_.notCopyToLocal[i] != 0;
  shown.verifyTsp = copy_.autoVerifyTsp[i] != 0;
  shown.noTspIsError = copy_.noTspIsError[i] != 0;
  shown.useAia = copy_.useAia[i] != 0;
  shown.useTsp = copy_.autoUseTsp[i] != 0;
  shown.notLoadCrl = copy_.notLoadCrl[i] != 0;
  shown.serverTsp = copy_.serverTsp[i];
  // A stored period outside the field's range shows as the field would take it.
  shown.frequency = static_cast<uint32_t>(std::clamp<int32_t>(copy_.crlUpdatePeriod[i], 0, kMaxCrlFrequency));
  shownIndex_ = index;
}

void ProfileEditor::Store(int index) {
  // -1 means no CS profile is shown, so there is nothing to store.
  if (index < 0) return;
  const size_t i = static_cast<size_t>(index);
  copy_.notUseLdap[i] = shown.notUseLdap ? 1 : 0;
  copy_.notAddCert[i] = shown.notAddCert ? 1 : 0;
  copy_.notCopyToLocal[i] = shown.notCopyToLocal ? 1 : 0;
  copy_.autoVerifyTsp[i] = shown.verifyTsp ? 1 : 0;
  copy_.noTspIsError[i] = shown.noTspIsError ? 1 : 0;
  copy_.useAia[i] = shown.useAia ? 1 : 0;
  copy_.autoUseTsp[i] = shown.useTsp ? 1 : 0;
  copy_.notLoadCrl[i] = shown.notLoadCrl ? 1 : 0;
  // The period is capped at kMaxCrlFrequency, and an empty server field is stored as "0", the
  // no-server value.
  copy_.crlUpdatePeriod[i] = static_cast<int32_t>(std::min(shown.frequency, kMaxCrlFrequency));
  copy_.serverTsp[i] = shown.serverTsp.empty() ? L"0" : shown.serverTsp;
}

void ProfileEditor::SetUseTsp(bool checked) {
  shown.useTsp = checked;
  // Unchecking TSP use resets the server to "0".
  if (!checked) shown.serverTsp = L"0";
}

void ProfileEditor::SetVerifyTsp(bool checked) {
  shown.verifyTsp = checked;
  // noTspIsError follows verifyTsp: clearing verification also clears it.
  if (!checked) shown.noTspIsError = false;
}

bool ProfileEditor::TspMissing() {
  // Blocks only when a CS profile is shown, TSP use is checked and the server field is empty; it
  // then warns and the caller refuses its step.
  if (shownIndex_ < 0 || !shown.useTsp || !shown.serverTsp.empty()) return false;
  Say(texts_.typeTsp);
  return true;
}

bool ProfileEditor::SelectCsProfile(int index) {
  if (TspMissing()) return false;
  // An out-of-range index or the already shown one changes nothing but still returns true.
  if (index >= 0 && static_cast<size_t>(index) < copy_.zcsProfile.size() && index != shownIndex_) {
    Store(shownIndex_);
    Show(index);
  }
  return true;
}

bool ProfileEditor::AddCsProfile(const std::function<std::optional<std::wstring>()>& choose) {
  if (TspMissing()) return false;
  std::optional<std::wstring> chosen = choose();
  if (!chosen) return false;
  // A name already listed, compared case-insensitively, is refused without a message.
  for (const std::wstring& listed : copy_.zcsProfile)
    if (platform::EqualsNoCase(listed, *chosen)) return false;
  // The shown entry is stored before the push, because Show then moves the view to the new last
  // entry.
  Store(shownIndex_);
  copy_.zcsProfile.push_back(*chosen);
  PadLists(copy_);
  Show(static_cast<int>(copy_.zcsProfile.size()) - 1);
  // A CS profile removed earlier in this run and added back is no longer reported as removed, so
  // TakeEditedProfile does not remap rules away from it.
  std::erase(removed_, *chosen);
  return true;
}

bool ProfileEditor::DeleteCsProfile(int selected) {
  // The last CS profile cannot be deleted, whatever the selection.
  if (copy_.zcsProfile.size() == 1) {
    Say(texts_.lastCsProfile);
    return false;
  }
  if (selected < 0 || static_cast<size_t>(selected) >= copy_.zcsProfile.size()) {
    Say(texts_.selectToDelete);
    return false;
  }
  const std::wstring csProfile = copy_.zcsProfile[static_cast<size_t>(selected)];
  std::wstring question = FillText(texts_.deleteCsProfile, {csProfile});
  const std::wstring rules = RulesUsingCsProfile(copy_, csProfile);
  // When rules still use the CS profile, a note with their numbers and the profile's opened name
  // is put in front of the question.
  if (!rules.empty()) question = FillText(texts_.rulesUseCsProfile, {rules, openedName_, csProfile}) + question;
  if (messages_.ShowMessage(owner_, question, kQuestion) != uikit::IDYES) return false;
  EraseEntry(copy_, static_cast<size_t>(selected));
  // After the erase at least one entry remains, because a single entry was refused above, so entry
  // 0 exists.
  Show(0);
  // removed_ holds each name once.
  if (std::find(removed_.begin(), removed_.end(), csProfile) == removed_.end()) removed_.push_back(csProfile);
  return true;
}

bool ProfileEditor::Accept() {
  // The checks run in this order and stop at the first failure with its warning; the copy is
  // written only after all of them pass.
  if (name.empty()) {
    Say(texts_.typeName);
    return false;
  }
  if (name.size() > kMaxProfileNameLength) {
    Say(FillText(texts_.nameTooLong, {std::to_wstring(kMaxProfileNameLength)}));
    return false;
  }
  // Rejects names made only of spaces; the empty name was handled above.
  if (name.find_first_not_of(L' ') == std::wstring::npos) {
    Say(texts_.nameOfSpaces);
    return false;
  }
  if (!IsStorableProfileName(name)) {
    Say(texts_.nameBadCharacters);
    return false;
  }
  if (handlerTimeout == 0) {
    Say(texts_.chooseTimeout);
    return false;
  }
  // Names are compared case-insensitively with every profile. An edited profile skips its own
  // opened name (exact match), so keeping it or changing only its case is allowed.
  for (const std::wstring& other : state_.profileNames) {
    if (!isNew_ && other == openedName_) continue;
    if (platform::EqualsNoCase(other, name)) {
      Say(FillText(texts_.profileExists, {name}));
      return false;
    }
  }
  if (TspMissing()) return false;
  copy_.name = name;
  Store(shownIndex_);
  copy_.verifyFile = verifyFile ? 1 : 0;
  copy_.verifyXFile = verifyXFile ? 1 : 0;
  copy_.verifyDetFile = verifyDetFile ? 1 : 0;
  copy_.verifyResignFile = verifyResignFile ? 1 : 0;
  copy_.renameConfFiles = renameConfFiles ? 1 : 0;
  // The cap keeps the service's ×1000 within 32 bits: 4294967 × 1000 = 4294967000 ≤ 4294967295.
  copy_.handlerTimeout = std::min(handlerTimeout, kMaxHandlerTimeout);
  return true;
}

void AddEditedProfile(ConfigState& state, const ProfileEditor& editor) {
  // Both lists grow together so their indices stay parallel.
  state.profileNames.push_back(editor.Result().name);
  state.profiles.push_back(editor.Result());
  state.modified = 1;
}

void TakeEditedProfile(ConfigState& state, size_t index, const ProfileEditor& editor) {
  ProfileConfig& profile = state.profiles[index];
  profile = editor.Result();
  state.profileNames[index] = profile.name;
  state.openProfileName = profile.name;
  // Rules are remapped to the first remaining CS profile, or to the empty name if the profile has
  // none.
  const std::wstring first = profile.zcsProfile.empty() ? std::wstring() : profile.zcsProfile.front();
  for (const std::wstring& removed : editor.RemovedCsProfiles()) {
    for (RuleConfig& rule : profile.rules) {
      if (rule.zcsProfile == removed) rule.zcsProfile = first;
      if (rule.resignProfile == removed) rule.resignProfile = first;
    }
  }
  state.modified = 1;
}

}  // namespace tallowen
