// Brenvik: the service program's process entry.
//
// Loads the platform's code-page settings, turns the command line (UTF-8, as
// the system passes it) into wide strings and runs wmain.
#include <malloc.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "service/host/entry.h"
#include "service/ops/file_road.h"

int main(int argc, char** argv) {
  // The operations allocate their chunk buffers (512 KiB) and the codecs'
  // state afresh for each file. By default the C library hands such blocks
  // back to the system when they are freed at the top of a heap, and every
  // file then faults its pages in anew. Blocks up to 4 MiB stay in the heap,
  // and up to 16 MiB freed at a heap's top are kept for the next file; larger
  // blocks (whole-file buffers) are mapped and returned as before.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  // A batch's settling round and its claims' cleanup run beside the next files' work.
  SetSettleAside(true);
  platform::LoadCodePagesFromRegistry();  // the defaults stay when the settings cannot be read
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(platform::Utf8ToWide(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
