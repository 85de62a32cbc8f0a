/*
 * Tests the CRL reload schedule, where entries of the form "name;;seconds" are searched for one
 * profile name. A reload is due unless some entry of that name is younger than the period, with
 * ages compared in whole minutes. The found flag and the position of the name's last entry come
 * back along with it. A second test pins down ReadInt64, the number reader behind those times:
 * leading blanks and a sign are accepted, it stops at the first non-digit, and out-of-range values
 * saturate.
 */
#include "common/crl_schedule.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(CrlSchedule, ReloadIsDueUnlessAnEntryOfTheProfileIsYoungerThanThePeriod) {
  // 1,800,000,000 divided by 60 is 30,000,000, so `now` lies exactly on a minute boundary.
  const int64_t now = 1'800'000'000;  // a whole minute
  struct Case {
    const char* what;
    std::vector<std::wstring> entries;
    int32_t periodHours;
    CrlEntryState expected;
  };
  // Compared in whole minutes: 59 minutes and 59 seconds counts as an hour.
  const std::wstring hourAgo = std::to_wstring(now - 3600), justUnder = std::to_wstring(now - 3540);
  // Each expected value is {due, found, position}; position is checked only when found is true.
  const Case cases[] = {
      {"no entries", {}, 1, {true, false, 0}},
      {"an hour old, period 1", {L"A;;" + hourAgo}, 1, {true, true, 0}},
      {"59:59 old, period 1", {L"A;;" + std::to_wstring(now - 3599)}, 1, {true, true, 0}},
      {"59 minutes old, period 1", {L"A;;" + justUnder}, 1, {false, true, 0}},
      {"period 0 is always due", {L"A;;" + std::to_wstring(now)}, 0, {true, true, 0}},
      {"names compare exactly", {L"a;;" + justUnder, L"A B;;" + justUnder}, 1, {true, false, 0}},
      {"entry without ;; is skipped", {L"A", L"B;;1"}, 1, {true, false, 0}},
      {"the last entry of the name is the position", {L"A;;1", L"B;;1", L"A;;2"}, 1, {true, true, 2}},
      {"any young entry of the name holds the reload", {L"A;;" + justUnder, L"A;;1"}, 1, {false, true, 1}},
      {"a time in the future holds it", {L"A;;99999999999999999999"}, 1, {false, true, 0}},
      {"a time that is no number is 0", {L"A;;never"}, 1, {true, true, 0}},
      {"extra fields are ignored", {L"A;;" + justUnder + L";;x"}, 1, {false, true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CrlEntryState state = FindCrlEntry(c.entries, L"A", c.periodHours, now);
    EXPECT_EQ(state.due, c.expected.due);
    EXPECT_EQ(state.found, c.expected.found);
    if (c.expected.found) {
      EXPECT_EQ(state.position, c.expected.position);
    }
  }
}

// "- 5" reads as 0 because a sign must be followed directly by digits; values outside int64
// saturate at INT64_MAX or INT64_MIN instead of wrapping.
TEST(CrlSchedule, TimesReadLikeTheRuntimes64BitConversion) {
  EXPECT_EQ(ReadInt64(L"  \t+42x"), 42);
  EXPECT_EQ(ReadInt64(L"-7"), -7);
  EXPECT_EQ(ReadInt64(L""), 0);
  EXPECT_EQ(ReadInt64(L"- 5"), 0);
  EXPECT_EQ(ReadInt64(L"99999999999999999999"), INT64_MAX);
  EXPECT_EQ(ReadInt64(L"-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(ReadInt64(L"-9223372036854775808"), INT64_MIN);
}

}  // namespace
