// The rule editor's form as a model: every control's text, label, visibility
// and enabled state, the working lists (recipients, signer lists, masks), and
// what each event of the editor does to them. The dialog (config/ui) only
// renders a RuleForm and feeds its events in here.
//
//   OpenRuleForm      the form for a new rule (empty operation) or a copy
//                     of a stored one; an unknown code opens as kOpEncr.
//   ChangeOperation   previous operation (form.operation) -> new one: leaving
//                     an operation's class empties the lists of that class
//                     without asking; option rows, CERT button and output
//                     folder follow the new operation.
//   ChangeCsProfile   asks before emptying recipients or signer lists; a "No"
//                     puts the selection back.
//   CheckRuleForm     the checks of OK in their order; the first failure.
//   RuleFromForm      the rule record OK hands back (switched on: isOn 1).
//
// Folders: an accepted folder is absolute (begins with '/') and is a folder
// that exists; a relative name is refused with code 3 even when it exists,
// and anything but a folder standing at the path with 267, as the service's
// own folder check would fail on it. A folder text that is empty or exactly
// "0" counts as not set.
#pragma once

#include <array>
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

// The operation classes; `op` is a position in the list of operations
// (common/rule_operations.h), -1 for none chosen.
bool TakesRecipients(int op);    // the list's takesRecipients
bool TakesSignerLists(int op);   // kOpChck, kOpChkx, kOpDchk, kOpResg, kOpDccx
bool ArchivesOrNot(int op);      // "No", ZIP, GZIP: kOpEncr, kOpDecr, kOpLenc, kOpLdec, kOpSgen, kOpDccx
bool ArchivesZipOrGzip(int op);  // kOpArch, kOpUnar
bool UsesCsProfile(int op);      // the list's usesCsProfile; also for none chosen

// The CERT button's icon.
enum class CertIcon { Certificate, Folder, Program };

struct ListControl {
  bool visible = false;
  std::vector<std::wstring> items;
  int index = 0;  // the selection; -1 none
};

struct EditControl {
  bool visible = false;
  bool enabled = false;
  std::wstring text;
};

struct NumberControl {
  bool visible = false;
  bool enabled = false;
  int32_t value = 0;
};

struct RuleForm {
  bool isNew = true;
  std::wstring caption;
  int operation = kOpEncr;  // -1: none selected
  std::wstring description;

  std::wstring csLabel;
  bool csVisible = true;
  std::vector<std::wstring> csNames;  // the CS-profile list and the re-signing list
  int csIndex = 0;
  int rememberedCsIndex = 0;  // the CS profile accepted last

  std::wstring pathIn;
  std::wstring pathOut;
  std::wstring pathError;
  bool outputEnabled = true;  // the output folder edit and the OUT button

  // The CERT button and the multi-purpose field after it.
  bool certEnabled = true;
  CertIcon certIcon = CertIcon::Certificate;
  std::wstring certTip;
  std::wstring field = L"0";
  bool fieldEditable = false;

  // Option rows 1 to 4: labels, and the controls that share each row.
  std::array<std::wstring, 4> rowLabels;
  ListControl inFormat;       // row 1 (RESG)
  ListControl secondList;     // row 2: archivation kind, or the output format (RESG)
  ListControl resignProfile;  // row 3 (RESG); its items are csNames
  std::array<EditControl, 3> moveEdits;  // rows 1-3 (MOVE): DelExt, AddExt, Folders
  std::array<NumberControl, 3> numbers;  // rows 1-3: file count or execution timeout, size, timeout
  EditControl nameFormat;                // row 4: Copyfolders (MOVE) or ArchName (PACK)

  std::vector<std::wstring> recipients;
  std::vector<RuleSignerList> signerLists;
  std::vector<std::wstring> masks;
};

RuleForm OpenRuleForm(const ProfileConfig& profile, const RuleConfig& rule, const ConfigTexts& texts = Texts());

// The selection of the operation list changed to `newOperation`.
void ChangeOperation(RuleForm& form, int newOperation, const ConfigTexts& texts = Texts());

// The selection of the CS-profile list changed to `newIndex`; true when it
// stays. Questions go through `messages` with `owner`.
bool ChangeCsProfile(RuleForm& form, int newIndex, Messages& messages, const void* owner,
                     const ConfigTexts& texts = Texts());

// A number field as typed: digits (anything else, or nothing, counts as 0),
// at most the largest signed 32-bit number; negatives are raised to 0.
int32_t NumberFieldValue(const std::wstring& text);

// Deletes the masks at the selected positions after asking "Delete %d
// mask(s)?"; nothing without a selection. True when masks were removed.
bool DeleteMasks(RuleForm& form, std::vector<int> selected, Messages& messages, const void* owner,
                 const ConfigTexts& texts = Texts());

// The mask dialog's OK: false (after its refusal) for an empty mask.
bool AcceptMask(const std::wstring& mask, Messages& messages, const void* owner, const ConfigTexts& texts = Texts());

// A failed check of OK and how it is shown.
enum class RuleCheckKind {
  Passed,
  Message,  // a message box with the warning icon
  ErrBox,   // the small error box with the icon of `icon`'s button
  Report,   // ShowErrorReport: "Opening file %s" with `path`, `code` and `extra`
};
enum class RuleCheckIcon { None, In, Out, Error, Cert, Exec };

struct RuleCheck {
  RuleCheckKind kind = RuleCheckKind::Passed;
  std::wstring text;  // Message, ErrBox
  RuleCheckIcon icon = RuleCheckIcon::None;
  std::wstring path;  // Report
  uint32_t code = 0;
  std::wstring extra;
};

RuleCheck CheckRuleForm(const RuleForm& form, const ConfigTexts& texts = Texts());

// Shows a failed check's message box or report (an ErrBox is the dialog's).
void ShowRuleCheck(const RuleCheck& check, Messages& messages, const void* owner, const ConfigTexts& texts = Texts());

// The rule record of a form that passed its checks.
RuleConfig RuleFromForm(const RuleForm& form);

// What the editor's CERT button reaches outside itself: the recipients
// chooser (for ENCR, LENC, SGEN) and the signer lists dialog (for the
// operations that verify). Each returns the new list after OK, nothing after
// Cancel or when it could not run. Unset hooks make the button do nothing.
struct RuleEditorHooks {
  // owner, the edited profile, the chosen CS profile's index, the current recipients.
  std::function<std::optional<std::vector<std::wstring>>(void* owner, const ProfileConfig& profile, int csIndex,
                                                         const std::vector<std::wstring>& recipients)>
      chooseRecipients;
  // owner, a copy of the result rule (its masks and signer lists), the CS-profile index, the profile.
  std::function<std::optional<std::vector<RuleSignerList>>(void* owner, const RuleConfig& rule, int csIndex,
                                                           const ProfileConfig& profile)>
      editSignerLists;
};

// After the chooser or the signer lists dialog: the new list and its count in the field.
void TakeRecipients(RuleForm& form, std::vector<std::wstring> recipients);
void TakeSignerLists(RuleForm& form, std::vector<RuleSignerList> signerLists);

// The mask suggestions for the editor of a rule of `profile`: the distinct
// masks of the profile's rules (each placed by its last use), then "*." and
// each configured extension (six basic ones, then the additional ones).
std::vector<std::wstring> MaskSuggestions(const ConfigState& state, const ProfileConfig& profile);

}  // namespace tallowen
