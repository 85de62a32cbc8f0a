// The signer lists dialog without its window: a copy of the rule whose
// signer lists it changes, the rows it shows, and its commands. Adding and
// editing a list each open their own selection context and run the chooser
// in signers mode through a callback (the dialog's), so nothing here needs a
// window; the context is closed whatever the chooser ends with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/chooser_model.h"

namespace tallowen {

struct SignerListRow {
  std::wstring name;
  std::wstring count;  // "%d"
};

class SignerListsModel {
 public:
  // Runs the chooser over `chooser` (set up for signers mode) and tells
  // whether it ended with OK.
  using RunChooser = std::function<bool(ChooserModel& chooser)>;

  SignerListsModel(const void* owner, RuleConfig rule, ProfileConfig profile, size_t csPosition, ChooserEnv env,
                   RunChooser runChooser);

  const RuleConfig& Rule() const { return rule_; }
  // One row per signer list with a name, in order.
  std::vector<SignerListRow> Rows() const;

  void OnCreateList();
  // The list named by the first selected row (the last list of that name).
  void OnEditList(const std::vector<std::wstring>& selectedNames);
  void OnDeleteLists(const std::vector<std::wstring>& selectedNames);
  // The right click's text of the lists named `name`.
  std::wstring DetailsText(const std::wstring& name) const;
  void OnListRClick(const std::wstring& name);

  // The window the boxes belong to.
  void SetOwner(const void* owner) { owner_ = owner; }

 private:
  bool RunSelection(ChooserKind kind, std::vector<std::wstring> initial, const std::wstring& listName,
                    std::wstring& newName, std::vector<std::wstring>& signers);

  const void* owner_;
  RuleConfig rule_;
  ProfileConfig profile_;
  size_t csPosition_;
  ChooserEnv env_;
  RunChooser runChooser_;
};

}  // namespace tallowen
