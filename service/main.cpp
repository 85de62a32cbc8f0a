// Brenvik: the service program's process entry.
//
// Loads the platform's code-page settings, turns the command line (UTF-8, as
// the system passes it) into wide strings and runs wmain.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/entry.h"

int main(int argc, char** argv) {
  platform::LoadCodePagesFromRegistry();  // the defaults stay when the settings cannot be read
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(platform::Utf8ToWide(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
