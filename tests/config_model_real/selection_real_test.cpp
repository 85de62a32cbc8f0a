// Certificate selection against the real crypto library: a test PKI in the
// local store of the CS profile, and an LDAP directory (slapd on loopback)
// as its network store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "config/model/cert_selection.h"
#include "config/model/chooser_model.h"
#include "config_model/config_fixture.h"
#include "config_model/selection_fixture.h"
#include "fixtures/ldap_server.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"

namespace {

using namespace tallowen;

// The subject text the library gives for a certificate of the PKI.
std::wstring Subject(const fixtures::PkiEntity& entity) {
  // The subject comes from the library's own text, converted from UTF-8, so it compares equal to
  // what the library lists.
  return platform::Utf8ToWide(fixtures::LibrarySubjectText(entity.subject));
}

bool Holds(const std::vector<std::wstring>& list, const std::wstring& text) {
  // The text must appear exactly once: a duplicate counts as a failure.
  return std::count(list.begin(), list.end(), text) == 1;
}

class RealSelection : public config_tests::ConfigFixture {
 public:
  static void SetUpTestSuite() {
    // The PKI and the LDAP directory are built once for the whole suite and kept in the static
    // pointer. The four names passed here match the four certificates that the "*" search in
    // LdapSearchByAFieldWithAWildcard finds.
    suite_ = new fixtures::PkiWithDirectory("chooser-pki", {"user-gost", "user-gost-sign", "user-gost-enc", "user-rsa"});
    for (const char* name : {"user-gost", "user-gost-sign", "user-gost-enc", "user-gost-revoked", "user-gost-expired",
                             "user-rsa"}) {
      // The local store also gets the revoked and expired certificates, so the recipient filtering
      // below has something to drop.
      suite_->pki.CopyToStore(name);
    }
  }
  static void TearDownTestSuite() { delete suite_; }

 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // The code pages are switched to UTF-8 for each test after the base SetUp, and TearDown sets
    // them back to 1251 before the base TearDown.
    platform::SetCodePages(platform::kCodePageUtf8, platform::kCodePage866);
    // The registry keys of the CS profile "alpha" are laid again for each test.
    Lay(suite_->AlphaProfileKeys());
  }
  void TearDown() override {
    platform::SetCodePages(platform::kCodePage1251, platform::kCodePage866);
    ConfigFixture::TearDown();
  }

  std::optional<OpenedSelection> Open(ChooserKind kind, int notUseLdap = 0) {
    // The first argument of SelectionProfile is NotUseLDAP. It defaults to 0, which leaves the
    // directory in use; the local-store tests pass 1.
    return OpenSelectionContext(&owner_, config_tests::SelectionProfile(notUseLdap, 1, 0), 1, kind, {messages_, ui_});
  }

  static fixtures::PkiWithDirectory* suite_;
  int owner_ = 0;
  config_tests::RecordingSelectionUi ui_;
  uikit::ScriptedFileDialogs files_;
};
fixtures::PkiWithDirectory* RealSelection::suite_ = nullptr;

TEST_F(RealSelection, LocalStoreListsEveryCertificateForSignersAndOnlyUsableOnesForRecipients) {
  std::optional<OpenedSelection> signers = Open(ChooserKind::kAddSigners, 1);
  ASSERT_TRUE(signers);
  std::vector<std::wstring> all;
  ASSERT_EQ(FindAllLocalCerts(&owner_, signers->settings, signers->context.get(), messages_, all), 1);
  // For signers, every certificate in the store is listed, including the CA, the revoked one and
  // the expired one.
  for (const char* name : {"user-gost", "user-gost-sign", "user-gost-enc", "user-gost-revoked", "user-gost-expired",
                           "user-rsa", "ca-gost"}) {
    EXPECT_TRUE(Holds(all, Subject(suite_->pki.Get(name)))) << name;
  }
  signers.reset();

  std::optional<OpenedSelection> recipients = Open(ChooserKind::kRecipients, 1);
  ASSERT_TRUE(recipients);
  std::vector<std::wstring> usable;
  ASSERT_EQ(FindAllLocalCerts(&owner_, recipients->settings, recipients->context.get(), messages_, usable), 1);
  for (const char* name : {"user-gost", "user-gost-enc", "user-rsa"}) EXPECT_TRUE(Holds(usable, Subject(suite_->pki.Get(name)))) << name;
  // For recipients, the sign-only, revoked, expired and CA certificates are left out.
  for (const char* name : {"user-gost-sign", "user-gost-revoked", "user-gost-expired", "ca-gost", "root-gost"}) {
    EXPECT_FALSE(Holds(usable, Subject(suite_->pki.Get(name)))) << name;
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(RealSelection, SubjectSearchIgnoresCaseAndOkDropsWhatCannotReceive) {
  std::optional<OpenedSelection> selection = Open(ChooserKind::kRecipients, 1);
  ASSERT_TRUE(selection);
  const fixtures::PkiEntity& user = suite_->pki.Get("user-gost");
  std::vector<std::wstring> texts, serials;
  // The subject is searched in upper case and still gives exactly one match.
  ASSERT_EQ(FindCertsBySubject(&owner_, selection->settings, selection->context.get(), messages_,
                               UpperCase(Subject(user)), texts, serials), 1);
  ASSERT_EQ(serials.size(), 1u);
  std::wstring serial;
  // The expected serial is upper-case hex bytes joined by colons, with the trailing colon removed:
  // bytes 01 AB give "01:AB:", then "01:AB".
  for (uint8_t byte : user.serial) serial += platform::FormatW(L"%02X:", static_cast<unsigned>(byte));
  serial.pop_back();
  EXPECT_EQ(serials[0], serial);

  const ChooserEnv env{messages_, boxes_, files_, ui_};
  // The chooser starts with the revoked, the usable and the sign-only subjects.
  ChooserModel chooser(&owner_, &selection->settings, selection->context.get(),
                       {Subject(suite_->pki.Get("user-gost-revoked")), Subject(user), Subject(suite_->pki.Get("user-gost-sign"))},
                       env);
  chooser.Open();
  // These are two scripted Yes answers, one for each box that OnOK shows. The first box is the "No
  // certificates found for user" notice.
  boxes_.answers = {uikit::IDYES, uikit::IDYES};
  ASSERT_TRUE(chooser.OnOK());
  // After OK, only the usable certificate remains as a candidate.
  EXPECT_EQ(chooser.m_candidates, std::vector<std::wstring>{Subject(user)});
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].text.rfind(L"No certificates found for user ", 0), 0u);
}

TEST_F(RealSelection, LdapSearchByAFieldWithAWildcard) {
  std::optional<OpenedSelection> selection = Open(ChooserKind::kAddSigners);
  ASSERT_TRUE(selection);
  // ldapAllowed is 1 when the probe gets an answer, and then no warning is recorded.
  EXPECT_EQ(selection->ldapAllowed, 1u) << "the directory answers the probe";
  EXPECT_TRUE(ui_.warnings.empty());
  const ChooserEnv env{messages_, boxes_, files_, ui_};
  ChooserModel chooser(&owner_, &selection->settings, selection->context.get(), {}, env);
  chooser.Open();
  // Field 0 is CN. The lower-case "ivan*" still finds the one matching user.
  chooser.FromLdap(0, L"ivan*");
  EXPECT_EQ(chooser.m_candidates, std::vector<std::wstring>{Subject(suite_->pki.Get("user-gost"))});
  chooser.FromLdap(8, L"*o*");  // OU: Accounting and Logistics, not Legal or Sales
  EXPECT_EQ(chooser.m_candidates,
            (std::vector<std::wstring>{Subject(suite_->pki.Get("user-gost")), Subject(suite_->pki.Get("user-gost-enc"))}));
  // Field 16 with "*" sends the pattern alone, so every certificate in the directory comes back.
  chooser.FromLdap(16, L"*");
  EXPECT_EQ(chooser.m_candidates.size(), 4u);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(RealSelection, FilterMetacharactersInAPatternFindNothingExtra) {
  std::optional<OpenedSelection> selection = Open(ChooserKind::kAddSigners);
  ASSERT_TRUE(selection);
  // These patterns carry parentheses, an escaped star and negation. Each search still returns 1
  // but finds nothing, so none of them widens the query.
  for (const wchar_t* filter : {L"CN=*)(cn=*", L"CN=Ivan*)(|(cn=*", L"CN=x)(objectClass=*", L"*)(objectClass=*",
                                L"CN=\\2a", L"O=*)(!(o=x"}) {
    std::vector<std::wstring> found;
    EXPECT_EQ(FindLdapCerts(&owner_, selection->settings, selection->context.get(), messages_, filter, found), 1)
        << platform::WideToUtf8(filter);
    EXPECT_TRUE(found.empty()) << platform::WideToUtf8(filter) << ": " << found.size();
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(RealSelection, AnUnreachableDirectoryAsksToGoOnWithoutIt) {
  // Port 1 of the loopback refuses at once.
  Lay("[HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\Ostrel\\store\\2]\n\"name\" = sz \"ldap://127.0.0.1:1/dc=x\"\n");
  // Answering OK to "Continue without LDAP?" opens the selection with ldapAllowed set to 0, after
  // exactly one warning and one box.
  boxes_.answers = {uikit::IDOK};
  std::optional<OpenedSelection> selection = Open(ChooserKind::kRecipients);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->ldapAllowed, 0u);
  ASSERT_EQ(ui_.warnings.size(), 1u);
  EXPECT_EQ(ui_.warnings[0].text.rfind(L"Conneting to network store (LDAP).\r\nOSTL error 0x", 0), 0u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_NE(boxes_.shown[0].text.find(L").\r\nContinue without LDAP?"), std::wstring::npos);
  // The first selection is closed before opening again.
  selection.reset();
  // With Cancel, the same failure leaves Open with no selection.
  boxes_.answers = {uikit::IDCANCEL};
  EXPECT_FALSE(Open(ChooserKind::kRecipients));
}

}  // namespace
