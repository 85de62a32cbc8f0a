/*
 * Tests the typed readers and writers of values under one open registry key, with
 * HALVARN_PLATFORM_ROOT pointing at a temporary directory. Every reader and writer works on the
 * global g_regKey, which CreateRegKey or OpenRegKey sets. Failures go to the handler installed by
 * SetRegReportHandler. The tests install Capture, so each report is recorded in g_reports instead
 * of being printed. Values are laid down and compared as raw bytes: UTF-16LE text with two-byte
 * terminators and little-endian DWORDs, built by Utf16 and Dword.
 */
#include "common/registry_values.h"

#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace {

// One captured report holds the arguments of the report call. The format is kept as 8-bit text,
// and a null argument becomes an empty string.
struct Reported {
  void* owner;
  uint32_t flags;
  uint32_t code;
  std::string format;
  std::string argument;
};
std::vector<Reported> g_reports;

void Capture(void* owner, uint32_t flags, uint32_t code, TextTemplate format, const char* argument) {
  g_reports.push_back(
      {owner, flags, code, WideToAnsi(std::wstring(format.Raw())), argument != nullptr ? argument : ""});
}

// Encodes text as UTF-16LE and by default appends one two-byte terminator. Passing false leaves
// the terminator off, to test unterminated data.
std::string Utf16(const std::wstring& text, bool withNul = true) {
  std::string bytes = WideToUtf16le(text);
  if (withNul) bytes.append(2, '\0');
  return bytes;
}

// Gives the little-endian bytes of v: Dword(0x01020304) gives the bytes 04 03 02 01.
std::string Dword(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A private store with the key SOFTWARE\T open as the one open key, and the
// reports captured.
class RegistryValuesTest : public ::testing::Test {
 protected:
  // The key SOFTWARE\T is created in the fresh store and left as the open key, so tests can read
  // and write without opening one.
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-regvalues-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
    ASSERT_EQ(CreateRegKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T"), ERROR_SUCCESS);
    g_reports.clear();
    SetRegReportHandler(Capture);
  }
  // The handler is removed before the key is closed. remove_all takes an error_code so that a
  // failed cleanup does not throw from TearDown.
  void TearDown() override {
    SetRegReportHandler(nullptr);
    CloseRegKey();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Writes raw bytes straight to the open key, bypassing the typed writers under test.
  static void Put(const std::wstring& name, uint32_t type, const std::string& data) {
    ASSERT_EQ(RegSetValueEx(g_regKey, name, type, data.data(), static_cast<uint32_t>(data.size())), ERROR_SUCCESS);
  }
  // Asks for the size first with a null buffer, then reads the data. A missing value or an
  // unexpected type comes back as a marker string, so a failed comparison shows which one it was.
  static std::string Stored(const std::wstring& name, uint32_t expectedType) {
    uint32_t type = 0, size = 0;
    if (RegQueryValueEx(g_regKey, name, &type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::string data(size, '\0');
    RegQueryValueEx(g_regKey, name, &type, data.data(), &size);
    if (type != expectedType) return "<type " + std::to_string(type) + ">";
    return data;
  }

  std::string root_;
};

TEST_F(RegistryValuesTest, ReadRegDwordGivesTheDefaultForMissingOrOtherTypesAndReportsTheRest) {
  struct Case {
    const wchar_t* name;
    uint32_t type;  // 0: not stored
    std::string data;
    int result;
    uint32_t value;
    uint32_t reportedCode;  // 0: silent
  };
  // 'one char' is 'a' plus its terminator, four bytes of REG_SZ, and gives the default 15 without
  // a report. 'two chars' is six bytes and fails with ERROR_MORE_DATA, returning 0 and leaving
  // value at 99. A two-byte REG_DWORD also gives the default.
  const Case cases[] = {
      {L"number", REG_DWORD, Dword(7), 1, 7, 0},
      {L"missing", 0, "", 1, 15, 0},
      {L"one char", REG_SZ, Utf16(L"a"), 1, 15, 0},  // 4 bytes of another type
      {L"two chars", REG_SZ, Utf16(L"ab"), 0, 99, ERROR_MORE_DATA},
      {L"short", REG_DWORD, std::string("\1\2", 2), 1, 15, 0},  // a DWORD of another size
      {L"binary", REG_BINARY, Dword(5), 1, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    if (c.type != 0) Put(c.name, c.type, c.data);
    g_reports.clear();
    uint32_t value = 99;
    EXPECT_EQ(ReadRegDword(WideToUtf8(c.name), value, ReportEventLog, 15), c.result);
    EXPECT_EQ(value, c.value);
    if (c.reportedCode == 0) {
      EXPECT_TRUE(g_reports.empty());
    } else {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0].code, c.reportedCode);
      EXPECT_EQ(g_reports[0].flags, ReportEventLog);
      EXPECT_EQ(g_reports[0].format, "Reading integer value '%s' from register");
      EXPECT_EQ(g_reports[0].argument, WideToUtf8(c.name));
      // A reported failure also leaves its code as the thread's last error.
      EXPECT_EQ(GetLastError(), c.reportedCode);
    }
  }
  // Without an open key: the invalid-handle error, reported.
  CloseRegKey();
  g_reports.clear();
  uint32_t value = 3;
  // With no open key the read fails with ERROR_INVALID_HANDLE, leaves value at 3 and is still
  // reported.
  EXPECT_EQ(ReadRegDword("number", value, ReportConsole, 15), 0);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, ERROR_INVALID_HANDLE);
}

TEST_F(RegistryValuesTest, ReadRegStringTakesUpTo519CharactersAndDefaultsForBadData) {
  struct Case {
    const wchar_t* name;
    uint32_t type;  // 0: not stored
    std::string data;
    int result;
    std::wstring value;
    uint32_t reportedCode;
  };
  const std::wstring longest(519, L'x');
  // 519 characters plus the terminator fit, but 520 do not: that read fails with ERROR_MORE_DATA
  // and value keeps 'unchanged'. Data that is not terminated UTF-16 text and a missing value give
  // the converted default quietly. This covers no terminator, an odd byte count and a DWORD. Zero
  // bytes give an empty string, and an inner terminator ends the text early.
  const Case cases[] = {
      {L"519", REG_SZ, Utf16(longest), 1, longest, 0},
      {L"520", REG_SZ, Utf16(std::wstring(520, L'x')), 0, L"unchanged", ERROR_MORE_DATA},
      {L"plain", REG_SZ, Utf16(L"p7s"), 1, L"p7s", 0},
      {L"expand", REG_EXPAND_SZ, Utf16(L"%TEMP%"), 1, L"%TEMP%", 0},  // not expanded
      {L"empty", REG_SZ, std::string(), 1, L"", 0},
      {L"inner nul", REG_SZ, Utf16(std::wstring(L"a\0b", 3)), 1, L"a", 0},
      {L"no nul", REG_SZ, Utf16(L"abc", false), 1, L"\u041f\u0440", 0},
      {L"odd", REG_SZ, std::string("a\0\0", 3), 1, L"\u041f\u0440", 0},
      {L"dword", REG_DWORD, Dword(1), 1, L"\u041f\u0440", 0},
      {L"missing", 0, "", 1, L"\u041f\u0440", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    if (c.type != 0) Put(c.name, c.type, c.data);
    g_reports.clear();
    std::wstring value = L"unchanged";
    // The default is 8-bit text of the ANSI page (1251): "Пр".
    EXPECT_EQ(ReadRegString(WideToUtf8(c.name), value, ReportEventLog | ReportConsole, "\xCF\xF0"), c.result);
    EXPECT_EQ(value, c.value);
    if (c.reportedCode == 0) {
      EXPECT_TRUE(g_reports.empty());
    } else {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0].code, c.reportedCode);
      EXPECT_EQ(g_reports[0].flags, ReportEventLog | ReportConsole);
      EXPECT_EQ(g_reports[0].format, "Reading string value '%s' from register");
      EXPECT_EQ(g_reports[0].argument, WideToUtf8(c.name));
    }
  }
}

TEST_F(RegistryValuesTest, ListReadersStopAtTheFirstEmptyItemAndReportOtherTypesWith13) {
  struct Case {
    const wchar_t* name;
    uint32_t type;  // 0: not stored
    std::string data;
    int result;
    std::vector<std::wstring> list;
  };
  // The extra terminator that closes a multi-string after its last item's own terminator.
  const std::string end(2, '\0');
  // Failing cases report ERROR_INVALID_DATA, code 13, on the event log. They are a DWORD, a
  // multi-string missing its closing terminator, an odd byte count, REG_SZ without a terminator,
  // and binary data. REG_SZ and REG_EXPAND_SZ read as a one-item list. A lone terminator, zero
  // bytes and a missing value all read as an empty list.
  const Case cases[] = {
      {L"a,,b", REG_MULTI_SZ, Utf16(L"a") + Utf16(L"") + Utf16(L"b") + end, 1, {L"a"}},
      {L"two", REG_MULTI_SZ, Utf16(L"enc") + Utf16(L"\u0416") + end, 1, {L"enc", L"\u0416"}},
      {L"sz", REG_SZ, Utf16(L"abc"), 1, {L"abc"}},
      {L"expand", REG_EXPAND_SZ, Utf16(L"%X%"), 1, {L"%X%"}},
      {L"single nul", REG_MULTI_SZ, std::string(2, '\0'), 1, {}},
      {L"no bytes", REG_MULTI_SZ, std::string(), 1, {}},
      {L"missing", 0, "", 1, {}},
      {L"dword", REG_DWORD, Dword(1), 0, {}},
      {L"one nul end", REG_MULTI_SZ, Utf16(L"a"), 0, {}},
      {L"odd", REG_MULTI_SZ, std::string("a\0\0\0\0", 5), 0, {}},
      {L"sz no nul", REG_SZ, Utf16(L"abc", false), 0, {}},
      {L"binary", REG_BINARY, end + end, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    if (c.type != 0) Put(c.name, c.type, c.data);
    g_reports.clear();
    // Seeded with a stale item. Every case, failing or not, ends holding only the items read.
    std::vector<std::wstring> list = {L"stale"};
    EXPECT_EQ(ReadRegStringList(WideToUtf8(c.name), list), c.result);
    EXPECT_EQ(list, c.list);
    if (c.result == 1) {
      EXPECT_TRUE(g_reports.empty());
    } else {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0].code, ERROR_INVALID_DATA);
      EXPECT_EQ(g_reports[0].flags, ReportEventLog);
      EXPECT_EQ(g_reports[0].format, "Reading multistring value '%s' from register");
      EXPECT_EQ(g_reports[0].argument, WideToUtf8(c.name));
    }
  }
  // The array reader reports on the console too.
  g_reports.clear();
  std::vector<std::wstring> array;
  // The loop above stored 'dword', so the array reader meets the same invalid data.
  EXPECT_EQ(ReadRegStringArray("dword", array), 0);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].flags, ReportEventLog | ReportConsole);
}

// Each item is read the way atoi does: leading whitespace, one optional sign, then digits up to
// the first other character. Values beyond int32 clamp to INT32_MAX or INT32_MIN. So '  +7x' gives
// 7, 'abc' gives 0 and '1e5' gives 1. '- 5' gives 0 because the space after the sign stops the
// scan, and a non-ASCII digit counts as no digit.
TEST_F(RegistryValuesTest, NumberListsReadLikeAtoiButSaturate) {
  std::string data;
  for (const wchar_t* item : {L"24", L"-1", L"  +7x", L"abc", L"99999999999", L"-99999999999", L"\u0661"})
    data += Utf16(item);
  data.append(2, '\0');
  Put(L"numbers", REG_MULTI_SZ, data);
  std::vector<int32_t> list;
  ASSERT_EQ(ReadRegNumberList("numbers", list), 1);
  EXPECT_EQ(list, (std::vector<int32_t>{24, -1, 7, 0, INT32_MAX, INT32_MIN, 0}));

  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {{"", 0},           {"-", 0},
                        {"\t\n 42", 42},   {"2147483647", INT32_MAX},
                        {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
                        {"-2147483649", INT32_MIN}, {"000000000000000000000012", 12},
                        {"1e5", 1},        {"- 5", 0}};
  for (const auto& c : cases) EXPECT_EQ(AtoiSaturated(c.text), c.value) << c.text;
}

// Covers the writers' byte layout. An empty list item is written as '0', and WriteRegStringArray
// writes the value named LastCrlUpdate. An empty list is just one terminator. An 8-bit string is
// converted to terminated UTF-16, and a DWORD is stored little-endian.
TEST_F(RegistryValuesTest, WritersStoreTheFamilysBlocks) {
  ASSERT_EQ(WriteRegStringList("list", {L"x", L"", L"y"}), 1);
  // {x, "", y} is stored as x, then 0 in place of the empty item, then y, each terminated, then
  // the closing terminator.
  EXPECT_EQ(Stored(L"list", REG_MULTI_SZ), Utf16(L"x") + Utf16(L"0") + Utf16(L"y") + std::string(2, '\0'));
  ASSERT_EQ(WriteRegNumberList("numbers", {24, -1}), 1);
  EXPECT_EQ(Stored(L"numbers", REG_MULTI_SZ), Utf16(L"24") + Utf16(L"-1") + std::string(2, '\0'));
  ASSERT_EQ(WriteRegStringArray(std::vector<std::wstring>{}), 1);
  EXPECT_EQ(Stored(L"LastCrlUpdate", REG_MULTI_SZ), std::string(2, '\0'));
  ASSERT_EQ(WriteRegNumberList("no numbers", {}), 1);
  EXPECT_EQ(Stored(L"no numbers", REG_MULTI_SZ), std::string(2, '\0'));
  ASSERT_EQ(WriteRegString("text", "\xCF\xF0", ReportEventLog), 1);  // "Пр" in 1251
  EXPECT_EQ(Stored(L"text", REG_SZ), Utf16(L"\u041f\u0440"));
  ASSERT_EQ(WriteRegDword("n", 0x01020304, ReportEventLog), 1);
  EXPECT_EQ(Stored(L"n", REG_DWORD), std::string("\4\3\2\1", 4));
  EXPECT_TRUE(g_reports.empty());

  // What the writers wrote reads back: the empty string as "0", and an empty
  // item of an array ends the list.
  std::vector<std::wstring> list;
  ASSERT_EQ(ReadRegStringList("list", list), 1);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"x", L"0", L"y"}));
  // Unlike WriteRegStringList, the array writer keeps the empty item. That item ends the list on
  // reading, so only the first item comes back.
  ASSERT_EQ(WriteRegStringArray(std::vector<std::wstring>{L"A;;1", L"", L"B;;2"}), 1);
  ASSERT_EQ(ReadRegStringArray("LastCrlUpdate", list), 1);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"A;;1"}));
  std::wstring text;
  ASSERT_EQ(ReadRegString("text", text, ReportEventLog, ""), 1);
  EXPECT_EQ(text, L"\u041f\u0440");
}

// Opening with KEY_READ makes every write fail with ERROR_ACCESS_DENIED, and each writer reports
// once with its own format and flags. Overloads taking a RegTarget pass its owner along. The plain
// number-list writer reports with no owner and both flags.
TEST_F(RegistryValuesTest, WriteFailuresAreReportedWithTheirTextsAndOwner) {
  ASSERT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", KEY_READ), ERROR_SUCCESS);
  int owner = 0;
  const RegTarget target{g_regKey, &owner};
  struct Case {
    int result;
    const char* format;
    uint32_t flags;
  };
  // The writes run while the array is built. List-initialisation evaluates them left to right, so
  // g_reports lines up with cases index by index.
  const Case cases[] = {
      {WriteRegDword(target, "d", 1, ReportConsole), "Writing integer value '%s' into register", ReportConsole},
      {WriteRegString(target, "s", "x", ReportEventLog), "Writing string value '%s' into register", ReportEventLog},
      {WriteRegStringList(target, "l", {L"a"}, ReportConsole), "Writing multistring value '%s' into register",
       ReportConsole},
      {WriteRegNumberList("n", {1}), "Writing multistring value '%s' into register", ReportEventLog | ReportConsole},
  };
  ASSERT_EQ(g_reports.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].result, 0);
    EXPECT_EQ(g_reports[i].code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(g_reports[i].format, cases[i].format);
    EXPECT_EQ(g_reports[i].flags, cases[i].flags);
  }
  EXPECT_EQ(g_reports[0].owner, &owner);
  EXPECT_EQ(g_reports[0].argument, "d");
  EXPECT_EQ(g_reports[3].owner, nullptr);
  // Nothing was written.
  EXPECT_EQ(Stored(L"d", REG_DWORD), "<missing>");
}

// With no handler installed the report goes through ReportToConsoleOrEventLog. ReportConsole
// prints it, showing ERROR_MORE_DATA as 0xEA.
TEST_F(RegistryValuesTest, TheServicesReportsGoToConsoleOrEventLog) {
  SetRegReportHandler(nullptr);
  Put(L"two chars", REG_SZ, Utf16(L"ab"));
  uint32_t value = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ReadRegDword("two chars", value, ReportConsole, 15), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Reading integer value 'two chars' from register. Error 0xEA - More data is available. \n");
}

// Creating another key replaces g_regKey and closes the first handle, which then answers
// ERROR_INVALID_HANDLE. A failed open leaves no key open at all.
TEST_F(RegistryValuesTest, OpeningAKeyReplacesTheOpenKey) {
  HKEY first = g_regKey;
  ASSERT_EQ(CreateRegKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other"), ERROR_SUCCESS);
  EXPECT_NE(g_regKey, first);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(first, L"x", &type, nullptr, &size), ERROR_INVALID_HANDLE);  // closed
  EXPECT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(g_regKey, nullptr);
}

}  // namespace

// The encoders produce the same bytes as the writers. A RegChange batch applied with
// RegApplyChanges therefore stores values identical to the ones the writers stored.
TEST_F(RegistryValuesTest, EncodersGiveTheBytesTheWritersStore) {
  EXPECT_EQ(EncodeRegDword(0x01020304), std::string("\4\3\2\1", 4));
  EXPECT_EQ(EncodeRegDword(0xFFFFFFFF), std::string(4, '\xFF'));
  EXPECT_EQ(EncodeRegStringFromAnsi("\xCF\xF0"), Utf16(L"\u041f\u0440"));  // "Пр" in 1251
  EXPECT_EQ(EncodeRegStringWide(L""), std::string(2, '\0'));
  EXPECT_EQ(EncodeRegMultiString({}), std::string(2, '\0'));
  // RegStringListTexts turns an empty item into '0', as WriteRegStringList does.
  // RegNumberListTexts writes INT32_MIN in full.
  EXPECT_EQ(EncodeRegMultiString(RegStringListTexts({L"x", L""})), Utf16(L"x") + Utf16(L"0") + std::string(2, '\0'));
  EXPECT_EQ(EncodeRegMultiString(RegNumberListTexts({24, -1, INT32_MIN})),
            Utf16(L"24") + Utf16(L"-1") + Utf16(L"-2147483648") + std::string(2, '\0'));

  // A batch of encoded changes stores what the writers store.
  ASSERT_EQ(WriteRegStringList("list", {L"a", L""}), 1);
  ASSERT_EQ(WriteRegDword("n", 7, ReportEventLog), 1);
  ASSERT_EQ(WriteRegString("text", "Abc", ReportEventLog), 1);
  const std::vector<RegChange> batch = {
      {RegChange::Kind::SetValue, L"", L"list2", REG_MULTI_SZ, EncodeRegMultiString(RegStringListTexts({L"a", L""}))},
      {RegChange::Kind::SetValue, L"", L"n2", REG_DWORD, EncodeRegDword(7)},
      {RegChange::Kind::SetValue, L"", L"text2", REG_SZ, EncodeRegStringFromAnsi("Abc")},
  };
  ASSERT_EQ(RegApplyChanges(g_regKey, batch), ERROR_SUCCESS);
  EXPECT_EQ(Stored(L"list2", REG_MULTI_SZ), Stored(L"list", REG_MULTI_SZ));
  EXPECT_EQ(Stored(L"n2", REG_DWORD), Stored(L"n", REG_DWORD));
  EXPECT_EQ(Stored(L"text2", REG_SZ), Stored(L"text", REG_SZ));
  EXPECT_TRUE(g_reports.empty());
}
