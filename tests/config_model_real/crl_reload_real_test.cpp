// The CRL reload of a certificate selection against the real crypto library:
// a test PKI whose certificates name a loopback HTTP server as their CRL
// distribution point, a local store of the CS profile that only a reload
// changes, and the "LastCrlUpdate" bookkeeping of the service key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/crl_schedule.h"
#include "common/registry_values.h"
#include "config/model/cert_selection.h"
#include "config_model/config_fixture.h"
#include "config_model/selection_fixture.h"
#include "fixtures/tsp_server.h"
#include "fixtures/test_pki.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace {

using namespace tallowen;
namespace fs = std::filesystem;

constexpr int kPeriodHours = 24;
constexpr const char* kCaCrl = "/crl/ca-gost.crl";

std::wstring Subject(const fixtures::PkiEntity& entity) {
  return platform::Utf8ToWide(fixtures::LibrarySubjectText(entity.subject));
}

std::wstring Entry(const wchar_t* name, int64_t time) { return name + std::wstring(L";;") + std::to_wstring(time); }

class RealCrlReload : public config_tests::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    server_ = std::make_unique<fixtures::TspServer>();
    fixtures::TestPki::Options options;
    options.publishBaseUrl = server_->BaseUrl();
    options.rsa = false;
    pki_ = std::make_unique<fixtures::TestPki>(root_ / "pki", options);
    server_->SetFilesRoot(pki_->PublishDir());
    for (const char* name : {"user-gost", "user-gost-enc"}) pki_->CopyToStore(name);
    // The CS profile's own local store: the CRLs as made at the start.
    fs::copy(pki_->StoreDir(), root_ / "store");
    Lay("[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\Profiles\\01]\n"
        "\"ProfileName\" = sz \"alpha\"\n"
        "\"store_0\" = sz \"" + pki_->Get("user-gost").pseDir.string() + "\"\n"
        "\"store_1\" = sz \"" + (root_ / "store").string() + "\"\n");
    Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
  }
  void TearDown() override {
    pki_.reset();
    server_.reset();
    ConfigFixture::TearDown();
  }

  // A recipients selection on "alpha" with NotUseLDAP, CRLs loaded every day.
  std::optional<OpenedSelection> Open() {
    return OpenSelectionContext(&owner_, config_tests::SelectionProfile(1, 0, kPeriodHours), 1,
                                ChooserKind::kRecipients, {messages_, ui_});
  }
  static std::vector<std::wstring> Stored() {
    platform::HKEY key = nullptr;
    std::vector<std::wstring> entries;
    if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ORLANT\\Halvarn", platform::KEY_READ, key) !=
        0)
      return {L"(no key)"};
    ReadRegStringArray(RegTarget{key, nullptr}, kLastCrlUpdateValue, entries, 0);
    platform::RegCloseKey(key);
    return entries;
  }
  static void Store(const std::vector<std::wstring>& entries) {
    std::string line = "\"LastCrlUpdate\" = multi_sz";
    for (const std::wstring& entry : entries) line += " \"" + platform::WideToUtf8(entry) + "\"";
    Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n" + line + "\n");
  }
  // The recipients the local store offers now.
  std::vector<std::wstring> Recipients(const OpenedSelection& selection) {
    std::vector<std::wstring> subjects;
    EXPECT_EQ(FindAllLocalCerts(&owner_, selection.settings, selection.context.get(), messages_, subjects), 1);
    return subjects;
  }
  bool Offers(const OpenedSelection& selection, const char* name) {
    const std::vector<std::wstring> subjects = Recipients(selection);
    return std::count(subjects.begin(), subjects.end(), Subject(pki_->Get(name))) == 1;
  }

  std::unique_ptr<fixtures::TspServer> server_;
  std::unique_ptr<fixtures::TestPki> pki_;
  int owner_ = 0;
  config_tests::RecordingSelectionUi ui_;
};

// With nothing recorded the reload is due: the CRLs come from the server into
// the local store (a certificate revoked since is no recipient any more) and
// the time of the attempt is recorded; the next selection is not due.
TEST_F(RealCrlReload, ADueReloadFetchesTheCrlsAndRecordsTheTime) {
  {
    std::optional<OpenedSelection> before = Open();
    ASSERT_TRUE(before);
    EXPECT_TRUE(Offers(*before, "user-gost-enc"));
  }
  ASSERT_EQ(server_->GetRequests(kCaCrl), 1) << "nothing recorded: due";
  Store({});
  pki_->Revoke("user-gost-enc", CRL_REASON_KEY_COMPROMISE);

  const int64_t start = platform::UnixTimeNow();
  std::optional<OpenedSelection> selection = Open();
  const int64_t end = platform::UnixTimeNow();
  ASSERT_TRUE(selection);
  EXPECT_EQ(server_->GetRequests(kCaCrl), 2) << "an empty value: due";
  EXPECT_FALSE(Offers(*selection, "user-gost-enc")) << "revoked in the reloaded CRL";
  EXPECT_TRUE(Offers(*selection, "user-gost"));
  const std::vector<std::wstring> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  const int64_t recorded = ReadInt64(stored[0].substr(7));
  EXPECT_EQ(stored[0], Entry(L"alpha", recorded));
  EXPECT_GE(recorded, start);
  EXPECT_LE(recorded, end);
  EXPECT_TRUE(ui_.warnings.empty());
  EXPECT_TRUE(boxes_.shown.empty());
  selection.reset();

  // Recorded just now: not due, nothing fetched, the value as it was.
  pki_->Revoke("user-gost", CRL_REASON_KEY_COMPROMISE);
  selection = Open();
  ASSERT_TRUE(selection);
  EXPECT_EQ(server_->GetRequests(kCaCrl), 2);
  EXPECT_TRUE(Offers(*selection, "user-gost")) << "the store keeps the CRL of the last reload";
  EXPECT_EQ(Stored(), stored);
}

// The entries of other CS profiles stay as they are. Any entry of the CS
// profile within its period holds the reload back; when due (every entry of
// its name run out, or exactly at the period's end) its last entry is
// replaced in place, or one is appended when it has none.
TEST_F(RealCrlReload, TheEntryOfTheCsProfileIsReplacedInPlaceOrAppended) {
  const int64_t now = platform::UnixTimeNow();
  const int64_t periodEnd = (now / 60 - kPeriodHours * 60) * 60;  // its minute plus the period is this minute
  struct Case {
    const char* name;
    std::vector<std::wstring> entries;
    bool due;
    std::vector<std::wstring> kept;  // the entries after the selection, "alpha;;*" for the new time
  };
  const Case cases[] = {
      {"only other CS profiles", {Entry(L"beta", now), L"no separator"}, true,
       {Entry(L"beta", now), L"no separator", L"alpha;;*"}},
      {"run out", {Entry(L"beta", 5), Entry(L"alpha", now - kPeriodHours * 3600 - 120), Entry(L"gamma", 7)}, true,
       {Entry(L"beta", 5), L"alpha;;*", Entry(L"gamma", 7)}},
      {"at the period's end", {Entry(L"alpha", periodEnd)}, true, {L"alpha;;*"}},
      {"within the period", {Entry(L"alpha", now - 120), Entry(L"beta", 5)}, false,
       {Entry(L"alpha", now - 120), Entry(L"beta", 5)}},
      {"a fresh entry of the name among old ones", {Entry(L"alpha", 60), Entry(L"alpha", now - 120)}, false,
       {Entry(L"alpha", 60), Entry(L"alpha", now - 120)}},
      {"the last of two old entries is replaced", {Entry(L"alpha", 60), Entry(L"beta", 5), Entry(L"alpha", 120)}, true,
       {Entry(L"alpha", 60), Entry(L"beta", 5), L"alpha;;*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.entries);
    const int requests = server_->GetRequests(kCaCrl);
    const int64_t start = platform::UnixTimeNow();
    std::optional<OpenedSelection> selection = Open();
    ASSERT_TRUE(selection);
    EXPECT_EQ(server_->GetRequests(kCaCrl), requests + (c.due ? 1 : 0));
    std::vector<std::wstring> stored = Stored();
    ASSERT_EQ(stored.size(), c.kept.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      if (c.kept[i] != L"alpha;;*") {
        EXPECT_EQ(stored[i], c.kept[i]) << i;
        continue;
      }
      ASSERT_EQ(stored[i].rfind(L"alpha;;", 0), 0u) << platform::WideToUtf8(stored[i]);
      EXPECT_GE(ReadInt64(stored[i].substr(7)), start);
      EXPECT_LE(ReadInt64(stored[i].substr(7)), platform::UnixTimeNow());
    }
  }
  EXPECT_TRUE(ui_.warnings.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

// A reload that left an issuer's CRL unloaded gives the library's report in
// the warning box and the question: Cancel ends the selection, OK goes on;
// the time is recorded either way. A partial load counts as a failure here.
TEST_F(RealCrlReload, AReloadWithAReportWarnsAndAsksToGoOn) {
  struct Case {
    const char* name;
    std::vector<const char*> unpublished;  // CRLs the server no longer has
    uint32_t code;
    const char* report;
  };
  const Case cases[] = {
      {"nothing loaded", {"ca-gost", "root-gost"}, 0xE07000A2, "CRLs of 2 issuers: 0 loaded or current"},
      {"one issuer loaded", {"root-gost"}, CryptoCodeCtrlAccepted, "CRLs of 2 issuers: 1 loaded or current"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ca : c.unpublished) fs::remove(pki_->PublishDir() / "crl" / (std::string(ca) + ".crl"));
    for (const int answer : {uikit::IDCANCEL, uikit::IDOK}) {
      Store({});
      ui_.warnings.clear();
      boxes_ = uikit::ScriptedMessageBoxes{};
      boxes_.answers = {answer};
      const int64_t start = platform::UnixTimeNow();
      std::optional<OpenedSelection> selection = Open();
      EXPECT_EQ(selection.has_value(), answer == uikit::IDOK);
      ASSERT_EQ(ui_.warnings.size(), 1u);
      const std::wstring& text = ui_.warnings[0].text;
      const std::wstring head =
          L"Connetion to CRL distribution point.\r\nOSTL error 0x" + platform::FormatW(L"%X", c.code) + L" - ";
      EXPECT_EQ(text.substr(0, head.size()), head) << platform::WideToUtf8(text);
      EXPECT_NE(text.find(L".\r\n\r\n" + platform::Utf8ToWide(c.report)), std::wstring::npos)
          << platform::WideToUtf8(text);
      EXPECT_NE(text.find(L"/crl/root-gost.crl"), std::wstring::npos) << platform::WideToUtf8(text);
      EXPECT_TRUE(ui_.warnings[0].error);
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_NE(boxes_.shown[0].text.find(platform::FormatW(L" (0x%X).\r\nContinue without loading CRL?", c.code)),
                std::wstring::npos)
          << platform::WideToUtf8(boxes_.shown[0].text);
      const std::vector<std::wstring> stored = Stored();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_GE(ReadInt64(stored[0].substr(7)), start);
    }
    pki_->WriteCrls();  // published again for the next case
  }
}

}  // namespace
