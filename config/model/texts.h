// The texts of the configuration program, exactly as it shows them.
//
// One table per edition, of one shape (ConfigTexts), so that an edition swaps
// the whole table and the tests read the same entries the program shows.
// Texts with places are TextTemplates, filled by FillText; action texts of
// error reports have one "%s" for a name. Misspellings are the program's own
// and stay.
#pragma once

#include <string>
#include <vector>

#include "common/rule_operations.h"
#include "config/model/command_texts.h"
#include "config/model/editor_texts.h"
#include "config/model/chooser_texts.h"
#include "common/text_template.h"
#include "uikit/seams/seams.h"

namespace tallowen {

// The rule editor and its mask dialog.
struct RuleEditorTexts {
  const wchar_t* addCaption;
  const wchar_t* editCaption;
  const wchar_t* exitButton;
  const wchar_t* descriptionLabel;  // two lines
  const wchar_t* csProfileLabel;
  const wchar_t* inButton;
  const wchar_t* outButton;
  const wchar_t* errorButton;
  // Tooltips.
  const wchar_t* inputFolderTip;
  const wchar_t* outputFolderTip;
  const wchar_t* errorFolderTip;
  const wchar_t* addRecipientsTip;
  const wchar_t* addSignersTip;
  const wchar_t* secondOutputFolderTip;
  const wchar_t* executableFileTip;
  const wchar_t* addMaskTip;
  const wchar_t* editMaskTip;
  const wchar_t* deleteMaskTip;
  const wchar_t* masksColumn;
  // List entries.
  const wchar_t* noArchivation;
  const wchar_t* zipArchivation;
  const wchar_t* gzipArchivation;
  const wchar_t* attachedSignature;
  const wchar_t* detachedSignature;
  // Row labels.
  const wchar_t* useArchivation;
  const wchar_t* inputSignatureFormat;
  const wchar_t* outputSignatureFormat;
  const wchar_t* newSignatureProfile;
  const wchar_t* deleteExtension;
  const wchar_t* addExtension;
  const wchar_t* accountingFormat;
  const wchar_t* accountingCopyFormat;
  const wchar_t* fileCount;
  const wchar_t* archiveSize;
  const wchar_t* archivationTimeout;
  const wchar_t* archivesNameFormat;
  const wchar_t* executionTimeout;
  // The program picker of EXEC.
  const wchar_t* programFilter;
  // Questions and refusals.
  const wchar_t* recipientsMustBeClean;
  const wchar_t* signersMustBeClean;
  TextTemplate deleteMasks;  // "%d": the number of masks
  const wchar_t* maskCaption;
  const wchar_t* noMaskSelected;
  const wchar_t* noOperationSelected;
  const wchar_t* noInputFolder;
  const wchar_t* noOutputFolder;
  const wchar_t* noErrorFolder;
  TextTemplate openingFile;  // action text; argument: the folder
  const wchar_t* badInputFolder;
  const wchar_t* badOutputFolder;
  const wchar_t* badErrorFolder;
  const wchar_t* badSecondOutputFolder;
  const wchar_t* noCertificate;
  const wchar_t* noExecutable;
};

struct ConfigTexts {
  // Caption of every message box of the program.
  const wchar_t* programTitle;

  // The box dialogs.
  const wchar_t* errBoxCaption;
  const wchar_t* okButton;
  const wchar_t* continueButton;
  const wchar_t* warningCaption;

  // Leaving the program.
  const wchar_t* exitWithoutSaving;

  // Registry keys (argument: the key's full name).
  TextTemplate openKey;
  TextTemplate searchSubkeys;
  TextTemplate deleteKey;

  // The registry value family.
  TextTemplate readInteger;
  TextTemplate readString;
  TextTemplate readMulti;
  TextTemplate writeInteger;
  TextTemplate writeString;
  TextTemplate writeMulti;
  TextTemplate memoryAllocation;

  // Start: "%s allready started" with the program title; the lock failure.
  TextTemplate alreadyStarted;
  TextTemplate createProcessLock;

  // The main window: buttons and fields by control id, then the menus.
  const wchar_t* exitButton;  // button 2 before its final text
  const wchar_t* saveButton;
  const wchar_t* saveAndExitButton;
  const wchar_t* exitWithoutSavingButton;
  const wchar_t* logPath;
  const wchar_t* addRule;
  const wchar_t* copyRule;
  const wchar_t* editRule;
  const wchar_t* deleteRule;
  const wchar_t* makeFirst;
  const wchar_t* moveUp;
  const wchar_t* moveDown;
  const wchar_t* makeLast;
  const wchar_t* addProfile;
  const wchar_t* editProfile;
  const wchar_t* deleteProfile;
  const wchar_t* exportProfileRules;
  const wchar_t* importProfileRules;
  const wchar_t* configurations;
  const wchar_t* openProfile;
  const wchar_t* profilesColumn;
  const wchar_t* profileField;
  const wchar_t* csProfileField;
  TextTemplate csProfileCount;  // "%d": the open profile's CS profiles
  const wchar_t* searchLabel;
  const wchar_t* fileMenu;
  const wchar_t* profilesMenu;
  const wchar_t* rulesMenu;
  const wchar_t* exitItem;
  const wchar_t* aboutItem;
  // The rule list's column titles, left to right.
  const wchar_t* ruleColumns[9];
  // The operations' display names, in the order of the list of operations.
  const wchar_t* operationNames[kOperationCount];
  // Parts of the rule list's "Extra" cell.
  const wchar_t* extraSeparator;
  const wchar_t* zipArchivation;
  const wchar_t* gzipArchivation;
  const wchar_t* detachedSignature;
  const wchar_t* attachedSignature;
  const wchar_t* resignArrow;

  // The profile and rule commands, the exchange file, details and about box.
  CommandTexts commands;
  // The profile editor and the settings dialogs.
  ProfileSettingsTexts profileSettings;
  // Certificate selection: contexts, searches, chooser, filter, signer lists.
  ChooserTexts chooser;
  // The rule editor.
  RuleEditorTexts ruleEditor;
};

extern const ConfigTexts kEnglishTexts;
extern const ConfigTexts kRussianTexts;

// The table of the edition this program was built as (common/edition.h).
const ConfigTexts& Texts();

// Every text of a table with the name of its field ("commands.noRules",
// "ruleColumns[3]"), templates as their raw text: what the checks of the
// editions compare.
struct TextEntry {
  std::string field;
  std::wstring text;
};
std::vector<TextEntry> TextEntries(const ConfigTexts& texts);
// How many pointer-sized texts a table holds; TextEntries lists each once.
constexpr size_t kTextSlotCount = sizeof(ConfigTexts) / sizeof(const wchar_t*);

// The box dialogs' texts of a table.
uikit::BoxTexts BoxTextsOf(const ConfigTexts& texts);

// The program's form of an action text of the shared registry family (given
// by the family's own constant); the text itself when it is none of them.
TextTemplate ProgramActionText(TextTemplate familyText);

}  // namespace tallowen
