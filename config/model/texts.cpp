#include "config/model/texts.h"

#include <cstring>

#include "common/registry_values.h"
#include "platform/text.h"

namespace tallowen {

const ConfigTexts kEnglishTexts = {
    .programTitle = L"ZEMRA VO KVAR Service - configuration",
    .errBoxCaption = L"Error",
    .okButton = L"OK",
    .continueButton = L"Continue",
    .warningCaption = L"Warning:",
    .exitWithoutSaving = L"Some changes has not been saved. Exit without saving?",
    .openKey = "Create (open) register key %s",
    .searchSubkeys = "Search register key %s subkeys",
    .deleteKey = "Delete register key %s",
    .readInteger = "Reading integer value '%s' from register",
    .readString = "Reading string value '%s' from register",
    .readMulti = "Reading multistring value '%s' from register",
    .writeInteger = "Writing integer value '%s' into register",
    .writeString = "Writing string value '%s' into register",
    .writeMulti = "Writing multistring value '%s' into register",
    .memoryAllocation = "Memory allocation",
    .reportActionEnd = ".\r\n",
    .reportCodeSeparator = " - ",
    .reportDescriptionEnd = ".",
    .alreadyStarted = "%s allready started",
    .createProcessLock = "Create programm process mutex",
    .exitButton = L"Exit",
    .saveButton = L"Save",
    .saveAndExitButton = L"Save and exit",
    .exitWithoutSavingButton = L"Exit without saving",
    .logPath = L"Log path",
    .addRule = L"Add rule",
    .copyRule = L"Copy rule",
    .editRule = L"Edit rule",
    .deleteRule = L"Delete rule",
    .makeFirst = L"Make first",
    .moveUp = L"Move up",
    .moveDown = L"Move down",
    .makeLast = L"Make last",
    .addProfile = L"Add profile",
    .editProfile = L"Edit profile",
    .deleteProfile = L"Delete profile",
    .exportProfileRules = L"Export profile rules",
    .importProfileRules = L"Import profile rules",
    .configurations = L"Configurations",
    .openProfile = L"Open profile",
    .profilesColumn = L"Profiles",
    .profileField = L"Profile: ",
    .csProfileField = L"CS profile: ",
    .csProfileCount = L"CS profile's num: %d",
    .searchLabel = L"Search by field \"Description\"",
    .fileMenu = L"File",
    .profilesMenu = L"Profiles",
    .rulesMenu = L"Rules",
    .exitItem = L"Exit",
    .aboutItem = L"About programm...",
    .ruleColumns = {L"", L"Description", L"Rules", L"Input folder", L"Output folder", L"Error folder", L"Masks",
                    L"CS profile", L"Extra"},
    .operationNames = {L"Encrypt", L"Decrypt", L"Hash file", L"Encode b64", L"Decode b64", L"Attached signature",
                       L"Verify attached signature", L"Verify and delete attached signature", L"Move", L"Delete",
                       L"Encrypt long file", L"Decrypt long file", L"Create detached signature",
                       L"Add detached signature", L"Verify detached signature",
                       L"Delete signatures without verification", L"Resign",
                       L"Create attached signature and encrypt", L"Decrypt, verify and delete attached signatures",
                       L"Archivate file", L"Unarchivate file", L"Pack files", L"Unpack files", L"Execute"},
    .extraSeparator = L"; ",
    .zipArchivation = L"ZIP archivation",
    .gzipArchivation = L"GZIP archivation",
    .detachedSignature = L"Detached signature",
    .attachedSignature = L"Attached signature",
    .resignArrow = L"->",
    .ruleEditor =
        {
            .addCaption = L"Add rule",
            .editCaption = L"Edit rule",
            .exitButton = L"Exit",
            .descriptionLabel = L"Descrip\ntion",
            .csProfileLabel = L"CS profile: ",
            .inButton = L"IN",
            .outButton = L"OUT",
            .errorButton = L"ERROR",
            .inputFolderTip = L"Input folder",
            .outputFolderTip = L"Output folder",
            .errorFolderTip = L"Error folder",
            .addRecipientsTip = L"Add recipients",
            .addSignersTip = L"Add signers",
            .secondOutputFolderTip = L"Second Output folder ",
            .executableFileTip = L"Executable file:",
            .addMaskTip = L"Add",
            .editMaskTip = L"Edit",
            .deleteMaskTip = L"Delete",
            .masksColumn = L"Masks",
            .noArchivation = L"No",
            .zipArchivation = L"ZIP archivation",
            .gzipArchivation = L"GZIP archivation",
            .attachedSignature = L"Attached signature",
            .detachedSignature = L"Detached signature",
            .useArchivation = L"Use archivation:",
            .inputSignatureFormat = L"Input signature format:",
            .outputSignatureFormat = L"Output signature format:",
            .newSignatureProfile = L"New signature profile:",
            .deleteExtension = L"Delete extension:",
            .addExtension = L"Add extension:",
            .accountingFormat = L"Accounting format:",
            .accountingCopyFormat = L"Accounting copy format:",
            .fileCount = L"File count:",
            .archiveSize = L"Archive size (KB.):",
            .archivationTimeout = L"Archivation timeout (min.):",
            .archivesNameFormat = L"Archives name format:",
            .executionTimeout = L"Execution timeout (min.):",
            .programFilter = L"All files (*.*)|*.*||",
            .recipientsMustBeClean =
                L"Recipients field must be clean to change CS profile.\r\nDelete all recipients from rule?",
            .signersMustBeClean =
                L"Signers field must be clean to change CS profile.\r\nDelete all signer lists from rule?",
            .deleteMasks = L"Delete %d mask(s)?",
            .maskCaption = L"Mask",
            .noMaskSelected = L"No Mask selected.",
            .noOperationSelected = L"No operation selected.",
            .noInputFolder = L"No Input folder selected.",
            .noOutputFolder = L"No Output folder selected.",
            .noErrorFolder = L"No Error folder selected.",
            .openingFile = "Opening file %s",
            .badInputFolder = L"Bad Input folder.",
            .badOutputFolder = L"Bad Output folder.",
            .badErrorFolder = L"Bad Error folder.",
            .badSecondOutputFolder = L"Bad Second Output folder.",
            .noCertificate = L"No certificate is selected for operation.",
            .noExecutable = L"Executable file is not set.",
        },
};

// The Russian table joins here under HALVARN_EDITION_RUSSIAN.
const ConfigTexts& Texts() { return kEnglishTexts; }

uikit::BoxTexts BoxTextsOf(const ConfigTexts& texts) {
  return {texts.errBoxCaption, texts.okButton, texts.continueButton, texts.warningCaption};
}

const char* ProgramActionText(const char* familyText) {
  const ConfigTexts& texts = Texts();
  const struct {
    TextTemplate family;
    const char* program;
  } map[] = {
      {kTextReadInteger, texts.readInteger},   {kTextReadString, texts.readString},
      {kTextReadMulti, texts.readMulti},       {kTextWriteInteger, texts.writeInteger},
      {kTextWriteString, texts.writeString},   {kTextWriteMulti, texts.writeMulti},
      {kTextMemoryAllocation, texts.memoryAllocation},
  };
  if (familyText == nullptr) return familyText;
  for (const auto& entry : map) {
    if (platform::WideToAnsi(std::wstring(entry.family.Raw())) == familyText) return entry.program;
  }
  return familyText;
}

}  // namespace tallowen
