// The CRL update rule against a real registry store and the fake crypto
// library, with a fixed clock: when a reload is due, what "LastCrlUpdate"
// holds afterwards, the results and the texts.
#include "service/engine/crl_update.h"

#include <gtest/gtest.h>

#include "common/registry_values.h"
#include "common/result_codes.h"
#include "log_fixture.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace {

using logtest::LogFolderTest;

// Only the code and the format are kept, enough to tell which registry read failed.
struct Reported {
  uint32_t code;
  TextTemplate format;
};
std::vector<Reported> g_reports;

// Ignores the context pointer, flags and value name.
void Capture(void*, uint32_t, uint32_t code, TextTemplate format, const char*) { g_reports.push_back({code, format}); }

class CrlUpdate : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    g_reports.clear();
    SetRegReportHandler(Capture);
    // The expected stamps are computed from this value, so the test relies on the clock not moving
    // between SetUp and Run.
    now = platform::UnixTimeNow();
    profile.zcsProfile = {L"CS0", L"CS1"};
    // Index 1 pairs CS1 with a one-hour period, and Run always passes index 1.
    profile.crlUpdatePeriod = {24, 1};
    // The context from the fake crypto library; tests check that the reload call receives this
    // very value.
    context = ostl_fake::OpenContext();
  }
  void TearDown() override {
    SetRegReportHandler(nullptr);
    CloseRegKey();
    LogFolderTest::TearDown();
  }

  static void MakeServiceKey() {
    // Creates the service key with no LastCrlUpdate value, the state before a first reload.
    ASSERT_EQ(CreateRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath), 0u);
    CloseRegKey();
  }
  static void SetEntries(const std::vector<std::wstring>& entries) {
    ASSERT_EQ(CreateRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath), 0u);
    // Replaces the whole LastCrlUpdate list in the open key; the value writers and readers return
    // 1 on success, unlike the key calls, which return 0.
    ASSERT_EQ(WriteRegStringArray(entries), 1);
    CloseRegKey();
  }
  static std::vector<std::wstring> Entries() {
    std::vector<std::wstring> entries;
    EXPECT_EQ(OpenRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath), 0u);
    // Reads the list back through a freshly opened key, so the result reflects what UpdateCrlIfDue
    // actually stored.
    EXPECT_EQ(ReadRegStringArray(kLastCrlUpdateValue, entries), 1);
    CloseRegKey();
    return entries;
  }
  // An entry is a profile name and a time in seconds joined by ";;", the form that UpdateCrlIfDue
  // writes and SplitByDoubleSemicolon takes apart.
  std::wstring Stamp(const wchar_t* name, int64_t time) const {
    return std::wstring(name) + L";;" + std::to_wstring(time);
  }
  // Each reload is one OSTL_Ctrl call on the fake, so the number of those calls counts the
  // reloads.
  size_t Reloads() const { return ostl_fake::CallsOf("OSTL_Ctrl").size(); }

  // Runs the rule for CS1 (period 1 hour); the key must be closed afterwards.
  uint32_t Run(std::wstring& text) {
    const uint32_t rc = UpdateCrlIfDue(profile, 1, context, text);
    EXPECT_EQ(g_regKey, nullptr);
    return rc;
  }

  int64_t now = 0;
  ProfileConfig profile;
  CryptoContext context = nullptr;
};

TEST_F(CrlUpdate, SplitByDoubleSemicolon) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> parts;
  };
  // Separators are matched from the left without overlap: in "a;;;b;;c" the first two semicolons
  // split, so the third stays with b; four semicolons give three empty parts.
  const Case cases[] = {
      {L"CS1;;1765616707", {L"CS1", L"1765616707"}},
      {L"no separator", {L"no separator"}},
      {L"a;;", {L"a", L""}},
      {L"", {L""}},
      {L";;;;", {L"", L"", L""}},
      {L"a;;;b;;c", {L"a", L";b", L"c"}},
  };
  for (const auto& c : cases) {
    // The vector starts non-empty to show that the split replaces its contents instead of
    // appending.
    std::vector<std::wstring> parts = {L"left over"};
    SplitByDoubleSemicolon(c.text, parts);
    EXPECT_EQ(parts, c.parts) << logtest::Ansi(c.text);
  }
}

TEST_F(CrlUpdate, FirstReloadCreatesTheValue) {
  MakeServiceKey();
  // With no report from the library, the caller's text is left as it was.
  std::wstring text = L"as before";
  EXPECT_EQ(Run(text), ResultCrlUpdated);
  EXPECT_EQ(text, L"as before");  // the library said nothing
  EXPECT_EQ(Entries(), std::vector<std::wstring>{Stamp(L"CS1", now)});
  const auto calls = ostl_fake::CallsOf("OSTL_Ctrl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].context, context);
  // The fake records each call's context and arguments; the reload passes the context from SetUp
  // and one argument.
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"4"});
  // Every object taken from the fake library must have been released by the end.
  ostl_fake::ExpectAllReleased();
}

TEST_F(CrlUpdate, DueAfterTheWholePeriodInMinutes) {
  struct Case {
    const char* what;
    std::vector<std::wstring> before;
    bool due;
    std::vector<std::wstring> after;
  };
  // Beyond the period boundaries: a due reload rewrites the last CS1 entry in place; other names
  // and junk lines keep their positions; a name differing only in case gets a new entry at the
  // end; one recent entry blocks the reload.
  const Case cases[] = {
      {"59 minutes old", {Stamp(L"CS1", now - 59 * 60)}, false, {Stamp(L"CS1", now - 59 * 60)}},
      {"60 minutes old", {Stamp(L"CS1", now - 60 * 60)}, true, {Stamp(L"CS1", now)}},
      // The clock stands at 7 seconds past a minute: whole minutes count.
      {"59 minutes 7 seconds: 59 minute boundaries", {Stamp(L"CS1", now - 59 * 60 - 7)}, false,
       {Stamp(L"CS1", now - 59 * 60 - 7)}},
      {"59 minutes 8 seconds: 60 minute boundaries", {Stamp(L"CS1", now - 59 * 60 - 8)}, true, {Stamp(L"CS1", now)}},
      {"other profiles keep their order",
       {Stamp(L"B", 1), Stamp(L"CS1", now - 7200), L"junk", Stamp(L"C", 3)}, true,
       {Stamp(L"B", 1), Stamp(L"CS1", now), L"junk", Stamp(L"C", 3)}},
      {"a name that differs in letter case is another profile",
       {Stamp(L"cs1", now)}, true, {Stamp(L"cs1", now), Stamp(L"CS1", now)}},
      {"a time beyond 2038 is read in full",
       {L"CS1;;4102444800"}, false, {L"CS1;;4102444800"}},
      {"one entry that is not due is enough",
       {Stamp(L"CS1", now - 7200), Stamp(L"CS1", now - 60)}, false,
       {Stamp(L"CS1", now - 7200), Stamp(L"CS1", now - 60)}},
      {"the last old entry is replaced",
       {Stamp(L"CS1", now - 7200), Stamp(L"CS1", now - 9000)}, true,
       {Stamp(L"CS1", now - 7200), Stamp(L"CS1", now)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntries(c.before);
    // Reloads accumulate over the cases, so each case compares with the count taken just before
    // it.
    const size_t reloads = Reloads();
    std::wstring text = L"unchanged";
    EXPECT_EQ(Run(text), c.due ? ResultCrlUpdated : 0u);
    EXPECT_EQ(Reloads(), reloads + (c.due ? 1 : 0));
    EXPECT_EQ(Entries(), c.after);
    EXPECT_EQ(text, L"unchanged");
  }
}

TEST_F(CrlUpdate, TimesBeyond2038AreWrittenInFull) {
  // A manual clock set past the range of a signed 32-bit seconds count checks that the stamp is
  // not truncated when it is written.
  platform::UseManualClock(logtest::UtcMs(2040, 1, 1, 0, 0, 0));
  MakeServiceKey();
  std::wstring text;
  EXPECT_EQ(Run(text), ResultCrlUpdated);
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"CS1;;2208988800"});
  // And read back in full: 59 minutes later nothing is due, 60 minutes later it is.
  platform::AdvanceManualClock(59 * 60 * 1000);
  EXPECT_EQ(Run(text), 0u);
  platform::AdvanceManualClock(60 * 1000);
  EXPECT_EQ(Run(text), ResultCrlUpdated);
  EXPECT_EQ(Entries(), std::vector<std::wstring>{L"CS1;;2208992400"});
  EXPECT_EQ(Reloads(), 2u);
}

TEST_F(CrlUpdate, TheLibrarysAnswer) {
  MakeServiceKey();
  struct Case {
    const char* what;
    uint32_t result;
    std::string report;
    std::vector<ostl_fake::ErrorEntry> stack;
    uint32_t expected;
    std::wstring text;
  };
  // The stamp is recorded whether the library accepts or refuses. A refusal's code is returned as
  // it is, and both the accepted code and 0 become ResultCrlUpdated. A report from the library,
  // with any error stack lines, replaces the text, while no report leaves it unchanged.
  const Case cases[] = {
      {"accepted", CryptoCodeCtrlAccepted, "", {}, ResultCrlUpdated, L"unchanged"},
      {"refused without a text: the time is still recorded", 0xE0700010, "", {}, 0xE0700010, L"unchanged"},
      {"a text with the error stack", 0xE0700011, "CRL of CA1 not reachable",
       {{"no route", "crl.c", 12, "http://ca1/crl"}}, 0xE0700011,
       L"Connetion to CRL distribution point.\r\n\r\nCRL of CA1 not reachable.\r\n\r\nOSTL stek, error number 1\r\n"
       L"Error: no route\r\nFile: crl.c\r\nData: http://ca1/crl\r\n"},
      {"a text on success", 0, "2 CRLs loaded", {}, ResultCrlUpdated,
       L"Connetion to CRL distribution point.\r\n\r\n2 CRLs loaded.\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // CS0's entry is kept as it is, while CS1's entry, one hour old, is due.
    SetEntries({Stamp(L"CS0", 5), Stamp(L"CS1", now - 3600)});
    ostl_fake::Reply reply;
    reply.result = c.result;
    reply.output = c.report;
    reply.errorLines = c.stack;
    ostl_fake::Script("OSTL_Ctrl", reply);
    std::wstring text = L"unchanged";
    EXPECT_EQ(Run(text), c.expected);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{Stamp(L"CS0", 5), Stamp(L"CS1", now)}));
    // The fake's error stack is emptied after each run, whether or not a text was built.
    EXPECT_EQ(ostl_fake::ErrorLinesLeft(context), 0u);
  }
  ostl_fake::ExpectAllReleased();
}

TEST_F(CrlUpdate, AMissingServiceKey) {
  std::wstring text;
  // Without the service key nothing is reloaded, and the text names the key that could not be
  // opened.
  EXPECT_EQ(Run(text), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn");
  EXPECT_EQ(Reloads(), 0u);
}

TEST_F(CrlUpdate, AnUnreadableListIsWrittenAnew) {
  ASSERT_EQ(CreateRegKey(platform::HKEY_LOCAL_MACHINE, kServiceKeyPath), 0u);
  // Storing LastCrlUpdate as a dword makes the list read fail with ERROR_INVALID_DATA; it is
  // reported once, taken as an empty list, and then rewritten with a single CS1 entry.
  ASSERT_EQ(WriteRegDword(kLastCrlUpdateValue, 7, ReportEventLog), 1);
  CloseRegKey();
  std::wstring text;
  EXPECT_EQ(Run(text), ResultCrlUpdated);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, platform::ERROR_INVALID_DATA);
  EXPECT_EQ(g_reports[0].format, kTextReadMulti);
  EXPECT_EQ(Entries(), std::vector<std::wstring>{Stamp(L"CS1", now)});
}

}  // namespace
