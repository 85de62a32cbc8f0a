// The packed rows of a page: each row's texts kept once, read back as they
// were appended whatever the page did since.
#include "monitor/model/page_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/model/pages.h"

namespace {

using quessel::PackedRows;

struct Texts {
  uint32_t icon;
  std::wstring time, profile, text;
};

// The UTF-8 bytes of a row's three texts.
size_t Utf8Bytes(const Texts& row) {
  auto bytes = [](const std::wstring& text) {
    size_t n = 0;
    for (wchar_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    return n;
  };
  return bytes(row.time) + bytes(row.profile) + bytes(row.text);
}

// Every row reads back as expected, and the rows hold each text once.
void ExpectRows(const PackedRows& rows, const std::vector<Texts>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  size_t bytes = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows.IconIndex(i), expected[i].icon);
    EXPECT_EQ(rows.Time(i), expected[i].time);
    EXPECT_EQ(rows.Profile(i), expected[i].profile);
    EXPECT_EQ(rows.Text(i), expected[i].text);
    bytes += Utf8Bytes(expected[i]);
  }
  EXPECT_EQ(rows.TextBytes(), bytes);
}

TEST(PackedRowsTest, RowsReadBackAsAppendedAcrossManyBlocks) {
  // Latin, Cyrillic, a character beyond the basic plane, empty fields, and
  // texts larger than a block, among enough rows to fill many blocks.
  const std::vector<Texts> kinds = {
      {0, L"09:00:01 13/12/2026", L"main", L"Rule 1 (hash): file 'a.txt' (size: 12) hashed."},
      {3, L"09:00:02 13/12/2026", L"\u0441\u0435\u0432\u0435\u0440", L"\u0424\u0430\u0439\u043b \u043d\u0435 \u043d\u0430\u0439\u0434\u0435\u043d."},
      {1, L"09:00:03 13/12/2026", L"", L"\U0001F600 and \u00FC"},
      {2, L"", L"", L""},
      {1, L"09:00:04 13/12/2026", L"main", std::wstring(3 << 20, L'x')},
  };
  PackedRows rows;
  std::vector<Texts> expected;
  for (int i = 0; i < 20000; ++i) {
    Texts row = kinds[i % 4];
    row.text += std::to_wstring(i);
    if (i == 7000) row = kinds[4];
    rows.Append(row.icon, row.time, row.profile, row.text);
    expected.push_back(row);
  }
  ExpectRows(rows, expected);
  EXPECT_EQ(rows.TimeUtf8(0), "09:00:01 13/12/2026");
  EXPECT_EQ(rows.ProfileUtf8(1), "\xD1\x81\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80");
  rows.SetIconIndex(5, 3);
  expected[5].icon = 3;
  ExpectRows(rows, expected);
}

TEST(PackedRowsTest, TheLastRowGrowsAndIsCutWhereverItLies) {
  struct Case {
    const char* name;
    size_t rowsBefore;   // rows appended first, to put the last row at a block's end
    size_t growBy;       // characters added to the last row in one go
  };
  const Case cases[] = {
      {"within its block", 3, 10},
      {"beyond its block", 3, 200000},
      {"beyond the largest block", 2000, 3 << 20},
      {"the only row", 0, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedRows rows;
    std::vector<Texts> expected;
    for (size_t i = 0; i < c.rowsBefore; ++i) {
      expected.push_back({0, L"09:00:00 13/12/2026", L"main", L"row " + std::to_wstring(i)});
      rows.Append(0, expected.back().time, expected.back().profile, expected.back().text);
    }
    expected.push_back({1, L"09:00:05 13/12/2026", L"", L"Error 0x2 - text. "});
    rows.Append(1, expected.back().time, L"", expected.back().text);
    const std::wstring more = L" \r\n" + std::wstring(c.growBy, L'\u0436');
    rows.AppendToLastText(more);
    expected.back().text += more;
    ExpectRows(rows, expected);
    // A row appended after the growth lies after it, and the cut row stays whole.
    rows.CutLastText(5);
    expected.back().text = L"Error";
    expected.push_back({0, L"09:00:06 13/12/2026", L"", L"next"});
    rows.Append(0, expected.back().time, L"", expected.back().text);
    ExpectRows(rows, expected);
  }
}

TEST(PackedRowsTest, DroppingRowsFromTheTopKeepsTheRestAndOnlyTheirBytes) {
  PackedRows rows;
  std::vector<Texts> expected;
  // Enough rows for several blocks: those of the dropped rows are released.
  for (int i = 0; i < 50000; ++i) {
    expected.push_back({static_cast<uint32_t>(i % 4), L"09:00:00 13/12/2026", L"main",
                        L"Rule 4 ('to Base64'). record " + std::to_wstring(i)});
    rows.Append(expected.back().icon, expected.back().time, expected.back().profile, expected.back().text);
  }
  rows.DropFront(49990);
  expected.erase(expected.begin(), expected.begin() + 49990);
  ExpectRows(rows, expected);
  // The last row still grows as the last.
  rows.AppendToLastText(L" more");
  expected.back().text += L" more";
  ExpectRows(rows, expected);
  rows.DropFront(100);
  ExpectRows(rows, {});
  // An emptied page takes rows again.
  rows.Append(1, L"09:00:01 13/12/2026", L"main", L"after the drop");
  ExpectRows(rows, {{1, L"09:00:01 13/12/2026", L"main", L"after the drop"}});
}

TEST(PackedRowsTest, TypedRowsReadBackWhole) {
  quessel::OperationRows operations;
  operations.Append(quessel::OperationIcon::OldFailed, L"09:00:01 13/12/2026", L"main", L"text");
  const quessel::OperationRow row = operations[0];
  EXPECT_EQ(row.icon, quessel::OperationIcon::OldFailed);
  EXPECT_EQ(row.time, L"09:00:01 13/12/2026");
  EXPECT_EQ(row.profile, L"main");
  EXPECT_EQ(row.text, L"text");
  quessel::ErrorRows errors;
  errors.Append(quessel::ErrorIcon::Old, L"09:00:02 13/12/2026", L"Error 0x5 - Access is denied.");
  EXPECT_EQ(errors[0].icon, quessel::ErrorIcon::Old);
  EXPECT_EQ(errors[0].text, L"Error 0x5 - Access is denied.");
  EXPECT_EQ(errors.ProfileUtf8(0), "");
}

}  // namespace
