/*
 * Carries out the main window's commands on profiles and rules, acting on ConfigState and asking
 * through Messages before deleting. Rules are addressed by 1-based number, and the commands that
 * move or copy one return its new number, or 0 when nothing was done. The open profile is found by
 * name through the parallel profileNames and profiles lists. The text builders turn a rule into
 * its details and masks text and build the about box's version line.
 */
#include "config/model/rule_commands.h"

#include <algorithm>
#include <functional>

#include "platform/text.h"
#include "uikit/seams/seams.h"

namespace tallowen {

namespace {

constexpr uint32_t kQuestion = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;

bool IsRuleNumber(const ProfileConfig& profile, int number) {
  return number >= 1 && static_cast<size_t>(number) <= profile.rules.size();
}

}  // namespace

ProfileConfig* FindOpenProfile(ConfigState& state) {
  // Delegates to the const search so both overloads find the same profile.
  return const_cast<ProfileConfig*>(FindOpenProfile(static_cast<const ConfigState&>(state)));
}

const ProfileConfig* FindOpenProfile(const ConfigState& state) {
  if (state.openProfileName.empty()) return nullptr;
  // The search stops at the shorter of the two lists; an empty open name matches nothing.
  for (size_t i = 0; i < state.profileNames.size() && i < state.profiles.size(); ++i)
    if (state.profileNames[i] == state.openProfileName) return &state.profiles[i];
  return nullptr;
}

bool DeleteProfile(ConfigState& state, Messages& messages, const void* owner, const std::wstring& name,
                   int rowCount, const ConfigTexts& texts) {
  const std::wstring question = FillText(texts.commands.deleteProfileQuestion, {name});
  // The question comes before the last-profile check, so the refusal is shown only after the user
  // confirms.
  if (messages.ShowMessage(owner, question, kQuestion) != uikit::IDYES) return false;
  if (rowCount < 2) {
    messages.ShowMessage(owner, texts.commands.lastProfile, uikit::MB_OK | uikit::MB_ICONWARNING);
    return false;
  }
  auto found = std::find(state.profileNames.begin(), state.profileNames.end(), name);
  if (found != state.profileNames.end()) {
    const auto index = found - state.profileNames.begin();
    state.profileNames.erase(found);
    // Both lists are erased at the same index so they stay parallel; the open profile is cleared
    // even when the name was not found.
    if (static_cast<size_t>(index) < state.profiles.size()) state.profiles.erase(state.profiles.begin() + index);
  }
  state.openProfileName.clear();
  state.modified = 1;
  return true;
}

bool DeleteRules(ConfigState& state, Messages& messages, const void* owner, const std::vector<int>& numbers,
                 const ConfigTexts& texts) {
  ProfileConfig* profile = FindOpenProfile(state);
  if (profile == nullptr || numbers.empty()) return false;
  const std::wstring question = FillText(texts.commands.deleteRulesQuestion, {std::to_wstring(numbers.size())});
  if (messages.ShowMessage(owner, question, kQuestion) != uikit::IDYES) return false;
  // Numbers are sorted highest first and deduplicated, so each erase leaves lower positions valid;
  // {2,5,2} deletes rule 5, then rule 2. Out-of-range numbers are skipped.
  std::vector<int> highestFirst = numbers;
  std::sort(highestFirst.begin(), highestFirst.end(), std::greater<>());
  highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
  for (int number : highestFirst)
    if (IsRuleNumber(*profile, number)) profile->rules.erase(profile->rules.begin() + (number - 1));
  state.modified = 1;
  return true;
}

int CopyRule(ProfileConfig& profile, int number) {
  if (!IsRuleNumber(profile, number)) return 0;
  RuleConfig copy = profile.rules[number - 1];
  // The copy goes right after the original, so it becomes number + 1 and later rules move down
  // one.
  profile.rules.insert(profile.rules.begin() + number, std::move(copy));
  return number + 1;
}

int MoveRule(ProfileConfig& profile, int number, RuleMove move) {
  if (!IsRuleNumber(profile, number)) return 0;
  auto& rules = profile.rules;
  const auto at = rules.begin() + (number - 1);
  const int count = static_cast<int>(rules.size());
  switch (move) {
    case RuleMove::First:
      // Rotating [begin, at+1) brings the rule to the front while the rules before it move down
      // one: A B C with number 3 gives C A B.
      std::rotate(rules.begin(), at, at + 1);
      return 1;
    case RuleMove::Last:
      // Rotating [at, end) sends the rule to the end while the rules after it move up one: A B C
      // with number 1 gives B C A.
      std::rotate(at, at + 1, rules.end());
      return count;
    case RuleMove::Up:
      // Up at the top and Down at the bottom return 0 with nothing moved.
      if (number == 1) return 0;
      std::iter_swap(at, at - 1);
      return number - 1;
    case RuleMove::Down:
      if (number == count) return 0;
      std::iter_swap(at, at + 1);
      return number + 1;
  }
  return 0;
}

std::wstring RuleDetailsText(const RuleConfig& rule, const ConfigTexts& texts) {
  const CommandTexts& t = texts.commands;
  auto signatureForm = [&](uint32_t detached) {
    return std::wstring(detached != 0 ? texts.detachedSignature : texts.attachedSignature);
  };
  auto numbered = [&](const wchar_t* label, size_t k) {
    return label + FillText(t.numberSuffix, {std::to_wstring(k)});
  };
  std::wstring text;
  auto block = [&](const wchar_t* label, const std::wstring& value) {
    text += label;
    text += t.labelValueSeparator;
    text += value;
    text += t.blockEnd;
  };
  // The re-signing block appears only with a re-signing profile: its name, then the input and
  // output signature forms joined by the arrow.
  if (!rule.resignProfile.empty()) {
    text += t.resignTo + rule.resignProfile + t.lineBreak;
    text += signatureForm(rule.inFormatDet) + texts.resignArrow + signatureForm(rule.outFormatDet) + t.blockEnd;
  }
  for (size_t k = 0; k < rule.recipients.size(); ++k)
    text += numbered(t.recipient, k + 1) + t.lineBreak + rule.recipients[k] + t.blockEnd;
  for (const RuleSignerList& list : rule.signerLists) {
    text += t.listName + std::wstring(t.nameSeparator) + list.name;
    for (size_t k = 0; k < list.signers.size(); ++k)
      text += t.lineBreak + numbered(t.signer, k + 1) + t.lineBreak + list.signers[k];
    text += t.blockEnd;
  }
  if (rule.zipFile != 0) {
    // Only 1 and 2 have names; any other non-zero value adds just the block end.
    if (rule.zipFile == 1) text += texts.zipArchivation;
    if (rule.zipFile == 2) text += texts.gzipArchivation;
    text += t.blockEnd;
  }
  if (!rule.pathOut2.empty()) text += t.secondOutputFolder + std::wstring(t.nameSeparator) + rule.pathOut2 + t.blockEnd;
  const struct {
    const wchar_t* label;
    const std::wstring& value;
  } textBlocks[] = {{t.deleteExtension, rule.delExt},
                {t.addExtension, rule.addExt},
                {t.accountingFormat, rule.folders},
                {t.accountingCopyFormat, rule.copyFolders}};
  for (const auto& entry : textBlocks)
    if (!entry.value.empty()) block(entry.label, entry.value);
  const struct {
    const wchar_t* label;
    uint32_t value;
  } numberBlocks[] = {{t.fileCount, rule.archCount}, {t.archiveSize, rule.archSize}, {t.archivationTimeout, rule.archTimeout}};
  for (const auto& entry : numberBlocks)
    if (entry.value != 0) block(entry.label, std::to_wstring(static_cast<int32_t>(entry.value)));
  if (!rule.archName.empty()) block(t.archivesNameFormat, rule.archName);
  if (!rule.execName.empty()) {
    block(t.executableFile, rule.execName);
    // The execution timeout is shown only with an executable, and only when it is positive as a
    // signed value.
    if (static_cast<int32_t>(rule.execTimeout) > 0)
      block(t.executionTimeout, std::to_wstring(static_cast<int32_t>(rule.execTimeout)));
  }
  return text;
}

std::wstring RuleMasksText(const RuleConfig& rule, const ConfigTexts& texts) {
  std::wstring text;
  // Each mask is preceded by a line break, so a non-empty result starts with one.
  for (const std::wstring& mask : rule.masks) text += texts.commands.lineBreak + mask;
  return text;
}

std::wstring AboutVersionLine(const ConfigTexts& texts) {
  const CommandTexts& t = texts.commands;
  const std::wstring version = FillText(t.versionFormat, {t.platformText});
  // The version format takes the platform text, then the build format takes the version, build
  // number and revision in that order.
  return FillText(t.buildFormat, {version, t.buildNumber, t.revision});
}

}  // namespace tallowen
