// The monitor's text table; see texts.h.
#include "monitor/model/texts.h"

namespace quessel_texts {

const wchar_t* const kTitle = L"ZEMRA VO KVAR Service: monitor";

const wchar_t* const kOpenRegisterKey = L"Create (open) register key %s";
const wchar_t* const kCurrentUserRoot = L"HKEY_CURRENT_USER\\";
const wchar_t* const kLocalMachineRoot = L"HKEY_LOCAL_MACHINE\\";
const wchar_t* const kSearchSubkeys = L"Search register key %s subkeys";
const wchar_t* const kDeleteRegisterKey = L"Delete register key %s";

const wchar_t* const kSearchByTemplate = L"Search files by template %s";
const wchar_t* const kOpeningFile = L"Opening file %s";
const wchar_t* const kGetLastModifyTime = L"Get last modify time of file %s";

const wchar_t* const kCreationFile = L"Creation file %s";
const wchar_t* const kSearchLogFiles = L"Search log files in folder %s";
const wchar_t* const kNoLogFilesFound =
    L"No log files found in selected folder. Start handler service to create log or verify selected log path in "
    L"configuration module.";
const wchar_t* const kBadLogPath = L"Bad Log path.";
const wchar_t* const kWaitTimeOut = L"Wait time for handler to close is out";

const wchar_t* const kChooseMonitorTimeout = L"Please, choose monitor timeout.";
const wchar_t* const kClearRegistryQuestion = L"Clear registry data about last operations for all users?";

const wchar_t* const kMonitorTab = L"Monitor";
const wchar_t* const kOperationsTabSuffix = L" - operations";
const wchar_t* const kErrorsTabSuffix = L" - errors";
const wchar_t* const kColumnTime = L"Date and time:";
const wchar_t* const kColumnProfile = L"Profile: ";
const wchar_t* const kColumnOperation = L"Operation:";
const wchar_t* const kColumnData = L"Data:";
const wchar_t* const kClear = L"Clear";

const wchar_t* const kExit = L"Exit";
const wchar_t* const kConfigurations = L"Configurations";
const wchar_t* const kAboutItem = L"About programm...";
const wchar_t* const kExitQuestion =
    L"ZEMRA VO KVAR Service: monitor is in operation on file right now.\r\nPress 'Yes' to wait for handler to end "
    L"last task.\r\nPress 'No' to close handler emmidietly (WARNING: possible loss of data!).\r\n";

const wchar_t* const kViewerCaption = L"Extended information";

const wchar_t* const kTimeoutLabel = L"Monitor timeout (sec.):";
const wchar_t* const kClearRegistryLabel = L"Clear registry:";
const wchar_t* const kApply = L"Apply";
const wchar_t* const kOk = L"OK";
const wchar_t* const kEnterInteger = L"Please enter an integer.";

const wchar_t* const kLogPathCaption = L"Log path";
const wchar_t* const kLogPathButton = L"Log path";
const wchar_t* const kCancel = L"Cancel";

const wchar_t* const kMakerName = L"ORLANT";
const wchar_t* const kProductName = L"Halvarn";
const wchar_t* const kVersionFormat = L"ZEMRA VO KVAR Service: monitor%s Version 1.0";
const wchar_t* const kPlatformText = L" (x64)";
const wchar_t* const kBuildFormat = L"%s.0%s.%s";
const wchar_t* const kBuildNumber = L"453";
const wchar_t* const kBuildRevision = L"0";

}  // namespace quessel_texts
