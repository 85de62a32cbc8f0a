/*
 * Tests the registry kept in hive files below the platform root: names found regardless of case
 * but keeping the case first given, enumeration in upper-case order, exact value bytes, rights on
 * handles, deletion, all-or-nothing batches, file modes, and what a non-root child or two writers
 * at once may see. Each test points HALVARN_PLATFORM_ROOT at a fresh temporary folder, so every
 * hive starts out empty. The helpers Set and Get wrap the byte-level value calls, Get with a size
 * query followed by a data query.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// A private platform root for one test: every hive lives below it. The root
// is traversable by other users, so that a child running as nobody reaches
// the machine hive.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // mkdtemp makes the folder 0700; 0755 lets the child that drops to nobody pass through it to
    // the machine hive.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // UTF-16LE bytes of text, by default ending in a two-byte NUL as REG_SZ data usually does.
  static std::string Utf16(const std::wstring& text, bool withNul = true) {
    std::string bytes = WideToUtf16le(text);
    if (withNul) bytes.append(2, '\0');
    return bytes;
  }

  static uint32_t Set(HKEY key, const std::wstring& name, uint32_t type, const std::string& data) {
    return RegSetValueEx(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
  }

  // Asks for the size with no buffer, then reads into a buffer of that size and trims it to the
  // size the second call reports; if the first call fails, its code is returned and data is left
  // alone.
  static uint32_t Get(HKEY key, const std::wstring& name, uint32_t& type, std::string& data) {
    uint32_t size = 0;
    uint32_t rc = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.assign(size, '\0');
    rc = RegQueryValueEx(key, name, &type, data.data(), &size);
    data.resize(size);
    return rc;
  }

  // Counts up from index 0 until any call fails, so an error other than ERROR_NO_MORE_ITEMS also
  // ends the list without notice.
  static std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    std::wstring name;
    uint32_t i = 0;
    while (RegEnumKeyEx(key, i++, name) == ERROR_SUCCESS) names.push_back(name);
    return names;
  }

  std::string root_;
};

TEST_F(RegistryTest, KeysIgnoreCaseKeepItAndEnumerateInFoldedOrder) {
  HKEY base = nullptr;
  bool created = false;
  // The optional flag tells a new key from an existing one.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", KEY_ALL_ACCESS, base, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  // Inserted in an order unlike the enumeration order; "BA" sorts before
  // "b_" because names compare in upper case ('A' < '_' < 'a').
  for (const wchar_t* name : {L"Rule 2", L"b_", L"Rule 10", L"\u0436\u0443\u043a", L"rule 11", L"BA", L"a"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyEx(base, name, KEY_ALL_ACCESS, sub), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  // The same names in other cases open the existing keys and keep their case.
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyEx(base, L"RULE 2", KEY_ALL_ACCESS, again, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  RegCloseKey(again);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"software\\TEST\\\u0416\u0423\u041a", KEY_READ, again), ERROR_SUCCESS);
  RegCloseKey(again);

  // "BA" comes before "b_", and "Rule 10" and "rule 11" before "Rule 2", because names compare
  // character by character in upper case, not as numbers; the Cyrillic name, with higher code
  // points, comes last.
  const std::vector<std::wstring> expected = {L"a",       L"BA",     L"b_", L"Rule 10",
                                              L"rule 11", L"Rule 2", L"\u0436\u0443\u043a"};
  EXPECT_EQ(SubkeyNames(base), expected);

  // Values enumerate in the same order, and a value's name keeps its first case.
  ASSERT_EQ(Set(base, L"Zeta", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  ASSERT_EQ(Set(base, L"alpha", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  // Setting ALPHA replaces the type and data of alpha, but the value keeps the name it was created
  // with.
  ASSERT_EQ(Set(base, L"ALPHA", REG_SZ, Utf16(L"x")), ERROR_SUCCESS);
  std::wstring name;
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(RegEnumValue(base, 0, name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(name, L"alpha");
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data, Utf16(L"x"));
  ASSERT_EQ(RegEnumValue(base, 1, name, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(name, L"Zeta");
  EXPECT_EQ(RegEnumValue(base, 2, name, &type, &data), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyEx(base, 7, name), ERROR_NO_MORE_ITEMS);
  // A name longer than the caller's buffer gives 234.
  EXPECT_EQ(RegEnumKeyEx(base, 3, name, 7), ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumKeyEx(base, 3, name, 8), ERROR_SUCCESS);

  uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKey(base, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 7u);
  // Two values, because alpha and ALPHA are one value.
  EXPECT_EQ(values, 2u);
  RegCloseKey(base);
}

TEST_F(RegistryTest, ValuesKeepTheirExactBytesAndQueriesReportSizes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"SOFTWARE\\Bytes", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  struct Case {
    const wchar_t* name;
    uint32_t type;
    std::string data;
  };
  // Each case holds bytes a value of its type would not normally hold, and one uses an unknown
  // type number; all must come back unchanged with their type.
  const Case cases[] = {
      {L"odd", REG_SZ, std::string("a\0b", 3)},            // odd size
      {L"noNul", REG_SZ, Utf16(L"abc", false)},            // no terminating NUL
      {L"empty", REG_MULTI_SZ, std::string()},             // no bytes at all
      {L"", REG_EXPAND_SZ, Utf16(L"%TEMP%")},              // the default value
      {L"bin", REG_BINARY, std::string("\0\xff\x10", 3)},  // binary with NUL
      {L"q", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8)},
      {L"odd type", 0x12345, std::string("x")},
  };
  for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }

  // Without a buffer: the size. Too small a buffer: 234, the size needed and the type.
  const std::string text = Utf16(L"hello");
  ASSERT_EQ(Set(key, L"text", REG_SZ, text), ERROR_SUCCESS);
  uint32_t type = 0;
  uint32_t size = 0;
  // Value names are matched regardless of case here too.
  ASSERT_EQ(RegQueryValueEx(key, L"TEXT", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, text.size());
  char buffer[32] = {};
  size = 4;
  // text is five UTF-16 units plus a NUL, 12 bytes: a size of 4 is refused, size is set to 12 and
  // the type is still reported.
  EXPECT_EQ(RegQueryValueEx(key, L"text", &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(type, REG_SZ);
  size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(RegQueryValueEx(key, L"text", &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), text);

  // Missing values, deleted values.
  EXPECT_EQ(RegQueryValueEx(key, L"missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Deleting under another case removes the value; a second delete gives ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(RegDeleteValue(key, L"Text"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, L"text"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key, L"text", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, HandlesRightsAndDeletion) {
  HKEY writer = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"A\\B\\C", KEY_ALL_ACCESS, writer), ERROR_SUCCESS);
  HKEY reader = nullptr;
  // A KEY_READ handle may read but neither set values nor create subkeys; the KEY_ALL_ACCESS
  // handle to the same key writes, and the reader sees the change.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"a\\b\\c", KEY_READ, reader), ERROR_SUCCESS);
  EXPECT_EQ(Set(reader, L"v", REG_DWORD, std::string(4, '\0')), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyEx(reader, L"new", KEY_ALL_ACCESS, sub), ERROR_ACCESS_DENIED);
  ASSERT_EQ(Set(writer, L"v", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(Get(reader, L"v", type, data), ERROR_SUCCESS);

  // Missing keys and bad paths.
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"A\\missing", KEY_READ, other), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the out handle null.
  EXPECT_EQ(other, nullptr);
  // An empty path component (two backslashes in a row) and a 256-character name are refused as bad
  // paths, not reported as missing keys.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"A\\\\B", KEY_READ, other), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::wstring(256, L'x'), KEY_READ, other), ERROR_INVALID_PARAMETER);

  // A key with subkeys is not deleted alone; its tree is, and open handles
  // to it then fail with 1018.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, L"A\\B"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, L"A\\B"), ERROR_SUCCESS);
  // The reader and the writer, both opened before the tree was deleted, now get ERROR_KEY_DELETED.
  EXPECT_EQ(Get(reader, L"v", type, data), ERROR_KEY_DELETED);
  EXPECT_EQ(Set(writer, L"v", REG_DWORD, std::string(4, '\0')), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"A\\B", KEY_READ, other), ERROR_FILE_NOT_FOUND);
  // A new key of the same name is a new key: the old handles stay dead.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"A\\B\\C", KEY_ALL_ACCESS, other), ERROR_SUCCESS);
  // Handles are bound to the key they opened, not to its path, so re-creating A\B\C does not
  // revive the reader.
  EXPECT_EQ(Get(reader, L"v", type, data), ERROR_KEY_DELETED);
  RegCloseKey(other);

  // Closed and made-up handles give 6.
  ASSERT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  // A second close of the same handle, and any use of it or of a null handle, gives
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Get(reader, L"v", type, data), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Get(nullptr, L"v", type, data), ERROR_INVALID_HANDLE);
  RegCloseKey(writer);

  // Deleting the tree of "" empties a key and keeps it.
  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"A", KEY_ALL_ACCESS, a), ERROR_SUCCESS);
  ASSERT_EQ(Set(a, L"x", REG_SZ, Utf16(L"x")), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTree(a, L""), ERROR_SUCCESS);
  // The counts start at 9 so that a call which wrote nothing would show.
  uint32_t subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKey(a, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(a);
}

TEST_F(RegistryTest, ABatchIsAllOrNothing) {
  ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, {{RegChange::Kind::SetValue, L"K", L"keep", REG_SZ, Utf16(L"1")}}),
            ERROR_SUCCESS);
  std::vector<RegChange> batch = {
      {RegChange::Kind::SetValue, L"K\\New", L"a", REG_SZ, Utf16(L"a")},
      {RegChange::Kind::DeleteValue, L"K", L"keep", 0, {}},
      {RegChange::Kind::DeleteTree, L"K\\Nothing", L"", 0, {}},  // missing: not an error in a batch
      {RegChange::Kind::CreateKey, L"K\\bad\\\\path", L"", 0, {}},
  };
  size_t failed = 99;
  // The fourth change has an empty path component: failed reports its index, 3, and the first
  // three are undone, so K\New is not made and keep survives; the DeleteTree of a missing key does
  // not fail the batch.
  EXPECT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, batch, &failed), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(failed, 3u);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"K\\New", KEY_READ, key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"K", KEY_READ, key), ERROR_SUCCESS);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(Get(key, L"keep", type, data), ERROR_SUCCESS);
  RegCloseKey(key);

  batch.pop_back();
  // With the bad change removed the same batch succeeds, deleting keep.
  ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, batch, &failed), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"K", KEY_READ, key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, L"keep", type, data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, HiveFilesHaveTheirOwnersModes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"M", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, L"U", KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  RegCloseKey(key);
  struct stat st {};
  const std::string machine = PathFromWide(PlatformDataFolder());
  // The machine hive is readable by everyone but writable only by its owner; the user hive and its
  // folder are private to the user.
  ASSERT_EQ(::stat((machine + "/machine-registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(machine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string user = PathFromWide(UserDataFolder());
  ASSERT_EQ(::stat((user + "/user-registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Runs `body` in a forked child and returns its exit status (0 = all well).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the low eight bits of the body's result survive _exit; a child ended by a signal reports
  // 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(RegistryTest, ANonRootUserReadsButCannotChangeTheMachineHive) {
  HKEY inherited = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLANT\\Halvarn", KEY_ALL_ACCESS, inherited),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(inherited, L"SigExt", REG_SZ, Utf16(L"p7s")), ERROR_SUCCESS);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  const int status = InChild([&]() -> int {
    // The group is dropped first, since after setuid the process could no longer change it; 100
    // means a drop was refused, as happens when the test does not run as root.
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) return 100;
    int failures = 0;
    HKEY key = nullptr;
    // Reading works.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLANT\\Halvarn", KEY_READ, key) != ERROR_SUCCESS) return 101;
    uint32_t type = 0;
    std::string data;
    if (Get(key, L"SigExt", type, data) != ERROR_SUCCESS || data != Utf16(L"p7s")) failures |= 1;
    RegCloseKey(key);
    // Every way to change it is refused with 5.
    HKEY writable = nullptr;
    // Each refusal that fails sets its own bit, so the exit status names every failed check; the
    // bits add up to at most 127, which fits an exit status.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLANT\\Halvarn", KEY_READ | KEY_WRITE, writable) !=
        ERROR_ACCESS_DENIED)
      failures |= 2;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Evil", KEY_ALL_ACCESS, writable) != ERROR_ACCESS_DENIED)
      failures |= 4;
    if (Set(HKEY_LOCAL_MACHINE, L"evil", REG_SZ, Utf16(L"x")) != ERROR_ACCESS_DENIED) failures |= 8;
    // A handle with every right, inherited from root across the fork.
    if (Set(inherited, L"SigExt", REG_SZ, Utf16(L"evil")) != ERROR_ACCESS_DENIED) failures |= 16;
    if (RegDeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE") != ERROR_ACCESS_DENIED) failures |= 32;
    if (RegApplyChanges(HKEY_LOCAL_MACHINE, {{RegChange::Kind::CreateKey, L"Evil", L"", 0, {}}}) !=
        ERROR_ACCESS_DENIED)
      failures |= 64;
    return failures;
  });
  EXPECT_EQ(status, 0);

  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(Get(inherited, L"SigExt", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, Utf16(L"p7s"));
  RegTreeNode tree;
  // Back in the parent, the value is unchanged and the hive's top holds only SOFTWARE and no
  // values, so nothing the child tried took effect.
  ASSERT_EQ(RegReadTree(HKEY_LOCAL_MACHINE, L"", tree), ERROR_SUCCESS);
  ASSERT_EQ(tree.subkeys.size(), 1u);
  EXPECT_EQ(tree.subkeys[0].name, L"SOFTWARE");
  EXPECT_TRUE(tree.values.empty());
  RegCloseKey(inherited);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothingAndSeeNoHalfChange) {
  constexpr int kRounds = 60;
  constexpr size_t kBigSize = 64 * 1024;
  ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, {{RegChange::Kind::CreateKey, L"Shared", L"", 0, {}}}),
            ERROR_SUCCESS);
  // Nothing is ever written to the gate: each child's read returns at end of file once every write
  // end is closed, which happens when the parent closes its own after both forks.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);

  auto writer = [&](int id) -> int {
    ::close(gate[1]);
    char go = 0;
    if (::read(gate[0], &go, 1) < 0) return 100;  // both start when the gate closes
    for (int i = 0; i < kRounds; ++i) {
      const std::wstring tag = std::to_wstring(id) + L":" + std::to_wstring(i);
      // The own-<tag> names are unique to each round and must all survive; pair-a, pair-b and big
      // are overwritten by both writers, so a snapshot showing pair-a unlike pair-b, or big with
      // mixed bytes, would mean a batch was seen half applied.
      std::vector<RegChange> batch = {
          {RegChange::Kind::SetValue, L"Shared", L"own-" + tag, REG_DWORD, std::string(4, static_cast<char>(i))},
          {RegChange::Kind::SetValue, L"Shared", L"pair-a", REG_SZ, Utf16(tag)},
          {RegChange::Kind::SetValue, L"Shared", L"pair-b", REG_SZ, Utf16(tag)},
          {RegChange::Kind::SetValue, L"Shared", L"big", REG_BINARY,
           std::string(kBigSize, static_cast<char>(id * kRounds + i))},
      };
      if (RegApplyChanges(HKEY_LOCAL_MACHINE, batch) != ERROR_SUCCESS) return 1;
      // A snapshot of the key: the pair and the big value are each whole.
      RegTreeNode tree;
      if (RegReadTree(HKEY_LOCAL_MACHINE, L"Shared", tree) != ERROR_SUCCESS) return 2;
      std::string a, b, big;
      for (const auto& v : tree.values) {
        if (v.name == L"pair-a") a = v.data;
        if (v.name == L"pair-b") b = v.data;
        if (v.name == L"big") big = v.data;
      }
      if (a.empty() || a != b) return 3;
      // big is filled with a single byte value per batch, so any byte unlike the first means two
      // batches mixed.
      if (big.size() != kBigSize || big.find_first_not_of(big[0]) != std::string::npos) return 4;
    }
    return 0;
  };

  pid_t pids[2];
  for (int id = 0; id < 2; ++id) {
    pids[id] = ::fork();
    ASSERT_GE(pids[id], 0);
    if (pids[id] == 0) ::_exit(writer(id));
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Shared", KEY_READ, key), ERROR_SUCCESS);
  uint32_t values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, &values), ERROR_SUCCESS);
  // Each writer leaves kRounds own values, and three values are shared: 2 × 60 + 3 = 123.
  EXPECT_EQ(values, 2u * kRounds + 3u);
  for (int id = 0; id < 2; ++id) {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t type = 0;
      std::string data;
      ASSERT_EQ(Get(key, L"own-" + std::to_wstring(id) + L":" + std::to_wstring(i), type, data), ERROR_SUCCESS);
      EXPECT_EQ(data, std::string(4, static_cast<char>(i)));
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, CodePagesLoadFromTheMachineHive) {
  struct Case {
    const char* acp;    // null: the value is missing
    const char* oemcp;
    uint32_t result;
    uint32_t ansi;
    uint32_t oem;
  };
  // Each case starts from 1251 and 866, so a refused load can be seen to keep both; missing values
  // load as 1251 and 866; an unsupported ACP refuses the whole load, so even the valid OEMCP
  // beside it is not applied, and a non-number gives ERROR_INVALID_DATA.
  const Case cases[] = {
      {nullptr, nullptr, ERROR_SUCCESS, 1251, 866},
      {"65001", nullptr, ERROR_SUCCESS, 65001, 866},
      {"866", "65001", ERROR_SUCCESS, 866, 65001},
      {"1252", "866", ERROR_INVALID_PARAMETER, 1251, 866},  // unsupported: refused, setting kept
      {"12x51", "866", ERROR_INVALID_DATA, 1251, 866},
  };
  // Without the key at all: the defaults.
  ASSERT_EQ(SetCodePages(kCodePageUtf8, kCodePageUtf8), ERROR_SUCCESS);
  // Starting from UTF-8 for both shows that the defaults replace the current setting instead of
  // leaving it.
  EXPECT_EQ(LoadCodePagesFromRegistry(), ERROR_SUCCESS);
  EXPECT_EQ(AnsiCodePage(), 1251u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acp != nullptr ? c.acp : "(none)");
    ASSERT_EQ(SetCodePages(1251, 866), ERROR_SUCCESS);
    // Deleting and re-creating the key in one batch clears the values the previous case left.
    std::vector<RegChange> batch = {{RegChange::Kind::DeleteTree, kCodePageKeyPath, L"", 0, {}},
                                    {RegChange::Kind::CreateKey, kCodePageKeyPath, L"", 0, {}}};
    if (c.acp != nullptr)
      batch.push_back({RegChange::Kind::SetValue, kCodePageKeyPath, L"ACP", REG_SZ, Utf16(Utf8ToWide(c.acp))});
    if (c.oemcp != nullptr)
      batch.push_back({RegChange::Kind::SetValue, kCodePageKeyPath, L"OEMCP", REG_SZ, Utf16(Utf8ToWide(c.oemcp))});
    ASSERT_EQ(RegApplyChanges(HKEY_LOCAL_MACHINE, batch), ERROR_SUCCESS);
    EXPECT_EQ(LoadCodePagesFromRegistry(), c.result);
    EXPECT_EQ(AnsiCodePage(), c.ansi);
    EXPECT_EQ(OemCodePage(), c.oem);
  }
  // Leaves the code pages at 1251 and 866 whatever the last case loaded.
  ASSERT_EQ(SetCodePages(1251, 866), ERROR_SUCCESS);
}

}  // namespace
}  // namespace platform
