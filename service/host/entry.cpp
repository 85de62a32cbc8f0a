// The service program's entry, the command table and the usage text; see entry.h.
//
// A missing argument is taken as empty: with one argument the profile (and so
// the service name "Halvarn-") is empty rather than read from past the end of
// the argument list.
#include "service/host/entry.h"

#include <clocale>
#include <cstdio>

#include "platform/service_manager.h"
#include "platform/text.h"
#include "platform/win32_error.h"
#include "service/host/commands.h"
#include "service/host/service_host.h"
#include "service/host/texts.h"

std::wstring g_command;
std::wstring g_commandProfile;
std::wstring g_commandUser;
std::wstring g_serviceName;

namespace {

struct CommandEntry {
  const wchar_t* word;
  int argumentCount;  // including the program; 0: any
  void (*run)();
  const char* wrongCount;
};

// Tried in this order; the first word that matches decides.
const CommandEntry kCommands[] = {
    {L"install", 3, CmdInstallService, host_texts::kWrongCountInstall},
    {L"start", 3, CmdStartService, host_texts::kWrongCountStart},
    {L"dacl", 4, CmdGrantServiceAccess, host_texts::kWrongCountDacl},
    {L"stop", 3, CmdStopService, host_texts::kWrongCountStop},
    {L"disable", 3, CmdDisableService, host_texts::kWrongCountDisable},
    {L"enable", 3, CmdEnableService, host_texts::kWrongCountEnable},
    {L"delete", 3, CmdDeleteService, host_texts::kWrongCountDelete},
    {L"usage", 0, PrintUsage, nullptr},
};

}  // namespace

void PrintUsage() {
  for (const char* line : host_texts::kUsage) std::fputs(line, stdout);
  std::fflush(stdout);
}

int wmain(int argc, wchar_t** argv) {
  std::setlocale(LC_ALL, "");

  auto argument = [&](int index) { return index < argc && argv[index] != nullptr ? argv[index] : L""; };
  g_command = argument(1);
  if (argc > 1) {
    g_commandProfile = argument(2);
    g_serviceName = FillText(host_texts::kServiceNameFormat, {host_texts::kServiceWord, g_commandProfile});
  }

  for (const CommandEntry& command : kCommands) {
    if (!platform::EqualsNoCase(g_command, command.word)) continue;
    if (command.argumentCount == 0 || argc == command.argumentCount) {
      if (command.argumentCount == 4) g_commandUser = argument(3);
      command.run();
    } else {
      std::fputs(command.wrongCount, stdout);
      PrintUsage();
    }
    std::fflush(stdout);
    return 1;
  }

  const platform::SERVICE_TABLE_ENTRY table[] = {{g_serviceName.c_str(), ServiceMain}, {nullptr, nullptr}};
  const uint32_t rc = platform::StartServiceCtrlDispatcher(table);
  if (rc == platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fputs(host_texts::kIncorrectCommand, stdout);
    PrintUsage();
    return 1;
  }
  // Any other failure leaves no trace: nothing can report it here.
  return 0;
}
