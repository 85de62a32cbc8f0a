// The service program's entry: the command word chooses a console command;
// any other command line hands the main thread to the service dispatcher.
//
// wmain(argc, argv): argv[0] is the program, argv[1] the command word,
// argv[2] the profile, argv[3] the user of "dacl". Command words compare
// without regard to ASCII case. Exit code 1 after a console command (also
// "usage"), after a wrong argument count, and when the dispatcher finds that
// the program was not started by the service manager (it then prints
// "ERROR: Incorrect command" and the usage text); 0 when the dispatcher
// returns, whether the service ran or the dispatcher failed otherwise.
#pragma once

#include <string>

// Set once by wmain, read by the console commands.
extern std::wstring g_command;         // the command word ("" when none)
extern std::wstring g_commandProfile;  // the profile name ("" when missing)
extern std::wstring g_commandUser;     // the user or group of "dacl"
extern std::wstring g_serviceName;     // "Halvarn-<profile>"

int wmain(int argc, wchar_t** argv);

// Prints the usage text on standard output.
void PrintUsage();
