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
    .chooser =
        {
            .waitText = L"Please, wait, cryptocontext initialization can take up to 30 seconds.",
            .contextInitialization = "Cryptocontext initialization",
            .ldapConnection = "Conneting to network store (LDAP)",
            .continueWithoutLdap = "%s (0x%X).\r\nContinue without LDAP?",
            .crlConnection = "Connetion to CRL distribution point",
            .continueWithoutCrl = "%s (0x%X).\r\nContinue without loading CRL?",
            .failureTextEnd = ".\r\n\r\n",
            .searchAllLocal = "Searching of all certificate in local store",
            .searchSubject = "Searching for certificate %s",
            .probeSubject = "CN=QQQ,C=RU",
            .sortField = L"Sort field:",
            .filterLabel = L"Filter:",
            .subjectsColumn = L"Subjects",
            .recipientsColumn = L"Recipients",
            .signersColumn = L"Signers",
            .fromLocalStore = L"From local store",
            .fromGroup = L"From group",
            .fromLdap = L"From LDAP",
            .selectAll = L"Select all",
            .clear = L"Clear",
            .deleteAll = L"Delete all",
            .save = L"Save",
            .exit = L"Exit",
            .editListTitle = L"Edit list",
            .addListTitle = L"Add list",
            .addRecipientsTitle = L"Add recipients",
            .listNameLabel = L"List name:",
            .groupFilesName = L"User groups files",
            .groupExtension = L"grx",
            .newGroupName = L"New group.%ls",
            .fileFilter = L"%ls (*.%ls)|*.%ls|All files (*.*)|*.*||",
            .noSignersSelected = L"No signers selected.",
            .noUsersSelected = L"No users selected.",
            .deleteAllItems = L"Delete all list items?",
            .signerUsedNote = L"Signer\r\n\"%ls\"\r\nis used in list\r\n\"%ls\"\r\n\r\n",
            .signersExcluded = L"Following signers are used in other lists and had been excluded:\r\n\r\n",
            .subjectCaption = L"Subject",
            .signerCaption = L"Signer",
            .recipientCaption = L"Recipient",
            .noListName = L"No list name",
            .listNameTaken = L"List with this name already exists",
            .listNameBackslash = L"List name cannot contain '\\'.",
            .noCertificatesForUser = L"No certificates found for user %ls.\r\nContinue to check other users?",
            .openingFile = "Opening file %s",
            .sizingFile = "Getting size of file %s",
            .readingFile = "Reading file %s",
            .closingFile = "Closing file %s",
            .creatingFile = "Creating file %s",
            .writingFile = "Writing file %s",
            .subjectFields = L"Common name (CN)\n Surname (SN)\n Given name (GN)\n Country (C)\n State (ST)\n"
                             L" Locality (L)\n Street (STREET)\n Organization (O)\n Organization unit (OU)\n"
                             L" Title (T)\n Primary State Registration Number (OGRN)\n"
                             L" Primary State Registration Number of the Sole Proprietor (OGRNIP)\n"
                             L" Insurance Number of Individual Ledger Account (SNILS)\n"
                             L" Individual Taxpayer Number (INN)\n Domain constrain (DC)\n"
                             L" Address RFC822 (EMAIL)\n (UNSTRUCTUREDNAME)\n (UNSTRUCTUREDADDRESS)\n",
            .filterCaption = L"Filter",
            .searchFieldLabel = L"Search field:",
            .patternLabel = L"Type sample for certificate owner search\r\n(* represents any symbol):",
            .wholeNameField = L"<Search by entire name>",
            .selectFieldForFilter = L"Select field for filter",
            .noCertificatesForRequest = L"No certificates found for your request",
            .signerListsCaption = L"Signer lists",
            .listNameColumn = L"List name",
            .signersCountColumn = L"Signers",
            .add = L"Add",
            .edit = L"Edit",
            .remove = L"Delete",
            .deleteLists = L"Delete %d list(s)?",
            .listNameDetail = L"List name",
            .detailSeparator = L": ",
            .signerDetail = L"Signer",
            .signerNumber = L" %d:",
            .signerListCaption = L"Signer list",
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
