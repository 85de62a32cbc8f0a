// The recipients and signers chooser without its window: the two lists
// (candidates above, chosen subjects below) with their check marks, filter
// and sort order, and every command of the chooser. The dialog
// (config/ui/chooser_dialogs.h) renders the rows and hands its check marks
// back before each command.
//
// The user group file: 8-bit text in the ANSI code page, one subject per
// line, each line ended by CR LF, nothing else. Reading takes the pieces
// before each CR LF that are not empty and contain '=' (text after the last
// CR LF is not a line); saving writes the checked candidates in the order
// shown into a new file that then takes the old one's place, so a failed
// save leaves the old file whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config_records.h"
#include "config/model/cert_selection.h"
#include "config/model/subject_tools.h"
#include "uikit/seams/seams.h"

namespace tallowen {

// Everything the chooser and the signer lists ask of the program.
struct ChooserEnv {
  Messages& messages;
  uikit::MessageBoxes& boxes;
  uikit::FileDialogs& files;
  SelectionUi& ui;
};

struct ListRow {
  std::wstring text;
  bool checked = false;
};

class ChooserModel {
 public:
  ChooserModel(const void* owner, const CryptoSettings* settings, CryptoContext context,
               std::vector<std::wstring> initial, ChooserEnv env);

  // Set by the caller before Open().
  uint32_t m_signersMode = 0;
  uint32_t m_ldapAllowed = 0;
  std::vector<RuleSignerList> m_ruleSignerLists;
  std::wstring m_editedListName;
  std::wstring m_listName;
  std::wstring m_oldListName;
  std::vector<std::wstring> m_listNames;

  // The lists' state.
  std::wstring m_groupFilePath;
  std::vector<std::wstring> m_candidates;  // after OK: the result
  std::vector<std::wstring> m_chosen;
  int m_sortField = -1;
  std::wstring m_filterText;
  std::vector<ListRow> upper;
  std::vector<ListRow> lower;
  bool upperAscending = false;
  bool lowerAscending = false;
  SubjectFieldTable fields;

  // Opening: the fields rebuilt, the lower list filled; the upper list empty.
  void Open();
  std::wstring Title() const;

  void FillUpper();
  void FillLower();
  void SortUpper(bool toggle);
  void SortLower(bool toggle);
  void OnFilterChange(const std::wstring& text);
  void OnSortFieldChange(int field);

  void OnFromLocalStore();
  void OnFromGroup();
  void LoadUserGroupFile(const std::wstring& path);
  void OnSave();
  void SaveUserGroupFile(const std::wstring& path);
  void OnSelectAll();
  void OnClear();
  void OnDeleteAll();
  void OnMoveUp();
  void OnMoveDown();
  // "From LDAP" after the filter dialog's OK with its field and pattern.
  void FromLdap(int fieldIndex, const std::wstring& pattern);
  // A double click on a row of the upper (or lower) list.
  void ShowSubject(bool upperList, size_t row);
  // OK: true when the dialog closes with m_candidates as the result.
  bool OnOK();

  // The window the boxes belong to.
  void SetOwner(const void* owner) { owner_ = owner; }

 private:
  void AppendCandidates(const std::vector<std::wstring>& subjects);
  void Warn(const std::wstring& text);

  const void* owner_;
  const CryptoSettings* settings_;
  CryptoContext context_;
  ChooserEnv env_;
};

// The exact bytes of a group file of these subjects.
std::string GroupFileBytes(const std::vector<std::wstring>& subjects);
// The subjects a group file's bytes hold, in file order (repeats kept).
std::vector<std::wstring> GroupFileSubjects(const std::string& bytes);

}  // namespace tallowen
