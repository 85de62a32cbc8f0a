// A fixture for the tests of the claiming operations: one rule of a profile
// over real folders in a scratch folder (in, out, err and the log folder),
// the platform root inside it, a fixed clock (13 December 2026, 09:05:07 UTC),
// the 1251 code page and the running profile "sales" with its start record
// written. Helpers read the records the operations wrote, list folders, make
// files, build the exact lines the log writer writes, and give the conflict
// names a scripted random source makes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/held_open.h"
#include "fixtures/scratch_folder.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service/engine/config_reader.h"
#include "service/engine/log_writer.h"
#include "service/engine/messages.h"
#include "service/engine/operations.h"
#include "service/engine/stop_event.h"

namespace roadtest {

// The value the tests script into the random source (platform::UseScriptedRandom).
constexpr uint32_t kSeed = 5489;
// The conflict name MakeConflictName makes of `name` when the random source
// gives `seed`: the first number of MT19937 seeded with it.
inline std::wstring Conflict(const std::wstring& name, uint32_t seed = kSeed) {
  std::mt19937 engine(seed);
  wchar_t hex[16];
  std::swprintf(hex, 16, L"%x", static_cast<uint32_t>(engine()));
  const size_t dot = name.find(L'.');
  return name.substr(0, dot) + L"~" + hex + (dot == std::wstring::npos ? L"" : name.substr(dot));
}

inline std::string Ansi(const std::wstring& text) { return platform::WideToAnsi(text); }

// The service key's extensions the tests hand the operations.
inline ServiceSettings TestSettings() {
  ServiceSettings settings;
  settings.sigExt = L"p7s";
  settings.dsigExt = L"p7d";
  settings.encExt = L"p7e";
  settings.b64Ext = L"b64";
  settings.hashExt = L"hsh";
  settings.verifyFileExt = L"vrf";
  settings.zipArchiveExt = L"zip";
  settings.gzipArchiveExt = L"gz";
  return settings;
}

// The arguments of a library call with every staged output name of `folder`
// (a work name, written before it is settled under its final name) shown as
// kStagedArg: the final name is checked on the file, the staged one is random.
constexpr const char* kStagedArg = "(staged)";
inline std::vector<std::string> StagedArgs(std::vector<std::string> args, const std::wstring& folder) {
  const std::string prefix = platform::PathFromWide(folder) + "/.~brv-";
  for (std::string& arg : args)
    if (arg.rfind(prefix, 0) == 0) arg = kStagedArg;
  return args;
}
inline std::wstring Wide(const std::string& text) { return platform::AnsiToWide(text); }

// "OSTL error 0x%X" for codes with bit 29 set (but 0xFFFFFFFF), else "Error 0x%X".
inline std::string CodeText(uint32_t code) {
  char text[32];
  std::snprintf(text, sizeof text, (code & 0x20000000) != 0 && code != 0xFFFFFFFF ? "OSTL error 0x%X" : "Error 0x%X",
                code);
  return text;
}

class RoadTest : public ::testing::Test {
 public:  // the rows of table tests reach the helpers
  static constexpr const char* kTime = "09:05:07 13/12/2026";
  static constexpr const char* kOpsLog = "2026.12.13 sales.txt";
  static constexpr const char* kErrorsLog = "2026.12.13 sales - errors.txt";

  void SetUp() override {
    scratch_ = std::make_unique<fixtures::ScratchFolder>("ops");
    root_ = platform::WideFromPath((scratch_->Path() / "root").string());
    ::setenv("HALVARN_PLATFORM_ROOT", platform::PathFromWide(root_).c_str(), 1);
    if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    tm fields{};
    fields.tm_year = 2026 - 1900;
    fields.tm_mon = 11;
    fields.tm_mday = 13;
    fields.tm_hour = 9;
    fields.tm_min = 5;
    fields.tm_sec = 7;
    platform::UseManualClock(static_cast<int64_t>(::timegm(&fields)) * 1000);
    g_stopEvent.store(nullptr);
    NewCase();
  }

  void TearDown() override {
    g_stopEvent.store(nullptr);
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

  // Fresh folders, logs (with the start record) and a profile of one rule:
  // for each row of a table.
  void NewCase() {
    platform::ClearFileFaults();
    platform::UseSystemRandom();
    const std::wstring cases = platform::WideFromPath((scratch_->Path() / "case").string());
    platform::RemoveFolderTree(cases);
    for (const std::wstring& name : TempFiles()) platform::DeleteFile(TempFolder() + name);
    ++caseNumber_;
    const std::wstring folder = cases + L"/" + std::to_wstring(caseNumber_);
    in = folder + L"/in";
    out = folder + L"/out";
    err = folder + L"/err";
    logs = folder + L"/logs";
    for (const std::wstring* path : {&in, &out, &err, &logs}) ASSERT_EQ(platform::CreateFolderTree(*path), 0u);
    profile = ProfileConfig{};
    profile.name = L"sales";
    RuleConfig rule;
    rule.zcsProfile = L"cs-main";
    rule.pathIn = in;
    rule.pathOut = out;
    rule.pathError = err;
    rule.isOn = 1;
    rule.masks = {L"*"};
    profile.rules.push_back(rule);
    sink = LogSink{logs, L"sales"};
    ASSERT_EQ(WriteLogRecord(sink, {.kind = LogRecordKind::ServiceStart, .message = kLogServiceStart}), 0u);
    opsStart_ = Read(logs + L"/" + Wide(kOpsLog)).size();
    errorsStart_ = Read(logs + L"/" + Wide(kErrorsLog)).size();
  }

  RuleConfig& Rule() { return profile.rules[0]; }

  // The call the worker hands an operation for rule `position` over `names`
  // (no modes, no recipients); `names` must outlive it.
  OperationCall Call(FileNames& names, uint32_t position = 0) {
    return MakeOperationCall(names, contexts, position, profile, sink, settings);
  }

  // The records written after the start record.
  std::string OpsRecords() const { return Read(logs + L"/" + Wide(kOpsLog)).substr(opsStart_); }
  std::string ErrorRecords() const { return Read(logs + L"/" + Wide(kErrorsLog)).substr(errorsStart_); }

  // An operations line and an errors line, as the log writer writes them.
  static std::string OpsLine(bool success, const std::wstring& message) {
    return std::string(kTime) + " | " + Ansi(kMsgProfileWord) + "sales | " +
           Ansi(success ? kMsgStatusSuccess : kMsgStatusError) + " | " + Ansi(message) + "\r\n";
  }
  static std::string ErrorLine(uint32_t code, const std::wstring& description, const std::wstring& action,
                               const std::wstring& stack = {}) {
    return std::string(kTime) + " | " + CodeText(code) + " - " + Ansi(description) + ". " + Ansi(action) + "\r\n" +
           Ansi(stack);
  }

  static std::string Read(const std::wstring& path) {
    std::ifstream file(platform::PathFromWide(path), std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
  }
  static void Write(const std::wstring& path, const std::string& content) {
    std::ofstream file(platform::PathFromWide(path), std::ios::binary | std::ios::trunc);
    file << content;
  }
  // The names of a folder's entries, sorted.
  static std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(folder, entries);
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }
  // The files of the platform's private temporary folder.
  std::vector<std::wstring> TempFiles() const { return Names(root_ + L"/var/tmp/halvarn-platform"); }
  std::wstring TempFolder() const { return root_ + L"/var/tmp/halvarn-platform/"; }

  std::wstring In(const std::wstring& name) const { return in + L"/" + name; }
  std::wstring Out(const std::wstring& name) const { return out + L"/" + name; }
  std::wstring Err(const std::wstring& name) const { return err + L"/" + name; }

  std::wstring in, out, err, logs;
  LogSink sink;  // the worker's, as the operations get it
  ProfileConfig profile;
  ServiceSettings settings = TestSettings();
  CryptoContextList contexts;  // filled by the fixtures of the crypto operations

 private:
  std::unique_ptr<fixtures::ScratchFolder> scratch_;
  std::wstring root_;
  std::optional<std::string> savedTz_;
  size_t opsStart_ = 0, errorsStart_ = 0;
  int caseNumber_ = 0;
};

}  // namespace roadtest
