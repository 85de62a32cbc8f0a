// hkreg: the command-line editor of the registry store.
//
// Operators inspect and script the configuration with it on machines without
// a display; tests and the demonstration profile lay down configurations
// with it. Commands:
//
//   hkreg query KEY [NAME]     a key's values and subkeys, or one value
//   hkreg query -r KEY         the key's whole tree, as registry text
//   hkreg add KEY              creates a key (and the keys above it)
//   hkreg set KEY NAME TYPE [DATA...]
//                              adds or changes a value ("" names the default
//                              value); TYPE is sz, expand_sz, multi_sz, dword,
//                              qword, binary or hex(N)
//   hkreg delete KEY [NAME]    deletes one value, or the key with its tree
//   hkreg export KEY FILE      writes the key's tree to FILE ('-': standard output)
//   hkreg import FILE          applies FILE ('-': standard input) as one change
//
// KEY is a root (HKEY_LOCAL_MACHINE or HKLM, HKEY_CURRENT_USER or HKCU)
// followed by '\' and the key path. The text format of export and import is
// documented in platform/registry_text.h and in the usage text below.
//
// Exit status: 0 done; 1 the store refused or the key or value is missing
// (with the Win32 code and its text on standard error); 2 a usage error or a
// malformed import file (with its line number), in which case nothing changed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace {

using namespace platform;

const char kUsage[] =
    "usage:\n"
    "  hkreg query KEY [NAME]        show a key's values and subkeys, or one value\n"
    "  hkreg query -r KEY            show a key's whole tree as registry text\n"
    "  hkreg add KEY                 create a key and the keys above it\n"
    "  hkreg set KEY NAME TYPE [DATA...]\n"
    "                                add or change a value (NAME \"\" is the default value)\n"
    "  hkreg delete KEY [NAME]       delete a value, or the key with everything below it\n"
    "  hkreg export KEY FILE         write the key's tree to FILE ('-' = standard output)\n"
    "  hkreg import FILE             apply FILE ('-' = standard input) as one change\n"
    "\n"
    "KEY: HKEY_LOCAL_MACHINE\\path or HKEY_CURRENT_USER\\path (HKLM, HKCU).\n"
    "TYPE and DATA of set:\n"
    "  sz TEXT | expand_sz TEXT      a string (stored as UTF-16LE with its NUL)\n"
    "  multi_sz TEXT...              one string per word\n"
    "  dword N | qword N             a number, decimal or 0x hexadecimal\n"
    "  binary HH... | hex(T) HH...   bytes as hexadecimal pairs (hex(T): of type number T)\n"
    "\n"
    "Registry text (export and import), UTF-8, one item per line:\n"
    "  hkreg-text 1                          first line\n"
    "  # comment                             (blank lines are ignored too)\n"
    "  [HKEY_LOCAL_MACHINE\\SOFTWARE\\X]        a key (created); value lines follow it\n"
    "  [-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]     delete that key and its tree\n"
    "  \"name\" = sz \"text\"                    also expand_sz\n"
    "  \"name\" = multi_sz \"a\" \"b\"             no text: a single NUL\n"
    "  \"name\" = dword 4000                   also qword; decimal or 0x hexadecimal\n"
    "  \"name\" = binary 01 02 ff\n"
    "  \"name\" = hex(1) 41 00 42              any type with its exact bytes\n"
    "  \"name\" = -                            delete the value\n"
    "Quoted texts take \\\\ \\\" \\n \\r \\t \\0 \\xHH \\uHHHH; in key lines control\n"
    "characters and '%' are written %HH. Values whose bytes are not the clean form of\n"
    "their type are exported as hex(N), so export, import and export give the same text.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Failure(const std::string& what, uint32_t code) {
  std::wstring text;
  SystemMessageText(code, text);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  std::fprintf(stderr, "hkreg: %s: error %u: %s\n", what.c_str(), code, WideToUtf8(text).c_str());
  return 1;
}

bool ParseKey(const char* argument, HKEY& root, std::wstring& path, std::wstring& full) {
  full = Utf8ToWide(argument);
  if (SplitRegFullPath(full, root, path)) return true;
  std::fprintf(stderr, "hkreg: '%s' does not begin with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER\n", argument);
  return false;
}

int Query(int argc, char** argv) {
  bool recursive = false;
  int i = 0;
  if (i < argc && std::strcmp(argv[i], "-r") == 0) {
    recursive = true;
    ++i;
  }
  if (argc - i < 1 || argc - i > 2 || (recursive && argc - i != 1)) return Usage();
  HKEY root = nullptr;
  std::wstring path, full;
  if (!ParseKey(argv[i], root, path, full)) return 2;
  if (recursive) {
    std::string text;
    if (uint32_t rc = ExportRegistryText(full, text); rc != ERROR_SUCCESS) return Failure(argv[i], rc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  HKEY key = nullptr;
  if (uint32_t rc = RegOpenKeyEx(root, path, KEY_READ, key); rc != ERROR_SUCCESS) return Failure(argv[i], rc);
  int status = 0;
  if (argc - i == 2) {
    RegValueRecord value;
    value.name = Utf8ToWide(argv[i + 1]);
    uint32_t size = 0;
    uint32_t rc = RegQueryValueEx(key, value.name, &value.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
      value.data.resize(size);
      rc = RegQueryValueEx(key, value.name, &value.type, value.data.data(), &size);
      value.data.resize(size);
    }
    if (rc == ERROR_SUCCESS)
      std::printf("%s\n", FormatRegValueLine(value).c_str());
    else
      status = Failure(std::string(argv[i]) + " \"" + argv[i + 1] + "\"", rc);
  } else {
    RegTreeNode tree;
    const uint32_t rc = RegReadTree(key, L"", tree);
    if (rc != ERROR_SUCCESS) {
      status = Failure(argv[i], rc);
    } else {
      std::printf("%s\n", FormatRegKeyLine(full).c_str());
      for (const auto& value : tree.values) std::printf("%s\n", FormatRegValueLine(value).c_str());
      std::wstring prefix = full;
      if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
      for (const auto& child : tree.subkeys) std::printf("%s\n", FormatRegKeyLine(prefix + child.name).c_str());
    }
  }
  RegCloseKey(key);
  return status;
}

int Add(int argc, char** argv) {
  if (argc != 1) return Usage();
  HKEY root = nullptr;
  std::wstring path, full;
  if (!ParseKey(argv[0], root, path, full)) return 2;
  HKEY key = nullptr;
  if (uint32_t rc = RegCreateKeyEx(root, path, KEY_ALL_ACCESS, key); rc != ERROR_SUCCESS)
    return Failure(argv[0], rc);
  RegCloseKey(key);
  return 0;
}

int Set(int argc, char** argv) {
  if (argc < 3) return Usage();
  HKEY root = nullptr;
  std::wstring path, full;
  if (!ParseKey(argv[0], root, path, full)) return 2;
  uint32_t type = REG_NONE;
  std::string data, message;
  if (!RegValueFromWords(argv[2], std::vector<std::string>(argv + 3, argv + argc), type, data, message)) {
    std::fprintf(stderr, "hkreg: %s\n", message.c_str());
    return 2;
  }
  // One change: the key (when missing) and the value together.
  RegChange change;
  change.kind = RegChange::Kind::SetValue;
  change.keyPath = path;
  change.valueName = Utf8ToWide(argv[1]);
  change.type = type;
  change.data = data;
  if (uint32_t rc = RegApplyChanges(root, {change}); rc != ERROR_SUCCESS)
    return Failure(std::string(argv[0]) + " \"" + argv[1] + "\"", rc);
  return 0;
}

int Delete(int argc, char** argv) {
  if (argc < 1 || argc > 2) return Usage();
  HKEY root = nullptr;
  std::wstring path, full;
  if (!ParseKey(argv[0], root, path, full)) return 2;
  if (argc == 1) {
    if (path.empty()) {
      std::fprintf(stderr, "hkreg: a whole hive cannot be deleted\n");
      return 2;
    }
    if (uint32_t rc = RegDeleteTree(root, path); rc != ERROR_SUCCESS) return Failure(argv[0], rc);
    return 0;
  }
  HKEY key = nullptr;
  if (uint32_t rc = RegOpenKeyEx(root, path, KEY_READ | KEY_WRITE, key); rc != ERROR_SUCCESS)
    return Failure(argv[0], rc);
  const uint32_t rc = RegDeleteValue(key, Utf8ToWide(argv[1]));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Failure(std::string(argv[0]) + " \"" + argv[1] + "\"", rc);
  return 0;
}

int Export(int argc, char** argv) {
  if (argc != 2) return Usage();
  HKEY root = nullptr;
  std::wstring path, full;
  if (!ParseKey(argv[0], root, path, full)) return 2;
  std::string text;
  if (uint32_t rc = ExportRegistryText(full, text); rc != ERROR_SUCCESS) return Failure(argv[0], rc);
  const bool toStdout = std::strcmp(argv[1], "-") == 0;
  FILE* file = toStdout ? stdout : std::fopen(argv[1], "wb");
  if (file == nullptr) return Failure(argv[1], Win32FromErrnoForPath(errno, argv[1]));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  const int err = errno;
  if (!toStdout && std::fclose(file) != 0 && written) return Failure(argv[1], Win32FromErrno(errno));
  if (!written) return Failure(argv[1], Win32FromErrno(err));
  return 0;
}

int Import(int argc, char** argv) {
  if (argc != 1) return Usage();
  const bool fromStdin = std::strcmp(argv[0], "-") == 0;
  FILE* file = fromStdin ? stdin : std::fopen(argv[0], "rb");
  if (file == nullptr) return Failure(argv[0], Win32FromErrnoForPath(errno, argv[0]));
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  const bool readError = std::ferror(file) != 0;
  const int err = errno;
  if (!fromStdin) std::fclose(file);
  if (readError) return Failure(argv[0], Win32FromErrno(err));
  RegTextError error;
  const uint32_t rc = ImportRegistryText(text, error);
  if (rc == ERROR_INVALID_DATA) {
    std::fprintf(stderr, "hkreg: %s:%zu: %s; nothing was changed\n", argv[0], error.line, error.message.c_str());
    return 2;
  }
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "hkreg: %s:%zu: %s; nothing was changed\n", argv[0], error.line, error.message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  char** rest = argv + 2;
  const int count = argc - 2;
  if (command == "query") return Query(count, rest);
  if (command == "add") return Add(count, rest);
  if (command == "set") return Set(count, rest);
  if (command == "delete") return Delete(count, rest);
  if (command == "export") return Export(count, rest);
  if (command == "import") return Import(count, rest);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage();
}
