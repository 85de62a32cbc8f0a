// The registry tool, run as a program against a private store.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/registry_text.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary directory, which serves as the platform root for the registry
// store. The subdirectory files_ holds the tool's captured output and the import texts written by
// WriteFile.
class HkregTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-hkreg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
    files_ = root_ + "/files";
    // This must exist before the first Run, because the child opens its stdout and stderr files
    // inside it and cannot report a failed open.
    std::filesystem::create_directory(files_);
  }
  void TearDown() override {
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs the tool with `args` (no shell), standard output and error captured.
  ToolResult Run(const std::vector<std::string>& args) {
    // Every Run reuses the same two files, and O_TRUNC empties them, so a result holds only the
    // output of its own run.
    const std::string out = files_ + "/stdout";
    const std::string err = files_ + "/stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // In the child the two files replace descriptors 1 and 2 through dup2, so whatever the tool
      // prints lands in them for the parent to read after waitpid.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      std::string program = HKREG_PATH;
      argv.push_back(program.data());
      // execv takes non-const char pointers, and args is const, so the arguments are copied into
      // strings that live until execv replaces the process.
      std::vector<std::string> copies = args;
      for (auto& a : copies) argv.push_back(a.data());
      // The argument vector must end with a null pointer, after the program path and each copied
      // argument.
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ToolResult result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit codes pass through unchanged; a child that did not exit normally (for example one
    // killed by a signal) is reported as 128, which matches none of the 0, 1 or 2 the tests
    // expect.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
  }

  // Overwrites the named file under files_ and returns its full path, which tests pass to import
  // and also look for in error messages.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = files_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The tree below a key, flattened to comparable text (names, types, bytes).
  static std::string Snapshot(HKEY root, const std::wstring& path) {
    RegTreeNode tree;
    const uint32_t rc = RegReadTree(root, path, tree);
    // A failed read becomes comparable text too: a deleted key reads as "error 2", which the
    // delete checks compare against.
    if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
    std::string out;
    Flatten(tree, "", out);
    return out;
  }
  // Each key adds a bracketed header with its path relative to the start, so the starting key
  // shows as "[]". Each value line gives the name, the numeric type and every byte in decimal, so
  // a REG_DWORD of 4000 becomes "Log filesize 4:160,15,0,0,". Subkeys follow recursively, each
  // path extended with a backslash and the child's name.
  static void Flatten(const RegTreeNode& node, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (const auto& v : node.values) {
      out += WideToUtf8(v.name) + " " + std::to_string(v.type) + ":";
      for (unsigned char c : v.data) out += std::to_string(c) + ",";
      out += "\n";
    }
    for (const auto& child : node.subkeys) Flatten(child, path + "\\" + WideToUtf8(child.name), out);
  }

  // Returns UTF-16LE bytes plus a two-byte NUL terminator by default: L"p7s" becomes 8 bytes.
  // withNul=false gives a value stored without any terminator.
  static std::string Utf16(const std::wstring& text, bool withNul = true) {
    std::string bytes = WideToUtf16le(text);
    if (withNul) bytes.append(2, '\0');
    return bytes;
  }

  std::string root_;
  std::string files_;
};

TEST_F(HkregTest, ExportImportRoundTripsByteForByte) {
  const std::wstring top = L"SOFTWARE\\ORLANT";
  const std::string unpaired("\x3d\xd8" "a\0\0\0", 6);  // a high surrogate alone, "a", NUL
  // The batch mixes values that export as readable text with values that cannot: an odd byte
  // count, a missing or inner NUL, a 2-byte dword, an unpaired surrogate and an unknown type. This
  // exercises both export forms.
  std::vector<RegChange> batch = {
      {RegChange::Kind::SetValue, top, L"SigExt", REG_SZ, Utf16(L"p7s")},
      {RegChange::Kind::SetValue, top, L"", REG_SZ, Utf16(L"default value")},
      {RegChange::Kind::SetValue, top, L"Log filesize", REG_DWORD, std::string("\xa0\x0f\0\0", 4)},
      {RegChange::Kind::SetValue, top, L"short dword", REG_DWORD, std::string("\x01\x02", 2)},
      {RegChange::Kind::SetValue, top, L"big", REG_QWORD, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
      {RegChange::Kind::SetValue, top, L"ExtExt", REG_MULTI_SZ, Utf16(L"enc") + Utf16(L"sig") + std::string(2, '\0')},
      {RegChange::Kind::SetValue, top, L"emptyList", REG_MULTI_SZ, std::string(2, '\0')},
      {RegChange::Kind::SetValue, top, L"holey", REG_MULTI_SZ, Utf16(L"a") + Utf16(L"") + Utf16(L"b") + std::string(2, '\0')},
      {RegChange::Kind::SetValue, top, L"odd", REG_SZ, std::string("a\0b", 3)},
      {RegChange::Kind::SetValue, top, L"noNul", REG_EXPAND_SZ, Utf16(L"%TEMP%", false)},
      {RegChange::Kind::SetValue, top, L"inner nul", REG_SZ, Utf16(std::wstring(L"a\0b", 3))},
      {RegChange::Kind::SetValue, top, L"surrogate", REG_SZ, unpaired},
      {RegChange::Kind::SetValue, top, L"controls", REG_SZ, Utf16(L"tab\tcr\rlf\n\x01\x7f\"q\" \\ \u0416 \U0001F600")},
      {RegChange::Kind::SetValue, top, L"bin", REG_BINARY, std::string("\0\x01\xfe\xff", 4)},
      {RegChange::Kind::SetValue, top, L"empty bin", REG_BINARY, std::string()},
      {RegChange::Kind::SetValue, top, L"strange type", 0x1234, std::string("xyz")},
      {RegChange::Kind::SetValue, top, L"name \"with\" \\ and\nnewline", REG_SZ, Utf16(L"v")},
      {RegChange::Kind::CreateKey, top + L"\\empty key", L"", 0, {}},
      {RegChange::Kind::SetValue, top + L"\\Halvarn\\\u041f\u0440\u043e\u0444\u0438\u043b\u044c\\rules\\Rule 0",
       L"Operation", REG_SZ, Utf16(L"ENCR")},
      {RegChange::Kind::SetValue, top + L"\\odd [key] 100% \x01 name ]", L"x", REG_DWORD, std::string(4, '\0')},
  };
  ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, batch), ERROR_SUCCESS);
  const std::string before = Snapshot(HKEY_LOCAL_MACHINE, top);

  const std::string first = files_ + "/first.txt";
  const std::string second = files_ + "/second.txt";
  // The first export names the hive in full. The later one uses HKLM with different letter case,
  // and its output must match byte for byte.
  ToolResult r = Run({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT", first});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string exported = ReadAll(first);
  // Clean values are readable; the others keep their bytes as hex(N).
  EXPECT_NE(exported.find("\"SigExt\" = sz \"p7s\"\n"), std::string::npos) << exported;
  // The bytes a0 0f 00 00, read little-endian, are 0x0fa0, which is 4000.
  EXPECT_NE(exported.find("\"Log filesize\" = dword 4000\n"), std::string::npos);
  EXPECT_NE(exported.find("\"ExtExt\" = multi_sz \"enc\" \"sig\"\n"), std::string::npos);
  // Three bytes cannot be whole UTF-16 units, so the value falls back to hex, with its type number
  // 1 in the parentheses.
  EXPECT_NE(exported.find("\"odd\" = hex(1) 61 00 62\n"), std::string::npos);
  EXPECT_NE(exported.find("\"short dword\" = hex(4) 01 02\n"), std::string::npos);
  // In the key header, '%' is written as %25 and the control byte as %01, while the brackets
  // inside the name stay literal.
  EXPECT_NE(exported.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\odd [key] 100%25 %01 name ]]\n"),
            std::string::npos);

  r = Run({"delete", "HKLM\\SOFTWARE\\ORLANT"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, top), "error 2");
  r = Run({"import", first});
  ASSERT_EQ(r.status, 0) << r.err;
  // Importing the export into the emptied store must rebuild exactly the snapshot taken before,
  // including value order, types and bytes.
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, top), before);
  r = Run({"export", "HKLM\\software\\orlant", second});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(second), exported);
}

TEST_F(HkregTest, AMalformedImportIsRefusedWithItsLineAndChangesNothing) {
  ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, {{RegChange::Kind::SetValue, L"SOFTWARE\\X", L"keep", REG_SZ,
                                                  Utf16(L"old")}}),
            ERROR_SUCCESS);
  // The snapshot starts at the store's root, so a stray change under any key is caught, not only
  // under SOFTWARE\X.
  const std::string before = Snapshot(HKEY_LOCAL_MACHINE, L"");
  const std::string good = "hkreg-text 1\n[HKLM\\SOFTWARE\\X]\n\"keep\" = sz \"new\"\n\"added\" = dword 1\n";
  struct Case {
    std::string text;
    size_t line;
  };
  const Case cases[] = {
      {"[HKLM\\SOFTWARE\\X]\n", 1},                             // no header
      {good + "\"bad\" = sz \"a\\q\"\n", 5},                    // unknown escape
      {good + "\"bad\" = dword 4294967296\n", 5},               // out of range
      {good + "\"bad\" = dword -1\n", 5},
      {good + "\"bad\" = binary 1 02\n", 5},                    // not a pair
      {good + "\"bad\" = text \"x\"\n", 5},                     // unknown type
      {good + "\"bad\" = sz \"open\n", 5},                      // no closing quote
      {good + "\"bad\" = sz \"a\" \"b\"\n", 5},                 // two texts for one string
      {good + "\"bad\" = multi_sz \"a\" \"\"\n", 5},            // an empty item
      {good + "\"bad\" sz \"x\"\n", 5},                         // no '='
      {good + "[HKCU\\SOFTWARE\\X]\n", 5},                      // another hive
      {good + "[HKEY_USERS\\X]\n", 5},                          // unknown root
      {good + "[HKLM\\SOFTWARE\\\\X]\n", 5},                    // empty key name
      {good + "[-HKLM]\n", 5},                                  // a whole hive
      {good + "[HKLM\\SOFTWARE\\X\n", 5},                       // no ']'
      {good + "[HKLM\\SOFTWARE\\%zz]\n", 5},                    // bad %-escape
      {good + "\"bad\" = sz \"\xC3\x28\"\n", 5},                // invalid UTF-8
      {good + "junk\n", 5},
      {"hkreg-text 1\n\"orphan\" = sz \"x\"\n" + good.substr(13), 2},  // a value before any key
      {good + "# fine\n\n\"later\" = qword 0x1ffffffffffffffff\n", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = WriteFile("bad.txt", c.text);
    const ToolResult r = Run({"import", path});
    // Each refused import exits with 2 and names the file and the failing line. The store stays
    // unchanged, so the valid lines before the bad one must not have been applied either.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, L""), before);
  }
  // The same file without the bad line applies.
  const ToolResult r = Run({"import", WriteFile("good.txt", good)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same text minus the bad line does change the store, so the refusals above were caused by
  // those lines alone.
  EXPECT_NE(Snapshot(HKEY_LOCAL_MACHINE, L""), before);
}

TEST_F(HkregTest, CommandsSetQueryAndDelete) {
  const std::string key = "HKLM\\SOFTWARE\\ORLANT\\Halvarn";
  struct Case {
    std::vector<std::string> set;  // NAME TYPE DATA...
    std::string line;              // what query shows
  };
  const Case cases[] = {
      {{"SigExt", "sz", "p7s"}, "\"SigExt\" = sz \"p7s\""},
      {{"Log filesize", "dword", "0x10"}, "\"Log filesize\" = dword 16"},
      {{"ExtExt", "multi_sz", "a", "b c"}, "\"ExtExt\" = multi_sz \"a\" \"b c\""},
      {{"NoItems", "multi_sz"}, "\"NoItems\" = multi_sz"},
      {{"Blob", "binary", "01 ff", "7f"}, "\"Blob\" = binary 01 ff 7f"},
      {{"Raw", "hex(2)", "41", "00"}, "\"Raw\" = hex(2) 41 00"},
      {{"", "expand_sz", "%X%"}, "\"\" = expand_sz \"%X%\""},
  };
  for (const auto& c : cases) {
    // Each case sets a value and queries it back. The query prints a canonical form: "0x10" is
    // read as hex but shown as dword 16.
    std::vector<std::string> args = {"set", key};
    args.insert(args.end(), c.set.begin(), c.set.end());
    ToolResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"query", key, c.set[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line + "\n");
  }
  // The key listing shows its values and subkeys.
  ASSERT_EQ(Run({"add", key + "\\test\\rules"}).status, 0);
  ToolResult r = Run({"query", key});
  ASSERT_EQ(r.status, 0);
  // The key's own header comes first in the listing; the subkey created by add appears later under
  // its own header.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "[" + key + "]");
  EXPECT_NE(r.out.find("[" + key + "\\test]\n"), std::string::npos);

  // Usage errors change nothing.
  EXPECT_EQ(Run({"set", key, "Bad", "dword", "x"}).status, 2);
  EXPECT_EQ(Run({"set", "HKEY_NOWHERE\\X", "a", "sz", "b"}).status, 2);
  EXPECT_EQ(Run({"frobnicate"}).status, 2);
  // The refused set created nothing, so querying Bad fails with 1, like any missing value.
  EXPECT_EQ(Run({"query", key, "Bad"}).status, 1);

  // Missing things are failures with the code.
  r = Run({"query", key, "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 2"), std::string::npos);
  EXPECT_EQ(Run({"delete", key, "SigExt"}).status, 0);
  // The value is already gone, so deleting it a second time fails.
  EXPECT_EQ(Run({"delete", key, "SigExt"}).status, 1);
  EXPECT_EQ(Run({"delete", key}).status, 0);
  EXPECT_EQ(Run({"query", key}).status, 1);
  // Deleting a whole hive is refused as a usage error, matching the refused "[-HKLM]" line on
  // import.
  EXPECT_EQ(Run({"delete", "HKLM"}).status, 2);
}

}  // namespace
}  // namespace platform
