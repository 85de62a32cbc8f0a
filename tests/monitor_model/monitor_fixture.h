// A fixture for the monitor's model: a scratch folder holding the platform
// root (registry store with the monitor key) and a log folder, a manual clock
// in UTC, the 1251 code page, and logs written by the service's own log
// writer, so the monitor is tested against the bytes the service writes.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/registry_values.h"
#include "fixtures/scratch_folder.h"
#include "monitor/model/acknowledgement.h"
#include "monitor/model/report.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/config.h"
#include "service/engine/log_writer.h"

namespace monitortest {

// Milliseconds since 1970 of a UTC time.
inline int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<int64_t>(::timegm(&fields)) * 1000;
}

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

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<fixtures::ScratchFolder>("monitor");
    const std::string root = (scratch_->Path() / "root").string();
    ::setenv("HALVARN_PLATFORM_ROOT", root.c_str(), 1);
    if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    At(2026, 12, 13, 9, 5, 7);
    logs = platform::WideFromPath((scratch_->Path() / "logs").string());
    ASSERT_EQ(platform::CreateFolder(logs), 0u);
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, monitor::kMonitorKeyPath,
                                       platform::KEY_ALL_ACCESS, key),
              0u);
    platform::RegCloseKey(key);
    monitor::InstallRegistryReports();
    g_logFileSizeLimit = kDefaultLogFileSizeLimit;
  }

  void TearDown() override {
    SetRegReportHandler(nullptr);
    platform::ClearFileFaults();
    platform::UseRealClock();
    g_profileName.clear();
    g_logFileSizeLimit = kDefaultLogFileSizeLimit;
    if (savedTz_)
      ::setenv("TZ", savedTz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    scratch_.reset();
  }

  // Sets the clock the service's writer takes its record times from.
  static void At(int year, int month, int day, int hour, int minute, int second) {
    platform::UseManualClock(UtcMs(year, month, day, hour, minute, second));
  }
  static void At(int hour, int minute, int second) { At(2026, 12, 13, hour, minute, second); }

  // One record of `profile`'s service, written by the service's writer.
  void Record(const std::wstring& profile, uint32_t code, const std::wstring& message,
              const std::wstring& description = {}, const std::wstring& action = {},
              const std::wstring& stack = {}) {
    g_profileName = profile;
    ASSERT_EQ(WriteLogRecord(logs, nullptr, profile, code, message, description, action, {}, stack), 0u);
  }

  std::wstring In(const std::wstring& name) const { return platform::JoinPath(logs, name); }
  std::string Bytes(const std::wstring& name) const {
    std::ifstream in(platform::PathFromWide(In(name)), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::vector<std::wstring> Lines(const std::wstring& name) const { return SplitLines(Bytes(name)); }
  void Append(const std::wstring& name, const std::string& bytes) const {
    std::ofstream out(platform::PathFromWide(In(name)), std::ios::binary | std::ios::app);
    out << bytes;
  }

  // Where reports go, and what they showed.
  monitor::BoxList boxes;
  monitor::ReportTarget Report() { return monitor::ReportTarget{&boxes, true}; }

  std::wstring logs;

 private:
  std::unique_ptr<fixtures::ScratchFolder> scratch_;
  std::optional<std::string> savedTz_;
};

}  // namespace monitortest
