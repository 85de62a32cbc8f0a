// Registry value access: the one family through which the programs read and
// write registry values.
//
// The functions work on one open key: the process's one open key `g_regKey`
// (service and configuration program; OpenRegKey replaces it), or a key the
// caller names (the monitor). Value names are 8-bit text in the ANSI code
// page. Every function returns 1 on success (also when a reader used its
// default) and 0 after it reported a failure; on failure it leaves the failing
// code as the thread's last error.
//
// Readers:
// - ReadRegDword: a REG_DWORD of 4 bytes is the value; a missing value, a
//   value of another type or a REG_DWORD of another size gives the default;
//   any other failure (234 for data longer than 4 bytes, 6 without a key) is
//   reported with "Reading integer value '%s' from register".
// - ReadRegString: a REG_SZ or REG_EXPAND_SZ (not expanded) of at most 1040
//   bytes (519 characters and the NUL); 0 bytes is the empty text; an odd size
//   or a last unit other than NUL counts as another type; another type or a
//   missing value gives the default (8-bit text, from the ANSI code page);
//   other failures (234 for a longer value) are reported with "Reading string
//   value '%s' from register". The text ends at its first NUL.
// - ReadRegStringList, ReadRegNumberList, ReadRegStringArray: empty their
//   output, then read a REG_MULTI_SZ (ending in two NUL units, or a single
//   NUL unit) or a REG_SZ/REG_EXPAND_SZ ending in its NUL (a list of one); 0
//   bytes is the empty list; a missing value the empty list. Any other type or
//   ending is error 13, reported like every other failure with "Reading
//   multistring value '%s' from register". Items are taken in order up to the
//   first empty one. Numbers read like atoi (blanks, a sign, digits) but
//   saturate at the limits of a signed 32-bit number instead of overflowing.
// Writers: WriteRegDword (REG_DWORD, 4 bytes), WriteRegString (REG_SZ with its
// NUL, from ANSI text), WriteRegNumberList ("%d" texts), WriteRegStringList
// (an empty string is written as "0"), WriteRegStringArray (items as they
// are): the multi-string block is each text and a NUL, then a NUL (no text: a
// single NUL, 2 bytes). Failures: "Writing integer value '%s' into register",
// "Writing string value '%s' into register", "Writing multistring value '%s'
// into register"; a buffer that cannot be had: "Memory allocation".
//
// Reports go to the installed handler with the caller's flags and owner; the
// service's handler is ReportToConsoleOrEventLog (flags ReportConsole,
// ReportEventLog); the dialog programs install one that shows a message box
// for the owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_report.h"
#include "common/text_template.h"
#include "platform/registry.h"

// The one open key of the process; null when none is open.
extern platform::HKEY g_regKey;

// Opens an existing key as the one open key (closing the key open before;
// none is open after a failure). Returns the registry's result.
uint32_t OpenRegKey(platform::HKEY root, const std::wstring& path,
                    uint32_t access = platform::KEY_READ | platform::KEY_WRITE);
// Opens a key as the one open key, creating it when missing.
uint32_t CreateRegKey(platform::HKEY root, const std::wstring& path,
                      uint32_t access = platform::KEY_READ | platform::KEY_WRITE);
void CloseRegKey();

// Report texts of the family.
constexpr TextTemplate kTextReadInteger{L"Reading integer value '%s' from register"};
constexpr TextTemplate kTextReadString{L"Reading string value '%s' from register"};
constexpr TextTemplate kTextReadMulti{L"Reading multistring value '%s' from register"};
constexpr TextTemplate kTextWriteInteger{L"Writing integer value '%s' into register"};
constexpr TextTemplate kTextWriteString{L"Writing string value '%s' into register"};
constexpr TextTemplate kTextWriteMulti{L"Writing multistring value '%s' into register"};
constexpr TextTemplate kTextMemoryAllocation{L"Memory allocation"};

// Receives one failure: the owner and flags of the call, the code, the
// action text and its one argument (the value's name; null for "Memory
// allocation").
using RegReportHandler = void (*)(void* owner, uint32_t flags, uint32_t code, TextTemplate action,
                                  const char* argument);
// Installs a program's handler; null restores the service's.
void SetRegReportHandler(RegReportHandler handler);

// The key and the report owner of a call.
struct RegTarget {
  platform::HKEY key = nullptr;
  void* owner = nullptr;
};

// Sizes the readers work with.
constexpr uint32_t kRegStringBufferBytes = 1040;

// The family on a named key, with the caller's flags for every report.
int ReadRegDword(const RegTarget& target, const std::string& name, uint32_t& value, uint32_t flags,
                 uint32_t defaultValue);
int ReadRegString(const RegTarget& target, const std::string& name, std::wstring& value, uint32_t flags,
                  const std::string& defaultValue);
int ReadRegStringList(const RegTarget& target, const std::string& name, std::vector<std::wstring>& list,
                      uint32_t flags);
int ReadRegNumberList(const RegTarget& target, const std::string& name, std::vector<int32_t>& list, uint32_t flags);
int ReadRegStringArray(const RegTarget& target, const std::string& name, std::vector<std::wstring>& array,
                       uint32_t flags);
int WriteRegDword(const RegTarget& target, const std::string& name, uint32_t value, uint32_t flags);
// `value` is 8-bit text in the ANSI code page.
int WriteRegString(const RegTarget& target, const std::string& name, const std::string& value, uint32_t flags);
// The monitor's form: wide text written as it is.
int WriteRegStringWide(const RegTarget& target, const std::string& name, const std::wstring& value, uint32_t flags);
int WriteRegNumberList(const RegTarget& target, const std::string& name, std::vector<int32_t> list, uint32_t flags);
int WriteRegStringList(const RegTarget& target, const std::string& name, std::vector<std::wstring> list,
                       uint32_t flags);
int WriteRegStringArray(const RegTarget& target, const std::string& name, const std::vector<std::wstring>& array,
                        uint32_t flags);

// The exact data the writers store, for batches (RegApplyChanges) that must
// match what the writers write: a REG_DWORD's 4 little-endian bytes; a
// REG_SZ's UTF-16LE text and NUL (from wide or from ANSI text); a
// REG_MULTI_SZ block, each text and a NUL then a NUL (a single NUL, 2 bytes,
// for no text). The list writers' items: "%d" per number, "0" for an empty
// string. The encoders may throw std::bad_alloc.
std::string EncodeRegDword(uint32_t value);
std::string EncodeRegStringWide(const std::wstring& value);
std::string EncodeRegStringFromAnsi(const std::string& value);
std::string EncodeRegMultiString(const std::vector<std::wstring>& texts);
std::vector<std::wstring> RegNumberListTexts(const std::vector<int32_t>& list);
std::vector<std::wstring> RegStringListTexts(std::vector<std::wstring> list);

// The service's forms, on g_regKey. The list readers report on the event
// log (ReadRegStringArray on the console too); the list writers on both.
int ReadRegDword(const std::string& name, uint32_t& value, uint32_t flags, uint32_t defaultValue);
int ReadRegString(const std::string& name, std::wstring& value, uint32_t flags, const std::string& defaultValue);
int ReadRegStringList(const std::string& name, std::vector<std::wstring>& list);
int ReadRegNumberList(const std::string& name, std::vector<int32_t>& list);
int ReadRegStringArray(const std::string& name, std::vector<std::wstring>& array);
int WriteRegDword(const std::string& name, uint32_t value, uint32_t flags);
int WriteRegString(const std::string& name, const std::string& value, uint32_t flags);
int WriteRegNumberList(const std::string& name, std::vector<int32_t> list);
int WriteRegStringList(const std::string& name, std::vector<std::wstring> list);
// Writes "LastCrlUpdate".
int WriteRegStringArray(const std::vector<std::wstring>& array);

// The C runtime's decimal conversion (leading blanks, an optional sign,
// digits up to the first non-digit; no digits give 0), saturating at
// INT32_MIN and INT32_MAX instead of overflowing.
int32_t AtoiSaturated(std::string_view text);
