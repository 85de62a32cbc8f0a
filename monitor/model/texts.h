// The texts of the monitor program, exactly as it shows them.
//
// One table for the program: the model and the windows read these names, and
// the tests compare with them. This is the English table; the Russian edition
// will define the same names in its own table (texts.cpp under
// HALVARN_EDITION_RUSSIAN), so no caller changes when it comes.
//
// Texts read from the service's logs are not here: the words of both service
// editions are understood whatever this table's edition is (log_records.h).
// Action texts with a "%s" place are filled by ReportError (report.h).
#pragma once

namespace quessel_texts {

// The caption of every box and the main window's title.
extern const wchar_t* const kTitle;

// Registry.
extern const wchar_t* const kOpenRegisterKey;      // "%s": the key's full name
extern const wchar_t* const kCurrentUserRoot;      // prefix of a full HKCU key name
extern const wchar_t* const kLocalMachineRoot;     // prefix of a full HKLM key name
extern const wchar_t* const kSearchSubkeys;        // "%s": the monitor key's full name
extern const wchar_t* const kDeleteRegisterKey;    // "%s": the monitor key's full name

// The poller.
extern const wchar_t* const kSearchByTemplate;     // "%s": the template
extern const wchar_t* const kOpeningFile;          // "%s": the full path
extern const wchar_t* const kGetLastModifyTime;    // "%s": the full path

// Start-up.
extern const wchar_t* const kCreationFile;         // "%s": the folder
extern const wchar_t* const kSearchLogFiles;       // "%s": the folder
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
extern const wchar_t* const kVersionFormat;        // "%s": the platform text
extern const wchar_t* const kPlatformText;
extern const wchar_t* const kBuildFormat;          // "%s": the version text, build number, revision
extern const wchar_t* const kBuildNumber;
extern const wchar_t* const kBuildRevision;

}  // namespace quessel_texts
