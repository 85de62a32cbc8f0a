// The monitor's settings and error boxes, against the real registry store.
#include "monitor/model/settings.h"

#include <gtest/gtest.h>

#include "monitor/model/texts.h"
#include "monitor_fixture.h"

namespace {

using quessel::SaveTimeoutResult;

class SettingsTest : public monitortest::MonitorTest {};

// A refused zero raises exactly one exclamation box and stores nothing, so the read still gives
// the default 5; a successful save raises no box, which is why the count is still one after
// storing 12.
TEST_F(SettingsTest, TheTimeoutIsReadStoredAndZeroIsRefusedWithItsBox) {
  uint32_t seconds = 0;
  ASSERT_TRUE(quessel::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 5u);  // missing: the default

  // Refused marks a bad value, as opposed to KeyFailure, which the missing-key test gets for a
  // registry failure.
  EXPECT_EQ(quessel::SaveMonitorTimeout(0, Report()), SaveTimeoutResult::Refused);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, quessel::kChooseMonitorTimeout);
  EXPECT_EQ(boxes.boxes[0].icon, quessel::BoxIcon::Exclamation);
  ASSERT_TRUE(quessel::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 5u);  // nothing stored

  EXPECT_EQ(quessel::SaveMonitorTimeout(12, Report()), SaveTimeoutResult::Stored);
  ASSERT_TRUE(quessel::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 12u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(SettingsTest, APollPeriodOfZeroIsOneSecond) {
  // Zero is taken as one second; other counts are seconds times 1000, so 5 gives 5000.
  EXPECT_EQ(quessel::PollPeriodMs(0), 1000u);
  EXPECT_EQ(quessel::PollPeriodMs(5), 5000u);
  // Even the largest count yields a finite period, so a huge timeout never turns into an endless
  // wait.
  EXPECT_LT(quessel::PollPeriodMs(0xFFFFFFFFu), platform::INFINITE);
}

// Clearing deletes the per-profile subkeys under the monitor key but keeps the key's own values,
// here the timeout of 7.
TEST_F(SettingsTest, ClearDeletesEveryAcknowledgedState) {
  for (const wchar_t* profile : {L"main", L"north sales"})
    ASSERT_TRUE(quessel::StoreAcknowledgedTimes(profile, quessel::AcknowledgedTimes{}, Report()));
  ASSERT_TRUE(quessel::SaveMonitorTimeout(7, Report()) == SaveTimeoutResult::Stored);
  ASSERT_TRUE(quessel::ClearAcknowledgedStates(Report()));
  // Starting at 99 means that a count the query did not write could not pass as zero.
  uint32_t subkeys = 99;
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath, platform::KEY_READ, key),
            0u);
  ASSERT_EQ(platform::RegQueryInfoKey(key, &subkeys, nullptr), 0u);
  platform::RegCloseKey(key);
  EXPECT_EQ(subkeys, 0u);
  uint32_t seconds = 0;
  ASSERT_TRUE(quessel::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 7u);  // the values of the key stay
  EXPECT_TRUE(boxes.boxes.empty());
}

// With the whole monitor key deleted, read, save and clear each fail with the same open-key box
// carrying the full key path, code 2 and the system's description, so three boxes in all.
TEST_F(SettingsTest, AMissingMonitorKeyIsShownWithItsFullNameAndDescription) {
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath), 0u);
  uint32_t seconds = 0;
  EXPECT_FALSE(quessel::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(quessel::SaveMonitorTimeout(3, Report()), SaveTimeoutResult::KeyFailure);
  EXPECT_FALSE(quessel::ClearAcknowledgedStates(Report()));
  ASSERT_EQ(boxes.boxes.size(), 3u);
  for (const quessel::MonitorBox& box : boxes.boxes) {
    EXPECT_EQ(box.text, monitortest::Filled(quessel::kOpenRegisterKey, L"HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch") +
                            L".\r\nError 0x2 - The system cannot find the file specified.\r\n");
    EXPECT_EQ(box.icon, quessel::BoxIcon::Error);
    EXPECT_EQ(box.code, 2u);
  }
}

TEST(MonitorReportTest, TextsCodesAndDescriptions) {
  // A code with no known description falls back to this fixed text.
  EXPECT_EQ(quessel::MonitorErrorDescription(0x7FFFFF01u), L"Error description not found");
  // Codes in the service's "Bad parameter" range and with the library's bit
  // are described by the system's texts here.
  EXPECT_EQ(quessel::MonitorErrorDescription(0xFFFFFFFFu), L"Error description not found");
  // The %s in the path is kept as literal text, not used as a format, and the last argument is
  // appended after the code line.
  EXPECT_EQ(quessel::MonitorReportText(0x20000001u, quessel::kOpeningFile, {L"/logs/a%s.txt"}, L"", L"extra"),
            monitortest::Filled(quessel::kOpeningFile, L"/logs/a%s.txt") +
                L".\r\nError 0x20000001 - Error description not found.\r\nextra");
  quessel::BoxList list;
  // With code 0 the box still carries an "Error 0x0 - " line, whose description is the last
  // argument; kBoxSystemModal makes the box system modal, and it is not owned.
  EXPECT_EQ(quessel::SendErrorBox({&list, false}, quessel::kBoxSystemModal, 0, TextTemplate(quessel::kWaitTimeOut),
                                  {}, quessel::kWaitTimeOut),
            0u);
  ASSERT_EQ(list.boxes.size(), 1u);
  EXPECT_EQ(list.boxes[0].text, std::wstring(quessel::kWaitTimeOut) + L".\r\nError 0x0 - " +
                                    quessel::kWaitTimeOut + L".\r\n");
  EXPECT_TRUE(list.boxes[0].systemModal);
  EXPECT_FALSE(list.boxes[0].owned);
}

}  // namespace
