/*
 * Edits the signer lists of a private copy of a rule, which the caller reads back through Rule().
 * Creating or editing a list goes through RunSelection. It opens a selection context for the
 * profile and position, fills a ChooserModel with the rule's lists and the list's name, and runs
 * it through the RunChooser callback. The chooser's name and candidates are used only when the
 * callback reports OK. Deleting finds lists by name and asks once for all of them, and DetailsText
 * builds the right-click text from the same name matching.
 */
#include "config/model/signer_lists_model.h"

#include <algorithm>
#include <set>

#include "config/model/texts.h"
#include "platform/text.h"

namespace tallowen {

SignerListsModel::SignerListsModel(const void* owner, RuleConfig rule, ProfileConfig profile, size_t csPosition,
                                   ChooserEnv env, RunChooser runChooser)
    : owner_(owner),
      rule_(std::move(rule)),
      profile_(std::move(profile)),
      csPosition_(csPosition),
      env_(env),
      runChooser_(std::move(runChooser)) {}

std::vector<SignerListRow> SignerListsModel::Rows() const {
  std::vector<SignerListRow> rows;
  for (const RuleSignerList& list : rule_.signerLists) {
    // Lists with an empty name get no row, so row indexes need not match positions in signerLists.
    // The count is the number of signers in decimal.
    if (!list.name.empty()) rows.push_back({list.name, std::to_wstring(list.signers.size())});
  }
  return rows;
}

bool SignerListsModel::RunSelection(ChooserKind kind, std::vector<std::wstring> initial, const std::wstring& listName,
                                    std::wstring& newName, std::vector<std::wstring>& signers) {
  std::optional<OpenedSelection> selection =
      OpenSelectionContext(owner_, profile_, csPosition_, kind, {env_.messages, env_.ui});
  // When no context can be opened, the chooser never runs and the caller leaves the rule as it
  // was.
  if (!selection) return false;
  ChooserModel chooser(owner_, &selection->settings, selection->context.get(), std::move(initial), env_);
  chooser.m_signersMode = 1;
  chooser.m_ldapAllowed = selection->ldapAllowed;
  // The chooser gets every list of the rule and their names. The edited list's name goes into all
  // three name fields; for a new list that name is empty.
  chooser.m_ruleSignerLists = rule_.signerLists;
  for (const RuleSignerList& list : rule_.signerLists) chooser.m_listNames.push_back(list.name);
  chooser.m_editedListName = listName;
  chooser.m_listName = listName;
  chooser.m_oldListName = listName;
  const bool accepted = runChooser_(chooser);
  // The context is closed right after the chooser returns, whether or not it ended with OK. The
  // results are read afterwards from the chooser's own fields.
  selection->context.Close();
  if (!accepted) return false;
  newName = chooser.m_listName;
  signers = chooser.m_candidates;
  return true;
}

void SignerListsModel::OnCreateList() {
  RuleSignerList list;
  // A new list is appended at the end only when the chooser ended with OK; its name is the one
  // typed in the chooser.
  if (RunSelection(ChooserKind::kAddSigners, {}, std::wstring(), list.name, list.signers)) {
    rule_.signerLists.push_back(std::move(list));
  }
}

void SignerListsModel::OnEditList(const std::vector<std::wstring>& selectedNames) {
  if (selectedNames.empty()) return;
  std::optional<size_t> position;
  for (size_t i = 0; i < rule_.signerLists.size(); ++i) {
    // The loop does not stop at the first match, so with two lists of the same name the later one
    // is edited. Names are compared exactly, case included.
    if (rule_.signerLists[i].name == selectedNames.front()) position = i;
  }
  if (!position) return;
  RuleSignerList& edited = rule_.signerLists[*position];
  std::wstring name;
  std::vector<std::wstring> signers;
  // The list's signers are passed by value as the chooser's starting set. Name and signers are
  // replaced only on OK.
  if (RunSelection(ChooserKind::kEditSigners, edited.signers, edited.name, name, signers)) {
    RuleSignerList& list = rule_.signerLists[*position];
    list.name = name;
    list.signers = signers;
  }
}

void SignerListsModel::OnDeleteLists(const std::vector<std::wstring>& selectedNames) {
  // The set removes duplicate positions and keeps them sorted. Every list that carries a selected
  // name is removed, not just the last one.
  std::set<size_t> positions;
  for (const std::wstring& name : selectedNames) {
    for (size_t i = 0; i < rule_.signerLists.size(); ++i) {
      if (rule_.signerLists[i].name == name) positions.insert(i);
    }
  }
  if (positions.empty()) return;
  // The question counts lists, not names. Example: selecting "A" when two lists are named "A" asks
  // about 2 lists.
  const std::wstring question = FillText(Texts().chooser.deleteLists, {std::to_wstring(positions.size())});
  const int answer =
      env_.messages.ShowMessage(owner_, question, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2);
  if (answer != uikit::IDYES) return;
  // Erasing from the highest position down keeps the lower positions valid. Example: for {1, 3},
  // index 3 goes first, then 1.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    rule_.signerLists.erase(rule_.signerLists.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

std::wstring SignerListsModel::DetailsText(const std::wstring& name) const {
  const ChooserTexts& texts = Texts().chooser;
  std::wstring text;
  for (const RuleSignerList& list : rule_.signerLists) {
    if (list.name != name) continue;
    // Each list with this name adds its own block; an unknown name gives an empty text. Example
    // block: "List name: X", a blank line, then " Signer 1:" on a line and the subject on the
    // next.
    text += std::wstring(texts.listNameDetail) + texts.detailSeparator + list.name;
    for (size_t i = 0; i < list.signers.size(); ++i) {
      text += L"\r\n\r\n" + std::wstring(texts.signerDetail) +
              FillText(texts.signerNumber, {std::to_wstring(i + 1)}) + L"\r\n" + list.signers[i];
    }
  }
  return text;
}

void SignerListsModel::OnListRClick(const std::wstring& name) {
  env_.ui.ShowWarningBox(owner_, DetailsText(name), false, true, Texts().chooser.signerListCaption);
}

}  // namespace tallowen
