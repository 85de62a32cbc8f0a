// The console texts of the service program, exactly as it prints them.
//
// One table for the program. The console tool prints the same texts in both
// editions (the edition changes no text of this table), so there is no
// Russian branch here; a text that comes to differ gets one under
// HALVARN_EDITION_RUSSIAN beside its English form.
//
// Plain messages carry their own line ends; failure reports (the texts
// without "\n") go through ReportError, which adds the code and description.
#pragma once

namespace host_texts {

// The service word: registry key, event source and first part of every service name.
constexpr const wchar_t* kServiceWord = L"Halvarn";
constexpr const wchar_t* kServiceNameFormat = L"%ls-%ls";
constexpr const wchar_t* kProfileKeyPrefix = L"SOFTWARE\\ORLANT\\Halvarn\\";
constexpr const wchar_t* kMachineRootName = L"HKEY_LOCAL_MACHINE\\";

// The usage text, printed line by line.
constexpr const char* kUsage[] = {
    "Description:\n",
    "\tCommand-line tool that controls a service.\n\n",
    "Usage:\n",
    "\tBrenvik [command] [service_name]\n\n",
    "\t[command]\n",
    "\t  install\n",
    "\t  start\n",
    "\t  dacl (change access to service for user, dacl [command] [service_name] [user_name])\n",
    "\t  stop\n",
    "\t  disable\n",
    "\t  enable\n",
    "\t  delete\n",
    "\t  usage\n",
};

constexpr const char* kWrongCountInstall = "ERROR: Incorrect number of arguments for install\n\n";
constexpr const char* kWrongCountStart = "ERROR: Incorrect number of arguments for start\n\n";
constexpr const char* kWrongCountDacl = "ERROR: Incorrect number of arguments for dacl\n\n";
constexpr const char* kWrongCountStop = "ERROR: Incorrect number of arguments for stop\n\n";
constexpr const char* kWrongCountDisable = "ERROR: Incorrect number of arguments for disable\n\n";
constexpr const char* kWrongCountEnable = "ERROR: Incorrect number of arguments for enable\n\n";
constexpr const char* kWrongCountDelete = "ERROR: Incorrect number of arguments for delete\n\n";
constexpr const char* kIncorrectCommand = "ERROR: Incorrect command\n\n";

// Profile check.
constexpr const char* kProfileNotExist = "Profile '%s' is not exist.\n";
constexpr const char* kOpenRegisterKey = "Create (open) register key %s";

// Every command.
constexpr const char* kOpenScManager = "Open SCManager failed";
constexpr const char* kOpenService = "Open Service '%s' failed";
constexpr const char* kQueryStatus = "Query Service '%s' Status Ex failed";
constexpr const char* kStopTimeout = "Timeout for service '%s' to stop is exceeded\n";
constexpr const char* kStoppedSuccessfully = "Service '%s' stopped successfully.\n";

// install
constexpr const char* kCannotInstall = "Cannot install service '%s'";
constexpr const char* kCreateService = "Create Service '%s' failed";
constexpr const char* kInstalled = "Service '%s' installed successfully\n";

// start
constexpr const char* kAlreadyRunning = "Cannot start service '%s' because it is already running\n";
constexpr const char* kStartService = "Start Service '%s' failed";
constexpr const char* kStartPending = "Service '%s' start pending...\n";
constexpr const char* kStarted = "Service '%s' started successfully.\n";
constexpr const char* kNotStarted = "Service '%s' not started. \n";
constexpr const char* kCurrentState = "  Current State: %d\n";
constexpr const char* kExitCode = "  Exit Code: %d\n";
constexpr const char* kSpecificExitCode = "  Specific Exit Code: %d\n";
constexpr const char* kErrorCodeDescription = "  Error Code Description: %s\n";
constexpr const char* kCheckPoint = "  Check Point: %d\n";
constexpr const char* kWaitHint = "  Wait Hint: %d\n";

// dacl
constexpr const char* kQuerySecurity = "Query Service '%s' Object Security failed";
constexpr const char* kHeapAlloc = "HeapAlloc failed\n";
constexpr const char* kGetDacl = "Getting Security Descriptor Dacl for Service '%s' failed";
constexpr const char* kSetEntries = "Setting Entries In Acl of Service '%s' for User '%s' failed";
constexpr const char* kInitDescriptor = "Initializing Security Descriptor for Service '%s' failed";
constexpr const char* kSetDescriptorDacl = "Setting Security Descriptor Dacl for Service '%s' failed";
constexpr const char* kSetSecurity = "Setting Service '%s' Object Security failed";
constexpr const char* kDaclUpdated = "Service '%s' DACL updated successfully\n";

// stop
constexpr const char* kAlreadyStopped = "Service '%s' is already stopped.\n";
constexpr const char* kStopPending = "Service '%s' stop pending...\n";
constexpr const char* kControlService = "Control Service '%s' failed";

// disable, enable
constexpr const char* kChangeConfig = "Changing Service '%s' Config failed";
constexpr const char* kDisabled = "Service '%s' disabled successfully.\n";
constexpr const char* kEnabled = "Service '%s' enabled successfully.\n";

// delete
constexpr const char* kIsRunning = "Service '%s' is running.\n";
constexpr const char* kDeleted = "Service '%s' deleted successfully.\n";
constexpr const char* kDeleteFailed = "Deleting Service '%s' failed";

}  // namespace host_texts
