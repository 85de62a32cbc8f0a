// The texts of the monitor program, exactly as it shows them.
//
// One table for the program: the model and the windows read these names, and
// the tests compare with them. Each edition has a table of one shape
// (MonitorTexts); the names are the texts of the edition the program was
// built as.
//
// Texts read from the service's logs are not here: the words of both service
// editions are understood whatever this table's edition is (log_records.h).
// Texts with places are TextTemplates; action texts with a "%s" place are
// filled by SendErrorBox (report.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/text_template.h"

namespace quessel {

// The caption of every box and the main window's title.
extern const wchar_t* const kTitle;

// Registry.
extern const TextTemplate kOpenRegisterKey;        // "%s": the key's full name
extern const wchar_t* const kCurrentUserRoot;      // prefix of a full HKCU key name
extern const wchar_t* const kLocalMachineRoot;     // prefix of a full HKLM key name
extern const TextTemplate kSearchSubkeys;          // "%s": the monitor key's full name
extern const TextTemplate kDeleteRegisterKey;      // "%s": the monitor key's full name

// The poller.
extern const TextTemplate kSearchByTemplate;       // "%s": the template
extern const TextTemplate kOpeningFile;            // "%s": the full path
extern const TextTemplate kGetLastModifyTime;      // "%s": the full path

// Start-up.
extern const TextTemplate kCreationFile;           // "%s": the folder
extern const TextTemplate kSearchLogFiles;         // "%s": the folder
extern const wchar_t* const kNoLogFilesFound;      // extra text of kSearchLogFiles
extern const wchar_t* const kBadLogPath;
extern const wchar_t* const kWaitTimeOut;

// Settings.
extern const wchar_t* const kChooseMonitorTimeout;
extern const wchar_t* const kClearRegistryQuestion;

// Pages, tabs and lamps.
extern const wchar_t* const kMonitorTab;
extern const wchar_t* const kOperationsTabSuffix;  // after the profile name
extern const wchar_t* const kErrorsTabSuffix;      // after the profile name
extern const wchar_t* const kColumnTime;
extern const wchar_t* const kColumnProfile;
extern const wchar_t* const kColumnOperation;
extern const wchar_t* const kColumnData;
extern const wchar_t* const kClear;

// The main window and its exit.
extern const wchar_t* const kExit;
extern const wchar_t* const kConfigurations;       // menu item and the settings dialog's caption
extern const wchar_t* const kAboutItem;            // menu item and the about box's caption
extern const wchar_t* const kExitQuestion;         // asked when exit comes during a poll

// The record viewer.
extern const wchar_t* const kViewerCaption;

// The settings dialog.
extern const wchar_t* const kTimeoutLabel;
extern const wchar_t* const kClearRegistryLabel;
extern const wchar_t* const kApply;
extern const wchar_t* const kOk;
extern const wchar_t* const kEnterInteger;         // a timeout that is no number

// The log path dialog.
extern const wchar_t* const kLogPathCaption;
extern const wchar_t* const kLogPathButton;
extern const wchar_t* const kCancel;

// The about box.
extern const wchar_t* const kMakerName;
extern const wchar_t* const kProductName;
extern const TextTemplate kVersionFormat;          // "%s": the platform text
extern const wchar_t* const kPlatformText;
extern const TextTemplate kBuildFormat;            // "%s": the version text, build number, revision
extern const wchar_t* const kBuildNumber;
extern const wchar_t* const kBuildRevision;

// One edition's table: a member per text, in the order of the names above.
struct MonitorTexts {
  const wchar_t* title;
  TextTemplate openRegisterKey;
  const wchar_t* currentUserRoot;
  const wchar_t* localMachineRoot;
  TextTemplate searchSubkeys;
  TextTemplate deleteRegisterKey;
  TextTemplate searchByTemplate;
  TextTemplate openingFile;
  TextTemplate getLastModifyTime;
  TextTemplate creationFile;
  TextTemplate searchLogFiles;
  const wchar_t* noLogFilesFound;
  const wchar_t* badLogPath;
  const wchar_t* waitTimeOut;
  const wchar_t* chooseMonitorTimeout;
  const wchar_t* clearRegistryQuestion;
  const wchar_t* monitorTab;
  const wchar_t* operationsTabSuffix;
  const wchar_t* errorsTabSuffix;
  const wchar_t* columnTime;
  const wchar_t* columnProfile;
  const wchar_t* columnOperation;
  const wchar_t* columnData;
  const wchar_t* clear;
  const wchar_t* exit;
  const wchar_t* configurations;
  const wchar_t* aboutItem;
  const wchar_t* exitQuestion;
  const wchar_t* viewerCaption;
  const wchar_t* timeoutLabel;
  const wchar_t* clearRegistryLabel;
  const wchar_t* apply;
  const wchar_t* ok;
  const wchar_t* enterInteger;
  const wchar_t* logPathCaption;
  const wchar_t* logPathButton;
  const wchar_t* cancel;
  const wchar_t* makerName;
  const wchar_t* productName;
  TextTemplate versionFormat;
  const wchar_t* platformText;
  TextTemplate buildFormat;
  const wchar_t* buildNumber;
  const wchar_t* buildRevision;
};

extern const MonitorTexts kEnglishTexts;
extern const MonitorTexts kRussianTexts;
// The table of the edition this program was built as (common/edition.h); the
// names above are its texts.
const MonitorTexts& Texts();

// Every text of a table with the name of its member, for the checks that
// compare the editions.
std::vector<std::pair<std::string, std::wstring>> TextEntries(const MonitorTexts& texts);
constexpr size_t kTextCount = sizeof(MonitorTexts) / sizeof(const wchar_t*);
}  // namespace quessel
