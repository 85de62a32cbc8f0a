// The crypto context of a certificate selection and the searches, against
// the fake crypto library: the flags, the probe, the CRL reload and its
// bookkeeping, the boxes, and that no context or result outlives a selection.
#include "config/model/cert_selection.h"

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "fixtures/ostl_fake.h"
#include "platform/sync.h"
#include "selection_fixture.h"

namespace {

using namespace tallowen;
using config_tests::RecordingSelectionUi;
using config_tests::SelectionProfile;

// Library codes the fake gets texts for in SetUp. kLoadFailed is the scripted result of a failed
// CRL reload, and kProfileMissing that of a failed initialisation.
constexpr uint32_t kLoadFailed = 0xE0700050;
constexpr uint32_t kProfileMissing = 0xE0700010;
constexpr int64_t kNow = 1000000020;  // seconds; 16666667 whole minutes

class SelectionTest : public config_tests::ConfigFixture {
 protected:
  // The manual clock takes milliseconds, so kNow times 1000 makes the stored seconds predictable.
  // Every test starts with the service key present but empty, since a selection ends without it.
  void SetUp() override {
    ConfigFixture::SetUp();
    ostl_fake::Reset();
    ostl_fake::SetErrorText(kLoadFailed, "CRL load failed.");
    ostl_fake::SetErrorText(kProfileMissing, "Profile not found");
    ostl_fake::SetErrorText(0xE0700060, "Network store unreachable");
    platform::UseManualClock(kNow * 1000);
    Lay("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
  }
  // Every selection must have closed its library context and released everything the fake handed
  // out. The real clock is restored for later tests.
  void TearDown() override {
    EXPECT_EQ(ostl_fake::OpenContexts(), 0u) << "a selection left its context open";
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
    platform::UseRealClock();
    ConfigFixture::TearDown();
  }

  // Opens a selection for owner_ with the given chooser kind, passing the fixture's message boxes
  // and the recording UI. An empty optional means the selection ended.
  std::optional<OpenedSelection> Open(const ProfileConfig& profile, ChooserKind kind = ChooserKind::kRecipients) {
    return OpenSelectionContext(&owner_, profile, 1, kind, {messages_, ui_});
  }
  // The stored "LastCrlUpdate" line of the service key's export.
  std::string StoredTimes() {
    // Returns the line from the value name to the end of line, or '(none)' when the export has no
    // such value.
    const std::string text = Export();
    const size_t at = text.find("\"LastCrlUpdate\"");
    return at == std::string::npos ? "(none)" : text.substr(at, text.find('\n', at) - at);
  }

  int owner_ = 0;
  RecordingSelectionUi ui_;
};

// The second argument of OSTL_Initialize starts at 0x40. NotUseLDAP adds 0x4, NotLoadCrl 0x1,
// NotCopyToLocal 0x20 and UseAia 0x400. Every chooser but kEditSigners adds 0x80000000, and both
// signer choosers set anyKeyUsage to 1.
TEST_F(SelectionTest, InitialisationFlagsFollowTheCommandAndTheSwitches) {
  struct Case {
    ChooserKind kind;
    int notUseLdap, notLoadCrl, notCopyToLocal, useAia;
    const char* flags;
    uint32_t anyKeyUsage;
  };
  const Case cases[] = {
      {ChooserKind::kRecipients, 1, 1, 0, 0, "0x80000045", 0},
      {ChooserKind::kAddSigners, 1, 1, 0, 0, "0x80000045", 1},
      {ChooserKind::kEditSigners, 1, 1, 0, 0, "0x45", 1},
      {ChooserKind::kEditSigners, 0, 0, 0, 0, "0x40", 1},
      {ChooserKind::kRecipients, 0, 0, 1, 0, "0x80000060", 0},
      {ChooserKind::kRecipients, 0, 0, 0, 1, "0x80000440", 0},
      {ChooserKind::kAddSigners, 1, 0, 1, 1, "0x80000464", 1},
  };
  for (const Case& c : cases) {
    ostl_fake::Reset();
    // Period 0: no CRL step, whatever NotLoadCrl says.
    const ProfileConfig profile = SelectionProfile(c.notUseLdap, c.notLoadCrl, 0, c.notCopyToLocal, c.useAia);
    // The selection is reset inside the loop so that its context closes before the next case, as
    // checked just below.
    std::optional<OpenedSelection> selection = Open(profile, c.kind);
    ASSERT_TRUE(selection);
    const auto init = ostl_fake::CallsOf("OSTL_Initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].args, (std::vector<std::string>{"alpha", c.flags})) << c.flags;
    EXPECT_EQ(selection->settings.anyKeyUsage, c.anyKeyUsage);
    EXPECT_EQ(selection->ldapAllowed, c.notUseLdap == 1 ? 0u : 1u);
    // NotUseLDAP 1: no probe at all.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FindCert").size(), c.notUseLdap == 1 ? 0u : 1u);
    EXPECT_TRUE(ostl_fake::CallsOf("OSTL_Ctrl").empty());
    selection.reset();
    EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
  }
  // Only the first wait text is checked. The wait is not left shown after opening, and no message
  // box appeared in any case.
  EXPECT_EQ(ui_.waits.front(), L"Please, wait, cryptocontext initialization can take up to 30 seconds.");
  EXPECT_EQ(ui_.waitOwner, &owner_);
  EXPECT_FALSE(ui_.waitShown);
  EXPECT_TRUE(boxes_.shown.empty());
}

// A failed initialisation gives no selection and one error warning owned by owner_. The warning
// has a head naming the step and the library code with its text, then the library's error stack
// with its file names.
TEST_F(SelectionTest, AFailedInitialisationShowsItsErrorAndStack) {
  ostl_fake::ScriptResult("OSTL_Initialize", kProfileMissing, {{"Profile not found", "profiles.cpp", 42, "alpha"}});
  EXPECT_FALSE(Open(SelectionProfile(1, 1, 0)));
  ASSERT_EQ(ui_.warnings.size(), 1u);
  const auto& box = ui_.warnings[0];
  const std::wstring head = L"Cryptocontext initialization.\r\nOSTL error 0xE0700010 - Profile not found.\r\n\r\n";
  EXPECT_EQ(box.text.substr(0, head.size()), head);
  EXPECT_NE(box.text.find(L"OSTL stek, error number 1"), std::wstring::npos) << box.text;
  EXPECT_NE(box.text.find(L"profiles.cpp"), std::wstring::npos);
  EXPECT_TRUE(box.error);
  EXPECT_EQ(box.owner, &owner_);
  EXPECT_FALSE(ui_.waitShown);
}

// With LDAP allowed the probe searches the network store for a fixed subject. A found certificate
// and the not-found code both count as reachable, and the find result is freed once.
TEST_F(SelectionTest, TheProbeSearchesTheNetworkStoreAndAFailureAsksToGoOnWithoutIt) {
  // Reachable: found, or nothing found.
  for (uint32_t answer : {0u, CryptoErrCertNotFound}) {
    ostl_fake::Reset();
    ostl_fake::ScriptResult("OSTL_FindCert", answer);
    std::optional<OpenedSelection> selection = Open(SelectionProfile(0, 1, 0));
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->ldapAllowed, 1u);
    const auto probe = ostl_fake::CallsOf("OSTL_FindCert");
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].args, (std::vector<std::string>{"0xE04", "0", "CN=QQQ,C=RU", "0x4"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeFindResult").size(), 1u);
  }
  EXPECT_TRUE(ui_.warnings.empty());
  EXPECT_TRUE(boxes_.shown.empty());

  // Unreachable: the warning, then the question; OK goes on without LDAP, Cancel ends.
  for (int answer : {uikit::IDOK, uikit::IDCANCEL}) {
    ostl_fake::Reset();
    ui_.warnings.clear();
    boxes_.shown.clear();
    // Reset cleared the fake's error texts, so the unreachable text is set again for this round.
    ostl_fake::SetErrorText(0xE0700060, "Network store unreachable");
    ostl_fake::ScriptResult("OSTL_FindCert", 0xE0700060, {{"connect failed", "ldap.cpp", 7, "ldap://x"}});
    boxes_.answers = {answer};
    std::optional<OpenedSelection> selection = Open(SelectionProfile(0, 1, 0));
    ASSERT_EQ(ui_.warnings.size(), 1u);
    const std::wstring head = L"Conneting to network store (LDAP).\r\nOSTL error 0xE0700060 - Network store unreachable.\r\n\r\n";
    EXPECT_EQ(ui_.warnings[0].text.substr(0, head.size()), head);
    EXPECT_NE(ui_.warnings[0].text.find(L"connect failed"), std::wstring::npos);
    EXPECT_TRUE(ui_.warnings[0].error);
    // This warning has no owner, unlike the initialisation warning, which belongs to owner_.
    EXPECT_EQ(ui_.warnings[0].owner, nullptr);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // The question repeats the description with the code in parentheses.
    EXPECT_EQ(boxes_.shown[0].text, L"Network store unreachable (0xE0700060).\r\nContinue without LDAP?");
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OKCANCEL | uikit::MB_ICONWARNING);
    EXPECT_EQ(boxes_.shown[0].caption, L"ZEMRA VO KVAR Service - configuration");
    if (answer == uikit::IDOK) {
      ASSERT_TRUE(selection);
      EXPECT_EQ(selection->ldapAllowed, 0u);
    } else {
      EXPECT_FALSE(selection);
      EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
    }
  }
}

TEST_F(SelectionTest, CrlReloadWhenDueWithItsBookkeeping) {
  struct Case {
    const char* name;
    const char* stored;  // registry text of the value; empty: none
    bool loads;
    const char* after;
  };
  // A reload records the current seconds, 1000000020, as 'alpha;;' plus the time. An existing
  // alpha entry is replaced in place; otherwise the entry is appended after the others, which are
  // kept. The name match is case-sensitive, so ALPHA's entry neither counts nor is replaced.
  const Case cases[] = {
      {"no value", "", true, "\"LastCrlUpdate\" = multi_sz \"alpha;;1000000020\""},
      {"empty value", "\"LastCrlUpdate\" = multi_sz\n", true, "\"LastCrlUpdate\" = multi_sz \"alpha;;1000000020\""},
      {"other profile only", "\"LastCrlUpdate\" = multi_sz \"other;;5\" \"x\"\n", true,
       "\"LastCrlUpdate\" = multi_sz \"other;;5\" \"x\" \"alpha;;1000000020\""},
      // Stored minutes + 120 equal to the current minutes: due; replaced in place.
      {"boundary", "\"LastCrlUpdate\" = multi_sz \"alpha;;999992820\" \"other;;1\"\n", true,
       "\"LastCrlUpdate\" = multi_sz \"alpha;;1000000020\" \"other;;1\""},
      {"case differs", "\"LastCrlUpdate\" = multi_sz \"ALPHA;;999999999\"\n", true,
       "\"LastCrlUpdate\" = multi_sz \"ALPHA;;999999999\" \"alpha;;1000000020\""},
      {"not due", "\"LastCrlUpdate\" = multi_sz \"alpha;;999992880\"\n", false,
       "\"LastCrlUpdate\" = multi_sz \"alpha;;999992880\""},
  };
  // 999992820 seconds is 16666547 whole minutes, and adding 120 gives 16666667, the current
  // minute, so the boundary case reloads. 999992880 is 16666548 minutes, and adding 120 lands one
  // past the current minute, so that case is not due.
  for (const Case& c : cases) {
    ostl_fake::Reset();
    // The key is deleted and laid again, so each case starts with only its own stored value.
    Lay(std::string("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n") +
        c.stored);
    std::optional<OpenedSelection> selection = Open(SelectionProfile(1, 0, 2));
    ASSERT_TRUE(selection) << c.name;
    const auto ctrl = ostl_fake::CallsOf("OSTL_Ctrl");
    EXPECT_EQ(ctrl.size(), c.loads ? 1u : 0u) << c.name;
    // The reload is a single OSTL_Ctrl call with argument 4.
    if (!ctrl.empty()) { EXPECT_EQ(ctrl[0].args, (std::vector<std::string>{"4"})); }
    EXPECT_EQ(StoredTimes(), c.after) << c.name;
  }
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(ui_.warnings.empty());
}

TEST_F(SelectionTest, AFailedCrlReloadWarnsWhenTheLibrarySaysWhy) {
  struct Case {
    uint32_t result;
    const char* text;
    int answer;  // 0: no question expected
    bool goesOn;
  };
  // A warning and a question appear only when the reload returns a non-zero code together with
  // output text. A failing code with empty text passes silently, and the selection goes on.
  // Answering IDCANCEL ends the selection.
  const Case cases[] = {
      {kLoadFailed, "CDP http://ca.test/crl unreachable", uikit::IDOK, true},
      {kLoadFailed, "CDP http://ca.test/crl unreachable", uikit::IDCANCEL, false},
      // Only 0 counts as success here: the accepted code with a text warns too.
      {CryptoCodeCtrlAccepted, "partly loaded", uikit::IDOK, true},
      {kLoadFailed, "", 0, true},
  };
  for (const Case& c : cases) {
    ostl_fake::Reset();
    ui_.warnings.clear();
    boxes_.shown.clear();
    // Reset cleared the fake's error texts, so they are set again each round.
    ostl_fake::SetErrorText(CryptoCodeCtrlAccepted, "Accepted");
    ostl_fake::SetErrorText(kLoadFailed, "CRL load failed.");
    ostl_fake::Reply reply;
    reply.result = c.result;
    reply.output = c.text;
    ostl_fake::Script("OSTL_Ctrl", reply);
    if (c.answer != 0) boxes_.answers = {c.answer};
    std::optional<OpenedSelection> selection = Open(SelectionProfile(1, 0, 1));
    EXPECT_EQ(selection.has_value(), c.goesOn) << c.text;
    // The time is recorded whatever happened.
    EXPECT_EQ(StoredTimes(), "\"LastCrlUpdate\" = multi_sz \"alpha;;1000000020\"");
    // The key is emptied after the check so that the next case is due again and does not see this
    // round's time.
    Lay("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
    if (c.answer == 0) {
      EXPECT_TRUE(ui_.warnings.empty());
      EXPECT_TRUE(boxes_.shown.empty());
      continue;
    }
    // The description drops the fake text's trailing full stop, since the warning and the question
    // add their own.
    const std::wstring description = c.result == kLoadFailed ? L"CRL load failed" : L"Accepted";
    ASSERT_EQ(ui_.warnings.size(), 1u);
    // The warning is the step line, the library-error line, a blank line, and then the reload's
    // output converted from 8-bit text.
    EXPECT_EQ(ui_.warnings[0].text, std::wstring(L"Connetion to CRL distribution point.\r\n") +
                                        L"OSTL error " +
                                        (c.result == kLoadFailed ? L"0xE0700050" : L"0xE0700001") + L" - " +
                                        description + L".\r\n\r\n" + platform::AnsiToWide(c.text));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, description + (c.result == kLoadFailed ? L" (0xE0700050)" : L" (0xE0700001)") +
                                        L".\r\nContinue without loading CRL?");
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OKCANCEL | uikit::MB_ICONWARNING);
  }
}

// Without the service key the selection ends with a box about the failed key creation, and no CRL
// reload is tried. Only the first 80 characters are compared, and they stop inside the error line.
TEST_F(SelectionTest, NoServiceKeyEndsTheSelection) {
  Lay("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn]\n");
  EXPECT_FALSE(Open(SelectionProfile(1, 0, 1)));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.substr(0, 80),
            std::wstring(L"Create (open) register key HKEY_LOCAL_MACHINE\\SOFTWARE\\ORLANT\\Halvarn.\r\nError 0x2 - ")
                .substr(0, 80));
  EXPECT_TRUE(ostl_fake::CallsOf("OSTL_Ctrl").empty());
}

// Builds a fake certificate whose display text is 'valid ' plus the subject, so each result shows
// which certificate it came from. The serial defaults to the two bytes 01 A2.
ostl_fake::Cert Cert(const std::string& subject, uint8_t keyUsage, std::string serial = "\x01\xA2") {
  ostl_fake::Cert cert;
  cert.subject = subject;
  cert.keyUsage = keyUsage;
  cert.extraText = "valid " + subject;
  cert.serialBytes = std::move(serial);
  return cert;
}

// Searches run on a context opened straight from the fake. TearDown uninitialises it before the
// base fixture checks that no context is left.
class SearchTest : public SelectionTest {
 protected:
  void SetUp() override {
    SelectionTest::SetUp();
    context_ = ostl_fake::OpenContext();
  }
  void TearDown() override {
    OSTL_Uninitialize(context_);
    SelectionTest::TearDown();
  }
  // Scripts the next find to return these certificates.
  void Found(std::vector<ostl_fake::Cert> certs) {
    ostl_fake::Reply reply;
    reply.certs = std::move(certs);
    ostl_fake::Script("OSTL_FindCert", reply);
  }
  CryptoSettings Settings(uint32_t anyKeyUsage, uint32_t notUseLdap = 0) {
    CryptoSettings settings;
    settings.anyKeyUsage = anyKeyUsage;
    settings.NotUseLDAP = notUseLdap;
    return settings;
  }
  // Returns the arguments of the latest find call as the fake recorded them.
  std::vector<std::string> FindArgs() { return ostl_fake::CallsOf("OSTL_FindCert").back().args; }

  CryptoContext context_ = nullptr;
};

TEST_F(SearchTest, LocalStoreListsEachSubjectOnceAndRecipientsNeedAnEncryptionKeyUsage) {
  const std::vector<ostl_fake::Cert> certs = {Cert("CN=A", 0x80), Cert("CN=B", 0x20), Cert("CN=A", 0x10),
                                              Cert("CN=C", 0x08), Cert("CN=D", 0x04)};
  std::vector<std::wstring> subjects;
  Found(certs);
  // With anyKeyUsage 1 every subject is offered once, so the second CN=A is dropped as a
  // duplicate.
  ASSERT_EQ(FindAllLocalCerts(&owner_, Settings(1), context_, messages_, subjects), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0x100", "0", "(null)", "0x84"}));
  EXPECT_EQ(subjects, (std::vector<std::wstring>{L"CN=A", L"CN=B", L"CN=C", L"CN=D"}));
  Found(certs);
  ASSERT_EQ(FindAllLocalCerts(&owner_, Settings(0), context_, messages_, subjects), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0x0", "0", "(null)", "0x84"}));
  // 0x80 and 0x20 carry none of 0x1C: B is not offered; the second A is.
  EXPECT_EQ(subjects, (std::vector<std::wstring>{L"CN=A", L"CN=C", L"CN=D"}));
  // Nothing in the store is nothing found, not a failure.
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  EXPECT_EQ(FindAllLocalCerts(&owner_, Settings(1), context_, messages_, subjects), 1);
  EXPECT_TRUE(subjects.empty());
  EXPECT_TRUE(boxes_.shown.empty());
  ostl_fake::SetErrorText(0xE0700070, "Store unreadable");
  ostl_fake::ScriptResult("OSTL_FindCert", 0xE0700070);
  // Any other failing code ends the search with 0 and an error box naming the step and the library
  // text.
  EXPECT_EQ(FindAllLocalCerts(&owner_, Settings(1), context_, messages_, subjects), 0);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text,
            L"Searching of all certificate in local store.\r\nOSTL error 0xE0700070 - Store unreadable.");
  EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONERROR);
}

// Subjects match regardless of case but must match whole, so CN=Ivanov is not kept. With
// anyKeyUsage 0 the certificate carrying only 0x80 is dropped. Serial bytes become hex pairs
// joined by colons, so 01 A2 gives '01:A2' and an empty serial gives an empty string.
TEST_F(SearchTest, SubjectSearchKeepsEveryEqualSubjectWithItsSerial) {
  Found({Cert("CN=Ivan,O=Org", 0xFF), Cert("cn=ivan,o=org", 0xFF, ""), Cert("CN=Ivanov,O=Org", 0xFF),
         Cert("CN=IVAN,O=ORG", 0x80, "\x0F")});
  std::vector<std::wstring> texts, serials;
  ASSERT_EQ(FindCertsBySubject(&owner_, Settings(0), context_, messages_, L"CN=Ivan,O=Org", texts, serials), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0x4", "4", "CN=Ivan,O=Org", "0x28084"}));
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"valid CN=Ivan,O=Org", L"valid cn=ivan,o=org"}));
  EXPECT_EQ(serials, (std::vector<std::wstring>{L"01:A2", L""}));

  Found({Cert("CN=IVAN,O=ORG", 0x80, "\x0F")});
  // With both switches set, the first find argument changes from 0x4 to 0x100 and the 0x80-only
  // certificate is kept. The results replace the earlier ones.
  ASSERT_EQ(FindCertsBySubject(&owner_, Settings(1, 1), context_, messages_, L"CN=Ivan,O=Org", texts, serials), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0x100", "4", "CN=Ivan,O=Org", "0x28084"}));
  EXPECT_EQ(serials, (std::vector<std::wstring>{L"0F"}));

  // The library's not-found code: nothing found, so the chooser can ask.
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  ASSERT_EQ(FindCertsBySubject(&owner_, Settings(0), context_, messages_, L"CN=Gone", texts, serials), 1);
  EXPECT_TRUE(texts.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

// A search text of '*' is sent as '*=*', and other filters are sent as given. The first find
// argument is 0xF04 with anyKeyUsage 1 and 0xE04 with 0.
TEST_F(SearchTest, LdapSearchPassesTheFilterAndTreatsNothingFoundAsEmpty) {
  std::vector<std::wstring> subjects;
  ostl_fake::ScriptResult("OSTL_FindCert", CryptoErrCertNotFound);
  ASSERT_EQ(FindLdapCerts(&owner_, Settings(1), context_, messages_, L"*", subjects), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0xF04", "4", "*=*", "0x84"}));
  EXPECT_TRUE(subjects.empty());

  Found({Cert("CN=Rep1", 0x10), Cert("CN=Rep2", 0x80), Cert("CN=Rep1", 0x10)});
  ASSERT_EQ(FindLdapCerts(&owner_, Settings(0), context_, messages_, L"CN=Rep*", subjects), 1);
  EXPECT_EQ(FindArgs(), (std::vector<std::string>{"0xE04", "4", "CN=Rep*", "0x84"}));
  // CN=Rep2 carries only 0x80 and is dropped, and the second CN=Rep1 is a duplicate.
  EXPECT_EQ(subjects, (std::vector<std::wstring>{L"CN=Rep1"}));

  ostl_fake::ScriptResult("OSTL_FindCert", 0xE0700060, {{"timeout", "ldap.cpp", 9, "ldap://x"}});
  // The filter contains '%s' to show that it is inserted into the box head as data, not filled as
  // a place.
  ASSERT_EQ(FindLdapCerts(&owner_, Settings(1), context_, messages_, L"CN=a%s", subjects), 0);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const std::wstring head = L"Searching for certificate CN=a%s.\r\nOSTL error 0xE0700060 - Network store unreachable";
  EXPECT_EQ(boxes_.shown[0].text.substr(0, head.size()), head);
  // The context's lines are part of the description.
  EXPECT_NE(boxes_.shown[0].text.find(L"timeout"), std::wstring::npos);
}

}  // namespace
