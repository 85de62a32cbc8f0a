// A fixture for the tests of the log writer and its callers: a scratch
// folder holding the platform root (registry, event log) and a log folder,
// a fixed clock (13 December 2026, 09:05:07, in UTC), the 1251 code page,
// the running profile "sales" and a clean fake crypto library.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "fixtures/ostl_fake.h"
#include "fixtures/scratch_folder.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/log_writer.h"
#include "service/engine/messages.h"

namespace logtest {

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

inline std::string Ansi(const std::wstring& text) { return platform::WideToAnsi(text); }

// An operations line of the edition, as bytes.
inline std::string OpsLine(const std::string& time, const std::string& profile, bool success,
                           const std::string& message) {
  return time + " | " + Ansi(kMsgProfileWord) + profile + " | " +
         Ansi(success ? kMsgStatusSuccess : kMsgStatusError) + " | " + message + "\r\n";
}

class LogFolderTest : public ::testing::Test {
 protected:
  static constexpr const char* kTime = "09:05:07 13/12/2026";

  void SetUp() override {
    scratch_ = std::make_unique<fixtures::ScratchFolder>("logs");
    const std::string root = (scratch_->Path() / "root").string();
    ::setenv("HALVARN_PLATFORM_ROOT", root.c_str(), 1);
    if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    platform::UseManualClock(UtcMs(2026, 12, 13, 9, 5, 7));
    logs = platform::WideFromPath((scratch_->Path() / "logs").string());
    ASSERT_EQ(platform::CreateFolder(logs), 0u);
    ostl_fake::Reset();
  }

  void TearDown() override {
    ostl_fake::Reset();
    platform::ClearFileFaults();
    platform::UseRealClock();
    platform::UseSystemRandom();
    if (savedTz_)
      ::setenv("TZ", savedTz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    scratch_.reset();
  }

  std::wstring In(const std::wstring& name) const { return platform::JoinPath(logs, name); }
  // A folder of the scratch folder, created.
  std::wstring Folder(const std::string& name) const {
    const std::wstring path = platform::WideFromPath((scratch_->Path() / name).string());
    platform::CreateFolderTree(path);
    return path;
  }

  static std::string Read(const std::wstring& path) {
    std::ifstream in(platform::PathFromWide(path), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static void Write(const std::wstring& path, const std::string& content) {
    std::ofstream out(platform::PathFromWide(path), std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Log(const std::wstring& name) const { return Read(In(name)); }
  bool HasLog(const std::wstring& name) const { return platform::FileExists(In(name)); }

  // A sink of the profile "sales" on the log folder, with `sizeLimit`.
  LogSink Sink() const { return LogSink{logs, L"sales", sizeLimit}; }

  // The start record, as the worker writes it first: it makes both files.
  static uint32_t Start(LogSink& log) {
    return WriteLogRecord(log, {.kind = LogRecordKind::ServiceStart, .message = kLogServiceStart});
  }

  std::wstring logs;
  uint32_t sizeLimit = kDefaultLogFileSizeLimit;  // of the sinks Sink() makes

 private:
  std::unique_ptr<fixtures::ScratchFolder> scratch_;
  std::optional<std::string> savedTz_;
};

}  // namespace logtest
