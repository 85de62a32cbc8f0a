// The monitor's text tables; see texts.h.
#include "monitor/model/texts.h"

#include "common/config_records.h"
#include "common/edition.h"

namespace quessel {

// The English edition's table. Plain fields are wide string literals. TextTemplate fields have %s
// places that FillText fills in order with the caller's arguments. As designated initializers, the
// fields must follow MonitorTexts' declaration order. The three registry key actions are taken
// from kEnglishKeyActions, so they read the same as the other registry boxes of that family. The
// root texts spell out registry root names that are prefixed to key paths. buildFormat has three
// places: with "2", "5", "7" it gives "2.05.7". versionFormat has one place, which takes the
// platform text or nothing.
constexpr MonitorTexts kEnglishTexts = {
    .title = L"ZEMRA VO KVAR Service: monitor",
    .openRegisterKey = kEnglishKeyActions.openKey,
    .currentUserRoot = L"HKEY_CURRENT_USER\\",
    .localMachineRoot = L"HKEY_LOCAL_MACHINE\\",
    .searchSubkeys = kEnglishKeyActions.searchSubkeys,
    .deleteRegisterKey = kEnglishKeyActions.deleteKey,
    .searchByTemplate = TextTemplate(L"Search files by template %s"),
    .openingFile = TextTemplate(L"Opening file %s"),
    .getLastModifyTime = TextTemplate(L"Get last modify time of file %s"),
    .creationFile = TextTemplate(L"Creation file %s"),
    .searchLogFiles = TextTemplate(L"Search log files in folder %s"),
    .noLogFilesFound = L"No log files found in selected folder. Start handler service to create log or verify "
                       L"selected log path in configuration module.",
    .badLogPath = L"Bad Log path.",
    .waitTimeOut = L"Wait time for handler to close is out",
    .chooseMonitorTimeout = L"Please, choose monitor timeout.",
    .clearRegistryQuestion = L"Clear registry data about last operations for all users?",
    .monitorTab = L"Monitor",
    .operationsTabSuffix = L" - operations",
    .errorsTabSuffix = L" - errors",
    .columnTime = L"Date and time:",
    .columnProfile = L"Profile: ",
    .columnOperation = L"Operation:",
    .columnData = L"Data:",
    .clear = L"Clear",
    .exit = L"Exit",
    .configurations = L"Configurations",
    .aboutItem = L"About programm...",
    .exitQuestion = L"ZEMRA VO KVAR Service: monitor is in operation on file right now.\r\nPress 'Yes' to wait for "
                    L"handler to end last task.\r\nPress 'No' to close handler emmidietly (WARNING: possible loss "
                    L"of data!).\r\n",
    .viewerCaption = L"Extended information",
    .timeoutLabel = L"Monitor timeout (sec.):",
    .clearRegistryLabel = L"Clear registry:",
    .apply = L"Apply",
    .ok = L"OK",
    .enterInteger = L"Please enter an integer.",
    .logPathCaption = L"Log path",
    .logPathButton = L"Log path",
    .cancel = L"Cancel",
    .makerName = L"ORLANT",
    .productName = L"Halvarn",
    .versionFormat = TextTemplate(L"ZEMRA VO KVAR Service: monitor%s Version 1.0"),
    .platformText = L" (x64)",
    .buildFormat = TextTemplate(L"%s.0%s.%s"),
    .buildNumber = L"453",
    .buildRevision = L"0",
};

// The Russian edition's table, with the same fields in the same order as the English one. Each
// template keeps the same number of %s places as its English counterpart, so the same arguments
// fill either edition. The registry root names, the maker and product names, the platform text and
// the build texts stay as in English. exitQuestion keeps its CR LF breaks, and its answer words
// match the dialog's Yes and No buttons of that language.
constexpr MonitorTexts kRussianTexts = {
    .title = L"Служба ZEMRA VO KVAR: монитор",
    .openRegisterKey = kRussianKeyActions.openKey,
    .currentUserRoot = L"HKEY_CURRENT_USER\\",
    .localMachineRoot = L"HKEY_LOCAL_MACHINE\\",
    .searchSubkeys = kRussianKeyActions.searchSubkeys,
    .deleteRegisterKey = kRussianKeyActions.deleteKey,
    .searchByTemplate = TextTemplate(L"Поиск файлов по шаблону %s"),
    .openingFile = TextTemplate(L"Открытие файла %s"),
    .getLastModifyTime = TextTemplate(L"Получение времени последнего изменения файла %s"),
    .creationFile = TextTemplate(L"Создание папки %s"),
    .searchLogFiles = TextTemplate(L"Поиск файлов журналов в папке %s"),
    .noLogFilesFound = L"В выбранной папке не найдены файлы журналов. Запустите службу обработчика, чтобы создать "
                       L"журнал, или проверьте папку журналов в модуле конфигурации.",
    .badLogPath = L"Неверная папка журналов.",
    .waitTimeOut = L"Истекло время ожидания завершения обработчика",
    .chooseMonitorTimeout = L"Выберите паузу монитора.",
    .clearRegistryQuestion = L"Очистить данные реестра о последних операциях для всех пользователей?",
    .monitorTab = L"Монитор",
    .operationsTabSuffix = L" - операции",
    .errorsTabSuffix = L" - ошибки",
    .columnTime = L"Дата и время:",
    .columnProfile = L"Профиль: ",
    .columnOperation = L"Операция:",
    .columnData = L"Данные:",
    .clear = L"Очистить",
    .exit = L"Выход",
    .configurations = L"Настройки",
    .aboutItem = L"О программе...",
    .exitQuestion = L"Служба ZEMRA VO KVAR: монитор сейчас обрабатывает файл.\r\nНажмите 'Да', чтобы дождаться "
                    L"завершения последней задачи обработчика.\r\nНажмите 'Нет', чтобы закрыть обработчик немедленно "
                    L"(ВНИМАНИЕ: возможна потеря данных!).\r\n",
    .viewerCaption = L"Подробные сведения",
    .timeoutLabel = L"Пауза монитора (с):",
    .clearRegistryLabel = L"Очистка реестра:",
    .apply = L"Применить",
    .ok = L"ОК",
    .enterInteger = L"Введите целое число.",
    .logPathCaption = L"Папка журналов",
    .logPathButton = L"Папка журналов",
    .cancel = L"Отмена",
    .makerName = L"ORLANT",
    .productName = L"Halvarn",
    .versionFormat = TextTemplate(L"Служба ZEMRA VO KVAR: монитор%s Версия 1.0"),
    .platformText = L" (x64)",
    .buildFormat = TextTemplate(L"%s.0%s.%s"),
    .buildNumber = L"453",
    .buildRevision = L"0",
};

// kEditionTexts is a constexpr reference to one of the two tables, so the edition is fixed when
// the program is built and cannot change while it runs.
constexpr const MonitorTexts& kEditionTexts = EditionTable(kEnglishTexts, kRussianTexts);

// Callers that need several texts, or the table as a whole, use this function. The constants below
// are single fields of the same table.
const MonitorTexts& Texts() { return kEditionTexts; }

// Each pointer refers to a string literal of the chosen table, so it stays valid for the whole run
// of the program. A field added to MonitorTexts gets a named constant only when one is added here.
const wchar_t* const kTitle = kEditionTexts.title;
const TextTemplate kOpenRegisterKey = kEditionTexts.openRegisterKey;
const wchar_t* const kCurrentUserRoot = kEditionTexts.currentUserRoot;
const wchar_t* const kLocalMachineRoot = kEditionTexts.localMachineRoot;
const TextTemplate kSearchSubkeys = kEditionTexts.searchSubkeys;
const TextTemplate kDeleteRegisterKey = kEditionTexts.deleteRegisterKey;
const TextTemplate kSearchByTemplate = kEditionTexts.searchByTemplate;
const TextTemplate kOpeningFile = kEditionTexts.openingFile;
const TextTemplate kGetLastModifyTime = kEditionTexts.getLastModifyTime;
const TextTemplate kCreationFile = kEditionTexts.creationFile;
const TextTemplate kSearchLogFiles = kEditionTexts.searchLogFiles;
const wchar_t* const kNoLogFilesFound = kEditionTexts.noLogFilesFound;
const wchar_t* const kBadLogPath = kEditionTexts.badLogPath;
const wchar_t* const kWaitTimeOut = kEditionTexts.waitTimeOut;
const wchar_t* const kChooseMonitorTimeout = kEditionTexts.chooseMonitorTimeout;
const wchar_t* const kClearRegistryQuestion = kEditionTexts.clearRegistryQuestion;
const wchar_t* const kMonitorTab = kEditionTexts.monitorTab;
const wchar_t* const kOperationsTabSuffix = kEditionTexts.operationsTabSuffix;
const wchar_t* const kErrorsTabSuffix = kEditionTexts.errorsTabSuffix;
const wchar_t* const kColumnTime = kEditionTexts.columnTime;
const wchar_t* const kColumnProfile = kEditionTexts.columnProfile;
const wchar_t* const kColumnOperation = kEditionTexts.columnOperation;
const wchar_t* const kColumnData = kEditionTexts.columnData;
const wchar_t* const kClear = kEditionTexts.clear;
const wchar_t* const kExit = kEditionTexts.exit;
const wchar_t* const kConfigurations = kEditionTexts.configurations;
const wchar_t* const kAboutItem = kEditionTexts.aboutItem;
const wchar_t* const kExitQuestion = kEditionTexts.exitQuestion;
const wchar_t* const kViewerCaption = kEditionTexts.viewerCaption;
const wchar_t* const kTimeoutLabel = kEditionTexts.timeoutLabel;
const wchar_t* const kClearRegistryLabel = kEditionTexts.clearRegistryLabel;
const wchar_t* const kApply = kEditionTexts.apply;
const wchar_t* const kOk = kEditionTexts.ok;
const wchar_t* const kEnterInteger = kEditionTexts.enterInteger;
const wchar_t* const kLogPathCaption = kEditionTexts.logPathCaption;
const wchar_t* const kLogPathButton = kEditionTexts.logPathButton;
const wchar_t* const kCancel = kEditionTexts.cancel;
const wchar_t* const kMakerName = kEditionTexts.makerName;
const wchar_t* const kProductName = kEditionTexts.productName;
// The version and build templates are copied as TextTemplate values, like the other templates
// above, and are filled with FillText by their users.
const TextTemplate kVersionFormat = kEditionTexts.versionFormat;
const wchar_t* const kPlatformText = kEditionTexts.platformText;
const TextTemplate kBuildFormat = kEditionTexts.buildFormat;
const wchar_t* const kBuildNumber = kEditionTexts.buildNumber;
const wchar_t* const kBuildRevision = kEditionTexts.buildRevision;

// Lists every field of `texts` as a pair of the field's own name and its text, in the table's
// order. Templates appear as their raw text, with %s places unfilled. Each text is copied into a
// std::wstring, so the pairs do not depend on the table's literals. A field added to MonitorTexts
// appears here only when it is given an entry.
std::vector<std::pair<std::string, std::wstring>> TextEntries(const MonitorTexts& texts) {
  return {
      {"title", texts.title},
      {"openRegisterKey", std::wstring(texts.openRegisterKey.Raw())},
      {"currentUserRoot", texts.currentUserRoot},
      {"localMachineRoot", texts.localMachineRoot},
      {"searchSubkeys", std::wstring(texts.searchSubkeys.Raw())},
      {"deleteRegisterKey", std::wstring(texts.deleteRegisterKey.Raw())},
      {"searchByTemplate", std::wstring(texts.searchByTemplate.Raw())},
      {"openingFile", std::wstring(texts.openingFile.Raw())},
      {"getLastModifyTime", std::wstring(texts.getLastModifyTime.Raw())},
      {"creationFile", std::wstring(texts.creationFile.Raw())},
      {"searchLogFiles", std::wstring(texts.searchLogFiles.Raw())},
      {"noLogFilesFound", texts.noLogFilesFound},
      {"badLogPath", texts.badLogPath},
      {"waitTimeOut", texts.waitTimeOut},
      {"chooseMonitorTimeout", texts.chooseMonitorTimeout},
      {"clearRegistryQuestion", texts.clearRegistryQuestion},
      {"monitorTab", texts.monitorTab},
      {"operationsTabSuffix", texts.operationsTabSuffix},
      {"errorsTabSuffix", texts.errorsTabSuffix},
      {"columnTime", texts.columnTime},
      {"columnProfile", texts.columnProfile},
      {"columnOperation", texts.columnOperation},
      {"columnData", texts.columnData},
      {"clear", texts.clear},
      {"exit", texts.exit},
      {"configurations", texts.configurations},
      {"aboutItem", texts.aboutItem},
      {"exitQuestion", texts.exitQuestion},
      {"viewerCaption", texts.viewerCaption},
      {"timeoutLabel", texts.timeoutLabel},
      {"clearRegistryLabel", texts.clearRegistryLabel},
      {"apply", texts.apply},
      {"ok", texts.ok},
      {"enterInteger", texts.enterInteger},
      {"logPathCaption", texts.logPathCaption},
      {"logPathButton", texts.logPathButton},
      {"cancel", texts.cancel},
      {"makerName", texts.makerName},
      {"productName", texts.productName},
      {"versionFormat", std::wstring(texts.versionFormat.Raw())},
      {"platformText", texts.platformText},
      {"buildFormat", std::wstring(texts.buildFormat.Raw())},
      {"buildNumber", texts.buildNumber},
      {"buildRevision", texts.buildRevision},
  };
}

}  // namespace quessel
