// The LDAP server: a private slapd answers searches by the subject fields
// with the test PKI's certificates, anonymously or only after a bind, and
// leaves nothing behind.
#include "fixtures/ldap_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"

// Passed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace {

using fixtures::LdapServer;

// rc starts as LDAP_OTHER so a failure before any bind or search reads as failure. uids is a set,
// so order and duplicates do not matter, while certs keeps every value in the order returned.
struct Found {
  int rc = LDAP_OTHER;
  std::set<std::string> uids;
  std::vector<std::vector<uint8_t>> certs;
};

// One subtree search under the people folder, bound as dn (anonymous when
// empty), asking for uid and the certificate.
Found Search(const LdapServer& server, const std::string& filter, const std::string& dn = "",
             const std::string& password = "") {
  Found found;
  LDAP* ld = nullptr;
  // If the handle cannot be made, an empty Found with LDAP_OTHER comes back.
  if (ldap_initialize(&ld, server.Url().c_str()) != LDAP_SUCCESS) return found;
  int version = LDAP_VERSION3;
  // One 10-second limit serves both the network timeout and the search time limit.
  timeval timeout{10, 0};
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  // A bind happens only when a dn is given. A failed bind returns its own code with no search,
  // which the wrong-password check relies on.
  if (!dn.empty()) {
    berval cred{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    found.rc = ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (found.rc != LDAP_SUCCESS) {
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return found;
    }
  }
  // The attribute list is writable char arrays because the search call takes char**.
  char uid[] = "uid";
  char cert[] = "userCertificate;binary";
  char* attrs[] = {uid, cert, nullptr};
  LDAPMessage* result = nullptr;
  found.rc = ldap_search_ext_s(ld, server.PeopleDn().c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, nullptr,
                               nullptr, &timeout, 0, &result);
  for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr; e = ldap_next_entry(ld, e)) {
    berval** values = ldap_get_values_len(ld, e, "uid");
    for (int i = 0; values && values[i]; ++i) found.uids.insert(std::string(values[i]->bv_val, values[i]->bv_len));
    ldap_value_free_len(values);
    values = ldap_get_values_len(ld, e, "userCertificate;binary");
    for (int i = 0; values && values[i]; ++i)
      found.certs.emplace_back(values[i]->bv_val, values[i]->bv_val + values[i]->bv_len);
    ldap_value_free_len(values);
  }
  ldap_msgfree(result);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return found;
}

// Runs a program without a shell and returns its standard output.
std::string RunProgram(std::vector<std::string> args) {
  int out[2];
  // With O_CLOEXEC, neither pipe end leaks into the child except as the stdout that dup2 installs.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading. Otherwise read never sees end of file
  // after the child exits. If the spawn fails, the result is an empty string.
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return text;
}

// True only if a TCP connection to the loopback port succeeds. Once a server is gone, this shows
// nothing still listens.
bool PortAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class LdapServerTest : public ::testing::Test {
 protected:
  // The test PKI is made once in a scratch folder and shared by every test. It is deleted before
  // the folder that holds it.
  static void SetUpTestSuite() {
    folder_ = new fixtures::ScratchFolder("ldap-pki");
    pki_ = new fixtures::TestPki(folder_->Path());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete folder_;
  }
  static fixtures::ScratchFolder* folder_;
  static fixtures::TestPki* pki_;
};
fixtures::ScratchFolder* LdapServerTest::folder_ = nullptr;
fixtures::TestPki* LdapServerTest::pki_ = nullptr;

TEST_F(LdapServerTest, FindsCertificatesByFiltersOnTheSubjectFields) {
  LdapServer server;
  server.AddCertificates(*pki_, {"user-gost", "user-gost-sign", "user-gost-enc", "user-gost-cyr", "user-rsa",
                                 "user-gost-revoked"});
  struct Case {
    std::string filter;
    std::set<std::string> uids;
  } cases[] = {
      {"(cn=Ivan Petrov)", {"user-gost"}},
      {"(mail=olga.sidorova@test.local)", {"user-gost-sign"}},
      {"(cn=Иван Сидоров)", {"user-gost-cyr"}},
      {"(&(o=Test Org)(ou=Accounting))", {"user-gost", "user-gost-revoked"}},
      {"(c=GB)", {"user-rsa"}},
      {"(l=Kazan)", {"user-gost-enc"}},
      {"(st=Saint Petersburg)", {"user-gost-sign"}},
      {"(cn=P*)", {"user-gost-enc"}},
      {"(cn=*ov)", {"user-gost", "user-gost-enc", "user-gost-revoked"}},
      {"(mail=*@test.local)", {"user-gost", "user-gost-sign", "user-gost-enc", "user-gost-cyr", "user-rsa",
                               "user-gost-revoked"}},
      {"(cn=Nobody)", {}},
      {"(cn=ivan petrov)", {"user-gost"}},  // cn matches without regard to case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Found found = Search(server, c.filter);
    EXPECT_EQ(found.rc, LDAP_SUCCESS);
    EXPECT_EQ(found.uids, c.uids);
    // Each returned certificate must be one of the expected users' DER encodings, and there must
    // be exactly one per expected uid.
    ASSERT_EQ(found.certs.size(), c.uids.size());
    for (const auto& der : found.certs) {
      bool ours = false;
      for (const auto& uid : c.uids) ours = ours || der == pki_->Get(uid).certDer;
      EXPECT_TRUE(ours);
    }
  }
}

TEST_F(LdapServerTest, TheCommandLineClientSeesTheEntries) {
  LdapServer server;
  const std::string dn = server.AddCertificate(pki_->Get("user-gost-sign"));
  // The entry's dn is built from the uid under the people folder of the default suffix.
  EXPECT_EQ(dn, "uid=user-gost-sign,ou=people,dc=test,dc=local");
  std::string out = RunProgram({"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", server.Url(), "-b",
                                server.Suffix(), "(mail=olga.sidorova@test.local)", "cn", "userCertificate;binary"});
  EXPECT_NE(out.find("dn: " + dn), std::string::npos) << out;
  EXPECT_NE(out.find("cn: Olga Sidorova"), std::string::npos) << out;
  EXPECT_NE(out.find("userCertificate;binary:: "), std::string::npos) << out;

  server.DeleteEntry(dn);
  EXPECT_TRUE(Search(server, "(mail=olga.sidorova@test.local)").uids.empty());
}

TEST_F(LdapServerTest, WithoutAnonymousReadOnlyTheReaderFindsEntries) {
  LdapServer server({.anonymousRead = false, .readerPassword = "reader-pass"});
  server.AddCertificate(pki_->Get("user-gost"));
  EXPECT_EQ(server.ReaderPassword(), "reader-pass");

  Found anonymous = Search(server, "(cn=Ivan Petrov)");
  // Without anonymous read, an unbound search may be refused outright or may succeed with nothing
  // found. Both pass.
  EXPECT_TRUE(anonymous.rc != LDAP_SUCCESS || anonymous.uids.empty());
  EXPECT_TRUE(anonymous.certs.empty());

  Found reader = Search(server, "(cn=Ivan Petrov)", server.ReaderDn(), "reader-pass");
  EXPECT_EQ(reader.rc, LDAP_SUCCESS);
  EXPECT_EQ(reader.uids, std::set<std::string>{"user-gost"});

  // A wrong password fails at the bind, which returns LDAP_INVALID_CREDENTIALS.
  EXPECT_EQ(Search(server, "(cn=Ivan Petrov)", server.ReaderDn(), "wrong").rc, LDAP_INVALID_CREDENTIALS);
}

TEST_F(LdapServerTest, AnonymousServerStillKnowsTheReader) {
  LdapServer server;
  server.AddCertificate(pki_->Get("user-gost"));
  EXPECT_EQ(Search(server, "(cn=Ivan Petrov)", server.ReaderDn(), server.ReaderPassword()).uids,
            std::set<std::string>{"user-gost"});
  // Passwords are never readable.
  EXPECT_EQ(RunProgram({"/usr/bin/ldapsearch", "-x", "-LLL", "-H", server.Url(), "-b", server.ReaderDn(),
                        "-s", "base", "userPassword"})
                .find("userPassword"),
            std::string::npos);
}

// The two servers have distinct ports and suffixes, and each sees only its own entry. When they go
// out of scope, both folders must be gone and neither port may answer.
TEST_F(LdapServerTest, TwoServersRunSideBySideAndLeaveNothingBehind) {
  std::filesystem::path dirA, dirB;
  int portA = 0, portB = 0;
  {
    LdapServer a;
    LdapServer b({.suffix = "o=second"});
    a.AddCertificate(pki_->Get("user-gost"));
    b.AddCertificate(pki_->Get("user-rsa"));
    EXPECT_NE(a.Port(), b.Port());
    EXPECT_EQ(Search(a, "(cn=*)").uids, std::set<std::string>{"user-gost"});
    EXPECT_EQ(Search(b, "(cn=*)").uids, std::set<std::string>{"user-rsa"});
    dirA = a.Dir();
    dirB = b.Dir();
    portA = a.Port();
    portB = b.Port();
    EXPECT_TRUE(std::filesystem::exists(dirA / "slapd.conf"));
  }
  EXPECT_FALSE(std::filesystem::exists(dirA));
  EXPECT_FALSE(std::filesystem::exists(dirB));
  EXPECT_FALSE(PortAnswers(portA));
  EXPECT_FALSE(PortAnswers(portB));
}

}  // namespace
