// The service end to end, as root, in a temporary platform prefix: a profile
// laid down with hkreg, `Brenvik install` and `start`, the real crypto library
// over a test PKI, the daily logs as the worker writes them, `Brenvik stop`,
// and the stops on a log folder that cannot be written.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/poll.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/service_manager.h"
#include "platform/text.h"
#include "profile_fixture.h"

namespace {

namespace fs = std::filesystem;

using hostfix::ProgramOutcome;
using hostfix::RunProgram;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The service's passes take their time: a longer limit than the default.
constexpr std::chrono::seconds kPassLimit{30};

// A record's time: "HH:MM:SS DD/MM/YYYY".
const std::string kTime = R"(\d\d:\d\d:\d\d \d\d/\d\d/\d{4})";

std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class ServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "runs as root";
    scratch_ = std::make_unique<fixtures::ScratchFolder>("worker-e2e");
    root = scratch_->Path() / "root";
    ::setenv("HALVARN_PLATFORM_ROOT", root.c_str(), 1);
    fixtures::TestPki::Options options;
    options.rsa = false;
    pki = std::make_unique<fixtures::TestPki>(scratch_->Path() / "pki", options);
    fixtures::CertSpec recipient;
    recipient.name = "recipient";
    recipient.subject.cn = "Worker Recipient";
    recipient.issuer = "ca-gost";
    recipient.keyUsage = fixtures::kEncipherUsage;
    pki->Issue(recipient);
    pki->CopyToStore("recipient");
    for (const char* folder : {"logs", "in1", "in2", "err", "out"}) fs::create_directories(scratch_->Path() / folder);
    logs = scratch_->Path() / "logs";
    missingIn = scratch_->Path() / "in-missing";
  }

  void TearDown() override {
    if (scratch_ == nullptr) return;
    // Leave no service process behind, whatever happened.
    platform::SC_HANDLE manager = nullptr, service = nullptr;
    if (platform::OpenSCManager(nullptr, nullptr, platform::SC_MANAGER_ALL_ACCESS, manager) == 0) {
      if (platform::OpenService(manager, L"Halvarn-e2e", platform::SERVICE_ALL_ACCESS, service) == 0) {
        platform::SERVICE_STATUS status{};
        platform::ControlService(service, platform::SERVICE_CONTROL_STOP, status);
        fixtures::PollUntil([&] { return Status().currentState == platform::SERVICE_STOPPED; }, std::chrono::seconds(10));
        const uint32_t pid = Status().processId;
        if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        platform::DeleteService(service);
        platform::CloseServiceHandle(service);
      }
      platform::CloseServiceHandle(manager);
    }
    pki.reset();
    EXPECT_TRUE(hostfix::EndPrefixProcesses(root.string()));
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    scratch_.reset();
  }

  static ProgramOutcome Brenvik(const std::string& command) { return RunProgram({BRENVIK_PATH, command, "e2e"}); }

  static platform::SERVICE_STATUS_PROCESS Status() {
    platform::SERVICE_STATUS_PROCESS status{};
    platform::SC_HANDLE manager = nullptr, service = nullptr;
    if (platform::OpenSCManager(nullptr, nullptr, platform::SC_MANAGER_CONNECT, manager) != 0) return status;
    if (platform::OpenService(manager, L"Halvarn-e2e", platform::SERVICE_QUERY_STATUS, service) == 0) {
      uint32_t needed = 0;
      platform::QueryServiceStatusEx(service, platform::SC_STATUS_PROCESS_INFO, reinterpret_cast<uint8_t*>(&status),
                                     sizeof status, &needed);
      platform::CloseServiceHandle(service);
    }
    platform::CloseServiceHandle(manager);
    return status;
  }

  void SetLogPath(const fs::path& folder) {
    const ProgramOutcome outcome =
        RunProgram({HKREG_PATH, "set", "HKLM\\SOFTWARE\\ORLANT\\Halvarn", "LogPath", "sz", folder});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }

  // The profile "e2e": one CS profile over the test PKI, an ENCR rule whose
  // recipient is not in the store, an ENCR rule whose recipient is, and a
  // MOVE rule whose input folder does not exist.
  void LayProfile() {
    const fs::path s = scratch_->Path();
    const std::string pse = (pki->Dir() / "pse" / "user-gost").string(), store = pki->StoreDir().string();
    auto rule = [&](int n, const std::string& operation, const fs::path& in, const std::string& recipient) {
      std::string text = "[" + hostfix::kServiceKey + "\\e2e\\rules\\Rule " + std::to_string(n) +
                         "]\n\"Operation\" = sz \"" + operation + "\"\n\"Is on\" = dword 1\n\"Path In\" = sz \"" +
                         in.string() + "\"\n\"Path Out\" = sz \"" + (s / "out").string() + "\"\n\"Path Error\" = sz \"" +
                         (s / "err").string() + "\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*.txt\"\n"
                         "\"ZCSProfile\" = sz \"CS1\"\n\"PSE\" = sz \"" + pse + "\"\n\"LOCAL\" = sz \"" + store + "\"\n";
      if (!recipient.empty()) text += "\"Ext num\" = dword 1\n\"C0\" = sz \"" + recipient + "\"\n";
      return text;
    };
    ASSERT_TRUE(hostfix::ImportRegistryText(
        s / "profile.reg",
        hostfix::ProfileText("e2e", logs,
                             "\"ZCSProfile\" = multi_sz \"CS1\"\n\"NotUseLDAP\" = multi_sz \"1\"\n"
                             "\"NotLoadCrl\" = multi_sz \"1\"\n\"Handler timeout\" = dword 600\n",
                             rule(1, "ENCR", s / "in1", "CN=Nobody Known") +
                                 rule(2, "ENCR", s / "in2", "CN=Worker Recipient") + rule(3, "MOVE", missingIn, ""))));
  }

  // The newest log of the profile whose name ends with `suffix`.
  std::string Log(const fs::path& folder, const std::string& suffix) const {
    fs::path newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          (newest.empty() || name > newest.filename().string()))
        newest = entry.path();
    }
    return newest.empty() ? std::string() : ReadText(newest);
  }
  std::string Ops() const { return Log(logs, " e2e.txt"); }
  std::string Errors() const { return Log(logs, " e2e - errors.txt"); }

  static std::vector<std::string> EventTexts() {
    std::vector<platform::EventLogEntry> entries;
    platform::ReadEventLog(entries);
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(platform::WideToUtf8(entry.strings.at(0)));
    return texts;
  }

  fs::path root, logs, missingIn;
  std::unique_ptr<fixtures::TestPki> pki;

 private:
  std::unique_ptr<fixtures::ScratchFolder> scratch_;
};

TEST_F(ServiceEndToEnd, StartRecordsStopAndLogFailures) {
  ASSERT_NO_FATAL_FAILURE(LayProfile());
  const fs::path in1 = missingIn.parent_path() / "in1", in2 = missingIn.parent_path() / "in2";
  const fs::path err = missingIn.parent_path() / "err";
  std::ofstream(in1 / "a.txt") << "for nobody";
  std::ofstream(in2 / "b.txt") << "for the recipient";

  ProgramOutcome outcome = Brenvik("install");
  ASSERT_NE(outcome.output.find("Service 'Halvarn-e2e' installed successfully"), std::string::npos) << outcome.output;
  outcome = Brenvik("start");
  ASSERT_NE(outcome.output.find("Service 'Halvarn-e2e' started successfully."), std::string::npos) << outcome.output;
  EXPECT_EQ(Status().currentState, platform::SERVICE_RUNNING);

  // The first pass: the file for an unknown recipient goes into the error
  // folder; the missing input folder is reported.
  const std::string prefix = kTime + R"( \| Profile: e2e \| )";
  const std::string in1Text = Escape(in1.string()), errText = Escape(err.string());
  const std::string searchFailed = "Rule 1\\. Searching for certificate 'CN=Nobody Known' for files encryptment in "
                                   "folder '" + in1Text + "'\\. Moving 1 files from folder '" + in1Text +
                                   "' into error folder '" + errText + "'";
  const std::string missingText = "Rule 3\\. Checking Input Path '" + Escape(missingIn.string()) + "'";
  const fs::path out = missingIn.parent_path() / "out";
  const std::string encrypted = "Rule 2\\. CS profile : 'CS1' \\| Encrypt file " + Escape((in2 / "b.txt").string()) +
                                " \\(size: 17\\) into '" + Escape((out / "b.txt.p7e").string()) +
                                "' \\(size: [0-9]+\\) \\(number of recipients - 1, certificates  - 1\\)";
  const std::regex firstPass("^" + prefix + "Success \\| ZEMRA VO KVAR: service Initialization\r\n" + prefix +
                             "Success \\| CS profile : 'CS1' \\| Cryptocontext initialization\r\n" + prefix +
                             "Error \\| " + searchFailed + "\r\n" + prefix + "Success \\| " + encrypted + "\r\n" +
                             prefix + "Error \\| " + missingText + "\r\n$");
  ASSERT_TRUE(fixtures::PollUntil([&] { return std::regex_match(Ops(), firstPass); }, kPassLimit)) << Ops();
  EXPECT_TRUE(fs::exists(err / "a.txt"));
  EXPECT_FALSE(fs::exists(in1 / "a.txt"));
  EXPECT_FALSE(fs::exists(in2 / "b.txt"));  // found its certificate and encrypted
  EXPECT_TRUE(fs::exists(out / "b.txt.p7e"));
  const std::regex errorsFirst("^" + kTime + " \\| ZEMRA VO KVAR: service Initialization\r\n" + kTime +
                               " \\| OSTL error 0xE0700046 - [^\r\n]*\\. " + searchFailed + "\r\n(OSTL stek[^|]*)?" +
                               kTime + " \\| Error 0x2 - [^\r\n]*\\. " + missingText + "\r\n$");
  EXPECT_TRUE(std::regex_match(Errors(), errorsFirst)) << Errors();

  // Stop: the service waits 600 s between passes, the stop ends the wait.
  // The stop command gives up after 30 s: "stopped successfully" says that
  // the service stopped long before the wait would have ended.
  outcome = Brenvik("stop");
  EXPECT_NE(outcome.output.find("Service 'Halvarn-e2e' stopped successfully."), std::string::npos) << outcome.output;
  platform::SERVICE_STATUS_PROCESS status = Status();
  EXPECT_EQ(status.currentState, platform::SERVICE_STOPPED);
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_TRUE(std::regex_search(Ops(), std::regex(prefix + "Success \\| ZEMRA VO KVAR: service Uninitialization\r\n$")))
      << Ops();
  EXPECT_TRUE(std::regex_search(Errors(), std::regex(kTime + " \\| ZEMRA VO KVAR: service Uninitialization\r\n$")));

  // A log that cannot be written while the service runs: its stop record is
  // lost, and the service stops with 1066 and the file-error cause.
  const size_t starts = Ops().size();
  outcome = Brenvik("start");
  ASSERT_NE(outcome.output.find("started successfully"), std::string::npos) << outcome.output;
  // The first pass has run once the missing input folder is reported again.
  ASSERT_TRUE(fixtures::PollUntil([&] { return Ops().find("Checking Input Path", starts) != std::string::npos; }, kPassLimit)) << Ops();
  fs::path opsFile;
  for (const auto& entry : fs::directory_iterator(logs))
    if (entry.path().filename().string().ends_with(" e2e.txt")) opsFile = entry.path();
  ASSERT_EQ(platform::SetReadOnly(platform::WideFromPath(opsFile.string()), true), 0u);
  Brenvik("stop");
  ASSERT_TRUE(fixtures::PollUntil([&] { return Status().currentState == platform::SERVICE_STOPPED; }, kPassLimit));
  status = Status();
  EXPECT_EQ(status.win32ExitCode, 1066u);
  EXPECT_EQ(status.serviceSpecificExitCode, 5u);
  auto events = EventTexts();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("Critical error: write to log. Handler shut down.\r\nError 0x5 - ", 0), 0u)
      << events.back();
  ASSERT_EQ(platform::SetReadOnly(platform::WideFromPath(opsFile.string()), false), 0u);

  // A log folder that does not exist: the start fails at the probe file.
  const fs::path gone = missingIn.parent_path() / "logs-gone";
  SetLogPath(gone);
  // The worker reports running before it reads the configuration, so the
  // start command may see either state; the service then stops by itself.
  outcome = Brenvik("start");
  if (outcome.output.find("not started") != std::string::npos) {
    EXPECT_NE(outcome.output.find("  Exit Code: 1066\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("  Specific Exit Code: 3\n"), std::string::npos) << outcome.output;
  }
  ASSERT_TRUE(fixtures::PollUntil([&] { return Status().currentState == platform::SERVICE_STOPPED; }, kPassLimit));
  status = Status();
  EXPECT_EQ(status.win32ExitCode, 1066u);
  EXPECT_EQ(status.serviceSpecificExitCode, 3u);
  events = EventTexts();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("Write to log path " + gone.string() + ".\r\nError 0x3 - ", 0), 0u) << events.back();
  EXPECT_NE(events.back().find("Create file " + (gone / "test.fpc").string() + "\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(gone));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The rules' folders are the administrator's: between units of work the
// running service keeps nothing of its own in them, and a service killed
// with SIGKILL and started again leaves nothing there either.
TEST_F(ServiceEndToEnd, ARunningServiceKeepsNothingInItsRulesFolders) {
  ASSERT_NO_FATAL_FAILURE(LayProfile());
  const fs::path top = missingIn.parent_path();
  const fs::path in1 = top / "in1", in2 = top / "in2", out = top / "out", err = top / "err";
  std::ofstream(in2 / "b.txt") << "for the recipient";
  ASSERT_NE(Brenvik("install").output.find("installed successfully"), std::string::npos);
  const auto startAndPass = [&] {
    const size_t before = Ops().size();
    const ProgramOutcome outcome = Brenvik("start");
    ASSERT_NE(outcome.output.find("started successfully"), std::string::npos) << outcome.output;
    // The pass is over once the missing input folder is reported.
    ASSERT_TRUE(fixtures::PollUntil(
        [&] { return Ops().size() >= before && Ops().find("Checking Input Path", before) != std::string::npos; },
        kPassLimit))
        << Ops();
  };
  const auto expectNothingOfOurs = [&](const std::vector<std::string>& outputs) {
    EXPECT_EQ(Names(in1), std::vector<std::string>{});
    EXPECT_EQ(Names(in2), std::vector<std::string>{});
    EXPECT_EQ(Names(out), outputs);
    EXPECT_EQ(Names(err), std::vector<std::string>{});
  };

  ASSERT_NO_FATAL_FAILURE(startAndPass());
  ASSERT_EQ(Status().currentState, platform::SERVICE_RUNNING);
  expectNothingOfOurs({"b.txt.p7e"});

  const pid_t pid = static_cast<pid_t>(Status().processId);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(fixtures::PollUntil([&] { return Status().currentState == platform::SERVICE_STOPPED; }, kPassLimit));
  std::ofstream(in2 / "c.txt") << "also for the recipient";
  ASSERT_NO_FATAL_FAILURE(startAndPass());
  ASSERT_EQ(Status().currentState, platform::SERVICE_RUNNING);
  expectNothingOfOurs({"b.txt.p7e", "c.txt.p7e"});
}

// Nothing the service passes over goes unsaid: a name it cannot use is
// recorded once per run of the service, however many passes meet it, and a
// "Handler timeout" beyond a day is held at a day with a record.
TEST_F(ServiceEndToEnd, UnusableNamesAndAnAbsurdTimeoutAreRecordedOncePerRun) {
  const fs::path s = missingIn.parent_path(), in = s / "in1", out = s / "out", err = s / "err";
  const std::string rules = "[" + hostfix::kServiceKey + "\\e2e\\rules\\Rule 1]\n\"Operation\" = sz \"B64E\"\n"
                            "\"Is on\" = dword 1\n\"Path In\" = sz \"" + in.string() + "\"\n\"Path Out\" = sz \"" +
                            out.string() + "\"\n\"Path Error\" = sz \"" + err.string() +
                            "\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*.txt\"\n";
  ASSERT_TRUE(hostfix::ImportRegistryText(s / "profile.reg",
                                          hostfix::ProfileText("e2e", logs, "\"Handler timeout\" = dword 1\n", rules)));
  // 251 bytes can still take ".xtp" within the 255 bytes of a name; 252 cannot.
  const std::string claimable = std::string(247, 'c') + ".txt", tooLong = std::string(248, 'l') + ".txt";
  const std::vector<std::string> unusable = {"ctl\x01name.txt", "raw\xfe.txt", tooLong};
  for (const std::string& name : unusable) std::ofstream(in / name) << "stays";
  std::ofstream(in / claimable) << "long but fine";

  const std::string refused = "was selected for handling but its name cannot be used";
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const auto encoded = [&](const std::string& name) {
    return Ops().find("Base64 encode file " + (in / name).string()) != std::string::npos;
  };

  ASSERT_NE(Brenvik("install").output.find("installed successfully"), std::string::npos);
  ASSERT_NE(Brenvik("start").output.find("started successfully"), std::string::npos);
  ASSERT_TRUE(fixtures::PollUntil([&] { return encoded(claimable); }, kPassLimit)) << Ops();
  // A file put in after the first pass is taken by a later one: passes go on.
  std::ofstream(in / "later.txt") << "later";
  ASSERT_TRUE(fixtures::PollUntil([&] { return encoded("later.txt"); }, kPassLimit)) << Ops();
  std::ofstream(in / "last.txt") << "last";
  ASSERT_TRUE(fixtures::PollUntil([&] { return encoded("last.txt"); }, kPassLimit)) << Ops();
  EXPECT_EQ(count(Ops(), refused), 3u) << Ops();
  EXPECT_EQ(count(Ops(), "Rule 1. File '" + (in / tooLong).string() + "' " + refused), 1u) << Ops();
  EXPECT_EQ(count(Ops(), "Rule 1. File '" + (in / "ctl?name.txt").string() + "' " + refused), 1u) << Ops();
  EXPECT_EQ(count(Errors(), "Error 0x7B - "), 2u) << Errors();  // not a name of this system
  EXPECT_EQ(count(Errors(), "Error 0xCE - "), 1u) << Errors();  // too long to claim
  for (const std::string& name : unusable) EXPECT_TRUE(fs::exists(in / name)) << name;
  EXPECT_TRUE(fs::exists(out / (claimable + ".b64")));
  ASSERT_NE(Brenvik("stop").output.find("stopped successfully"), std::string::npos);

  // The next run says it again, once; the timeout of 0xFFFFFFFF is held.
  ASSERT_EQ(RunProgram({HKREG_PATH, "set", hostfix::kServiceKey + "\\e2e", "Handler timeout", "dword", "0xFFFFFFFF"})
                .exitCode,
            0);
  ASSERT_NE(Brenvik("start").output.find("started successfully"), std::string::npos);
  const std::string held = "Error | Handler timeout 4294967295 seconds is too long. Handler timeout is set to 86400 "
                           "seconds\r\n";
  ASSERT_TRUE(fixtures::PollUntil([&] { return count(Ops(), refused) == 6; }, kPassLimit)) << Ops();
  EXPECT_EQ(count(Ops(), held), 1u) << Ops();
  EXPECT_EQ(count(Errors(), "Error 0x57 - "), 1u) << Errors();
  // The day's wait still ends on a stop (the stop command gives up after 30 s).
  EXPECT_NE(Brenvik("stop").output.find("stopped successfully"), std::string::npos);
  EXPECT_EQ(Status().currentState, platform::SERVICE_STOPPED);
}

// UNPK in the running service whose descriptor limit is far below the
// archive's entry count: every entry comes out, with one success record.
TEST_F(ServiceEndToEnd, UnpkOfMoreEntriesThanTheServicesDescriptorLimit) {
  const fs::path s = missingIn.parent_path(), in = s / "in1", out = s / "out", err = s / "err";
  const std::string rules = "[" + hostfix::kServiceKey + "\\e2e\\rules\\Rule 1]\n\"Operation\" = sz \"UNPK\"\n"
                            "\"Is on\" = dword 1\n\"Path In\" = sz \"" + in.string() + "\"\n\"Path Out\" = sz \"" +
                            out.string() + "\"\n\"Path Error\" = sz \"" + err.string() +
                            "\"\n\"Mask num\" = dword 1\n\"M0\" = sz \"*.zip\"\n";
  ASSERT_TRUE(hostfix::ImportRegistryText(s / "profile.reg",
                                          hostfix::ProfileText("e2e", logs, "\"Handler timeout\" = dword 1\n", rules)));
  // The archive, made by the zip tool from a tree of as many files.
  constexpr rlim_t kLimit = 64;
  constexpr size_t kEntries = 4 * kLimit;
  const fs::path tree = s / "tree";
  for (size_t i = 0; i < kEntries; ++i) {
    fs::create_directories(tree / ("d" + std::to_string(i % 3)));
    std::ofstream(tree / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".txt")) << i;
  }
  if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "the zip program is not installed (scripts/install-deps.sh)";
  const fs::path archive = s / "many.zip";
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", "cd '" + tree.string() + "' && /usr/bin/zip -q -r '" + archive.string() +
                                              "' d0 d1 d2"})
                .exitCode,
            0);

  ASSERT_NE(Brenvik("install").output.find("installed successfully"), std::string::npos);
  ASSERT_NE(Brenvik("start").output.find("started successfully"), std::string::npos);
  const pid_t pid = static_cast<pid_t>(Status().processId);
  ASSERT_NE(pid, 0);
  struct rlimit limit {};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = kLimit;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  fs::rename(archive, in / "many.zip");

  const std::string done = "Rule 1. Unpacking files from archive '" + (in / "many.zip").string() +
                           "' (size: " + std::to_string(fs::file_size(in / "many.zip")) + ") to directory '" +
                           out.string() + "' (unpacked files: " + std::to_string(kEntries) + ")";
  ASSERT_TRUE(fixtures::PollUntil([&] { return Ops().find(done) != std::string::npos || !fs::is_empty(err); },
                                  kPassLimit))
      << Ops();
  EXPECT_NE(Ops().find("Success | " + done), std::string::npos) << Ops() << Errors();
  EXPECT_TRUE(fs::is_empty(err));
  // The claim goes right after the record.
  EXPECT_TRUE(fixtures::PollUntil([&] { return !fs::exists(in / "many.zip.xtp"); }, kPassLimit));
  EXPECT_FALSE(fs::exists(in / "many.zip"));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kEntries);
  ASSERT_NE(Brenvik("stop").output.find("stopped successfully"), std::string::npos);
}

}  // namespace
