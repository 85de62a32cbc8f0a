// Registry value access; see registry_values.h.
#include "common/registry_values.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

// The process's single open key, shared by OpenRegKey, CreateRegKey, CloseRegKey and every service
// form through OpenKeyTarget; it is null while no key is open.
HKEY g_regKey = nullptr;

namespace {

// The default handler: it ignores the owner and passes the flags, code, action and argument on to
// ReportToConsoleOrEventLog with its other parameters null.
void ServiceReport(void*, uint32_t flags, uint32_t code, TextTemplate action, const char* argument) {
  ReportToConsoleOrEventLog(nullptr, flags, code, action, nullptr, nullptr, argument);
}

// Every failure in this file goes through this pointer; SetRegReportHandler replaces it and never
// leaves it null.
RegReportHandler g_reportHandler = ServiceReport;

// Reports a failure and returns 0, leaving the code as the last error.
int Report(const RegTarget& target, uint32_t flags, uint32_t code, TextTemplate action, const char* argument) {
  g_reportHandler(target.owner, flags, code, action, argument);
  // Setting the last error after the handler returns keeps `code` as the last error even when the
  // handler's own calls change it.
  SetLastError(code);
  return 0;
}

// The list readers on g_regKey report to the event log only.
constexpr uint32_t kServiceListReadFlags = ReportEventLog;
constexpr uint32_t kServiceArrayReadFlags = ReportEventLog | ReportConsole;
constexpr uint32_t kServiceListWriteFlags = ReportEventLog | ReportConsole;

std::wstring NameFor(const std::string& name) { return AnsiToWide(name); }

bool IsStringType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Reads the 16-bit little-endian unit `index` from a byte buffer, for example bytes 0x41, 0x00
// give 0x0041; the caller must keep 2 * index + 1 inside the buffer.
uint16_t UnitAt(const std::string& bytes, size_t index) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * index]) |
                               (static_cast<unsigned char>(bytes[2 * index + 1]) << 8));
}

// The data of a multi-string reader is well formed for its type.
bool MultiStringDataValid(uint32_t type, const std::string& bytes, uint32_t size) {
  // REG_SZ and REG_EXPAND_SZ are accepted as a list of one text; any other non-multi-string type
  // is rejected.
  if (type != REG_MULTI_SZ && !IsStringType(type)) return false;
  if (size == 0) return true;
  // An odd size cannot hold whole UTF-16 units.
  if (size % 2 != 0) return false;
  const size_t units = size / 2;
  // A plain string needs only its closing NUL, for example 4 bytes "a\0" has 2 units and the last
  // one is 0.
  if (IsStringType(type)) return UnitAt(bytes, units - 1) == 0;
  // A REG_MULTI_SZ of a single unit is valid only as a lone NUL, the empty list.
  if (units == 1) return UnitAt(bytes, 0) == 0;
  // Otherwise the block must end in two NUL units, for example "a\0\0" is 6 bytes, 3 units, and
  // units 1 and 2 are 0.
  return UnitAt(bytes, units - 1) == 0 && UnitAt(bytes, units - 2) == 0;
}

// The shared procedure of the three list readers.
int ReadMultiString(const RegTarget& target, const std::string& name, std::vector<std::wstring>& items,
                    uint32_t flags) {
  // Clearing first means every failure leaves the caller's output empty.
  items.clear();
  const std::wstring valueName = NameFor(name);
  uint32_t type = REG_NONE;
  uint32_t size = 0;
  // The first query asks only for the type and size; a missing value counts as success with an
  // empty list.
  uint32_t rc = RegQueryValueEx(target.key, valueName, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return 1;
  if (rc != ERROR_SUCCESS) return Report(target, flags, rc, kTextReadMulti, name.c_str());
  std::string buffer;
  try {
    // The extra zeroed unit guarantees a NUL after the data, so the scan below stops inside the
    // buffer.
    buffer.assign(static_cast<size_t>(size) + 2, '\0');  // one unit more than the data, zeroed
  } catch (const std::bad_alloc&) {
    return Report(target, flags, ERROR_NOT_ENOUGH_MEMORY, kTextMemoryAllocation, nullptr);
  }
  // The value can change between the two queries; the type and size from this second query are the
  // ones that get checked, and a value grown past the buffer fails here and is reported.
  rc = RegQueryValueEx(target.key, valueName, &type, buffer.data(), &size);
  if (rc == ERROR_SUCCESS && !MultiStringDataValid(type, buffer, size)) rc = ERROR_INVALID_DATA;
  if (rc != ERROR_SUCCESS) return Report(target, flags, rc, kTextReadMulti, name.c_str());
  const size_t units = size / 2;
  size_t start = 0;
  // Splits the data at NUL units; for "ab\0c\0\0" (6 units) this yields "ab" (units 0-1) and "c"
  // (unit 3), then stops at the empty text at unit 5.
  while (start < units) {
    size_t end = start;
    while (end < units && UnitAt(buffer, end) != 0) ++end;
    if (end == start) break;  // the first empty string ends the list
    items.push_back(Utf16leToWide(std::string_view(buffer).substr(2 * start, 2 * (end - start))));
    start = end + 1;
  }
  return 1;
}

// Writes texts as one REG_MULTI_SZ block.
int WriteMultiString(const RegTarget& target, const std::string& name, const std::vector<std::wstring>& texts,
                     uint32_t flags) {
  std::string block;
  try {
    block = EncodeRegMultiString(texts);
  } catch (const std::bad_alloc&) {
    return Report(target, flags, ERROR_NOT_ENOUGH_MEMORY, kTextMemoryAllocation, nullptr);
  } catch (const std::length_error&) {
    return Report(target, flags, ERROR_NOT_ENOUGH_MEMORY, kTextMemoryAllocation, nullptr);
  }
  // RegSetValueEx takes a 32-bit size, so a larger block is reported as an allocation failure
  // before anything is written.
  if (block.size() > UINT32_MAX) return Report(target, flags, ERROR_NOT_ENOUGH_MEMORY, kTextMemoryAllocation, nullptr);
  const uint32_t rc =
      RegSetValueEx(target.key, NameFor(name), REG_MULTI_SZ, block.data(), static_cast<uint32_t>(block.size()));
  if (rc != ERROR_SUCCESS) return Report(target, flags, rc, kTextWriteMulti, name.c_str());
  return 1;
}

// The owner is null, so the handler receives no owner for the service forms.
RegTarget OpenKeyTarget() { return RegTarget{g_regKey, nullptr}; }

}  // namespace

uint32_t OpenRegKey(HKEY root, const std::wstring& path, uint32_t access) {
  // The previous key is closed before the open, so only one handle is ever held and a failed open
  // cannot keep the old key.
  CloseRegKey();
  return RegOpenKeyEx(root, path, access, g_regKey);
}

uint32_t CreateRegKey(HKEY root, const std::wstring& path, uint32_t access) {
  CloseRegKey();
  return RegCreateKeyEx(root, path, access, g_regKey);
}

void CloseRegKey() {
  if (g_regKey != nullptr) RegCloseKey(g_regKey);
  g_regKey = nullptr;
}

// Null restores ServiceReport, so the handler pointer is always callable.
void SetRegReportHandler(RegReportHandler handler) { g_reportHandler = handler != nullptr ? handler : ServiceReport; }

int32_t AtoiSaturated(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    // Capping at INT32_MAX + 1 stops int64 overflow on long digit runs and still lets
    // "-2147483648" reach INT32_MIN exactly.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;  // saturated
  }
  if (negative) return static_cast<int32_t>(-value < INT32_MIN ? INT32_MIN : -value);
  // A positive value at the cap clamps, for example "3000000000" saturates to 2147483648 and
  // returns INT32_MAX.
  return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

int ReadRegDword(const RegTarget& target, const std::string& name, uint32_t& value, uint32_t flags,
                 uint32_t defaultValue) {
  // A 4-byte buffer makes longer data fail the query, and that failure is reported; shorter
  // REG_DWORD data succeeds but falls to the default below.
  unsigned char buffer[4] = {};
  uint32_t type = REG_NONE;
  uint32_t size = sizeof(buffer);
  const uint32_t rc = RegQueryValueEx(target.key, NameFor(name), &type, buffer, &size);
  if (rc == ERROR_SUCCESS && type == REG_DWORD && size == 4) {
    // The bytes are assembled little-endian, so the stored bytes 04 03 02 01 give 0x01020304.
    value = static_cast<uint32_t>(buffer[0]) | (static_cast<uint32_t>(buffer[1]) << 8) |
            (static_cast<uint32_t>(buffer[2]) << 16) | (static_cast<uint32_t>(buffer[3]) << 24);
    return 1;
  }
  // Another type (or a number of another size) and a missing value: the default.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    value = defaultValue;
    return 1;
  }
  return Report(target, flags, rc, kTextReadInteger, name.c_str());
}

int ReadRegString(const RegTarget& target, const std::string& name, std::wstring& value, uint32_t flags,
                  const std::string& defaultValue) {
  // The fixed buffer caps the text; a longer value fails the query and is reported, not truncated.
  std::string buffer(kRegStringBufferBytes, '\0');
  uint32_t type = REG_NONE;
  uint32_t size = kRegStringBufferBytes;
  const uint32_t rc = RegQueryValueEx(target.key, NameFor(name), &type, buffer.data(), &size);
  if (rc == ERROR_SUCCESS && IsStringType(type)) {
    if (size == 0) {
      value.clear();
      return 1;
    }
    // An odd size or a missing closing NUL falls through to the default, the same as a value of
    // another type.
    if (size % 2 == 0 && UnitAt(buffer, size / 2 - 1) == 0) {
      size_t units = 0;
      while (UnitAt(buffer, units) != 0) ++units;  // up to the first NUL
      value = Utf16leToWide(std::string_view(buffer).substr(0, 2 * units));
      return 1;
    }
  }
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    value = AnsiToWide(defaultValue);
    return 1;
  }
  return Report(target, flags, rc, kTextReadString, name.c_str());
}

int ReadRegStringList(const RegTarget& target, const std::string& name, std::vector<std::wstring>& list,
                      uint32_t flags) {
  return ReadMultiString(target, name, list, flags);
}

int ReadRegNumberList(const RegTarget& target, const std::string& name, std::vector<int32_t>& list, uint32_t flags) {
  list.clear();
  std::vector<std::wstring> items;
  // Numbers are parsed from the items already cut at the first empty text; a failed read leaves
  // `list` empty.
  if (!ReadMultiString(target, name, items, flags)) return 0;
  list.reserve(items.size());
  // Each item is narrowed to ANSI text first, so a text that is not a number reads as 0.
  for (const auto& item : items) list.push_back(AtoiSaturated(WideToAnsi(item)));
  return 1;
}

int ReadRegStringArray(const RegTarget& target, const std::string& name, std::vector<std::wstring>& array,
                       uint32_t flags) {
  return ReadMultiString(target, name, array, flags);
}

std::string EncodeRegDword(uint32_t value) {
  // Least significant byte first, matching what ReadRegDword assembles.
  const char data[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                        static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  return std::string(data, sizeof data);
}

std::string EncodeRegStringWide(const std::wstring& value) {
  std::string data = WideToUtf16le(value);
  // Appends the UTF-16 NUL terminator, 2 zero bytes.
  data.append(2, '\0');
  return data;
}

std::string EncodeRegStringFromAnsi(const std::string& value) { return EncodeRegStringWide(AnsiToWide(value)); }

std::string EncodeRegMultiString(const std::vector<std::wstring>& texts) {
  // No texts produce a single NUL unit rather than two, the form MultiStringDataValid accepts for
  // a one-unit block.
  if (texts.empty()) return std::string(2, '\0');
  std::string block;
  for (const auto& text : texts) {
    block += WideToUtf16le(text);
    block.append(2, '\0');
  }
  // The final NUL closes the block; {"a","b"} becomes 10 bytes: 'a' NUL, 'b' NUL, NUL.
  block.append(2, '\0');
  return block;
}

std::vector<std::wstring> RegNumberListTexts(const std::vector<int32_t>& list) {
  std::vector<std::wstring> texts;
  texts.reserve(list.size());
  for (int32_t number : list) texts.push_back(std::to_wstring(number));
  return texts;
}

std::vector<std::wstring> RegStringListTexts(std::vector<std::wstring> list) {
  for (auto& text : list)
    if (text.empty()) text = L"0";
  return list;
}

int WriteRegDword(const RegTarget& target, const std::string& name, uint32_t value, uint32_t flags) {
  const std::string data = EncodeRegDword(value);
  // The size is always 4, the size the encoder produces.
  const uint32_t rc = RegSetValueEx(target.key, NameFor(name), REG_DWORD, data.data(), 4);
  if (rc != ERROR_SUCCESS) return Report(target, flags, rc, kTextWriteInteger, name.c_str());
  return 1;
}

int WriteRegStringWide(const RegTarget& target, const std::string& name, const std::wstring& value, uint32_t flags) {
  const std::string data = EncodeRegStringWide(value);
  // The UTF-16 bytes plus the NUL must fit RegSetValueEx's 32-bit size.
  if (data.size() > UINT32_MAX) return Report(target, flags, ERROR_INVALID_PARAMETER, kTextWriteString, name.c_str());
  const uint32_t rc =
      RegSetValueEx(target.key, NameFor(name), REG_SZ, data.data(), static_cast<uint32_t>(data.size()));
  if (rc != ERROR_SUCCESS) return Report(target, flags, rc, kTextWriteString, name.c_str());
  return 1;
}

int WriteRegString(const RegTarget& target, const std::string& name, const std::string& value, uint32_t flags) {
  return WriteRegStringWide(target, name, AnsiToWide(value), flags);
}

int WriteRegNumberList(const RegTarget& target, const std::string& name, std::vector<int32_t> list, uint32_t flags) {
  return WriteMultiString(target, name, RegNumberListTexts(list), flags);
}

int WriteRegStringList(const RegTarget& target, const std::string& name, std::vector<std::wstring> list,
                       uint32_t flags) {
  return WriteMultiString(target, name, RegStringListTexts(std::move(list)), flags);
}

int WriteRegStringArray(const RegTarget& target, const std::string& name, const std::vector<std::wstring>& array,
                        uint32_t flags) {
  return WriteMultiString(target, name, array, flags);
}

int ReadRegDword(const std::string& name, uint32_t& value, uint32_t flags, uint32_t defaultValue) {
  return ReadRegDword(OpenKeyTarget(), name, value, flags, defaultValue);
}

int ReadRegString(const std::string& name, std::wstring& value, uint32_t flags, const std::string& defaultValue) {
  return ReadRegString(OpenKeyTarget(), name, value, flags, defaultValue);
}

int ReadRegStringList(const std::string& name, std::vector<std::wstring>& list) {
  return ReadRegStringList(OpenKeyTarget(), name, list, kServiceListReadFlags);
}

int ReadRegNumberList(const std::string& name, std::vector<int32_t>& list) {
  return ReadRegNumberList(OpenKeyTarget(), name, list, kServiceListReadFlags);
}

int ReadRegStringArray(const std::string& name, std::vector<std::wstring>& array) {
  return ReadRegStringArray(OpenKeyTarget(), name, array, kServiceArrayReadFlags);
}

int WriteRegDword(const std::string& name, uint32_t value, uint32_t flags) {
  return WriteRegDword(OpenKeyTarget(), name, value, flags);
}

int WriteRegString(const std::string& name, const std::string& value, uint32_t flags) {
  return WriteRegString(OpenKeyTarget(), name, value, flags);
}

int WriteRegNumberList(const std::string& name, std::vector<int32_t> list) {
  // The list writers on g_regKey report to both the event log and the console.
  return WriteRegNumberList(OpenKeyTarget(), name, std::move(list), kServiceListWriteFlags);
}

int WriteRegStringList(const std::string& name, std::vector<std::wstring> list) {
  return WriteRegStringList(OpenKeyTarget(), name, std::move(list), kServiceListWriteFlags);
}

int WriteRegStringArray(const std::vector<std::wstring>& array) {
  // The value name is fixed; only the texts vary.
  return WriteRegStringArray(OpenKeyTarget(), "LastCrlUpdate", array, kServiceListWriteFlags);
}
