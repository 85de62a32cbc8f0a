/*
 * Turns a stored rule into the editor's form model, keeps that form consistent while the operation
 * and CS profile change, checks it on OK, and turns it back into a rule record. OpenRuleForm fills
 * a RuleForm from a profile and a rule. ChangeOperation then moves the form between operation
 * classes, comparing the previous form.operation with the new one to decide which lists, fields
 * and option rows to empty or keep. ChangeCsProfile asks before dropping recipients or signer
 * lists. On OK, CheckRuleForm returns the first failed check, ShowRuleCheck displays it, and
 * RuleFromForm builds the record from the values the chosen operation uses. The helpers at the top
 * relabel and show the four shared option rows, so a row's meaning depends on the operation.
 */
#include "config/model/rule_editor.h"

#include <algorithm>
#include <climits>

#include "common/rule_operations.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "uikit/seams/seams.h"

namespace tallowen {

namespace {

// A linear search of a brace list, used for the fixed operation sets below.
bool In(int op, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), op) != set.end(); }

// The operations whose lists and program the field shows: leaving them empties it.
bool SignersOrProgram(int op) { return TakesSignerLists(op) || op == kOpExec; }

// A text that is empty or exactly "0" is not set.
bool IsSet(const std::wstring& text) { return !text.empty() && text != L"0"; }
// Only the exact text "0" becomes empty, because "0" is the field's placeholder for nothing set;
// any other text, such as "00", passes unchanged.
std::wstring UnlessZero(const std::wstring& text) { return text == L"0" ? std::wstring() : text; }

// Returns 0 both for the first name and for a name that is absent, so an unknown or empty stored
// profile selects the first entry. For example, {"A","B"} with "C" gives 0.
int PositionOf(const std::vector<std::wstring>& names, const std::wstring& name) {
  auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? 0 : static_cast<int>(found - names.begin());
}

// For the "No/ZIP/GZIP" class the list is No, ZIP, GZIP (indices 0 to 2); for the ZIP/GZIP class
// it is ZIP, GZIP (0 to 1). This is why OpenRuleForm and RuleFromForm shift the stored zipFile by
// one for the second class.
std::vector<std::wstring> ArchivationItems(int op, const RuleEditorTexts& t) {
  std::vector<std::wstring> items;
  if (ArchivesOrNot(op)) items.push_back(t.noArchivation);
  items.push_back(t.zipArchivation);
  items.push_back(t.gzipArchivation);
  return items;
}

// Index 0 is attached and 1 is detached, matching the 0 or 1 stored in inFormatDet and
// outFormatDet.
std::vector<std::wstring> FormatItems(const RuleEditorTexts& t) { return {t.attachedSignature, t.detachedSignature}; }

// An index into a list of `count` items; one outside it selects the first.
int WithinList(int64_t index, size_t count) { return index >= 0 && index < static_cast<int64_t>(count) ? static_cast<int>(index) : 0; }

// Hides the CS-profile row and clears its label for operations that use no CS profile.
void ShowCsProfile(RuleForm& form, const RuleEditorTexts& t) {
  const bool uses = UsesCsProfile(form.operation);
  form.csLabel = uses ? t.csProfileLabel : L"";
  form.csVisible = uses;
}

// Rows 1 to 3 become the two signature-format lists and the re-signing profile list. Row 2's
// secondList is shared with the archivation list, so its items must already hold the formats when
// this is called.
void ShowResignRows(RuleForm& form, const RuleEditorTexts& t) {
  form.rowLabels[0] = t.inputSignatureFormat;
  form.rowLabels[1] = t.outputSignatureFormat;
  form.rowLabels[2] = t.newSignatureProfile;
  form.inFormat.visible = true;
  form.secondList.visible = true;
  form.resignProfile.visible = true;
}

// All four row labels are replaced. The field becomes editable, and the CERT button becomes the
// folder picker for the second output folder.
void ShowMoveRows(RuleForm& form, const RuleEditorTexts& t) {
  form.rowLabels = {t.deleteExtension, t.addExtension, t.accountingFormat, t.accountingCopyFormat};
  for (EditControl& edit : form.moveEdits) edit.visible = edit.enabled = true;
  form.nameFormat.visible = form.nameFormat.enabled = true;
  form.fieldEditable = true;
  form.certEnabled = true;
  form.certIcon = CertIcon::Folder;
  form.certTip = t.secondOutputFolderTip;
}

// Rows 1 to 3 become numbers (file count, archive size, timeout) and row 4 the archive name
// format.
void ShowPackRows(RuleForm& form, const RuleEditorTexts& t) {
  form.rowLabels = {t.fileCount, t.archiveSize, t.archivationTimeout, t.archivesNameFormat};
  for (NumberControl& number : form.numbers) number.visible = number.enabled = true;
  form.nameFormat.visible = form.nameFormat.enabled = true;
}

// Only the first number control is used, as the execution timeout; the other two are hidden and
// disabled. The field holds the program, and the CERT button picks it.
void ShowExecRow(RuleForm& form, const RuleEditorTexts& t) {
  form.rowLabels[0] = t.executionTimeout;
  form.numbers[0].visible = form.numbers[0].enabled = true;
  for (size_t i = 1; i < form.numbers.size(); ++i) form.numbers[i].visible = form.numbers[i].enabled = false;
  form.fieldEditable = true;
  form.certEnabled = true;
  form.certIcon = CertIcon::Program;
  form.certTip = t.executableFileTip;
}

// The items depend on form.operation, so the operation must be set before this call.
void ShowArchivation(RuleForm& form, const RuleEditorTexts& t) {
  form.rowLabels[1] = t.useArchivation;
  form.secondList.visible = true;
  form.secondList.items = ArchivationItems(form.operation, t);
}

}  // namespace

// A position with no entry in the operation list takes no recipients.
bool TakesRecipients(int op) {
  const OperationEntry* entry = OperationAt(op);
  return entry != nullptr && entry->takesRecipients;
}
bool TakesSignerLists(int op) { return In(op, {kOpChck, kOpChkx, kOpDchk, kOpResg, kOpDccx}); }
bool ArchivesOrNot(int op) { return In(op, {kOpEncr, kOpDecr, kOpLenc, kOpLdec, kOpSgen, kOpDccx}); }
bool ArchivesZipOrGzip(int op) { return In(op, {kOpArch, kOpUnar}); }
// Unlike TakesRecipients, a position with no entry counts as using a CS profile, so the row stays
// shown when no operation is chosen.
bool UsesCsProfile(int op) {
  const OperationEntry* entry = OperationAt(op);
  return entry == nullptr || entry->usesCsProfile;
}

// A new rule (empty operation code) returns early with RuleForm's defaults, whose operation is
// kOpEncr, and shows that operation's archivation row. For a stored rule, each class block below
// sets its own rows. Some operations belong to two classes (kOpDccx both archives and takes signer
// lists), so later blocks overwrite the field and rows of earlier ones, and the order matters.
RuleForm OpenRuleForm(const ProfileConfig& profile, const RuleConfig& rule, const ConfigTexts& texts) {
  const RuleEditorTexts& t = texts.ruleEditor;
  RuleForm form;
  form.isNew = rule.operation.empty();
  form.caption = form.isNew ? t.addCaption : t.editCaption;
  form.csNames = profile.zcsProfile;
  form.csLabel = t.csProfileLabel;
  form.certTip = t.addRecipientsTip;
  form.inFormat.items = FormatItems(t);
  // The list starts with the kOpEncr archivation items; the resign block below replaces them.
  form.secondList.items = ArchivationItems(kOpEncr, t);
  form.resignProfile.items = profile.zcsProfile;

  if (form.isNew) {
    form.rowLabels[1] = t.useArchivation;
    form.secondList.visible = true;
    form.rememberedCsIndex = 0;
    return form;
  }

  // A code that is not in the operation list opens as kOpEncr, so the record that RuleFromForm
  // builds from this form carries kOpEncr's code.
  const int op = FindOperation(rule.operation).value_or(kOpEncr);
  form.operation = op;
  form.pathIn = rule.pathIn;
  form.pathOut = rule.pathOut;
  form.pathError = rule.pathError;
  form.description = rule.description;
  form.masks = rule.masks;

  if (TakesRecipients(op)) {
    form.recipients = rule.recipients;
    // The field shows a count: for example, three recipients show "3".
    form.field = std::to_wstring(form.recipients.size());
  }
  if (ArchivesOrNot(op) || ArchivesZipOrGzip(op)) {
    ShowArchivation(form, t);
    // Worked example: a stored zipFile of 1 means ZIP in both classes. In the "No/ZIP/GZIP" class
    // it stays index 1; in the ZIP/GZIP class it becomes index 0. A stored 0 in the second class
    // gives -1, which WithinList turns into 0. The arithmetic is done in int64_t, so subtracting
    // from the unsigned value cannot wrap.
    const int64_t index = ArchivesOrNot(op) ? int64_t{rule.zipFile} : int64_t{rule.zipFile} - 1;
    form.secondList.index = WithinList(index, form.secondList.items.size());
  }
  if (TakesSignerLists(op)) {
    form.signerLists = rule.signerLists;
    form.field = std::to_wstring(form.signerLists.size());
    form.certTip = t.addSignersTip;
  }
  // Only the recipient and signer classes enable the button here; ShowMoveRows enables it again
  // for kOpMove.
  form.certEnabled = TakesRecipients(op) || TakesSignerLists(op);
  if (op == kOpResg) {
    form.secondList.items = FormatItems(t);
    ShowResignRows(form, t);
    // Any stored value other than 1 reads as attached (index 0).
    form.inFormat.index = rule.inFormatDet == 1 ? 1 : 0;
    form.secondList.index = rule.outFormatDet == 1 ? 1 : 0;
    form.resignProfile.index = PositionOf(profile.zcsProfile, rule.resignProfile);
  }
  // The remembered index starts at the stored profile, so ChangeCsProfile asks only when the user
  // moves away from it.
  form.csIndex = PositionOf(profile.zcsProfile, rule.zcsProfile);
  form.rememberedCsIndex = form.csIndex;
  form.outputEnabled = op != kOpDele;
  // The delete operation has no output folder. The text is cleared and the edit disabled, so
  // RuleFromForm stores an empty pathOut.
  if (op == kOpDele) form.pathOut.clear();
  if (op == kOpMove) {
    ShowMoveRows(form, t);
    // A stored "0" second folder shows as an empty field.
    form.field = UnlessZero(rule.pathOut2);
    form.moveEdits[0].text = rule.delExt;
    form.moveEdits[1].text = rule.addExt;
    form.moveEdits[2].text = rule.folders;
    form.nameFormat.text = rule.copyFolders;
  }
  // This runs after the class blocks so that the CS row's label and visibility follow the final
  // operation.
  ShowCsProfile(form, t);
  if (op == kOpPack) {
    ShowPackRows(form, t);
    form.numbers[0].value = static_cast<int32_t>(rule.archCount);
    form.numbers[1].value = static_cast<int32_t>(rule.archSize);
    form.numbers[2].value = static_cast<int32_t>(rule.archTimeout);
    form.nameFormat.text = rule.archName;
  }
  if (op == kOpExec) {
    ShowExecRow(form, t);
    form.numbers[0].value = static_cast<int32_t>(rule.execTimeout);
    form.field = UnlessZero(rule.execName);
  }
  // Stored numbers above the signed range read as negatives: raised to 0.
  for (NumberControl& number : form.numbers) number.value = std::max(number.value, 0);
  return form;
}

// p is read before form.operation is overwritten, and every decision below compares p with n. The
// caller must therefore pass the form still holding the old operation. Lists are emptied without
// asking here, unlike in ChangeCsProfile.
void ChangeOperation(RuleForm& form, int n, const ConfigTexts& texts) {
  const RuleEditorTexts& t = texts.ruleEditor;
  const int p = form.operation;
  form.operation = n;

  if (TakesRecipients(p) && !TakesRecipients(n)) {
    form.field = L"0";
    form.recipients.clear();
  }
  // Leaving the signer or program class resets the field to "0" and drops both lists. For example,
  // kOpExec to kOpEncr replaces the program path with "0".
  if (SignersOrProgram(p) && !SignersOrProgram(n)) {
    form.field = L"0";
    form.recipients.clear();
    form.signerLists.clear();
  }
  form.certTip = TakesSignerLists(n) ? t.addSignersTip : n == kOpMove ? t.secondOutputFolderTip : t.addRecipientsTip;
  if (p == kOpMove && n != kOpMove) {
    form.field = L"0";
    form.recipients.clear();
  }
  form.certEnabled = TakesRecipients(n) || TakesSignerLists(n) || n == kOpMove;

  if (n == kOpDele) {
    form.outputEnabled = false;
    form.pathOut.clear();
  } else {
    form.outputEnabled = true;
    // Arriving from delete, the output folder is cleared again, so no old text is shown in the
    // re-enabled edit.
    if (p == kOpDele) form.pathOut.clear();
  }

  // Entering move from another operation empties the field (with no "0" placeholder) and the name
  // format. Staying in move keeps the user's text.
  if (n == kOpMove) {
    if (p != kOpMove) {
      form.field.clear();
      form.nameFormat.text.clear();
    }
    ShowMoveRows(form, t);
  } else {
    form.fieldEditable = false;
    form.certIcon = CertIcon::Certificate;
    // Leaving move resets the three edits to hidden, disabled and empty, so their text is lost.
    for (EditControl& edit : form.moveEdits) edit = EditControl{};
    form.rowLabels[3].clear();
    form.nameFormat.visible = form.nameFormat.enabled = false;
  }

  if (n == kOpPack) {
    if (p != kOpPack) {
      // Entering pack from another operation zeroes the three numbers and the name; staying in
      // pack keeps them.
      for (NumberControl& number : form.numbers) number.value = 0;
      form.nameFormat.text.clear();
    }
    for (NumberControl& number : form.numbers) number.visible = number.enabled = true;
    form.nameFormat.visible = form.nameFormat.enabled = true;
  } else if (n == kOpExec) {
    if (p != kOpExec) {
      form.numbers[0].value = 0;
      form.field.clear();
    }
    ShowExecRow(form, t);
  } else {
    for (NumberControl& number : form.numbers) number.visible = number.enabled = false;
    // The name-format row stays only for move, whose row 4 ShowMoveRows has already set.
    if (n != kOpMove) {
      form.nameFormat.visible = form.nameFormat.enabled = false;
      form.rowLabels[3].clear();
    }
  }

  // For any target except resign, the three resign rows are hidden first and then relabelled for
  // the target. Resign rows are rebuilt only when arriving from another operation, so switching
  // resign to resign keeps the selections.
  if (n != kOpResg) {
    form.rowLabels[0].clear();
    form.rowLabels[1].clear();
    form.rowLabels[2].clear();
    form.resignProfile.visible = false;
    form.inFormat.visible = false;
    form.secondList.visible = false;
    if (n == kOpMove) {
      form.rowLabels[0] = t.deleteExtension;
      form.rowLabels[1] = t.addExtension;
      form.rowLabels[2] = t.accountingFormat;
      // Coming from an archiving class into move, the shared list's selection resets to 0.
      if (ArchivesOrNot(p) || ArchivesZipOrGzip(p)) form.secondList.index = 0;
    } else if (ArchivesOrNot(n) || ArchivesZipOrGzip(n)) {
      int index = form.secondList.index;
      // This keeps the same archivation kind across the two lists. ZIP/GZIP to "No/ZIP/GZIP" turns
      // ZIP 0 into 1 and GZIP 1 into 2. The other way turns ZIP 1 into 0 and GZIP 2 into 1, while
      // "No" at 0 stays 0 and so becomes ZIP.
      if (ArchivesZipOrGzip(p) && ArchivesOrNot(n) && index < 2) index += 1;
      if (!ArchivesZipOrGzip(p) && ArchivesZipOrGzip(n) && index > 0) index -= 1;
      ShowArchivation(form, t);
      // WithinList brings an index outside the new list back to the first item.
      form.secondList.index = WithinList(index, form.secondList.items.size());
    } else if (n == kOpPack) {
      ShowPackRows(form, t);
    } else if (n == kOpExec) {
      form.rowLabels[0] = t.executionTimeout;
    }
  } else if (p != kOpResg) {
    // Arriving at resign, both lists get the format items, with attached selected.
    form.inFormat.items = FormatItems(t);
    form.secondList.items = FormatItems(t);
    form.inFormat.index = 0;
    form.secondList.index = 0;
    ShowResignRows(form, t);
  }
  ShowCsProfile(form, t);
}

// csIndex is set first, so the form shows the new selection, and going back to the remembered
// profile needs no question. Each non-empty list is emptied only after a Yes (No is the default
// button). Any other answer restores the remembered index and returns false. If recipients were
// emptied and the signer question is then refused, the recipients stay emptied. rememberedCsIndex
// moves only when both steps pass.
bool ChangeCsProfile(RuleForm& form, int newIndex, Messages& messages, const void* owner, const ConfigTexts& texts) {
  const RuleEditorTexts& t = texts.ruleEditor;
  form.csIndex = newIndex;
  if (newIndex == form.rememberedCsIndex) return true;
  const uint32_t question = uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2;
  auto refused = [&] {
    form.csIndex = form.rememberedCsIndex;
    return false;
  };
  if (!form.recipients.empty()) {
    if (messages.ShowMessage(owner, t.recipientsMustBeClean, question) != uikit::IDYES) return refused();
    form.recipients.clear();
    form.field = L"0";
  }
  if (!form.signerLists.empty()) {
    if (messages.ShowMessage(owner, t.signersMustBeClean, question) != uikit::IDYES) return refused();
    form.signerLists.clear();
    form.field = L"0";
  }
  form.rememberedCsIndex = newIndex;
  return true;
}

// The value is built in 64 bits and stops at INT32_MAX as soon as it passes it, so long input
// cannot overflow. For example, "2147483648" gives 2147483647, while "12a" and "-5" give 0 because
// they contain a non-digit.
int32_t NumberFieldValue(const std::wstring& text) {
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return 0;
  int64_t value = 0;
  for (wchar_t c : text) {
    value = value * 10 + (c - L'0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

bool DeleteMasks(RuleForm& form, std::vector<int> selected, Messages& messages, const void* owner,
                 const ConfigTexts& texts) {
  // Positions are sorted from highest to lowest and duplicates are removed, so each erase leaves
  // the positions still to be erased valid. For example, {1,3,1} becomes {3,1}, and erasing 3
  // first does not shift 1. Out-of-range positions are dropped before counting, so the question
  // shows the number actually removed.
  std::sort(selected.begin(), selected.end(), std::greater<>());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::erase_if(selected, [&](int position) { return position < 0 || position >= static_cast<int>(form.masks.size()); });
  if (selected.empty()) return false;
  const std::wstring question = FillText(texts.ruleEditor.deleteMasks, {std::to_wstring(selected.size())});
  if (messages.ShowMessage(owner, question, uikit::MB_YESNO | uikit::MB_ICONQUESTION | uikit::MB_DEFBUTTON2) !=
      uikit::IDYES)
    return false;
  for (int position : selected) form.masks.erase(form.masks.begin() + position);
  return true;
}

// Only emptiness is checked; any non-empty text is accepted.
bool AcceptMask(const std::wstring& mask, Messages& messages, const void* owner, const ConfigTexts& texts) {
  if (!mask.empty()) return true;
  messages.ShowMessage(owner, texts.ruleEditor.noMaskSelected, uikit::MB_OK | uikit::MB_ICONWARNING);
  return false;
}

namespace {

// The syntax and existence of one folder: a passed check, or its report.
RuleCheck CheckFolder(const std::wstring& path, const wchar_t* extra) {
  // The result is prepared as a Report, so each failure below only sets its code.
  RuleCheck check;
  check.kind = RuleCheckKind::Report;
  check.path = path;
  check.extra = extra;
  // A relative path is refused with ERROR_PATH_NOT_FOUND without touching the file system.
  if (path.empty() || path.front() != L'/') {
    check.code = platform::ERROR_PATH_NOT_FOUND;
    return check;
  }
  // A default RuleCheck has kind Passed.
  if (platform::FolderExists(path)) return {};
  uint32_t attributes = 0;
  const uint32_t code = platform::GetFileAttributes(path, attributes);
  // When a file stands at the path, its attributes are read without error (code 0), and
  // ERROR_DIRECTORY is reported. When nothing stands there, the attribute lookup's own error is
  // reported.
  check.code = code != 0 ? code : platform::ERROR_DIRECTORY;  // something else stands there
  return check;
}

}  // namespace

// The text "0" counts as unset for every folder and the field, through IsSet. The output folder is
// skipped for delete both when checking that it is set and when checking it on disk.
RuleCheck CheckRuleForm(const RuleForm& form, const ConfigTexts& texts) {
  const RuleEditorTexts& t = texts.ruleEditor;
  const int op = form.operation;
  auto failed = [](RuleCheckKind kind, const wchar_t* text, RuleCheckIcon icon) {
    RuleCheck check;
    check.kind = kind;
    check.text = text;
    check.icon = icon;
    return check;
  };
  auto message = [&](const wchar_t* text) { return failed(RuleCheckKind::Message, text, RuleCheckIcon::None); };
  auto errBox = [&](const wchar_t* text, RuleCheckIcon icon) { return failed(RuleCheckKind::ErrBox, text, icon); };

  // No operation chosen (-1) fails here, before any folder is looked at.
  if (op < 0 || op >= kOperationCount) return message(t.noOperationSelected);
  if (!IsSet(form.pathIn)) return errBox(t.noInputFolder, RuleCheckIcon::In);
  if (op != kOpDele && !IsSet(form.pathOut)) return errBox(t.noOutputFolder, RuleCheckIcon::Out);
  if (!IsSet(form.pathError)) return errBox(t.noErrorFolder, RuleCheckIcon::Error);
  if (RuleCheck check = CheckFolder(form.pathIn, t.badInputFolder); check.kind != RuleCheckKind::Passed) return check;
  if (op != kOpDele) {
    if (RuleCheck check = CheckFolder(form.pathOut, t.badOutputFolder); check.kind != RuleCheckKind::Passed)
      return check;
  }
  if (RuleCheck check = CheckFolder(form.pathError, t.badErrorFolder); check.kind != RuleCheckKind::Passed)
    return check;
  if (form.masks.empty()) return message(t.noMaskSelected);
  if (TakesRecipients(op) && form.recipients.empty()) return errBox(t.noCertificate, RuleCheckIcon::Cert);
  // The second output folder is optional and is checked on disk only when set.
  if (op == kOpMove && IsSet(form.field)) {
    if (RuleCheck check = CheckFolder(form.field, t.badSecondOutputFolder); check.kind != RuleCheckKind::Passed)
      return check;
  }
  if (op == kOpExec && !IsSet(form.field)) return errBox(t.noExecutable, RuleCheckIcon::Exec);
  return {};
}

// Passed and ErrBox show nothing here; an ErrBox is drawn by the dialog.
void ShowRuleCheck(const RuleCheck& check, Messages& messages, const void* owner, const ConfigTexts& texts) {
  if (check.kind == RuleCheckKind::Message) {
    messages.ShowMessage(owner, check.text, uikit::MB_OK | uikit::MB_ICONWARNING);
  } else if (check.kind == RuleCheckKind::Report) {
    std::wstring extra = check.extra;
    messages.ShowErrorReport(owner, nullptr, kReportBox, check.code, texts.ruleEditor.openingFile, &extra, check.path);
  }
}

// op must be a valid position, since kOperations.at throws otherwise; a form that passed
// CheckRuleForm meets this. Values of classes the operation does not belong to keep RuleConfig's
// defaults, apart from the lists, which are always copied.
RuleConfig RuleFromForm(const RuleForm& form) {
  const int op = form.operation;
  RuleConfig rule;
  rule.operation = kOperations.at(static_cast<size_t>(op)).code;
  rule.pathIn = form.pathIn;
  rule.pathOut = form.pathOut;
  rule.pathError = form.pathError;
  // The CS profile is stored only when the index is within csNames; otherwise it keeps its
  // default.
  if (UsesCsProfile(op) && form.csIndex >= 0 && form.csIndex < static_cast<int>(form.csNames.size()))
    rule.zcsProfile = form.csNames[static_cast<size_t>(form.csIndex)];
  rule.recipients = form.recipients;
  // This reverses OpenRuleForm's shift: in the ZIP/GZIP list, index 1 (GZIP) stores 2. A selection
  // of -1 (none) counts as 0.
  if (ArchivesOrNot(op)) rule.zipFile = static_cast<uint32_t>(std::max(form.secondList.index, 0));
  if (ArchivesZipOrGzip(op)) rule.zipFile = static_cast<uint32_t>(std::max(form.secondList.index, 0) + 1);
  if (op == kOpResg) {
    rule.inFormatDet = form.inFormat.index == 1 ? 1 : 0;
    rule.outFormatDet = form.secondList.index == 1 ? 1 : 0;
    const int resign = form.resignProfile.index;
    if (resign >= 0 && resign < static_cast<int>(form.csNames.size()))
      rule.resignProfile = form.csNames[static_cast<size_t>(resign)];
  }
  if (op == kOpMove) {
    // A "0" here is no second folder, as the editor shows it: never a folder named "0".
    rule.pathOut2 = UnlessZero(form.field);
    rule.delExt = form.moveEdits[0].text;
    rule.addExt = form.moveEdits[1].text;
    rule.folders = form.moveEdits[2].text;
    rule.copyFolders = form.nameFormat.text;
  }
  if (op == kOpPack) {
    rule.archCount = static_cast<uint32_t>(std::max(form.numbers[0].value, 0));
    rule.archSize = static_cast<uint32_t>(std::max(form.numbers[1].value, 0));
    rule.archTimeout = static_cast<uint32_t>(std::max(form.numbers[2].value, 0));
    rule.archName = form.nameFormat.text;
  }
  if (op == kOpExec) {
    rule.execName = form.field;
    rule.execTimeout = static_cast<uint32_t>(std::max(form.numbers[0].value, 0));
  }
  // Every rule produced by the editor is switched on.
  rule.isOn = 1;
  rule.description = form.description;
  rule.masks = form.masks;
  rule.signerLists = form.signerLists;
  return rule;
}

// The field shows the new list's count.
void TakeRecipients(RuleForm& form, std::vector<std::wstring> recipients) {
  form.recipients = std::move(recipients);
  form.field = std::to_wstring(form.recipients.size());
}

void TakeSignerLists(RuleForm& form, std::vector<RuleSignerList> signerLists) {
  form.signerLists = std::move(signerLists);
  form.field = std::to_wstring(form.signerLists.size());
}

// extensionSettings must hold at least six entries. Extension masks go in first, so a rule mask
// equal to one of them is not added again. Rules and their masks are walked from the end, and each
// unseen mask is inserted at the front. For example, rule A {*.a,*.b} followed by rule B {*.a}
// gives *.b, *.a, then the extension masks.
std::vector<std::wstring> MaskSuggestions(const ConfigState& state, const ProfileConfig& profile) {
  std::vector<std::wstring> masks;
  for (size_t i = 0; i < 6; ++i) masks.push_back(L"*." + state.extensionSettings[i]);
  for (const std::wstring& extension : state.additionalExtensions) masks.push_back(L"*." + extension);
  for (auto rule = profile.rules.rbegin(); rule != profile.rules.rend(); ++rule) {
    for (auto mask = rule->masks.rbegin(); mask != rule->masks.rend(); ++mask)
      if (std::find(masks.begin(), masks.end(), *mask) == masks.end()) masks.insert(masks.begin(), *mask);
  }
  return masks;
}

}  // namespace tallowen
