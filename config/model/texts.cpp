/*
 * Defines the configuration program's texts twice, as the English and the Russian ConfigTexts
 * tables of the same shape. Texts() hands the edition's table to the rest of the program.
 * TextEntries flattens a table into pairs of field path and text, BoxTextsOf picks the four texts
 * the uikit message boxes need, and ProgramActionText swaps a registry or memory action text
 * shared with other programs for this program's own wording.
 */
#include "config/model/texts.h"

#include "common/config_records.h"
#include "common/edition.h"
#include "common/registry_values.h"
#include "platform/text.h"

namespace tallowen {

// Designated initializers must follow the declaration order of ConfigTexts and its nested structs,
// and any member left out gets its default, so a new field goes in the same place in both tables.
// Because the table is constexpr, every value is a compile-time constant. The registry and memory
// action texts here are the shared family constants themselves, so ProgramActionText leaves them
// unchanged in this edition. The subjectFields text must end in a line feed and keep its
// parenthesised tags, which SubjectFieldNames and GetSubjectFieldTag read.
constexpr ConfigTexts kEnglishTexts = {
    .programTitle = L"ZEMRA VO KVAR Service - configuration",
    .errBoxCaption = L"Error",
    .okButton = L"OK",
    .continueButton = L"Continue",
    .warningCaption = L"Warning:",
    .exitWithoutSaving = L"Some changes has not been saved. Exit without saving?",
    .openKey = kEnglishKeyActions.openKey,
    .searchSubkeys = kEnglishKeyActions.searchSubkeys,
    .deleteKey = kEnglishKeyActions.deleteKey,
    .readInteger = kTextReadInteger,
    .readString = kTextReadString,
    .readMulti = kTextReadMulti,
    .writeInteger = kTextWriteInteger,
    .writeString = kTextWriteString,
    .writeMulti = kTextWriteMulti,
    .memoryAllocation = kTextMemoryAllocation,
    .alreadyStarted = TextTemplate(L"%s allready started"),
    .createProcessLock = TextTemplate(L"Create programm process mutex"),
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
    .csProfileCount = TextTemplate(L"CS profile's num: %d"),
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
            .deleteProfileQuestion = TextTemplate(L"Delete profile '%s'?"),
            .lastProfile = L"Last profile cannot be deleted.",
            .deleteRulesQuestion = TextTemplate(L"Delete %d rule(s)?"),
            .exchangeFilterFormat = TextTemplate(L"%s (*.%s)|*.%s|All files (*.*)|*.*||"),
            .exchangeTypeName = L"Profiles",
            .exchangeExtension = L"prx",
            .noRules = L"Profile contains no rules.",
            .creatingFile = TextTemplate(L"Creating file %s"),
            .writingFile = TextTemplate(L"Writing file %s"),
            .closingFile = TextTemplate(L"Closing file %s"),
            .openingFile = TextTemplate(L"Opening file %s"),
            .gettingFileSize = TextTemplate(L"Getting size of file %s"),
            .readingFile = TextTemplate(L"Reading file %s"),
            .resignTo = L"Resign to CS profile: ",
            .recipient = L"Recipient",
            .numberSuffix = TextTemplate(L" %d:"),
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
            .versionFormat = TextTemplate(L"ZEMRA VO KVAR Service - configuration%s Version 1.0"),
            .platformText = L" (x64)",
            .buildFormat = TextTemplate(L"%s.0%s.%s"),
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
                    .openingFile = TextTemplate(L"Opening file %s"),
                    .badLogPath = L"Bad Log path.",
                    .logSizeTooSmall = L"Log files size must be bigger than 400 KB.",
                    .logSizeCaption = L"ZEMRA automized client KVAR: Service",
                },
        },
    .chooser =
        {
            .waitText = L"Please, wait, cryptocontext initialization can take up to 30 seconds.",
            .contextInitialization = TextTemplate(L"Cryptocontext initialization"),
            .ldapConnection = TextTemplate(L"Conneting to network store (LDAP)"),
            .continueWithoutLdap = TextTemplate(L"%s (0x%s).\r\nContinue without LDAP?"),
            .crlConnection = TextTemplate(L"Connetion to CRL distribution point"),
            .continueWithoutCrl = TextTemplate(L"%s (0x%s).\r\nContinue without loading CRL?"),
            .searchAllLocal = TextTemplate(L"Searching of all certificate in local store"),
            .searchSubject = TextTemplate(L"Searching for certificate %s"),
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
            .newGroupName = TextTemplate(L"New group.%s"),
            .fileFilter = TextTemplate(L"%s (*.%s)|*.%s|All files (*.*)|*.*||"),
            .noSignersSelected = L"No signers selected.",
            .noUsersSelected = L"No users selected.",
            .deleteAllItems = L"Delete all list items?",
            .signerUsedNote = TextTemplate(L"Signer\r\n\"%s\"\r\nis used in list\r\n\"%s\"\r\n\r\n"),
            .signersExcluded = L"Following signers are used in other lists and had been excluded:\r\n\r\n",
            .subjectCaption = L"Subject",
            .signerCaption = L"Signer",
            .recipientCaption = L"Recipient",
            .noListName = L"No list name",
            .listNameTaken = L"List with this name already exists",
            .listNameBackslash = L"List name cannot contain '\\'.",
            .noCertificatesForUser =
                TextTemplate(L"No certificates found for user %s.\r\nContinue to check other users?"),
            .openingFile = TextTemplate(L"Opening file %s"),
            .sizingFile = TextTemplate(L"Getting size of file %s"),
            .readingFile = TextTemplate(L"Reading file %s"),
            .closingFile = TextTemplate(L"Closing file %s"),
            .creatingFile = TextTemplate(L"Creating file %s"),
            .writingFile = TextTemplate(L"Writing file %s"),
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
            .deleteLists = TextTemplate(L"Delete %d list(s)?"),
            .listNameDetail = L"List name",
            .detailSeparator = L": ",
            .signerDetail = L"Signer",
            .signerNumber = TextTemplate(L" %d:"),
            .signerListCaption = L"Signer list",
        },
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
            .deleteMasks = TextTemplate(L"Delete %d mask(s)?"),
            .maskCaption = L"Mask",
            .noMaskSelected = L"No Mask selected.",
            .noOperationSelected = L"No operation selected.",
            .noInputFolder = L"No Input folder selected.",
            .noOutputFolder = L"No Output folder selected.",
            .noErrorFolder = L"No Error folder selected.",
            .openingFile = TextTemplate(L"Opening file %s"),
            .badInputFolder = L"Bad Input folder.",
            .badOutputFolder = L"Bad Output folder.",
            .badErrorFolder = L"Bad Error folder.",
            .badSecondOutputFolder = L"Bad Second Output folder.",
            .noCertificate = L"No certificate is selected for operation.",
            .noExecutable = L"Executable file is not set.",
        },
};

// The Russian table has the same members in the same order. It keeps the parenthesised tags in
// subjectFields as they are in English, because GetSubjectFieldTag reads them to match the letters
// in certificate subjects. File extensions, probeSubject, separators and build texts stay as in
// English. Each template keeps the placeholders of its English twin in the same order, because
// callers pass the same arguments whichever table is in use. The registry action texts are this
// table's own, so ProgramActionText replaces the shared family texts with them.
constexpr ConfigTexts kRussianTexts = {
    .programTitle = L"Служба ZEMRA VO KVAR - конфигурация",
    .errBoxCaption = L"Ошибка",
    .okButton = L"ОК",
    .continueButton = L"Продолжить",
    .warningCaption = L"Внимание:",
    .exitWithoutSaving = L"Есть несохранённые изменения. Выйти без сохранения?",
    .openKey = kRussianKeyActions.openKey,
    .searchSubkeys = kRussianKeyActions.searchSubkeys,
    .deleteKey = kRussianKeyActions.deleteKey,
    .readInteger = TextTemplate(L"Чтение целочисленного параметра '%s' из реестра"),
    .readString = TextTemplate(L"Чтение строкового параметра '%s' из реестра"),
    .readMulti = TextTemplate(L"Чтение мультистрокового параметра '%s' из реестра"),
    .writeInteger = TextTemplate(L"Запись целочисленного параметра '%s' в реестр"),
    .writeString = TextTemplate(L"Запись строкового параметра '%s' в реестр"),
    .writeMulti = TextTemplate(L"Запись мультистрокового параметра '%s' в реестр"),
    .memoryAllocation = TextTemplate(L"Выделение памяти"),
    .alreadyStarted = TextTemplate(L"%s уже запущена"),
    .createProcessLock = TextTemplate(L"Создание мьютекса процесса программы"),
    .exitButton = L"Выход",
    .saveButton = L"Сохранить",
    .saveAndExitButton = L"Сохранить и выйти",
    .exitWithoutSavingButton = L"Выйти без сохранения",
    .logPath = L"Папка журналов",
    .addRule = L"Добавить правило",
    .copyRule = L"Копировать правило",
    .editRule = L"Изменить правило",
    .deleteRule = L"Удалить правило",
    .makeFirst = L"Сделать первым",
    .moveUp = L"Переместить вверх",
    .moveDown = L"Переместить вниз",
    .makeLast = L"Сделать последним",
    .addProfile = L"Добавить профиль",
    .editProfile = L"Изменить профиль",
    .deleteProfile = L"Удалить профиль",
    .exportProfileRules = L"Экспорт правил профиля",
    .importProfileRules = L"Импорт правил профиля",
    .configurations = L"Настройки",
    .openProfile = L"Открыть профиль",
    .profilesColumn = L"Профили",
    .profileField = L"Профиль: ",
    .csProfileField = L"Профиль СКЗИ: ",
    .csProfileCount = TextTemplate(L"Число профилей СКЗИ: %d"),
    .searchLabel = L"Поиск по полю \"Описание\"",
    .fileMenu = L"Файл",
    .profilesMenu = L"Профили",
    .rulesMenu = L"Правила",
    .exitItem = L"Выход",
    .aboutItem = L"О программе...",
    .ruleColumns = {L"", L"Описание", L"Правила", L"Входная папка", L"Выходная папка", L"Папка ошибок", L"Маски",
                    L"Профиль СКЗИ", L"Дополнительно"},
    .operationNames = {L"Зашифровать", L"Расшифровать", L"Хэшировать файл", L"Кодировать в b64",
                       L"Декодировать из b64", L"Присоединённая подпись", L"Проверить присоединённую подпись",
                       L"Проверить и удалить присоединённую подпись", L"Переместить", L"Удалить",
                       L"Зашифровать длинный файл", L"Расшифровать длинный файл", L"Создать отсоединённую подпись",
                       L"Добавить отсоединённую подпись", L"Проверить отсоединённую подпись",
                       L"Удалить подписи без проверки", L"Переподписать",
                       L"Создать присоединённую подпись и зашифровать",
                       L"Расшифровать, проверить и удалить присоединённые подписи", L"Архивировать файл",
                       L"Разархивировать файл", L"Упаковать файлы", L"Распаковать файлы", L"Выполнить"},
    .extraSeparator = L"; ",
    .zipArchivation = L"Архивация ZIP",
    .gzipArchivation = L"Архивация GZIP",
    .detachedSignature = L"Отсоединённая подпись",
    .attachedSignature = L"Присоединённая подпись",
    .resignArrow = L"->",
    .commands =
        {
            .deleteProfileQuestion = TextTemplate(L"Удалить профиль '%s'?"),
            .lastProfile = L"Последний профиль нельзя удалить.",
            .deleteRulesQuestion = TextTemplate(L"Удалить правила (%d)?"),
            .exchangeFilterFormat = TextTemplate(L"%s (*.%s)|*.%s|Все файлы (*.*)|*.*||"),
            .exchangeTypeName = L"Профили",
            .exchangeExtension = L"prx",
            .noRules = L"Профиль не содержит правил.",
            .creatingFile = TextTemplate(L"Создание файла %s"),
            .writingFile = TextTemplate(L"Запись файла %s"),
            .closingFile = TextTemplate(L"Закрытие файла %s"),
            .openingFile = TextTemplate(L"Открытие файла %s"),
            .gettingFileSize = TextTemplate(L"Получение размера файла %s"),
            .readingFile = TextTemplate(L"Чтение файла %s"),
            .resignTo = L"Переподписать профилем СКЗИ: ",
            .recipient = L"Получатель",
            .numberSuffix = TextTemplate(L" %d:"),
            .listName = L"Имя списка",
            .nameSeparator = L": ",
            .signer = L"Подписант",
            .secondOutputFolder = L"Вторая выходная папка ",
            .deleteExtension = L"Удалить расширение:",
            .addExtension = L"Добавить расширение:",
            .accountingFormat = L"Формат учёта:",
            .accountingCopyFormat = L"Формат копии учёта:",
            .fileCount = L"Число файлов:",
            .archiveSize = L"Размер архива (КБ):",
            .archivationTimeout = L"Время архивации (мин.):",
            .archivesNameFormat = L"Формат имени архивов:",
            .executableFile = L"Исполняемый файл:",
            .executionTimeout = L"Время выполнения (мин.):",
            .labelValueSeparator = L" ",
            .lineBreak = L"\r\n",
            .blockEnd = L"\r\n\r\n",
            .makerName = L"ORLANT",
            .productName = L"Служба ZEMRA VO KVAR",
            .versionFormat = TextTemplate(L"Служба ZEMRA VO KVAR - конфигурация%s Версия 1.0"),
            .platformText = L" (x64)",
            .buildFormat = TextTemplate(L"%s.0%s.%s"),
            .buildNumber = L"453",
            .revision = L"0",
        },
    .profileSettings =
        {
            .editor =
                {
                    .addCaption = L"Добавление профиля",
                    .editCaption = L"Изменение профиля",
                    .nameLabel = L"Введите имя профиля",
                    .csGroup = L"Настройки профиля СКЗИ: ",
                    .notUseLdap = L"Не использовать LDAP",
                    .notAddCert = L"Не добавлять сертификат в подпись",
                    .notCopyToLocal = L"Не добавлять сертификат в локальное хранилище",
                    .notLoadCrl = L"Не загружать СОС из точки распространения",
                    .frequency = L"Период (ч):",
                    .useTsp = L"Использовать сервер TSP:",
                    .verifyTsp = L"Проверять штамп времени при проверке подписи",
                    .noTspIsError = L"Считать ошибкой отсутствие штампа времени",
                    .useAia = L"Разрешить доступ по AIA и CDP при построении цепочек",
                    .verifyFile = L"Создавать файл отчёта после проверки присоединённой подписи",
                    .verifyXFile = L"Создавать файл отчёта после проверки и удаления присоединённой подписи",
                    .verifyDetFile = L"Создавать файл отчёта после проверки отсоединённой подписи",
                    .verifyResignFile = L"Создавать файл отчёта после проверки переподписываемого файла",
                    .handlerTimeout = L"Пауза обработчика (с):",
                    .renameConfFiles = L"Переименовывать файлы в выходной папке при совпадении имён",
                    .addCsProfileTip = L"Добавить профиль СКЗИ",
                    .deleteCsProfileTip = L"Удалить",
                    .chooserCaption = L"Добавление профиля СКЗИ",
                    .chooserLabel = L"Выберите профиль СКЗИ",
                    .typeTsp = L"Введите данные TSP.",
                    .lastCsProfile = L"Последний профиль СКЗИ в списке нельзя удалить.",
                    .selectToDelete = L"Выберите элемент списка для удаления.",
                    .deleteCsProfile = TextTemplate(L"Удалить профиль СКЗИ '%s' из списка?"),
                    .rulesUseCsProfile = TextTemplate(
                        L"Правила '%s' профиля '%s' используют сертификаты профиля СКЗИ '%s'.\r\n"
                        L"Для правильной работы эти правила необходимо проверить.\r\n"),
                    .typeName = L"Введите имя профиля.",
                    .nameTooLong = TextTemplate(L"Имя профиля не может быть длиннее %d символов."),
                    .nameOfSpaces = L"Имя профиля не может состоять только из пробелов.",
                    .nameBadCharacters = L"Имя профиля не может содержать '\\', '/', '-' и управляющие символы.",
                    .chooseTimeout = L"Выберите паузу обработчика.",
                    .profileExists = TextTemplate(L"Профиль '%s' уже существует."),
                    .noCsProfiles = L"Профили СКЗИ не найдены.",
                },
            .settings =
                {
                    .caption = L"Настройки",
                    .applyButton = L"Применить",
                    .extensionLabels = {L"Подписанные файлы:", L"Файлы с отсоединённой подписью:",
                                        L"Зашифрованные файлы:", L"Файлы в формате b64:", L"Файлы хэша:",
                                        L"Файлы с отчётом о проверке подписи:", L"Архивы ZIP:", L"Архивы GZIP:"},
                    .basicGroup = L"Основные расширения имён файлов",
                    .additionalLabel = L"Дополнительные расширения имён файлов:",
                    .addTip = L"Добавить",
                    .deleteTip = L"Удалить",
                    .selectToDelete = L"Выберите элемент списка для удаления.",
                    .deleteExtension = TextTemplate(L"Удалить дополнительное расширение '%s'?"),
                    .chooseExtension = {L"Выберите расширение для файлов с присоединённой подписью.",
                                        L"Выберите расширение для файлов с отсоединённой подписью.",
                                        L"Выберите расширение для зашифрованных файлов.",
                                        L"Выберите расширение для файлов b64.",
                                        L"Выберите расширение для файлов хэша.",
                                        L"Выберите расширение для файлов с отчётом о проверке подписи."},
                    .unsavedChanges = L"Есть несохранённые изменения. Выйти без сохранения?",
                    .addExtension = L"Добавить дополнительное расширение:",
                    .logCaption = L"Папка журналов",
                    .logSizeLabel = L"Размер файлов журнала (КБ):",
                    .openingFile = TextTemplate(L"Открытие файла %s"),
                    .badLogPath = L"Неверная папка журналов.",
                    .logSizeTooSmall = L"Размер файлов журнала должен быть больше 400 КБ.",
                    .logSizeCaption = L"Автоматизированный клиент ZEMRA KVAR: служба",
                },
        },
    .chooser =
        {
            .waitText = L"Подождите, инициализация криптоконтекста может занять до 30 секунд.",
            .contextInitialization = TextTemplate(L"Инициализация криптоконтекста"),
            .ldapConnection = TextTemplate(L"Подключение к сетевому хранилищу (LDAP)"),
            .continueWithoutLdap = TextTemplate(L"%s (0x%s).\r\nПродолжить без LDAP?"),
            .crlConnection = TextTemplate(L"Подключение к точке распространения СОС"),
            .continueWithoutCrl = TextTemplate(L"%s (0x%s).\r\nПродолжить без загрузки СОС?"),
            .searchAllLocal = TextTemplate(L"Поиск всех сертификатов в локальном хранилище"),
            .searchSubject = TextTemplate(L"Поиск сертификата %s"),
            .probeSubject = "CN=QQQ,C=RU",
            .sortField = L"Поле сортировки:",
            .filterLabel = L"Фильтр:",
            .subjectsColumn = L"Владельцы",
            .recipientsColumn = L"Получатели",
            .signersColumn = L"Подписанты",
            .fromLocalStore = L"Из локального хранилища",
            .fromGroup = L"Из группы",
            .fromLdap = L"Из LDAP",
            .selectAll = L"Выбрать все",
            .clear = L"Очистить",
            .deleteAll = L"Удалить все",
            .save = L"Сохранить",
            .exit = L"Выход",
            .editListTitle = L"Изменение списка",
            .addListTitle = L"Добавление списка",
            .addRecipientsTitle = L"Добавление получателей",
            .listNameLabel = L"Имя списка:",
            .groupFilesName = L"Файлы групп пользователей",
            .groupExtension = L"grx",
            .newGroupName = TextTemplate(L"Новая группа.%s"),
            .fileFilter = TextTemplate(L"%s (*.%s)|*.%s|Все файлы (*.*)|*.*||"),
            .noSignersSelected = L"Подписанты не выбраны.",
            .noUsersSelected = L"Пользователи не выбраны.",
            .deleteAllItems = L"Удалить все элементы списка?",
            .signerUsedNote = TextTemplate(L"Подписант\r\n\"%s\"\r\nиспользуется в списке\r\n\"%s\"\r\n\r\n"),
            .signersExcluded = L"Следующие подписанты используются в других списках и были исключены:\r\n\r\n",
            .subjectCaption = L"Владелец",
            .signerCaption = L"Подписант",
            .recipientCaption = L"Получатель",
            .noListName = L"Не задано имя списка",
            .listNameTaken = L"Список с таким именем уже существует",
            .listNameBackslash = L"Имя списка не может содержать '\\'.",
            .noCertificatesForUser = TextTemplate(
                L"Сертификаты пользователя %s не найдены.\r\nПродолжить проверку других пользователей?"),
            .openingFile = TextTemplate(L"Открытие файла %s"),
            .sizingFile = TextTemplate(L"Получение размера файла %s"),
            .readingFile = TextTemplate(L"Чтение файла %s"),
            .closingFile = TextTemplate(L"Закрытие файла %s"),
            .creatingFile = TextTemplate(L"Создание файла %s"),
            .writingFile = TextTemplate(L"Запись файла %s"),
            .subjectFields = L"Общее имя (CN)\n Фамилия (SN)\n Имя (GN)\n Страна (C)\n Область (ST)\n"
                             L" Населённый пункт (L)\n Улица (STREET)\n Организация (O)\n Подразделение (OU)\n"
                             L" Должность (T)\n ОГРН (OGRN)\n"
                             L" ОГРНИП (OGRNIP)\n"
                             L" СНИЛС (SNILS)\n"
                             L" ИНН (INN)\n Компонент домена (DC)\n"
                             L" Адрес RFC822 (EMAIL)\n (UNSTRUCTUREDNAME)\n (UNSTRUCTUREDADDRESS)\n",
            .filterCaption = L"Фильтр",
            .searchFieldLabel = L"Поле поиска:",
            .patternLabel = L"Введите образец для поиска владельца сертификата\r\n(* заменяет любые символы):",
            .wholeNameField = L"<Поиск по всему имени>",
            .selectFieldForFilter = L"Выберите поле для фильтра",
            .noCertificatesForRequest = L"По вашему запросу сертификаты не найдены",
            .signerListsCaption = L"Списки подписантов",
            .listNameColumn = L"Имя списка",
            .signersCountColumn = L"Подписанты",
            .add = L"Добавить",
            .edit = L"Изменить",
            .remove = L"Удалить",
            .deleteLists = TextTemplate(L"Удалить списки (%d)?"),
            .listNameDetail = L"Имя списка",
            .detailSeparator = L": ",
            .signerDetail = L"Подписант",
            .signerNumber = TextTemplate(L" %d:"),
            .signerListCaption = L"Список подписантов",
        },
    .ruleEditor =
        {
            .addCaption = L"Добавление правила",
            .editCaption = L"Изменение правила",
            .exitButton = L"Выход",
            .descriptionLabel = L"Опи-\nсание",
            .csProfileLabel = L"Профиль СКЗИ: ",
            .inButton = L"ВХОД",
            .outButton = L"ВЫХОД",
            .errorButton = L"ОШИБКИ",
            .inputFolderTip = L"Входная папка",
            .outputFolderTip = L"Выходная папка",
            .errorFolderTip = L"Папка ошибок",
            .addRecipientsTip = L"Добавить получателей",
            .addSignersTip = L"Добавить подписантов",
            .secondOutputFolderTip = L"Вторая выходная папка ",
            .executableFileTip = L"Исполняемый файл:",
            .addMaskTip = L"Добавить",
            .editMaskTip = L"Изменить",
            .deleteMaskTip = L"Удалить",
            .masksColumn = L"Маски",
            .noArchivation = L"Нет",
            .zipArchivation = L"Архивация ZIP",
            .gzipArchivation = L"Архивация GZIP",
            .attachedSignature = L"Присоединённая подпись",
            .detachedSignature = L"Отсоединённая подпись",
            .useArchivation = L"Архивация:",
            .inputSignatureFormat = L"Формат входной подписи:",
            .outputSignatureFormat = L"Формат выходной подписи:",
            .newSignatureProfile = L"Профиль новой подписи:",
            .deleteExtension = L"Удалить расширение:",
            .addExtension = L"Добавить расширение:",
            .accountingFormat = L"Формат учёта:",
            .accountingCopyFormat = L"Формат копии учёта:",
            .fileCount = L"Число файлов:",
            .archiveSize = L"Размер архива (КБ):",
            .archivationTimeout = L"Время архивации (мин.):",
            .archivesNameFormat = L"Формат имени архивов:",
            .executionTimeout = L"Время выполнения (мин.):",
            .programFilter = L"Все файлы (*.*)|*.*||",
            .recipientsMustBeClean =
                L"Чтобы сменить профиль СКЗИ, список получателей должен быть пуст.\r\n"
                L"Удалить всех получателей из правила?",
            .signersMustBeClean =
                L"Чтобы сменить профиль СКЗИ, списки подписантов должны быть пусты.\r\n"
                L"Удалить все списки подписантов из правила?",
            .deleteMasks = TextTemplate(L"Удалить маски (%d)?"),
            .maskCaption = L"Маска",
            .noMaskSelected = L"Маска не выбрана.",
            .noOperationSelected = L"Операция не выбрана.",
            .noInputFolder = L"Входная папка не выбрана.",
            .noOutputFolder = L"Выходная папка не выбрана.",
            .noErrorFolder = L"Папка ошибок не выбрана.",
            .openingFile = TextTemplate(L"Открытие файла %s"),
            .badInputFolder = L"Неверная входная папка.",
            .badOutputFolder = L"Неверная выходная папка.",
            .badErrorFolder = L"Неверная папка ошибок.",
            .badSecondOutputFolder = L"Неверная вторая выходная папка.",
            .noCertificate = L"Для операции не выбран сертификат.",
            .noExecutable = L"Исполняемый файл не задан.",
        },
};

// Returns one of the two constant tables as chosen by EditionTable; the reference stays valid for
// the whole run, since both tables are static objects.
const ConfigTexts& Texts() { return EditionTable(kEnglishTexts, kRussianTexts); }

namespace {

// A null text pointer becomes an empty entry, so each listed field gives exactly one entry.
void AddEntry(std::vector<TextEntry>& entries, std::string field, const wchar_t* text) {
  entries.push_back({std::move(field), text == nullptr ? L"" : text});
}
// Narrow texts are turned into wide text through platform::AnsiToWide, using the ANSI code page;
// chooser.probeSubject is the narrow field listed below.
void AddEntry(std::vector<TextEntry>& entries, std::string field, const char* text) {
  entries.push_back({std::move(field), text == nullptr ? L"" : platform::AnsiToWide(text)});
}
// A template is listed raw, with its %s and %d placeholders left unfilled.
void AddEntry(std::vector<TextEntry>& entries, std::string field, const TextTemplate& text) {
  entries.push_back({std::move(field), std::wstring(text.Raw())});
}
// A built-in array field is listed element by element. No other overload here takes an array, so
// ruleColumns, operationNames, extensionLabels and chooseExtension all come through this one.
template <typename T, size_t N>
void AddEntry(std::vector<TextEntry>& entries, const std::string& field, T (&texts)[N]) {
  // Each element is named after the field with a decimal index, for example "operationNames[0]",
  // and is then added by the overload for its element type.
  for (size_t i = 0; i < N; ++i) AddEntry(entries, field + "[" + std::to_string(i) + "]", texts[i]);
}

}  // namespace

// Entries come out in the order of the TEXT calls below. A field of ConfigTexts that has no call
// gets no entry, so a new field needs its own call here.
std::vector<TextEntry> TextEntries(const ConfigTexts& texts) {
  std::vector<TextEntry> entries;
// #field turns the member path into the entry's name, for example
// "commands.deleteProfileQuestion", while texts.field reads the same path. A misspelled path
// therefore fails to compile instead of giving a wrong name.
#define TEXT(field) AddEntry(entries, #field, texts.field)
  // programTitle also names the single-instance lock in TakeSingleInstance. The four box texts
  // that follow it are the ones BoxTextsOf passes to uikit.
  TEXT(programTitle); TEXT(errBoxCaption); TEXT(okButton); TEXT(continueButton); TEXT(warningCaption);
  // In the English table, openKey, searchSubkeys and deleteKey come from kEnglishKeyActions; in
  // the Russian table they come from kRussianKeyActions. readInteger and the texts after it are
  // the program side of the ProgramActionText pairs.
  TEXT(exitWithoutSaving); TEXT(openKey); TEXT(searchSubkeys); TEXT(deleteKey); TEXT(readInteger); TEXT(readString);
  // memoryAllocation closes the seven ProgramActionText pairs.
  TEXT(readMulti); TEXT(writeInteger); TEXT(writeString); TEXT(writeMulti); TEXT(memoryAllocation);
  // alreadyStarted is listed with its %s unfilled; TakeSingleInstance fills it with programTitle.
  TEXT(alreadyStarted);
  // createProcessLock is the text TakeSingleInstance reports together with the system's code when
  // the lock cannot be made.
  TEXT(createProcessLock); TEXT(exitButton); TEXT(saveButton); TEXT(saveAndExitButton);
  TEXT(exitWithoutSavingButton); TEXT(logPath); TEXT(addRule); TEXT(copyRule); TEXT(editRule); TEXT(deleteRule);
  TEXT(makeFirst); TEXT(moveUp); TEXT(moveDown); TEXT(makeLast); TEXT(addProfile); TEXT(editProfile);
  TEXT(deleteProfile); TEXT(exportProfileRules); TEXT(importProfileRules); TEXT(configurations); TEXT(openProfile);
  TEXT(profilesColumn); TEXT(profileField); TEXT(csProfileField); TEXT(csProfileCount); TEXT(searchLabel);
  // ruleColumns gives nine entries, "ruleColumns[0]" to "ruleColumns[8]", and the first one has
  // empty text.
  TEXT(fileMenu); TEXT(profilesMenu); TEXT(rulesMenu); TEXT(exitItem); TEXT(aboutItem); TEXT(ruleColumns);
  // operationNames gives 24 entries, one per operation name, in table order.
  TEXT(operationNames); TEXT(extraSeparator); TEXT(zipArchivation); TEXT(gzipArchivation); TEXT(detachedSignature);
  TEXT(attachedSignature); TEXT(resignArrow);
  // The commands group starts here; each name carries the "commands." prefix from its member path.
  TEXT(commands.deleteProfileQuestion); TEXT(commands.lastProfile); TEXT(commands.deleteRulesQuestion);
  // exchangeFilterFormat is listed with its three %s unfilled and its '|' separators as they are.
  TEXT(commands.exchangeFilterFormat); TEXT(commands.exchangeTypeName); TEXT(commands.exchangeExtension);
  TEXT(commands.noRules); TEXT(commands.creatingFile); TEXT(commands.writingFile); TEXT(commands.closingFile);
  TEXT(commands.openingFile); TEXT(commands.gettingFileSize); TEXT(commands.readingFile); TEXT(commands.resignTo);
  TEXT(commands.recipient); TEXT(commands.numberSuffix); TEXT(commands.listName); TEXT(commands.nameSeparator);
  TEXT(commands.signer); TEXT(commands.secondOutputFolder); TEXT(commands.deleteExtension);
  TEXT(commands.addExtension); TEXT(commands.accountingFormat); TEXT(commands.accountingCopyFormat);
  TEXT(commands.fileCount); TEXT(commands.archiveSize); TEXT(commands.archivationTimeout);
  TEXT(commands.archivesNameFormat); TEXT(commands.executableFile); TEXT(commands.executionTimeout);
  // lineBreak and blockEnd hold carriage returns and line feeds, which stay inside a single
  // entry's text.
  TEXT(commands.labelValueSeparator); TEXT(commands.lineBreak); TEXT(commands.blockEnd); TEXT(commands.makerName);
  TEXT(commands.productName); TEXT(commands.versionFormat); TEXT(commands.platformText); TEXT(commands.buildFormat);
  // buildNumber and revision are plain texts, not numbers.
  TEXT(commands.buildNumber); TEXT(commands.revision);
  // The profile editor's texts sit two levels down, so their names begin with
  // "profileSettings.editor.".
  TEXT(profileSettings.editor.addCaption); TEXT(profileSettings.editor.editCaption);
  TEXT(profileSettings.editor.nameLabel); TEXT(profileSettings.editor.csGroup);
  TEXT(profileSettings.editor.notUseLdap); TEXT(profileSettings.editor.notAddCert);
  TEXT(profileSettings.editor.notCopyToLocal); TEXT(profileSettings.editor.notLoadCrl);
  TEXT(profileSettings.editor.frequency); TEXT(profileSettings.editor.useTsp);
  TEXT(profileSettings.editor.verifyTsp); TEXT(profileSettings.editor.noTspIsError);
  TEXT(profileSettings.editor.useAia); TEXT(profileSettings.editor.verifyFile);
  TEXT(profileSettings.editor.verifyXFile); TEXT(profileSettings.editor.verifyDetFile);
  TEXT(profileSettings.editor.verifyResignFile); TEXT(profileSettings.editor.handlerTimeout);
  TEXT(profileSettings.editor.renameConfFiles); TEXT(profileSettings.editor.addCsProfileTip);
  TEXT(profileSettings.editor.deleteCsProfileTip); TEXT(profileSettings.editor.chooserCaption);
  TEXT(profileSettings.editor.chooserLabel); TEXT(profileSettings.editor.typeTsp);
  TEXT(profileSettings.editor.lastCsProfile); TEXT(profileSettings.editor.selectToDelete);
  // rulesUseCsProfile is listed raw with its three %s; its text already contains line breaks.
  TEXT(profileSettings.editor.deleteCsProfile); TEXT(profileSettings.editor.rulesUseCsProfile);
  TEXT(profileSettings.editor.typeName); TEXT(profileSettings.editor.nameTooLong);
  TEXT(profileSettings.editor.nameOfSpaces); TEXT(profileSettings.editor.nameBadCharacters);
  TEXT(profileSettings.editor.chooseTimeout); TEXT(profileSettings.editor.profileExists);
  TEXT(profileSettings.editor.noCsProfiles);
  // From here on, the settings texts back ExtensionSettings and LogSettings in
  // settings_editors.cpp.
  TEXT(profileSettings.settings.caption); TEXT(profileSettings.settings.applyButton);
  // extensionLabels gives eight entries, one for each edit that ExtensionSettings::SetExtension
  // indexes.
  TEXT(profileSettings.settings.extensionLabels); TEXT(profileSettings.settings.basicGroup);
  TEXT(profileSettings.settings.additionalLabel); TEXT(profileSettings.settings.addTip);
  // settings.selectToDelete is the warning DeleteExtension shows when nothing valid is selected.
  // It is a separate field from the profile editor's text of the same name, so each gets its own
  // entry.
  TEXT(profileSettings.settings.deleteTip); TEXT(profileSettings.settings.selectToDelete);
  // chooseExtension gives six entries. Their count is what ExtensionSettings::Apply loops over, so
  // it decides how many extensions are required.
  TEXT(profileSettings.settings.deleteExtension); TEXT(profileSettings.settings.chooseExtension);
  // unsavedChanges is the question MayAccept asks before leaving with unapplied changes.
  TEXT(profileSettings.settings.unsavedChanges); TEXT(profileSettings.settings.addExtension);
  TEXT(profileSettings.settings.logCaption); TEXT(profileSettings.settings.logSizeLabel);
  // openingFile and badLogPath are the texts LogSettings::ReportBadFolder passes to the error
  // report.
  TEXT(profileSettings.settings.openingFile); TEXT(profileSettings.settings.badLogPath);
  // logSizeTooSmall and logSizeCaption form the box LogSettings::Accept shows for a size below
  // kMinLogSize.
  TEXT(profileSettings.settings.logSizeTooSmall); TEXT(profileSettings.settings.logSizeCaption);
  // The chooser group starts here; several of its templates use %s for error codes.
  TEXT(chooser.waitText); TEXT(chooser.contextInitialization); TEXT(chooser.ldapConnection);
  TEXT(chooser.continueWithoutLdap); TEXT(chooser.crlConnection); TEXT(chooser.continueWithoutCrl);
  TEXT(chooser.searchAllLocal); TEXT(chooser.searchSubject);
  // probeSubject is the one narrow field in this list, so it goes through the AnsiToWide overload.
  TEXT(chooser.probeSubject); TEXT(chooser.sortField); TEXT(chooser.filterLabel); TEXT(chooser.subjectsColumn);
  TEXT(chooser.recipientsColumn); TEXT(chooser.signersColumn); TEXT(chooser.fromLocalStore); TEXT(chooser.fromGroup);
  TEXT(chooser.fromLdap); TEXT(chooser.selectAll); TEXT(chooser.clear); TEXT(chooser.deleteAll); TEXT(chooser.save);
  TEXT(chooser.exit); TEXT(chooser.editListTitle); TEXT(chooser.addListTitle); TEXT(chooser.addRecipientsTitle);
  TEXT(chooser.listNameLabel); TEXT(chooser.groupFilesName); TEXT(chooser.groupExtension);
  TEXT(chooser.newGroupName); TEXT(chooser.fileFilter); TEXT(chooser.noSignersSelected);
  TEXT(chooser.noUsersSelected); TEXT(chooser.deleteAllItems); TEXT(chooser.signerUsedNote);
  TEXT(chooser.signersExcluded); TEXT(chooser.subjectCaption); TEXT(chooser.signerCaption);
  TEXT(chooser.recipientCaption); TEXT(chooser.noListName); TEXT(chooser.listNameTaken);
  // noCertificatesForUser keeps its %s and its line break unfilled.
  TEXT(chooser.listNameBackslash); TEXT(chooser.noCertificatesForUser); TEXT(chooser.openingFile);
  TEXT(chooser.sizingFile); TEXT(chooser.readingFile); TEXT(chooser.closingFile); TEXT(chooser.creatingFile);
  // subjectFields is listed as a single entry with its line feeds; it is cut into the field table
  // only by SubjectFieldNames.
  TEXT(chooser.writingFile); TEXT(chooser.subjectFields); TEXT(chooser.filterCaption);
  TEXT(chooser.searchFieldLabel); TEXT(chooser.patternLabel); TEXT(chooser.wholeNameField);
  TEXT(chooser.selectFieldForFilter); TEXT(chooser.noCertificatesForRequest); TEXT(chooser.signerListsCaption);
  TEXT(chooser.listNameColumn); TEXT(chooser.signersCountColumn); TEXT(chooser.add); TEXT(chooser.edit);
  // deleteLists, listNameDetail and detailSeparator are the texts SignerListsModel uses for its
  // delete question and its details text.
  TEXT(chooser.remove); TEXT(chooser.deleteLists); TEXT(chooser.listNameDetail); TEXT(chooser.detailSeparator);
  // signerDetail and signerNumber make up each signer's heading in DetailsText, and
  // signerListCaption titles its box.
  TEXT(chooser.signerDetail); TEXT(chooser.signerNumber); TEXT(chooser.signerListCaption);
  // The rule editor's texts close the list.
  TEXT(ruleEditor.addCaption); TEXT(ruleEditor.editCaption); TEXT(ruleEditor.exitButton);
  // descriptionLabel holds a line feed inside its text in both tables.
  TEXT(ruleEditor.descriptionLabel); TEXT(ruleEditor.csProfileLabel); TEXT(ruleEditor.inButton);
  TEXT(ruleEditor.outButton); TEXT(ruleEditor.errorButton); TEXT(ruleEditor.inputFolderTip);
  TEXT(ruleEditor.outputFolderTip); TEXT(ruleEditor.errorFolderTip); TEXT(ruleEditor.addRecipientsTip);
  TEXT(ruleEditor.addSignersTip); TEXT(ruleEditor.secondOutputFolderTip); TEXT(ruleEditor.executableFileTip);
  TEXT(ruleEditor.addMaskTip); TEXT(ruleEditor.editMaskTip); TEXT(ruleEditor.deleteMaskTip);
  TEXT(ruleEditor.masksColumn); TEXT(ruleEditor.noArchivation); TEXT(ruleEditor.zipArchivation);
  TEXT(ruleEditor.gzipArchivation); TEXT(ruleEditor.attachedSignature); TEXT(ruleEditor.detachedSignature);
  TEXT(ruleEditor.useArchivation); TEXT(ruleEditor.inputSignatureFormat); TEXT(ruleEditor.outputSignatureFormat);
  TEXT(ruleEditor.newSignatureProfile); TEXT(ruleEditor.deleteExtension); TEXT(ruleEditor.addExtension);
  TEXT(ruleEditor.accountingFormat); TEXT(ruleEditor.accountingCopyFormat); TEXT(ruleEditor.fileCount);
  TEXT(ruleEditor.archiveSize); TEXT(ruleEditor.archivationTimeout); TEXT(ruleEditor.archivesNameFormat);
  // programFilter is plain text without placeholders, unlike the fileFilter and
  // exchangeFilterFormat templates.
  TEXT(ruleEditor.executionTimeout); TEXT(ruleEditor.programFilter); TEXT(ruleEditor.recipientsMustBeClean);
  // deleteMasks is listed with its %d unfilled.
  TEXT(ruleEditor.signersMustBeClean); TEXT(ruleEditor.deleteMasks); TEXT(ruleEditor.maskCaption);
  TEXT(ruleEditor.noMaskSelected); TEXT(ruleEditor.noOperationSelected); TEXT(ruleEditor.noInputFolder);
  TEXT(ruleEditor.noOutputFolder); TEXT(ruleEditor.noErrorFolder); TEXT(ruleEditor.openingFile);
  TEXT(ruleEditor.badInputFolder); TEXT(ruleEditor.badOutputFolder); TEXT(ruleEditor.badErrorFolder);
  TEXT(ruleEditor.badSecondOutputFolder); TEXT(ruleEditor.noCertificate); TEXT(ruleEditor.noExecutable);
#undef TEXT
  // The result holds one entry for each text field, plus one for each element of the four arrays.
  return entries;
}

// The braces fill uikit::BoxTexts in its member order: error caption, OK button, Continue button,
// warning caption.
uikit::BoxTexts BoxTextsOf(const ConfigTexts& texts) {
  return {texts.errBoxCaption, texts.okButton, texts.continueButton, texts.warningCaption};
}

// Maps one of the seven shared action texts to this program's wording and returns any other text
// unchanged.
TextTemplate ProgramActionText(TextTemplate familyText) {
  const ConfigTexts& texts = Texts();
  // The table is rebuilt on each call from Texts(), so its program side always follows the built
  // edition.
  const struct {
    TextTemplate family;
    TextTemplate program;
  } map[] = {
      {kTextReadInteger, texts.readInteger},   {kTextReadString, texts.readString},
      {kTextReadMulti, texts.readMulti},       {kTextWriteInteger, texts.writeInteger},
      {kTextWriteString, texts.writeString},   {kTextWriteMulti, texts.writeMulti},
      {kTextMemoryAllocation, texts.memoryAllocation},
  };
  for (const auto& entry : map) {
    // Matching uses TextTemplate's ==. In the English edition each program text is the family
    // constant itself, so a match returns the same text.
    if (entry.family == familyText) return entry.program;
  }
  // A text that is not one of the seven passes through unchanged.
  return familyText;
}

}  // namespace tallowen
