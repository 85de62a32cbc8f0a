// The console texts of the service program, exactly as it prints them.
//
// One table for the program. The console tool prints the same texts in both
// editions (the edition changes no text of this table), so there is no
// Russian branch here; a text that comes to differ gets a Russian table
// beside the English one, chosen as common/edition.h says.
//
// Plain messages carry their own line ends; failure reports (the texts
// without "\n") go through ReportToConsoleOrEventLog, which adds the code and
// description.
// Texts with a name in them are TextTemplates (filled, never a printf
// format); the texts of numbers alone stay printf formats.
#pragma once

#include "common/text_template.h"
// kTextStartServiceFailed, which the worker reports too.
#include "service/engine/shared_texts.h"

namespace host_texts {

// The service word: registry key, event source and first part of every service name.
constexpr const wchar_t* kServiceWord = L"Halvarn";
constexpr TextTemplate kServiceNameFormat{L"%s-%s"};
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
constexpr TextTemplate kProfileNotExist{L"Profile '%s' is not exist.\n"};

// Every command.
constexpr TextTemplate kOpenScManager{L"Open SCManager failed"};
constexpr TextTemplate kOpenService{L"Open Service '%s' failed"};
constexpr TextTemplate kQueryStatus{L"Query Service '%s' Status Ex failed"};
constexpr TextTemplate kStopTimeout{L"Timeout for service '%s' to stop is exceeded\n"};
constexpr TextTemplate kStoppedSuccessfully{L"Service '%s' stopped successfully.\n"};

// install
constexpr TextTemplate kCannotInstall{L"Cannot install service '%s'"};
constexpr TextTemplate kCreateService{L"Create Service '%s' failed"};
constexpr TextTemplate kInstalled{L"Service '%s' installed successfully\n"};

// start
constexpr TextTemplate kAlreadyRunning{L"Cannot start service '%s' because it is already running\n"};
constexpr TextTemplate kStartPending{L"Service '%s' start pending...\n"};
constexpr TextTemplate kStarted{L"Service '%s' started successfully.\n"};
constexpr TextTemplate kNotStarted{L"Service '%s' not started. \n"};
constexpr const char* kCurrentState = "  Current State: %d\n";
constexpr const char* kExitCode = "  Exit Code: %d\n";
constexpr const char* kSpecificExitCode = "  Specific Exit Code: %d\n";
constexpr TextTemplate kErrorCodeDescription{L"  Error Code Description: %s\n"};
constexpr const char* kCheckPoint = "  Check Point: %d\n";
constexpr const char* kWaitHint = "  Wait Hint: %d\n";

// dacl
constexpr TextTemplate kQuerySecurity{L"Query Service '%s' Object Security failed"};
constexpr const char* kHeapAlloc = "HeapAlloc failed\n";
constexpr TextTemplate kGetDacl{L"Getting Security Descriptor Dacl for Service '%s' failed"};
constexpr TextTemplate kSetEntries{L"Setting Entries In Acl of Service '%s' for User '%s' failed"};
constexpr TextTemplate kInitDescriptor{L"Initializing Security Descriptor for Service '%s' failed"};
constexpr TextTemplate kSetDescriptorDacl{L"Setting Security Descriptor Dacl for Service '%s' failed"};
constexpr TextTemplate kSetSecurity{L"Setting Service '%s' Object Security failed"};
constexpr TextTemplate kDaclUpdated{L"Service '%s' DACL updated successfully\n"};

// stop
constexpr TextTemplate kAlreadyStopped{L"Service '%s' is already stopped.\n"};
constexpr TextTemplate kStopPending{L"Service '%s' stop pending...\n"};
constexpr TextTemplate kControlService{L"Control Service '%s' failed"};

// disable, enable
constexpr TextTemplate kChangeConfig{L"Changing Service '%s' Config failed"};
constexpr TextTemplate kDisabled{L"Service '%s' disabled successfully.\n"};
constexpr TextTemplate kEnabled{L"Service '%s' enabled successfully.\n"};

// delete
constexpr TextTemplate kIsRunning{L"Service '%s' is running.\n"};
constexpr TextTemplate kDeleted{L"Service '%s' deleted successfully.\n"};
constexpr TextTemplate kDeleteFailed{L"Deleting Service '%s' failed"};

}  // namespace host_texts
