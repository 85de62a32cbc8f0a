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
    .commands =
        {
            .deleteProfileQuestion = L"Delete profile '%ls'?",
            .lastProfile = L"Last profile cannot be deleted.",
            .deleteRulesQuestion = L"Delete %d rule(s)?",
            .exchangeFilterFormat = L"%ls (*.%ls)|*.%ls|All files (*.*)|*.*||",
            .exchangeTypeName = L"Profiles",
            .exchangeExtension = L"prx",
            .noRules = L"Profile contains no rules.",
            .creatingFile = "Creating file %s",
            .writingFile = "Writing file %s",
            .closingFile = "Closing file %s",
            .openingFile = "Opening file %s",
            .gettingFileSize = "Getting size of file %s",
            .readingFile = "Reading file %s",
            .resignTo = L"Resign to CS profile: ",
            .recipient = L"Recipient",
            .numberSuffix = L" %d:",
            .listName = L"List name",
            .nameSeparator = L": ",
            .signer = L"Signer",
            .secondOutputFolder = L"Second Output folder ",
            .deleteExtension = L"Delete extension:",
            .addExtension = L"Add extension:",
            .accountingFormat = L"Accounting format:",
            .accountingCopyFormat = L"Accounting copy format:",
            .fileCount = L"File count:",
            .archiveSize = L"Archive size (KB.):",
            .archivationTimeout = L"Archivation timeout (min.):",
            .archivesNameFormat = L"Archives name format:",
            .executableFile = L"Executable file:",
            .executionTimeout = L"Execution timeout (min.):",
            .labelValueSeparator = L" ",
            .lineBreak = L"\r\n",
            .blockEnd = L"\r\n\r\n",
            .makerName = L"ORLANT",
            .productName = L"ZEMRA VO KVAR Service",
            .versionFormat = L"ZEMRA VO KVAR Service - configuration%ls Version 1.0",
            .platformText = L" (x64)",
            .buildFormat = L"%ls.0%ls.%ls",
            .buildNumber = L"453",
            .revision = L"0",
        },
    .profileSettings =
        {
            .editor =
                {
                    .addCaption = L"Add profile",
                    .editCaption = L"Edit profile",
                    .nameLabel = L"Type profile name",
                    .csGroup = L"CS profile setting's: ",
                    .notUseLdap = L"Do not use LDAP",
                    .notAddCert = L"Do not add certificate into signature",
                    .notCopyToLocal = L"Do not add certificate into local store",
                    .notLoadCrl = L"Do not load CRL from distribution point",
                    .frequency = L"Frequency (h.):",
                    .useTsp = L"Use TSP server:",
                    .verifyTsp = L"Verify time stamp while signature verification",
                    .noTspIsError = L"Admit the lack of time stamp as an error",
                    .useAia = L"Allow AIA and CDP access while building chains",
                    .verifyFile = L"Create report file after verifying attached signature",
                    .verifyXFile = L"Create report file after verifying and deleting attached signature",
                    .verifyDetFile = L"Create report file after verifying detached signature",
                    .verifyResignFile = L"Create report file after verifying resigning file",
                    .handlerTimeout = L"Handler timeout (sec.):",
                    .renameConfFiles = L"Rename files in Output directory if name conflict happens",
                    .addCsProfileTip = L"Add CS profile",
                    .deleteCsProfileTip = L"Delete",
                    .chooserCaption = L"Add CS profile",
                    .chooserLabel = L"Choose CS profile",
                    .typeTsp = L"Please, type TSP data.",
                    .lastCsProfile = L"Last CS profile in list cannot be deleted.",
                    .selectToDelete = L"Select list item to delete.",
                    .deleteCsProfile = TextTemplate(L"Delete CS profile '%s' from list?"),
                    .rulesUseCsProfile = TextTemplate(
                        L"Rule(s) '%s' of profile '%s' are using sertificates of CS profile '%s'.\r\n"
                        L"Validation of these rules will be nessesary for proper work.\r\n"),
                    .typeName = L"Please, type a name for profile.",
                    .nameTooLong = TextTemplate(L"Profile name cannot be longer than %d symbols."),
                    .nameOfSpaces = L"Profile name cannot consist from spaces only.",
                    // Ours: such names would nest registry keys, break log paths or
                    // make the service run another profile.
                    .nameBadCharacters = L"Profile name cannot contain '\\', '/', '-' or control symbols.",
                    .chooseTimeout = L"Please, choose handler timeout.",
                    .profileExists = TextTemplate(L"Profile '%s' allready exists."),
                    .noCsProfiles = L"No CS profiles found.",
                },
            .settings =
                {
                    .caption = L"Configurations",
                    .applyButton = L"Apply",
                    .extensionLabels = {L"Signed files:", L"Files with detached signature:", L"Encrypted files:",
                                        L"Files in b64 format:", L"Hash files:",
                                        L"Files with signature verification report:", L"ZIP archives:",
                                        L"GZIP archives:"},
                    .basicGroup = L"Basic file name extensions",
                    .additionalLabel = L"Additional file name extensions:",
                    .addTip = L"Add",
                    .deleteTip = L"Delete",
                    .selectToDelete = L"Select list item to delete.",
                    .deleteExtension = TextTemplate(L"Delete additional extension '%s'?"),
                    .chooseExtension = {L"Please, choose extension for files with attached signature.",
                                        L"Please, choose extension for files with detached signature.",
                                        L"Please, choose extension for encrypted files.",
                                        L"Please, choose extension for b64 files.",
                                        L"Please, choose extension for hash files.",
                                        L"Please, choose extension for files with signature verification report."},
                    .unsavedChanges = L"Some changes has not been saved. Exit without saving?",
                    .addExtension = L"Add additional extension:",
                    .logCaption = L"Log path",
                    .logSizeLabel = L"Log files size (KB.):",
                    .openingFile = "Opening file %s",
                    .badLogPath = L"Bad Log path.",
                    .logSizeTooSmall = L"Log files size must be bigger than 400 KB.",
                    .logSizeCaption = L"ZEMRA automized client KVAR: Service",
                },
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
