// A fixture for the monitor's model: the log writer's fixture (a scratch
// folder holding the platform root and a log folder, a manual clock in UTC,
// the 1251 code page) with the monitor's key in the registry store, so the
// monitor is tested against the bytes the service's own writer writes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/log_fixture.h"
#include "monitor/model/acknowledgement.h"
#include "monitor/model/report.h"
#include "monitor/model/texts.h"
#include "platform/registry.h"

namespace monitortest {

// The lines of a text as the poller hands them over: split at LF, a CR before
// it dropped, from the ANSI code page; a last line without LF is left out.
inline std::vector<std::wstring> SplitLines(const std::string& bytes) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', start)) {
    size_t end = lf;
    if (end > start && bytes[end - 1] == '\r') --end;
    lines.push_back(platform::AnsiToWide(std::string_view(bytes).substr(start, end - start)));
    start = lf + 1;
  }
  return lines;
}

// A text of the monitor's table (of this build's edition) with its "%s"
// filled, as its reports fill it.
inline std::wstring Filled(TextTemplate format, const std::wstring& argument) {
  std::wstring text(format.Raw());
  const size_t place = text.find(L"%s");
  return place == std::wstring::npos ? text : text.replace(place, 2, argument);
}

class MonitorTest : public logtest::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath,
                                       platform::KEY_ALL_ACCESS, key),
              0u);
    platform::RegCloseKey(key);
    quessel::InstallRegistryReports();
  }

  void TearDown() override {
    SetRegReportHandler(nullptr);
    LogFolderTest::TearDown();
  }

  // Sets the clock the service's writer takes its record times from.
  static void At(int year, int month, int day, int hour, int minute, int second) {
    platform::UseManualClock(logtest::UtcMs(year, month, day, hour, minute, second));
  }
  static void At(int hour, int minute, int second) { At(2026, 12, 13, hour, minute, second); }

  // One record of `profile`'s service, written by the service's writer.
  void Record(const std::wstring& profile, uint32_t code, const std::wstring& message,
              const std::wstring& description = {}, const std::wstring& action = {},
              const std::wstring& stack = {}) {
    // A sink of its own per record: the files are chosen anew each time.
    LogSink sink{logs, profile, sizeLimit};
    const LogRecordKind kind = message == kLogServiceStart  ? LogRecordKind::ServiceStart
                               : message == kLogServiceStop ? LogRecordKind::ServiceStop
                                                            : LogRecordKind::Ordinary;
    ASSERT_EQ(WriteLogRecord(sink, {kind, code, message, description, action, stack}), 0u);
  }

  std::vector<std::wstring> Lines(const std::wstring& name) const { return SplitLines(Log(name)); }
  void Append(const std::wstring& name, const std::string& bytes) const {
    std::ofstream out(platform::PathFromWide(In(name)), std::ios::binary | std::ios::app);
    out << bytes;
  }

  // The four stored texts of a profile; false when its subkey does not exist.
  bool Stored(const std::wstring& profile, quessel::AcknowledgedTimes& times) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::ProfileKeyPath(profile), platform::KEY_READ,
                               key) != 0)
      return false;
    const quessel::ReportTarget report = Report();
    const RegTarget target = quessel::MonitorRegTarget(key, report);
    ReadRegString(target, quessel::kFirstOperValue, times.firstOper, 0, "?");
    ReadRegString(target, quessel::kLastOperValue, times.lastOper, 0, "?");
    ReadRegString(target, quessel::kFirstErrorValue, times.firstError, 0, "?");
    ReadRegString(target, quessel::kLastErrorValue, times.lastError, 0, "?");
    platform::RegCloseKey(key);
    return true;
  }

  // Where reports go, and what they showed.
  quessel::BoxList boxes;
  quessel::ReportTarget Report() { return quessel::ReportTarget{&boxes, true}; }
};

}  // namespace monitortest
