// The worker against a real registry store, real folders, the fake crypto
// library and a fixed clock: profile names, start-up failures and their
// event-log entries, the context list and its opening, the passes (folder
// check, file selection, recipients' certificates, dispatch) and the stops.
#include "service/engine/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/error_report.h"
#include "common/registry_values.h"
#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "fixtures/poll.h"
#include "log_fixture.h"
#include "operation_recorder.h"
#include "platform/eventlog.h"
#include "platform/locations.h"
#include "platform/registry_text.h"
#include "platform/win32_error.h"
#include "service/engine/stop_event.h"

namespace {

using logtest::Ansi;
using logtest::LogFolderTest;
using logtest::OpsLine;

// What the worker reported to the host.
std::vector<std::string> g_status;
// Runs on every running report. Worker tests set it to SetStop, or clear it so that passes can
// run.
std::function<void()> g_onRunning;

// The hook runs right after the report is recorded, so a stop set here is seen at the worker's
// first check.
void ReportRunning() {
  g_status.push_back("running");
  if (g_onRunning) g_onRunning();
}
// Both exit codes go into one text, so a test compares the whole stop report in one expectation.
void ReportStopped(uint32_t win32ExitCode, uint32_t specificExitCode) {
  g_status.push_back("stopped " + std::to_string(win32ExitCode) + " " + std::to_string(specificExitCode));
}
// Dereferences the published stop event, so it may only be called while the worker or fixture has
// one stored.
void SetStop() { platform::SetEvent(*g_stopEvent.load()); }

// Builds the same text that ReportStopped records, so expectations match it exactly.
std::string Stopped(uint32_t win32, uint32_t specific) {
  return "stopped " + std::to_string(win32) + " " + std::to_string(specific);
}

// The text a record or event carries for a code: the formatted code, a dash, and the description
// GetErrorDescription gives.
std::string Describe(uint32_t code) {
  std::wstring text;
  GetErrorDescription(code, text, nullptr);
  return Ansi(FormatCodeText(code)) + " - " + Ansi(text);
}

// Runs the whole worker against keys laid as registry text, and reads back its status reports, log
// files and event-log entries.
class Worker : public LogFolderTest {
 protected:
  // Status, hook and recorder state are globals, so each is reset before the test. The table is
  // rebuilt because Reset leaves it alone.
  void SetUp() override {
    LogFolderTest::SetUp();
    oprec::Reset();
    g_status.clear();
    g_onRunning = SetStop;  // by default the first look at the stop event ends the service
    table = oprec::Table();
  }
  // The hook is cleared first so no stop fires after the test. CloseRegKey drops any key left open
  // before the log folder is torn down.
  void TearDown() override {
    g_onRunning = nullptr;
    oprec::Reset();
    CloseRegKey();
    LogFolderTest::TearDown();
  }

  // The header is prepended to each call, so every call imports a complete text on its own. A
  // failed import reports the line and message.
  static void Lay(const std::string& lines) {
    platform::RegTextError error;
    ASSERT_EQ(platform::ImportRegistryText(std::string(platform::kRegTextHeader) + "\n" + lines, error), 0u)
        << error.line << ": " << error.message;
  }
  // Returns a bracketed key header: the service key itself when no subkey is given, otherwise the
  // subkey below it.
  static std::string Key(const std::string& below = {}) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn" + (below.empty() ? "" : "\\" + below) + "]\n";
  }
  // The service key with the log folder, and an empty profile.
  void LayProfile(const std::string& profile, const std::string& profileValues = {}, const std::string& rules = {}) {
    // Points LogPath at the test's log folder, so the worker does not fall back to its default
    // folder. The empty rules key is always laid, because a missing one stops the worker.
    Lay(Key() + "\"LogPath\" = sz \"" + Ansi(logs) + "\"\n" + Key(profile) + profileValues + Key(profile + "\\rules") +
        rules);
  }
  // A rule is a subkey of the profile's rules key, named by the rule name.
  static std::string Rule(const std::string& profile, const std::string& name, const std::string& values) {
    return Key(profile + "\\rules\\" + name) + values;
  }

  // With argc 0 the worker is told there are no arguments, while argv still holds the name. The
  // name is copied because argv needs writable strings.
  void Run(const std::wstring& serviceName, int argc = 1) {
    std::wstring name = serviceName;
    wchar_t* argv[] = {name.data(), nullptr};
    WorkerHost host;
    host.reportRunning = ReportRunning;
    host.reportStopped = ReportStopped;
    host.operations = &table;
    // Returns only when the worker has finished. The wait test therefore runs it on a thread of
    // its own.
    RunServiceWorker(static_cast<uint32_t>(argc), argv, host);
  }

  // Keeps the first string of each entry, or "" when an entry has none, in the order the log
  // returns them.
  static std::vector<std::string> EventTexts() {
    std::vector<platform::EventLogEntry> entries;
    EXPECT_EQ(platform::ReadEventLog(entries), 0u);
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.strings.empty() ? "" : Ansi(entry.strings[0]));
    return texts;
  }

  // Logs are named by the day the fixed clock reads, then the profile; the errors log adds " -
  // errors".
  std::string Ops(const std::string& profile) const { return Log(L"2026.12.13 " + platform::AnsiToWide(profile) + L".txt"); }
  std::string Errors(const std::string& profile) const {
    return Log(L"2026.12.13 " + platform::AnsiToWide(profile) + L" - errors.txt");
  }
  // An errors-log line: the clock text, a bar, the message and CRLF.
  static std::string Line(const std::string& text) { return std::string(kTime) + " | " + text + "\r\n"; }
  static std::string Ok(const std::string& profile, const std::string& message) {
    return OpsLine(kTime, profile, true, message);
  }
  static std::string Err(const std::string& profile, const std::string& message) {
    return OpsLine(kTime, profile, false, message);
  }

  OperationTable table;
};

// The start record, written first in both logs whenever a profile's logs are usable.
constexpr const char* kStart = "ZEMRA VO KVAR: service Initialization";
// The stop record, written last when the worker ends normally.
constexpr const char* kStop = "ZEMRA VO KVAR: service Uninitialization";

// "my-profile" resolves to "profile", the text after the last hyphen. A trailing hyphen, no
// hyphen, or a name starting with the hyphen all fail with code 2.
TEST_F(Worker, TheProfileIsTheTextAfterTheLastHyphen) {
  LayProfile("test");
  LayProfile("profile");
  struct Case {
    std::wstring service;
    std::string profile;  // empty: the name has no profile
  };
  const Case cases[] = {{L"Halvarn-test", "test"}, {L"Halvarn-my-profile", "profile"}, {L"Halvarn-", ""},
                        {L"Halvarn", ""},          {L"-test", ""}};
  // Each failing name adds exactly one event, so the expected count grows by one per failed case.
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.service));
    g_status.clear();
    Run(c.service);
    if (!c.profile.empty()) {
      EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(0, 0)}));
      EXPECT_EQ(Ops(c.profile), Ok(c.profile, kStart) + Ok(c.profile, kStop));
      EXPECT_EQ(Errors(c.profile), Line(kStart) + Line(kStop));
      continue;
    }
    EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 2)}));
    const auto texts = EventTexts();
    ASSERT_EQ(texts.size(), ++events);
    EXPECT_EQ(texts.back(), "Start Service '" + Ansi(c.service) + "' failed.\r\nError 0x2 - Wrong profile or service "
                            "name.\r\n\r\n");
  }
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(platform::ListFolder(logs, entries), 0u);
  // Two profiles, each with an operations log and an errors log, make four files; failed names
  // create none.
  EXPECT_EQ(entries.size(), 4u);  // the two profiles' files only
}

TEST_F(Worker, WithoutArgumentsThereIsNoServiceName) {
  // With no arguments the event names an empty service.
  Run(L"", 0);
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 2)}));
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Start Service '' failed.\r\nError 0x2 - Wrong profile or service "
                                                   "name.\r\n\r\n"});
}

TEST_F(Worker, AMissingServiceKeyStopsWithAnEvent) {
  // No key is laid, so opening the service key fails with 2. With no log folder known yet, only an
  // event can report it.
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 2)}));
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\"
                                                   "Halvarn.\r\n" + Describe(2) + ".\r\n\r\n"});
}

TEST_F(Worker, AMissingProfileKeyIsRecordedAndStops) {
  // The service key and log folder exist, so the failure to open the profile key goes into that
  // profile's logs and no event is written.
  LayProfile("test");
  Run(L"Halvarn-nobody");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 2)}));
  const std::string text = "Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\nobody";
  EXPECT_EQ(Ops("nobody"), Err("nobody", text));
  // The errors line holds only the described code and ". "; the key text appears in the operations
  // record alone.
  EXPECT_EQ(Errors("nobody"), Line(Describe(2) + ". "));
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(Worker, AMissingRulesKeyIsRecordedAndStops) {
  // The profile key is laid without its rules key.
  Lay(Key() + "\"LogPath\" = sz \"" + Ansi(logs) + "\"\n" + Key("test"));
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 2)}));
  EXPECT_EQ(Ops("test"), Err("test", "Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn\\test\\rules"));
}

// The named folder does not exist and is not created. The write probe, the profile name with
// ".fpc", fails with 3 before any record is written.
TEST_F(Worker, ALogFolderThatCannotBeWrittenStopsBeforeAnyRecord) {
  const std::wstring missing = platform::JoinPath(logs, L"missing");
  Lay(Key() + "\"LogPath\" = sz \"" + Ansi(missing) + "\"\n" + Key("test") + Key("test\\rules"));
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 3)}));
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Write to log path " + Ansi(missing) + ".\r\n" + Describe(3) +
                                                   ".\r\nCreate file " + Ansi(missing) + "/test.fpc\r\n"});
}

TEST_F(Worker, ALogPathThatCannotBeReadStopsWithTheRegistrysResult) {
  // A 600-character value makes the read fail with 234. The worker stops with that code, after two
  // events: the reader's own and its own naming the key.
  Lay(Key() + "\"LogPath\" = sz \"" + std::string(600, 'x') + "\"\n" + Key("test") + Key("test\\rules"));
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 234)}));
  // The reader's own report, then the worker's naming the key.
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{
                              "Reading string value 'LogPath' from register.\r\n" + Describe(234) + ".\r\n\r\n",
                              "Reading string value 'HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn' from register.\r\n" +
                                  Describe(234) + ".\r\n\r\n"}));
}

TEST_F(Worker, ADefaultLogFolderThatCannotBeMadeStopsWithTheSystemError) {
  // No LogPath value is laid, so the worker uses its default folder under the common
  // application-data folder.
  Lay(Key() + Key("test") + Key("test\\rules"));
  // A file where the first level belongs: that level counts as there (183),
  // the second cannot be made inside it.
  const std::wstring parent = platform::JoinPath(platform::CommonAppDataFolder(), L"ORLANT");
  // A file occupies the first folder level, so the second level cannot be created.
  Write(parent, "a file");
  Run(L"Halvarn-test");
  const std::wstring leaf = platform::JoinPath(parent, L"Halvarn");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 3)}));
  // The event names the second level, not the file in its way, with code 3.
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Create file " + Ansi(leaf) + ".\r\n" + Describe(3) + ".\r\n\r\n"});
}

TEST_F(Worker, AnEmptyLogPathUsesTheDefaultFolderAndALeftProbeIsDeleted) {
  // Round 0 creates the default folder. Round 1 finds it, appends a second start and stop to the
  // same operations log, and removes the probe laid beforehand.
  Lay(Key() + Key("test") + Key("test\\rules"));
  const std::wstring folder = platform::JoinPath(platform::CommonAppDataFolder(), L"ORLANT/Halvarn");
  for (int round = 0; round < 2; ++round) {  // made, then used as it is, with a probe left over
    if (round == 1) Write(platform::JoinPath(folder, L"test.fpc"), "left over");
    g_status.clear();
    Run(L"Halvarn-test");
    EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(0, 0)}));
    EXPECT_EQ(Read(platform::JoinPath(folder, L"2026.12.13 test.txt")),
              round == 0 ? Ok("test", kStart) + Ok("test", kStop) : Ok("test", kStart) + Ok("test", kStop) +
                                                                       Ok("test", kStart) + Ok("test", kStop));
    EXPECT_FALSE(platform::FileExists(platform::JoinPath(folder, L"test.fpc")));
  }
}

// Rules A, A, RESG(A to B), and two rules that name no context of their own.
const std::string kContextRules =
    "\"ZCSProfile\" = multi_sz \"A\" \"B\"\n\"NotCopyToLocal\" = multi_sz \"1\"\n"
    "\"UseAIA\" = multi_sz \"0\" \"1\"\n\"NotUseLDAP\" = multi_sz \"0\" \"1\"\n";

// The rules name A, A, A re-signing to B, A with a stray C, and only D. So exactly A and B are
// opened, once each, in that order.
TEST_F(Worker, TheContextListHoldsEachCsProfileOnceInOrderOfFirstAppearance) {
  // A service-level directory value, passed to A as its network store.
  Lay(Key() + "\"LDAP\" = sz \"ldap://directory\"\n");
  LayProfile("test", kContextRules,
             Rule("test", "Rule 1", "\"Operation\" = sz \"HASH\"\n\"ZCSProfile\" = sz \"A\"\n\"PSE\" = sz \"/pse/a1\"\n"
                                    "\"LOCAL\" = sz \"/local/a1\"\n") +
                 Rule("test", "Rule 2", "\"Operation\" = sz \"SIGN\"\n\"ZCSProfile\" = sz \"A\"\n\"PSE\" = sz \"/pse/a2\"\n"
                                        "\"LOCAL\" = sz \"/local/a2\"\n") +
                 Rule("test", "Rule 3", "\"Operation\" = sz \"RESG\"\n\"ZCSProfile\" = sz \"A\"\n\"ResignProfile\" = sz \"B\"\n"
                                        "\"PSE\" = sz \"/pse/a3\"\n\"PSE2\" = sz \"/pse/b\"\n\"LOCAL2\" = sz \"/local/b\"\n") +
                 // A stray "ResignProfile" outside RESG adds nothing; neither does a rule without "ZCSProfile".
                 Rule("test", "Rule 4", "\"Operation\" = sz \"MOVE\"\n\"ZCSProfile\" = sz \"A\"\n\"ResignProfile\" = sz \"C\"\n") +
                 Rule("test", "Rule 5", "\"Operation\" = sz \"DECR\"\n\"ResignProfile\" = sz \"D\"\n"));
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(0, 0)}));
  // Each opened context is one initialise call recorded by the fake library.
  const auto opened = ostl_fake::CallsOf("OSTL_InitializeEx");
  ASSERT_EQ(opened.size(), 2u);
  // A: "NotCopyToLocal" 1, the network store; B: "UseAIA" 1, "NotUseLDAP" 1,
  // and "NotCopyToLocal" beyond its list, so 0.
  EXPECT_EQ(opened[0].args, (std::vector<std::string>{"1", "48", "0x21", "/pse/a1", "/local/a1", "ldap://directory"}));
  // B gets no network store, written as "(null)", because its NotUseLDAP entry is 1.
  EXPECT_EQ(opened[1].args, (std::vector<std::string>{"1", "48", "0x405", "/pse/b", "/local/b", "(null)"}));
  // Both contexts are closed by the time the worker stops, and none stays open.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Uninitialize").size(), 2u);
  EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
  // Each opened context adds one success record between the start and stop records.
  EXPECT_EQ(Ops("test"), Ok("test", kStart) + Ok("test", "CS profile : 'A' | Cryptocontext initialization") +
                             Ok("test", "CS profile : 'B' | Cryptocontext initialization") + Ok("test", kStop));
  EXPECT_EQ(Errors("test"), Line(kStart) + Line(kStop));
}

// Builds the list without the registry. The empty name is skipped, "a" is kept apart from "A", and
// rule 2's re-signing C is inserted right after A, ahead of B from rule 3.
TEST_F(Worker, BuildingTheListSetsTheRulesIndexes) {
  ProfileConfig profile;
  profile.rules.resize(5);
  const wchar_t* cs[] = {L"A", L"", L"A", L"B", L"a"};
  for (size_t i = 0; i < 5; ++i) {
    profile.rules[i].zcsProfile = cs[i];
    profile.rules[i].cs.pse = L"pse" + std::to_wstring(i);
    profile.rules[i].csIndex = 7;
  }
  profile.rules[2].operation = L"RESG";
  profile.rules[2].resignProfile = L"C";
  profile.rules[2].resignCs.pse = L"pse-c";
  profile.rules[3].resignProfile = L"A";  // not RESG: no re-signing index
  CryptoContextList contexts;
  BuildCryptoContextList(profile, contexts);
  ASSERT_EQ(contexts.size(), 4u);
  const std::wstring names[] = {L"A", L"C", L"B", L"a"};
  // An entry takes its PSE from the first rule naming it: A's comes from rule 0, not rule 2, and
  // C's from rule 2's re-signing settings.
  const std::wstring pses[] = {L"pse0", L"pse-c", L"pse3", L"pse4"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(contexts[i].name, names[i]);
    EXPECT_EQ(contexts[i].pse, pses[i]);
    // Building the list opens nothing; every entry starts uninitialised.
    EXPECT_EQ(contexts[i].initialised, 0u);
  }
  const int32_t csIndex[] = {0, 0, 0, 2, 3};
  const int32_t resignIndex[] = {0, 0, 1, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    // Every rule's index is rewritten from 7, the empty-named rule's to 0. Rule 3's stray
    // ResignProfile leaves its re-signing index at 0.
    EXPECT_EQ(profile.rules[i].csIndex, csIndex[i]) << i;
    EXPECT_EQ(profile.rules[i].resignCsIndex, resignIndex[i]) << i;
  }
}

// From the cases, the flags read 0x1 with a network store and 0x5 without. The store is passed
// only when LDAP is set and the profile's NotUseLDAP entry is not 1; an empty list counts as 0.
TEST_F(Worker, InitParamsCarryTheNetworkStoreOnlyWhenItIsUsedAndSet) {
  struct Case {
    std::wstring ldap;
    std::vector<int32_t> notUseLdap;
    uint32_t flags;
    bool network;
  };
  const Case cases[] = {{L"ldap://d", {0}, 0x1, true},  {L"", {0}, 0x5, false},
                        {L"ldap://d", {1}, 0x5, false}, {L"ldap://d", {}, 0x1, true}};
  for (const Case& c : cases) {
    ProfileConfig profile;
    profile.ldap = c.ldap;
    profile.zcsProfile = {L"A"};
    profile.notUseLdap = c.notUseLdap;
    CryptoProfileEntry entry;
    entry.name = L"A";
    entry.pse = L"/p";
    entry.local = L"/l";
    // The caller provides these strings and keeps them alive for as long as params is read.
    std::string pse, local, network;
    const CryptoInitParams params = MakeCryptoInitParams(profile, entry, pse, local, network);
    EXPECT_EQ(params.size, 48u);
    EXPECT_EQ(params.flags, c.flags);
    EXPECT_STREQ(params.keyStore, "/p");
    EXPECT_STREQ(params.localStore, "/l");
    if (c.network)
      EXPECT_STREQ(params.networkStore, "ldap://d");
    else
      EXPECT_EQ(params.networkStore, nullptr);
  }
}

// The first initialise is scripted to succeed and the second to fail. So the third context is
// never tried, and the first is closed again before the worker stops.
TEST_F(Worker, TheSecondOfThreeContextsFailing) {
  LayProfile("test", "\"ZCSProfile\" = multi_sz \"A\" \"B\" \"C\"\n",
             Rule("test", "Rule 1", "\"ZCSProfile\" = sz \"A\"\n\"PSE\" = sz \"/a\"\n") +
                 Rule("test", "Rule 2", "\"ZCSProfile\" = sz \"B\"\n\"PSE\" = sz \"/b\"\n") +
                 Rule("test", "Rule 3", "\"ZCSProfile\" = sz \"C\"\n\"PSE\" = sz \"/c\"\n"));
  constexpr uint32_t kCode = 0xE0700099;
  ostl_fake::SetErrorText(kCode, "Key store not found.");
  ostl_fake::Script("OSTL_InitializeEx", {});
  ostl_fake::Reply failing;
  failing.result = kCode;
  // The fields are message, file, line and data. The written error record shows message, file and
  // data, but no line.
  failing.errorLines = {{"no key store", "stores.cpp", 17, "/b"}};
  ostl_fake::Script("OSTL_InitializeEx", failing);
  Run(L"Halvarn-test");
  // The library's failing code becomes the specific exit code.
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, kCode)}));
  const auto opened = ostl_fake::CallsOf("OSTL_InitializeEx");
  ASSERT_EQ(opened.size(), 2u);  // the third is never opened
  EXPECT_EQ(opened[1].args[3], "/b");
  const auto closed = ostl_fake::CallsOf("OSTL_Uninitialize");
  ASSERT_EQ(closed.size(), 1u);  // the first, opened before
  EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
  EXPECT_EQ(Ops("test"), Ok("test", kStart) + Ok("test", "CS profile : 'A' | Cryptocontext initialization") +
                             Err("test", "CS profile : 'B' | Cryptocontext initialization"));
  EXPECT_EQ(Errors("test"), Line(kStart) + Line("OSTL error 0xE0700099 - Key store not found. CS profile : 'B' | "
                                                "Cryptocontext initialization") +
                                "OSTL stek, error number 1\r\nError: no key store\r\nFile: stores.cpp\r\nData: /b\r\n");
  // The event repeats the library's code and text under a critical-error heading.
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Critical error: cryptocontext initialization. Handler shut down.\r\n"
                                                   "OSTL error 0xE0700099 - Key store not found.\r\n\r\n"});
}

// The operation returns 31, which the worker reports as a log write failure. It stops with 31,
// closes the context, and writes no stop record.
TEST_F(Worker, AnOperationThatCannotWriteItsLogStopsTheService) {
  const std::wstring in = Folder("in"), err = Folder("err");
  Write(platform::JoinPath(in, L"a.txt"), "a");
  LayProfile("test", "\"ZCSProfile\" = multi_sz \"A\"\n",
             Rule("test", "Rule 1", "\"Operation\" = sz \"HASH\"\n\"Is on\" = dword 1\n\"ZCSProfile\" = sz \"A\"\n"
                                    "\"PSE\" = sz \"/a\"\n\"Mask\" = sz \"*\"\n\"Path In\" = sz \"" + Ansi(in) +
                                        "\"\n\"Path Error\" = sz \"" + Ansi(err) + "\"\n"));
  // The hook is cleared so the pass runs before any stop is set.
  g_onRunning = nullptr;
  oprec::g_result = 31;
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 31)}));
  ASSERT_EQ(oprec::g_calls.size(), 1u);
  // The mask "*" matches the single file in the input folder.
  EXPECT_EQ(oprec::g_calls[0].nameValues, FileNames{L"a.txt"});
  EXPECT_EQ(ostl_fake::OpenContexts(), 0u);  // closed
  EXPECT_EQ(Ops("test"), Ok("test", kStart) + Ok("test", "CS profile : 'A' | Cryptocontext initialization"));
  EXPECT_EQ(EventTexts(), std::vector<std::string>{"Critical error: write to log. Handler shut down.\r\n" +
                                                   Describe(31) + ".\r\n\r\n"});
}

// During the operation the operations log becomes read-only and a stop is requested. Writing the
// stop record then fails with 5, and that becomes the exit code.
TEST_F(Worker, AStopRecordThatCannotBeWrittenStopsWithTheLogWritersCode) {
  const std::wstring in = Folder("in"), err = Folder("err");
  Write(platform::JoinPath(in, L"a.txt"), "a");
  LayProfile("test", {},
             Rule("test", "Rule 1", "\"Operation\" = sz \"MOVE\"\n\"Is on\" = dword 1\n\"Mask\" = sz \"*\"\n"
                                    "\"Path In\" = sz \"" + Ansi(in) + "\"\n\"Path Error\" = sz \"" + Ansi(err) + "\"\n"));
  // While the operation runs, the operations log becomes read-only and a stop is asked for.
  const std::wstring opsLog = In(L"2026.12.13 test.txt");
  g_onRunning = nullptr;
  oprec::g_during = [opsLog] {
    EXPECT_EQ(platform::SetReadOnly(opsLog, true), 0u);
    SetStop();
  };
  Run(L"Halvarn-test");
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(1066, 5)}));
  EXPECT_EQ(Ops("test"), Ok("test", kStart));
  const auto texts = EventTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Critical error: write to log. Handler shut down.\r\n" + Describe(5) + ".\r\n\r\n");
}

TEST_F(Worker, AStopDuringTheWaitEndsTheServiceAtOnce) {
  const std::wstring in = Folder("in"), err = Folder("err");
  Write(platform::JoinPath(in, L"a.txt"), "a");
  // An hour-long handler timeout. Only the stop, not the wait running out, can end this run within
  // the test.
  LayProfile("test", "\"Handler timeout\" = dword 3600\n",
             Rule("test", "Rule 1", "\"Operation\" = sz \"MOVE\"\n\"Is on\" = dword 1\n\"Mask\" = sz \"*\"\n"
                                    "\"Path In\" = sz \"" + Ansi(in) + "\"\n\"Path Error\" = sz \"" + Ansi(err) + "\"\n"));
  g_onRunning = nullptr;
  std::atomic<bool> done{false};
  // Run blocks until the worker ends, so it runs on its own thread while this one sets the stop.
  std::thread worker([&] {
    Run(L"Halvarn-test");
    done = true;
  });
  // The pass has called the operation and the worker waits an hour for the next.
  ASSERT_TRUE(fixtures::PollUntil([] { return !oprec::g_calls.empty(); }));
  SetStop();
  // The flag is set only after Run returns, so reaching it shows the worker left the hour-long
  // wait.
  ASSERT_TRUE(fixtures::PollUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(oprec::g_calls.size(), 1u);  // no second pass
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(0, 0)}));
  EXPECT_EQ(Ops("test"), Ok("test", kStart) + Ok("test", kStop));
}

TEST_F(Worker, PassesAreTheHandlerTimeoutInSecondsApart) {
  const std::wstring in = Folder("in"), err = Folder("err");
  Write(platform::JoinPath(in, L"a.txt"), "a");
  // A one-second handler timeout.
  LayProfile("test", "\"Handler timeout\" = dword 1\n",
             Rule("test", "Rule 1", "\"Operation\" = sz \"MOVE\"\n\"Is on\" = dword 1\n\"Mask\" = sz \"*\"\n"
                                    "\"Path In\" = sz \"" + Ansi(in) + "\"\n\"Path Error\" = sz \"" + Ansi(err) + "\"\n"));
  g_onRunning = nullptr;
  // Each call takes its file away and lays the next one, so every pass has work.
  std::vector<std::chrono::steady_clock::time_point> calls;
  oprec::g_during = [&] {
    calls.push_back(std::chrono::steady_clock::now());
    platform::DeleteFile(platform::JoinPath(in, L"a.txt"));
    // The first two calls lay a new file so the next pass has work. The third sets the stop, so
    // exactly three passes run.
    if (calls.size() < 3) {
      Write(platform::JoinPath(in, L"a.txt"), "a");
    } else {
      SetStop();
    }
  };
  Run(L"Halvarn-test");
  ASSERT_EQ(calls.size(), 3u);
  // A pass follows the previous one only after the whole wait (a lower bound: never early).
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(990)) << "between passes " << i << " and " << i + 1;
  EXPECT_EQ(g_status, (std::vector<std::string>{"running", Stopped(0, 0)}));
}

// Passes over rules built in code, with one open context "A".
class Pass : public LogFolderTest {
 protected:
  // State is built by hand with one open context A, and the fixture's own stop event is swapped
  // in. The logs' contents after the start records are kept, so tests see only the text each pass
  // adds.
  void SetUp() override {
    LogFolderTest::SetUp();
    oprec::Reset();
    // The global event is restored in TearDown.
    saved_ = g_stopEvent.load();
    g_stopEvent.store(&stop_);
    state.log = Sink();
    in = Folder("in");
    err = Folder("err");
    state.operations = oprec::Table();
    state.settings.encExt = L"p7e";
    state.profile.zcsProfile = {L"A"};
    CryptoProfileEntry entry;
    entry.name = L"A";
    entry.initialised = 1;
    entry.context = ostl_fake::OpenContext();
    state.contexts.push_back(entry);
    // Start writes the start records that startOps and startErrors capture.
    ASSERT_EQ(Start(state.log), 0u);
    startOps = Log(kOps);
    startErrors = Log(kErrors);
  }
  void TearDown() override {
    g_stopEvent.store(saved_);
    oprec::Reset();
    LogFolderTest::TearDown();
  }

  // Returns a reference into the rules vector. A later push_back may reallocate it, so each test
  // uses the reference before adding another rule.
  RuleConfig& AddRule(const std::wstring& operation) {
    RuleConfig rule;
    rule.operation = operation;
    rule.isOn = 1;
    rule.zcsProfile = L"A";
    rule.pathIn = in;
    rule.pathError = err;
    rule.masks = {L"*.txt"};
    state.profile.rules.push_back(rule);
    return state.profile.rules.back();
  }
  uint32_t Pass1() {
    // Starts true, so the expectation shows RunPass clears it when it sees no stop.
    bool stopSeen = true;
    const uint32_t rc = RunPass(state, stopSeen);
    EXPECT_FALSE(stopSeen);
    return rc;
  }
  // Cutting at the saved length works because the logs are only appended to.
  std::string NewOps() const { return Log(kOps).substr(startOps.size()); }
  std::string NewErrors() const { return Log(kErrors).substr(startErrors.size()); }
  static std::string Ok(const std::string& m) { return OpsLine(kTime, "sales", true, m); }
  static std::string Err(const std::string& m) { return OpsLine(kTime, "sales", false, m); }
  static std::string Line(const std::string& text) { return std::string(kTime) + " | " + text + "\r\n"; }

  const std::wstring kOps = L"2026.12.13 sales.txt";
  const std::wstring kErrors = L"2026.12.13 sales - errors.txt";
  WorkerState state;
  std::wstring in, err;
  std::string startOps, startErrors;

 private:
  platform::Event stop_{true, false};
  platform::Event* saved_ = nullptr;
};

// The rule is given number 3 and prints "Rule 3", so CheckRuleFolders takes the shown number,
// unlike RulePrefix's index. A missing folder is recorded at most once per clock hour.
TEST_F(Pass, TheFolderCheckReportsOncePerClockHourAndAtOnceAfterRecovery) {
  RuleConfig rule;
  rule.description = L"north";
  rule.pathIn = platform::JoinPath(in, L"gone");
  rule.pathOut = platform::JoinPath(in, L"gone too");  // not reported while the input folder is missing
  rule.pathError = err;
  const std::string gone = Ansi(rule.pathIn);
  const std::string record = "Rule 3 ('north'). Checking Input Path '" + gone + "'";
  auto check = [&](uint32_t expectedMissing) {
    uint32_t missing = 0;
    EXPECT_EQ(CheckRuleFolders(state.log, rule, 3, &missing), 0u);
    EXPECT_EQ(missing, expectedMissing);
  };
  check(1);  // 09:05:07
  std::string ops = Err(record);
  EXPECT_EQ(NewOps(), ops);
  EXPECT_EQ(NewErrors(), Line(Describe(2) + ". " + record));
  // Still within the first record's hour, so nothing new is recorded.
  platform::AdvanceManualClock(54 * 60 * 1000);  // 09:59:07: same hour
  check(1);
  EXPECT_EQ(NewOps(), ops);
  // One more minute reaches the next clock hour, so the record is written again.
  platform::AdvanceManualClock(60 * 1000);  // 10:00:07
  check(1);
  ops += OpsLine("10:00:07 13/12/2026", "sales", false, record);
  EXPECT_EQ(NewOps(), ops);
  // The folders come back; the next missing one is reported at once.
  ASSERT_EQ(platform::CreateFolder(rule.pathIn), 0u);
  ASSERT_EQ(platform::CreateFolder(rule.pathOut), 0u);
  check(0);
  // The flag clears once every folder exists, so the next missing folder is recorded at once,
  // inside the same hour.
  EXPECT_EQ(rule.folderErrorReported, 0u);
  EXPECT_EQ(NewOps(), ops);
  ASSERT_EQ(platform::RemoveFolder(rule.pathOut), 0u);
  check(1);
  ops += OpsLine("10:00:07 13/12/2026", "sales", false, "Rule 3 ('north'). Checking Output Path '" + Ansi(rule.pathOut) + "'");
  EXPECT_EQ(NewOps(), ops);
  // A day later at an earlier hour is still later.
  platform::AdvanceManualClock(23 * 3600 * 1000);  // 09:00:07 on the 14th
  uint32_t missing = 0;
  EXPECT_EQ(CheckRuleFolders(state.log, rule, 3, &missing), 0u);
  // The hour number is lower than at the last record, yet the record is repeated. The check is
  // therefore not by hour of day alone.
  EXPECT_NE(NewOps(), ops);
}

// An empty path counts as missing. The output paths are checked only when set. A file where a
// folder belongs counts as missing. Each case adds exactly one record, or none.
TEST_F(Pass, FolderTextsAndMissingFolders) {
  struct Case {
    std::wstring pathIn, pathOut, pathError, pathOut2;
    std::string text;  // empty: nothing missing
  };
  const std::wstring none = platform::JoinPath(in, L"none");
  const std::string n = Ansi(none);
  const Case cases[] = {
      {in, L"", err, L"", ""},
      {L"", L"", err, L"", "Checking Input Path ''"},
      {in, none, err, L"", "Checking Output Path '" + n + "'"},
      {in, L"", L"", L"", "Checking Error Path ''"},
      {in, in, err, none, "Checking Second Output Path '" + n + "'"},
      {in, L"", platform::JoinPath(in, L"file.txt"), L"", "Checking Error Path '" + Ansi(in) + "/file.txt'"},
  };
  Write(platform::JoinPath(in, L"file.txt"), "not a folder");
  for (const Case& c : cases) {
    RuleConfig rule;
    rule.pathIn = c.pathIn;
    rule.pathOut = c.pathOut;
    rule.pathError = c.pathError;
    rule.pathOut2 = c.pathOut2;
    const std::string before = Log(kOps);
    uint32_t missing = 0;
    EXPECT_EQ(CheckRuleFolders(state.log, rule, 1, &missing), 0u);
    EXPECT_EQ(missing, c.text.empty() ? 0u : 1u) << c.text;
    EXPECT_EQ(Log(kOps).substr(before.size()), c.text.empty() ? "" : Err("Rule 1. " + c.text));
  }
}

TEST_F(Pass, TheRulesOperationGetsTheMatchingInputNames) {
  Write(platform::JoinPath(in, L"b.txt"), "b");
  Write(platform::JoinPath(in, L"a.txt"), "a");
  Write(platform::JoinPath(in, L"c.dat"), "c");
  AddRule(L"HASH");
  AddRule(L"HASH").isOn = 0;  // disabled: not even checked
  // An empty input path would fail the folder check, so the absence of records shows the disabled
  // rule is skipped entirely.
  state.profile.rules[1].pathIn.clear();
  AddRule(L"hash");  // no such code: listed, nothing called
  EXPECT_EQ(Pass1(), 0u);
  ASSERT_EQ(oprec::g_calls.size(), 1u);
  EXPECT_EQ(oprec::g_calls[0].function, "HashFiles");
  // Only the "*.txt" files, here in name order, even though b.txt was written first.
  EXPECT_EQ(oprec::g_calls[0].nameValues, (FileNames{L"a.txt", L"b.txt"}));
  // The position is the rule's index, 0.
  EXPECT_EQ(oprec::g_calls[0].position, 0u);
  EXPECT_EQ(oprec::g_calls[0].texts[0], logs);
  EXPECT_EQ(oprec::g_calls[0].texts[1], L"sales");
  // The pass reads the sink's folder and profile.
  EXPECT_EQ(oprec::g_calls[0].log, &state.log);  // the worker's sink, with its file cache
  EXPECT_EQ(NewOps(), "");
}

TEST_F(Pass, APackRuleWithoutFilesResetsItsTimer) {
  // With no input files, the PACK rule's timer goes from 1234 to 0 and no operation runs.
  AddRule(L"PACK").packTimer = 1234;
  AddRule(L"MOVE");
  EXPECT_EQ(Pass1(), 0u);
  EXPECT_EQ(state.profile.rules[0].packTimer, 0u);
  EXPECT_TRUE(oprec::g_calls.empty());
  Write(platform::JoinPath(in, L"a.txt"), "a");
  state.profile.rules[0].packTimer = 99;
  EXPECT_EQ(Pass1(), 0u);
  ASSERT_EQ(oprec::g_calls.size(), 2u);
  // With a file, the operation gets the timer's address. The recorder leaves it at 99.
  EXPECT_EQ(oprec::g_calls[0].packTimer, &state.profile.rules[0].packTimer);
  EXPECT_EQ(state.profile.rules[0].packTimer, 99u);
}

TEST_F(Pass, AStopSeenBeforeARuleEndsThePass) {
  Write(platform::JoinPath(in, L"a.txt"), "a");
  AddRule(L"MOVE");
  AddRule(L"MOVE");
  // The stop is set during the first rule's operation. So the second rule never runs, and the pass
  // still returns 0.
  oprec::g_during = SetStop;
  bool stopSeen = false;
  EXPECT_EQ(RunPass(state, stopSeen), 0u);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(oprec::g_calls.size(), 1u);
}

TEST_F(Pass, ACryptoRuleWithoutACsProfileIsSkippedWithOneRecord) {
  Write(platform::JoinPath(in, L"a.txt"), "a");
  AddRule(L"SIGN").zcsProfile.clear();
  AddRule(L"RESG");  // no re-signing profile
  AddRule(L"MOVE").zcsProfile.clear();  // needs none
  // Two passes still yield one record per skipped rule, while MOVE runs in both.
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(Pass1(), 0u);
  ASSERT_EQ(oprec::g_calls.size(), 2u);
  EXPECT_EQ(oprec::g_calls[0].function, "MoveFiles");
  EXPECT_EQ(NewOps(), Err("Rule 1. Checking CS profile of operation SIGN") +
                          Err("Rule 2. Checking CS profile of operation RESG"));
  EXPECT_EQ(NewErrors(),
            Line("Error 0x57 - The rule names no CS profile; the operation is not run and its files stay in the "
                 "input folder. Rule 1. Checking CS profile of operation SIGN") +
                Line("Error 0x57 - The rule names no re-signing CS profile; the operation is not run and its files "
                     "stay in the input folder. Rule 2. Checking CS profile of operation RESG"));
  // A skipped rule leaves its file in the input folder.
  EXPECT_TRUE(platform::FileExists(platform::JoinPath(in, L"a.txt")));
}

TEST_F(Pass, AFailedFileSearchIsRecordedAndTheRuleGoesOn) {
  AddRule(L"MOVE");
  // The first listing fails with access denied. It is recorded with code 5, no operation runs, and
  // the pass returns 0.
  platform::InjectFileFault(platform::FileOp::List, 1, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Pass1(), 0u);
  EXPECT_TRUE(oprec::g_calls.empty());
  const std::string text = "Rule 1. Searching for files in folder " + Ansi(in);
  EXPECT_EQ(NewOps(), Err(text));
  EXPECT_EQ(NewErrors(), Line(Describe(5) + ". " + text));
}

// A fake certificate with the given subject and a fixed key usage.
ostl_fake::Cert CertOf(const std::string& subject) {
  ostl_fake::Cert cert;
  cert.subject = subject;
  cert.keyUsage = 0x10;
  return cert;
}

// Two recipients each yield two certificates. The operation gets all four in recipient order, and
// both search results are freed only after it returns.
TEST_F(Pass, RecipientsCertificatesAreCopiedInOrderAndReleasedAfterTheOperation) {
  Write(platform::JoinPath(in, L"a.txt"), "a");
  RuleConfig& rule = AddRule(L"LENC");
  rule.recipients = {L"CN=One", L"CN=Two"};
  // With NotUseLDAP 1 the searches pass "0x0". The failing-search test below, with an empty list,
  // shows "0x4".
  state.profile.notUseLdap = {1};
  ostl_fake::Reply one, two;
  one.certs = {CertOf("One-1"), CertOf("One-2")};
  two.certs = {CertOf("Two-1"), CertOf("Two-2")};
  ostl_fake::Script("OSTL_FindCert", one);
  ostl_fake::Script("OSTL_FindCert", two);
  oprec::g_during = [] { EXPECT_TRUE(ostl_fake::CallsOf("OSTL_FreeFindResult").empty()); };
  EXPECT_EQ(Pass1(), 0u);
  const auto searches = ostl_fake::CallsOf("OSTL_FindCert");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].args, (std::vector<std::string>{"0x0", "4", "CN=One", "0x10000"}));
  EXPECT_EQ(searches[1].args, (std::vector<std::string>{"0x0", "4", "CN=Two", "0x10000"}));
  EXPECT_EQ(searches[0].context, state.contexts[0].context);
  ASSERT_EQ(oprec::g_calls.size(), 1u);
  EXPECT_EQ(oprec::g_calls[0].function, "EncryptFiles");
  EXPECT_TRUE(oprec::g_calls[0].modes.stream);
  EXPECT_EQ(oprec::g_calls[0].certCount, 4u);
  EXPECT_EQ(oprec::g_calls[0].certSubjects, (std::vector<std::string>{"One-1", "One-2", "Two-1", "Two-2"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeFindResult").size(), 2u);
  ostl_fake::ExpectAllReleased();
  EXPECT_EQ(NewOps(), "");
}

// With no recipients nothing is searched and the operation gets no certificates.
TEST_F(Pass, ARuleWithoutRecipientsPassesNoCertificates) {
  Write(platform::JoinPath(in, L"a.txt"), "a");
  AddRule(L"SGEN");
  EXPECT_EQ(Pass1(), 0u);
  ASSERT_EQ(oprec::g_calls.size(), 1u);
  EXPECT_EQ(oprec::g_calls[0].certCount, 0u);
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_FindCert").empty());
}

// When the second of three recipient searches fails, nothing is run and every input file moves to
// the error folder. A search that succeeds but finds nothing, as SGEN's does here, is reported
// with the not-found code.
TEST_F(Pass, ARecipientSearchFailingOnTheSecondRecipientMovesEveryFile) {
  struct Case {
    std::wstring operation;
    uint32_t result;  // of the second search; 0: it finds nothing
    uint32_t code;    // the record's code
    std::string text;
  };
  const Case cases[] = {
      {L"ENCR", 0xE0700077, 0xE0700077, "Searching for certificate 'CN=Two' for files encryptment"},
      {L"LENC", 0xE0700077, 0xE0700077, "Searching for certificate 'CN=Two' for stream files encryptment"},
      {L"SGEN", 0, CryptoErrCertNotFound, "Searching for certificate 'CN=Two' for files encryptment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ansi(c.operation));
    state.profile.rules.clear();
    oprec::g_calls.clear();
    ostl_fake::Reset();
    // A new context is opened for A after each reset of the fake.
    state.contexts[0].context = ostl_fake::OpenContext();
    ostl_fake::SetErrorText(c.code, "Certificate not found");
    const std::string before = Log(kOps), beforeErrors = Log(kErrors);
    for (const wchar_t* name : {L"a.txt", L"b.txt"}) Write(platform::JoinPath(in, name), "x");
    RuleConfig& rule = AddRule(c.operation);
    rule.recipients = {L"CN=One", L"CN=Two", L"CN=Three"};
    ostl_fake::Reply one;
    one.certs = {CertOf("One-1")};
    ostl_fake::Script("OSTL_FindCert", one);
    ostl_fake::Reply two;
    two.result = c.result;
    ostl_fake::Script("OSTL_FindCert", two);
    ostl_fake::PushErrorLine(nullptr, {"not in the store", "certs.cpp", 9, "CN=Two"});
    EXPECT_EQ(Pass1(), 0u);

    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FindCert").size(), 2u);  // the third is not searched
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FindCert")[0].args[0], "0x4");  // "NotUseLDAP" 0
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeFindResult").size(), 1u);    // the first recipient's
    ostl_fake::ExpectAllReleased();
    EXPECT_TRUE(oprec::g_calls.empty());
    for (const wchar_t* name : {L"a.txt", L"b.txt"}) {
      EXPECT_FALSE(platform::FileExists(platform::JoinPath(in, name)));
      EXPECT_TRUE(platform::FileExists(platform::JoinPath(err, name)));
      platform::DeleteFile(platform::JoinPath(err, name));
    }
    // The record names the search, the folder and the move with its file count. LENC's text says
    // "stream files encryptment".
    const std::string message = "Rule 1. " + c.text + " in folder '" + Ansi(in) + "'. Moving 2 files from folder '" +
                                Ansi(in) + "' into error folder '" + Ansi(err) + "'";
    EXPECT_EQ(Log(kOps).substr(before.size()), Err(message));
    EXPECT_EQ(Log(kErrors).substr(beforeErrors.size()),
              Line(Ansi(FormatCodeText(c.code)) + " - Certificate not found. " + message) +
                  "OSTL stek, error number 1\r\nError: not in the store\r\nFile: certs.cpp\r\nData: CN=Two\r\n");
  }
}

TEST_F(Pass, DueCrlsAreReloadedAndRecorded) {
  // The service key is created and closed before the pass.
  ASSERT_EQ(CreateRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath), 0u);
  CloseRegKey();
  CryptoProfileEntry b;
  b.name = L"B";
  b.initialised = 1;
  b.context = ostl_fake::OpenContext();
  state.contexts.push_back(b);
  CryptoProfileEntry c = b;
  c.name = L"C";  // not in the profile's list: index 0, A's settings
  state.contexts.push_back(c);
  state.profile.zcsProfile = {L"A", L"B"};
  state.profile.notLoadCrl = {0, 1};
  state.profile.crlUpdatePeriod = {0, 5};  // A: no period; B: not loaded
  EXPECT_EQ(Pass1(), 0u);
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_Ctrl").empty());
  // A period of 24 makes A due on this pass, and due again only after 24 hours of clock time.
  state.profile.crlUpdatePeriod = {24, 5};
  ostl_fake::Reply refused;
  refused.result = 0xE0700055;
  ostl_fake::Script("OSTL_Ctrl", refused);
  EXPECT_EQ(Pass1(), 0u);
  // A is reloaded (and refused); B loads no CRLs; C, missing from the
  // profile's list, goes by element 0, A's, whose reload was just recorded.
  auto reloads = ostl_fake::CallsOf("OSTL_Ctrl");
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].context, state.contexts[0].context);
  std::string ops = Err("CS profile : 'A' | Update CRL's from CRL distribution point");
  EXPECT_EQ(NewOps(), ops);
  EXPECT_EQ(NewErrors(), Line(Describe(0xE0700055) + ". "));
  EXPECT_EQ(Pass1(), 0u);  // not due again within the day
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_Ctrl").size(), 1u);
  platform::AdvanceManualClock(24 * 3600 * 1000);
  EXPECT_EQ(Pass1(), 0u);  // accepted: a success record
  ASSERT_EQ(ostl_fake::CallsOf("OSTL_Ctrl").size(), 2u);
  // After the day's advance, the success record carries the clock's new time.
  ops += OpsLine("09:05:07 14/12/2026", "sales", true, "CS profile : 'A' | Update CRL's from CRL distribution point");
  EXPECT_EQ(NewOps(), ops);
}

}  // namespace
