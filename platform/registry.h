// Registry store: keys and typed values in one SQLite database per hive.
//
// Two hives: the machine hive (HKEY_LOCAL_MACHINE, "machine-registry.db" in
// PlatformDataFolder()) and the calling user's hive (HKEY_CURRENT_USER,
// "user-registry.db" in UserDataFolder()). A hive is created on first use,
// complete with its schema, by an atomic link into place.
//
// Semantics the callers rely on, as the Windows registry API gives them:
// - Key paths are names joined by '\\'. Names ignore case and keep it (the
//   fold covers ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic); key
//   names are 1..255 characters without '\\' or NUL, value names at most
//   16383 characters ("" is the key's default value).
// - Values are typed and kept as raw bytes, strings as UTF-16LE exactly as the
//   writer passed them: odd sizes and missing NULs read back as written.
// - Subkeys and values enumerate in case-insensitive name order (upper-case
//   fold); the index past the last item gives 259 (ERROR_NO_MORE_ITEMS).
// - A query with a buffer too small gives 234 (ERROR_MORE_DATA) and the size
//   needed; a query without a buffer gives the size; a missing key or value
//   gives 2; an unknown or closed handle 6; a key deleted under an open
//   handle 1018.
// - Handles carry the access rights they were opened with: reading values
//   needs KEY_QUERY_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS,
//   changing or deleting values and deleting keys KEY_SET_VALUE, creating
//   subkeys KEY_CREATE_SUB_KEY; a missing right gives 5. The predefined roots
//   carry every right.
// - Every change is one transaction (BEGIN IMMEDIATE, with a busy timeout), so
//   the service, the configuration program, the monitor and the command-line
//   tool use one store at once and no reader sees half a change.
// - The machine hive is a file of mode 0644 in a folder of mode 0755: only its
//   owner (root) may change it, everyone may read it. A user's hive has mode
//   0600 in a folder of mode 0700. An opener that may not write a hive and
//   asks for a write right (or tries a change) gets 5.
//
// Failures: Win32 codes, also left as the thread's last error. Store
// failures map to 5 (read-only), 112 (disk full), 170 (busy after the
// timeout), 1015 (not a store or a foreign schema), 1016 (I/O).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using HKEY = struct RegKeyHandle*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Value types.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

// Access rights of a key handle.
constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// Opens an existing key below `key` ("" opens `key` itself anew).
uint32_t RegOpenKeyEx(HKEY key, const std::wstring& subKey, uint32_t access, HKEY& result);
// Opens a key, creating it and every missing key above it in one change.
// `created` (when given) tells whether the key is new.
uint32_t RegCreateKeyEx(HKEY key, const std::wstring& subKey, uint32_t access, HKEY& result,
                        bool* created = nullptr);
// Closes a handle; closing a predefined root does nothing.
uint32_t RegCloseKey(HKEY key);

// Queries a value. With `data` null, `*size` receives the data size. With a
// buffer, `*size` is its size on entry and the data size on return; 234 when
// the buffer is too small (the type and the size needed are still given).
uint32_t RegQueryValueEx(HKEY key, const std::wstring& name, uint32_t* type, void* data, uint32_t* size);
// Sets a value (creating or replacing it) with the exact bytes given.
uint32_t RegSetValueEx(HKEY key, const std::wstring& name, uint32_t type, const void* data, uint32_t size);
uint32_t RegDeleteValue(HKEY key, const std::wstring& name);

// The name of the subkey at `index` in enumeration order. `bufferChars` is the
// room of the caller's name buffer, terminating NUL included: a longer name
// gives 234.
uint32_t RegEnumKeyEx(HKEY key, uint32_t index, std::wstring& name, size_t bufferChars = kMaxKeyNameChars + 1);
// The value at `index` in enumeration order: its name, type and data.
uint32_t RegEnumValue(HKEY key, uint32_t index, std::wstring& name, uint32_t* type, std::string* data);
// The numbers of subkeys and values (either pointer may be null).
uint32_t RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* values);

// Deletes a subkey that has no subkeys itself (5 when it has).
uint32_t RegDeleteKey(HKEY key, const std::wstring& subKey);
// Deletes a subkey with everything below it; "" deletes every subkey and
// value of `key` and keeps the key.
uint32_t RegDeleteTree(HKEY key, const std::wstring& subKey);

// A whole tree, read in one snapshot.
struct RegValueRecord {
  std::wstring name;
  uint32_t type = REG_NONE;
  std::string data;
};
struct RegTreeNode {
  std::wstring name;  // the key's own name ("" for a root)
  std::vector<RegValueRecord> values;   // enumeration order
  std::vector<RegTreeNode> subkeys;     // enumeration order
};
// `storedPath` (when given) receives the subkey's path as the names are stored.
uint32_t RegReadTree(HKEY key, const std::wstring& subKey, RegTreeNode& tree, std::wstring* storedPath = nullptr);

// A batch of changes below one key, applied as one transaction: all or none.
// Paths are relative to the key the batch is applied to. Deleting a key or
// value that does not exist is not an error within a batch.
struct RegChange {
  enum class Kind { CreateKey, DeleteTree, SetValue, DeleteValue };
  Kind kind = Kind::CreateKey;
  std::wstring keyPath;
  std::wstring valueName;  // SetValue, DeleteValue
  uint32_t type = REG_NONE;
  std::string data;
};
// On failure `failedIndex` (when given) receives the index of the change
// that failed; nothing of the batch remains.
uint32_t RegApplyChanges(HKEY key, const std::vector<RegChange>& changes, size_t* failedIndex = nullptr);

// The case fold of key and value names (upper case), as names compare.
std::wstring RegFoldName(std::wstring_view name);

// The code-page settings: "ACP" and "OEMCP" (REG_SZ, decimal) of
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage, 1251 and
// 866 when missing. Loads them into SetCodePages: 87 for an unsupported page
// and 13 for a value that is not a decimal REG_SZ, both leaving the setting
// as it was; a store failure other than a missing key or value is returned.
constexpr const wchar_t* kCodePageKeyPath = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
uint32_t LoadCodePagesFromRegistry();

}  // namespace platform
