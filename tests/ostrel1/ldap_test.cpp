// Certificate searches in the network store: a private slapd on loopback
// holding certificates of the test PKI, subjects with the characters LDAP
// filters treat specially, certificates outside the local store's trust,
// credentials, and directories that cannot be reached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "fixtures/ldap_server.h"
#include "fixtures/poll.h"
#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

using namespace ostrel1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// What the library's tests of the directory share: a PKI with more
// certificates, a directory of some of them, and a local store with the
// PKI's CA certificates and CRLs only (every end user comes from LDAP).
class Ldap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new fixtures::ScratchFolder("ostrel1-ldap");
    fixtures::TestPki::Options options;
    options.rsa = false;
    pki_ = new fixtures::TestPki(scratch_->Path() / "pki", options);
    auto issue = [](const std::string& name, const std::string& cn, const std::string& issuer) {
      fixtures::CertSpec wanted;
      wanted.name = name;
      wanted.subject = {cn, "Test Org", "", "RU"};
      wanted.issuer = issuer;
      wanted.isCa = issuer.empty();
      pki_->Issue(wanted);
    };
    issue("star", "Star*Name", "ca-gost");
    issue("star-decoy", "StarXName", "ca-gost");
    issue("paren", "Paren (x)", "ca-gost");
    issue("paren-decoy", "Paren x", "ca-gost");
    issue("backslash", "Back\\5cslash", "ca-gost");
    issue("backslash-decoy", "Back\\slash", "ca-gost");
    issue("rogue-ca", "Rogue CA", "");
    issue("rogue-user", "Rogue User", "rogue-ca");
    fs::copy(pki_->StoreDir(), scratch_->Path() / "store");
    for (const char* name : {"rogue-ca.cer", "rogue-ca.crl"}) fs::remove(scratch_->Path() / "store" / name);
    fixtures::LdapServer::Options serverOptions;
    serverOptions.logOperations = true;
    server_ = new fixtures::LdapServer(serverOptions);
    server_->AddCertificates(*pki_, {"user-gost", "user-gost-enc", "user-gost-revoked", "user-gost-cyr", "star",
                                     "star-decoy", "paren", "paren-decoy", "backslash", "backslash-decoy",
                                     "rogue-user"});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pki_;
    delete scratch_;
    server_ = nullptr;
    pki_ = nullptr;
    scratch_ = nullptr;
  }
  void SetUp() override {
    work_ = std::make_unique<fixtures::ScratchFolder>("ostrel1-ldap-case");
    PopLines(nullptr);
  }
  void TearDown() override {
    for (CryptoContext context : opened_) EXPECT_EQ(OSTL_Uninitialize(context), 0u);
  }

  static fixtures::TestPki& Pki() { return *pki_; }
  static fs::path Store() { return scratch_->Path() / "store"; }
  static std::string Location() { return server_->Url() + "/" + server_->PeopleDn(); }
  static std::string SubjectOf(const std::string& name) { return RenderedSubject(Pki().Get(name).subject); }

  uint32_t OpenOn(const std::string& location, CryptoContext& context, const std::string& user = "user-gost") {
    const std::string pse = Pki().Get(user).pseDir.string();
    const std::string local = Store().string();
    CryptoInitParams params{};
    params.size = sizeof params;
    params.flags = kInitExFlagBase | (location.empty() ? kInitExFlagNoNetworkStore : 0);
    params.keyStore = pse.c_str();
    params.localStore = local.c_str();
    params.networkStore = location.empty() ? nullptr : location.c_str();
    context = nullptr;
    const uint32_t rc = OSTL_InitializeEx(kInitExVersion, &params, &context);
    if (rc == 0) opened_.push_back(context);
    return rc;
  }
  CryptoContext Open(const std::string& location, const std::string& user = "user-gost") {
    CryptoContext context = nullptr;
    EXPECT_EQ(OpenOn(location, context, user), 0u) << Joined(PopLines(nullptr));
    return context;
  }

  // The subjects a search finds; its code in `rc`.
  // Whether slapd's log shows `text` within a deadline (it reaches the
  // log some time after the answer).
  static bool LogShows(const fixtures::LdapServer& server, const std::string& text) {
    return fixtures::PollUntil([&] { return server.Log().find(text) != std::string::npos; },
                               std::chrono::seconds(10));
  }

  static std::vector<std::string> Find(CryptoContext context, uint32_t flags, const std::string& text,
                                       uint32_t selector, uint32_t& rc) {
    const FindCertParams params = SearchParams(flags, text.c_str(), selector);
    FindCertResult result{};
    rc = OSTL_FindCert(context, &params, &result);
    std::vector<std::string> subjects = Subjects(result);
    EXPECT_EQ(OSTL_FreeFindResult(context, &result), 0u);
    return subjects;
  }

  static uint32_t EncryptTo(CryptoContext context, FindCertResult& found, std::string& envelope) {
    EncryptParams params{};
    params.flags = kEncryptFlagsMem;
    params.certCount = found.count;
    params.certs = found.certs;
    std::string plain = "through the directory";
    DataBlob input{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(plain.data())};
    DataBlob output{};
    const uint32_t rc = OSTL_EncryptMem(context, &params, &input, &output);
    if (rc == 0) envelope.assign(reinterpret_cast<char*>(output.data), output.length);
    EXPECT_EQ(OSTL_FreeMem(context, output.data), 0u);
    return rc;
  }

  static fixtures::ScratchFolder* scratch_;
  static fixtures::TestPki* pki_;
  static fixtures::LdapServer* server_;
  std::unique_ptr<fixtures::ScratchFolder> work_;
  std::vector<CryptoContext> opened_;
};

fixtures::ScratchFolder* Ldap::scratch_ = nullptr;
fixtures::TestPki* Ldap::pki_ = nullptr;
fixtures::LdapServer* Ldap::server_ = nullptr;

TEST_F(Ldap, TheServiceFindsARecipientBySubjectInTheDirectoryAndEncryptsToIt) {
  CryptoContext context = Open(Location());
  const std::string subject = SubjectOf("user-gost-enc");
  const FindCertParams params = SearchParams(kFindFlagNetworkStore, subject.c_str(), kFindSelectBySubject);
  FindCertResult found{};
  ASSERT_EQ(OSTL_FindCert(context, &params, &found), 0u) << Joined(PopLines(context));
  EXPECT_THAT(Subjects(found), ElementsAre(subject));
  std::string envelope;
  EXPECT_EQ(EncryptTo(context, found, envelope), 0u) << Joined(PopLines(context));
  EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);

  // The recipient decrypts it with its own key.
  CryptoContext recipient = Open("", "user-gost-enc");
  DecryptParams decrypt{};
  decrypt.flags = kDecryptFlags;
  decrypt.options = kDecryptOptions;
  DataBlob in{static_cast<uint32_t>(envelope.size()), reinterpret_cast<uint8_t*>(envelope.data())};
  DataBlob out{};
  DecryptResult result{};
  ASSERT_EQ(OSTL_DecryptMem(recipient, &decrypt, &in, &out, &result), 0u) << Joined(PopLines(recipient));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), "through the directory");
  EXPECT_EQ(OSTL_FreeMem(recipient, out.data), 0u);
  EXPECT_EQ(OSTL_FreeDecryptResult(recipient, &result), 0u);

  // The chooser's subject search ignores case, in the directory too.
  uint32_t rc = 0;
  std::string lower = subject;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_THAT(Find(context, kFindFlagNetworkStore | kFindFlagAnyKeyUsage, lower, kFindSelectSubjectList, rc),
              ElementsAre(subject));
  EXPECT_EQ(rc, 0u);
  const std::string cyrillic = SubjectOf("user-gost-cyr");
  EXPECT_THAT(Find(context, kFindFlagNetworkStore, cyrillic, kFindSelectBySubject, rc), ElementsAre(cyrillic));
  // Without the network flag, or on a context without a network store, only
  // the local store is searched.
  EXPECT_TRUE(Find(context, 0, subject, kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  CryptoContext local = Open("");
  EXPECT_TRUE(Find(local, kFindFlagNetworkStore, subject, kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
}

TEST_F(Ldap, ASubjectWithFilterCharactersMatchesOnlyItself) {
  CryptoContext context = Open(Location());
  struct Case {
    std::string name, decoy;
    std::string filter;  // as the directory logs it (values normalised)
  };
  const Case cases[] = {
      {"star", "star-decoy", "(cn=star\\2Aname)"},
      {"paren", "paren-decoy", "(cn=paren \\28x\\29)"},
      {"backslash", "backslash-decoy", "(cn=back\\5C5cslash)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subject = SubjectOf(c.name);
    uint32_t rc = 0;
    EXPECT_THAT(Find(context, kFindFlagNetworkStore, subject, kFindSelectBySubject, rc), ElementsAre(subject));
    EXPECT_EQ(rc, 0u) << Joined(PopLines(context));
    EXPECT_THAT(Find(context, kFindFlagNetworkStore | kFindFlagAnyKeyUsage, subject, kFindSelectSubjectList, rc),
                ElementsAre(subject));
    // The chooser's field filter: only '*' is a wildcard there.
    const std::string cn = Pki().Get(c.name).subject.cn;
    const auto byField = Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "CN=" + cn, kFindSelectList, rc);
    if (c.name == "star") {
      EXPECT_THAT(byField, UnorderedElementsAre(subject, SubjectOf(c.decoy)));
    } else {
      EXPECT_THAT(byField, ElementsAre(subject));
    }
    EXPECT_EQ(rc, 0u) << Joined(PopLines(context));
    // The decoy is found by its own subject and never for the other.
    EXPECT_THAT(Find(context, kFindFlagNetworkStore, SubjectOf(c.decoy), kFindSelectBySubject, rc),
                ElementsAre(SubjectOf(c.decoy)));
    EXPECT_TRUE(LogShows(*server_, c.filter)) << server_->Log();
  }
  // A filter written to break out of its assertion is a value like any other.
  uint32_t rc = 0;
  EXPECT_TRUE(Find(context, kFindFlagNetworkStore, "CN=x)(|(cn=*),C=RU", kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound) << Joined(PopLines(context));
  EXPECT_TRUE(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "CN=*)(cn=*", kFindSelectList, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound) << Joined(PopLines(context));
  EXPECT_TRUE(LogShows(*server_, "(cn=*\\29\\28cn=*)")) << server_->Log();
}

TEST_F(Ldap, TheChoosersSearchesOfTheDirectory) {
  CryptoContext context = Open(Location());
  uint32_t rc = 0;
  // The probe: the directory answered, with nothing.
  EXPECT_TRUE(Find(context, kFindFlagsNetworkOnly, "CN=QQQ,C=RU", kFindSelectLdapProbe, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  // "*=*": every certificate of the directory.
  const auto all = Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "*=*", kFindSelectList, rc);
  EXPECT_EQ(all.size(), 11u);
  // For recipients only the usable ones (not the revoked one, not the one
  // outside the local store's trust).
  const auto recipients = Find(context, kFindFlagsNetworkOnly, "*=*", kFindSelectList, rc);
  EXPECT_EQ(recipients.size(), 9u);
  EXPECT_THAT(recipients, Not(::testing::Contains(SubjectOf("user-gost-revoked"))));
  EXPECT_THAT(recipients, Not(::testing::Contains(SubjectOf("rogue-user"))));
  // A field pattern, and a pattern of the whole subject; both ignore case.
  EXPECT_THAT(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "CN=ivan*", kFindSelectList, rc),
              ElementsAre(SubjectOf("user-gost")));
  EXPECT_THAT(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, Ansi("CN=иван*"), kFindSelectList, rc),
              ElementsAre(SubjectOf("user-gost-cyr")));
  EXPECT_THAT(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "OU=accounting", kFindSelectList, rc),
              UnorderedElementsAre(SubjectOf("user-gost"), SubjectOf("user-gost-revoked")));
  EXPECT_THAT(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "*cn=paren*", kFindSelectList, rc),
              UnorderedElementsAre(SubjectOf("paren"), SubjectOf("paren-decoy")));
  EXPECT_THAT(Find(context, kFindFlagsNetworkOnlyAnyKeyUsage, "O=Nobody*", kFindSelectList, rc), ElementsAre());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
}

TEST_F(Ldap, ACertificateWhoseChainFailsInTheLocalStoreIsNotUsedForEncryption) {
  CryptoContext context = Open(Location());
  uint32_t rc = 0;
  const std::string rogue = SubjectOf("rogue-user");
  EXPECT_TRUE(Find(context, kFindFlagNetworkStore, rogue, kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr("unable to get local issuer certificate"));
  const std::string revoked = SubjectOf("user-gost-revoked");
  EXPECT_TRUE(Find(context, kFindFlagNetworkStore, revoked, kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr("certificate revoked"));

  // Listed for the chooser, but refused when encrypting.
  for (const std::string& subject : {rogue, revoked}) {
    SCOPED_TRACE(subject);
    const FindCertParams params =
        SearchParams(kFindFlagNetworkStore | kFindFlagAnyKeyUsage, subject.c_str(), kFindSelectBySubject);
    FindCertResult found{};
    ASSERT_EQ(OSTL_FindCert(context, &params, &found), 0u);
    ASSERT_EQ(found.count, 1u);
    std::string envelope;
    EXPECT_EQ(EncryptTo(context, found, envelope), kErrCertNotValid);
    EXPECT_TRUE(envelope.empty());
    EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
  }
}

// A TCP port that refuses connections, and one that accepts them and never answers.
class Silent {
 public:
  Silent() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~Silent() { close(fd_); }
  void Listen() { EXPECT_EQ(listen(fd_, 8), 0); }  // the kernel completes connections; nobody reads
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Ldap, AnUnreachableDirectoryGivesACodeAndErrorLinesWithinItsTimeout) {
  Silent refusing;  // bound, not listening: connections are refused
  Silent silent;
  silent.Listen();
  struct Case {
    std::string name, location;
    uint32_t code;
  };
  const Case cases[] = {
      {"refused", "ldap://127.0.0.1:" + std::to_string(refusing.Port()) + "/dc=test,dc=local", kErrNetworkStoreUnavailable},
      {"no answer", "ldap://127.0.0.1:" + std::to_string(silent.Port()) + "/dc=test,dc=local????x-timeout=2",
       kErrLdapTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoContext context = Open(c.location);
    const std::string subject = SubjectOf("user-gost-enc");
    const auto start = std::chrono::steady_clock::now();
    uint32_t rc = 0;
    // The service's recipient search: the local store has nothing, the
    // directory fails: the failure is the result, not "not found".
    EXPECT_TRUE(Find(context, kFindFlagNetworkStore, subject, kFindSelectBySubject, rc).empty());
    EXPECT_EQ(rc, c.code);
    const auto lines = PopLines(context);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0].error, HasSubstr(CodeTag(c.code)));
    EXPECT_THAT(lines[0].data, HasSubstr("ldap://127.0.0.1:"));
    // The probe sees the same failure.
    Find(context, kFindFlagsNetworkOnly, "CN=QQQ,C=RU", kFindSelectLdapProbe, rc);
    EXPECT_EQ(rc, c.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "bounded by the timeout";
  }
}

TEST_F(Ldap, CredentialsComeFromAPrivateFileAndAreNeverShown) {
  fixtures::LdapServer::Options options;
  options.anonymousRead = false;
  options.readerPassword = "Secret-Reader-Pw-7";
  fixtures::LdapServer guarded(options);
  guarded.AddCertificates(Pki(), {"user-gost-enc"});
  const fs::path passwordFile = work_->Path() / "ldap.pw";
  WriteText(passwordFile, options.readerPassword + "\n");
  fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path wrongFile = work_->Path() / "wrong.pw";
  WriteText(wrongFile, "Not-The-Password-9\n");
  fs::permissions(wrongFile, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path exposedFile = work_->Path() / "exposed.pw";
  WriteText(exposedFile, options.readerPassword + "\n");
  fs::permissions(exposedFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
  std::string bindName = guarded.ReaderDn();
  for (size_t at = 0; (at = bindName.find(',', at)) != std::string::npos;) bindName.replace(at, 1, "%2C");
  auto location = [&](const fs::path& file) {
    return guarded.Url() + "/" + guarded.PeopleDn() + "????bindname=" + bindName + ",x-bindpwfile=" + file.string();
  };
  struct Case {
    std::string name, location;
    uint32_t code;
  };
  const Case cases[] = {
      {"bound", location(passwordFile), 0},
      {"wrong password", location(wrongFile), kErrLdapBind},
      {"password file readable by others", location(exposedFile), kErrLdapCredentials},
      {"no password file", location(work_->Path() / "missing.pw"), kErrLdapCredentials},
      {"anonymous", guarded.Url() + "/" + guarded.PeopleDn(), kErrLdapSearch},
  };
  const std::string subject = SubjectOf("user-gost-enc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoContext context = Open(c.location);
    uint32_t rc = 0;
    const auto found = Find(context, kFindFlagNetworkStore, subject, kFindSelectBySubject, rc);
    EXPECT_EQ(rc, c.code);
    const std::string lines = Joined(PopLines(context));
    if (c.code == 0) {
      EXPECT_THAT(found, ElementsAre(subject));
    } else {
      EXPECT_THAT(lines, HasSubstr(CodeTag(c.code)));
    }
    for (const char* secret : {"Secret-Reader-Pw-7", "Not-The-Password-9", "cn=reader"}) {
      EXPECT_THAT(lines, Not(HasSubstr(secret)));
    }
  }
  // A password put into the location itself is refused without being repeated.
  CryptoContext context = nullptr;
  EXPECT_EQ(OpenOn("ldap://reader:Secret-Reader-Pw-7@127.0.0.1:" + std::to_string(guarded.Port()) + "/", context),
            kErrBadLocation);
  EXPECT_THAT(Joined(PopLines(nullptr)), Not(HasSubstr("Secret-Reader-Pw-7")));
}

TEST_F(Ldap, LocationsOfAnotherFormAreRefusedWhenTheContextOpens) {
  const std::string port = std::to_string(server_->Port());
  struct Case {
    std::string location;
    uint32_t code;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 0},  // no scheme, no base: the naming contexts
      {"ldap://127.0.0.1:" + port + "/" + server_->Suffix() + "?cn?sub?(objectClass=inetOrgPerson)", 0},
      {"http://127.0.0.1:" + port + "/", kErrBadLocation},
      {"ldap://127.0.0.1:" + port + "/????" "!x-unknown=1", kErrBadLocation},
      {"ldap://127.0.0.1:" + port + "/????x-timeout=0", kErrBadLocation},
      {"ldap://127.0.0.1:" + port + "/????bindname=cn=reader", kErrBadLocation},
      {"ldap://", kErrBadLocation},
  };
  const std::string subject = SubjectOf("user-gost-enc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    CryptoContext context = nullptr;
    EXPECT_EQ(OpenOn(c.location, context), c.code) << Joined(PopLines(nullptr));
    if (c.code != 0) continue;
    uint32_t rc = 0;
    EXPECT_THAT(Find(context, kFindFlagNetworkStore, subject, kFindSelectBySubject, rc), ElementsAre(subject));
    EXPECT_EQ(rc, 0u) << Joined(PopLines(context));
  }
}

}  // namespace
}  // namespace ostrel1_test
