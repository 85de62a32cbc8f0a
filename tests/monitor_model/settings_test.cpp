// The monitor's settings and error boxes, against the real registry store.
#include "monitor/model/settings.h"

#include <gtest/gtest.h>

#include "monitor/model/texts.h"
#include "monitor_fixture.h"

namespace {

using monitor::SaveTimeoutResult;

class SettingsTest : public monitortest::MonitorTest {};

TEST_F(SettingsTest, TheTimeoutIsReadStoredAndZeroIsRefusedWithItsBox) {
  uint32_t seconds = 0;
  ASSERT_TRUE(monitor::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 5u);  // missing: the default

  EXPECT_EQ(monitor::SaveMonitorTimeout(0, Report()), SaveTimeoutResult::Refused);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, quessel_texts::kChooseMonitorTimeout);
  EXPECT_EQ(boxes.boxes[0].icon, monitor::BoxIcon::Exclamation);
  ASSERT_TRUE(monitor::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 5u);  // nothing stored

  EXPECT_EQ(monitor::SaveMonitorTimeout(12, Report()), SaveTimeoutResult::Stored);
  ASSERT_TRUE(monitor::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 12u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(SettingsTest, APollPeriodOfZeroIsOneSecond) {
  EXPECT_EQ(monitor::PollPeriodMs(0), 1000u);
  EXPECT_EQ(monitor::PollPeriodMs(5), 5000u);
  EXPECT_LT(monitor::PollPeriodMs(0xFFFFFFFFu), platform::INFINITE);
}

TEST_F(SettingsTest, ClearDeletesEveryAcknowledgedState) {
  for (const wchar_t* profile : {L"main", L"north sales"})
    ASSERT_TRUE(monitor::StoreAcknowledgedTimes(profile, monitor::AcknowledgedTimes{}, Report()));
  ASSERT_TRUE(monitor::SaveMonitorTimeout(7, Report()) == SaveTimeoutResult::Stored);
  ASSERT_TRUE(monitor::ClearAcknowledgedStates(Report()));
  uint32_t subkeys = 99;
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, monitor::kMonitorKeyPath, platform::KEY_READ, key),
            0u);
  ASSERT_EQ(platform::RegQueryInfoKey(key, &subkeys, nullptr), 0u);
  platform::RegCloseKey(key);
  EXPECT_EQ(subkeys, 0u);
  uint32_t seconds = 0;
  ASSERT_TRUE(monitor::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(seconds, 7u);  // the values of the key stay
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SettingsTest, AMissingMonitorKeyIsShownWithItsFullNameAndDescription) {
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, monitor::kMonitorKeyPath), 0u);
  uint32_t seconds = 0;
  EXPECT_FALSE(monitor::ReadMonitorTimeout(seconds, Report()));
  EXPECT_EQ(monitor::SaveMonitorTimeout(3, Report()), SaveTimeoutResult::KeyFailure);
  EXPECT_FALSE(monitor::ClearAcknowledgedStates(Report()));
  ASSERT_EQ(boxes.boxes.size(), 3u);
  for (const monitor::MonitorBox& box : boxes.boxes) {
    EXPECT_EQ(box.text, monitortest::Filled(quessel_texts::kOpenRegisterKey, L"HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch") +
                            L".\r\nError 0x2 - The system cannot find the file specified.\r\n");
    EXPECT_EQ(box.icon, monitor::BoxIcon::Error);
    EXPECT_EQ(box.code, 2u);
  }
}

TEST(MonitorReportTest, TextsCodesAndDescriptions) {
  EXPECT_EQ(monitor::MonitorErrorDescription(0x7FFFFF01u), L"Error description not found");
  // Codes in the service's "Bad parameter" range and with the library's bit
  // are described by the system's texts here.
  EXPECT_EQ(monitor::MonitorErrorDescription(0xFFFFFFFFu), L"Error description not found");
  EXPECT_EQ(monitor::MonitorReportText(0x20000001u, quessel_texts::kOpeningFile, {L"/logs/a%s.txt"}, L"", L"extra"),
            monitortest::Filled(quessel_texts::kOpeningFile, L"/logs/a%s.txt") +
                L".\r\nError 0x20000001 - Error description not found.\r\nextra");
  monitor::BoxList list;
  EXPECT_EQ(monitor::SendErrorBox({&list, false}, monitor::kBoxSystemModal, 0, TextTemplate(quessel_texts::kWaitTimeOut),
                                  {}, quessel_texts::kWaitTimeOut),
            0u);
  ASSERT_EQ(list.boxes.size(), 1u);
  EXPECT_EQ(list.boxes[0].text, std::wstring(quessel_texts::kWaitTimeOut) + L".\r\nError 0x0 - " +
                                    quessel_texts::kWaitTimeOut + L".\r\n");
  EXPECT_TRUE(list.boxes[0].systemModal);
  EXPECT_FALSE(list.boxes[0].owned);
}

}  // namespace
