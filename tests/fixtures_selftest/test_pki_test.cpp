// The test PKI: chains and CRLs verify as a local store would check them,
// files and key stores are laid out as promised, and the keys sign and
// decrypt real CMS messages.
#include "fixtures/test_pki.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "fixtures/scratch_folder.h"
#include "fixtures_selftest/selftest_util.h"

namespace {

using fixtures::TestPki;
using fixtures_selftest::LoadStoreFolder;
using fixtures_selftest::ReadBytes;
using fixtures_selftest::VerifyCert;

// Builds one TestPki for the whole suite in SetUpTestSuite and shares it through the static
// pointers. Tests that revoke a certificate or need a second PKI build their own TestPki in their
// own scratch folder, so the shared PKI's CRLs stay as the other tests expect them.
class TestPkiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fixtures::ScratchFolder("pki");
    // The publish base URL only shows up inside the certificates and CRL URLs, e.g.
    // CrlUrl("ca-gost") gives base + "/crl/ca-gost.crl". Nothing in this file fetches from it.
    pki_ = new TestPki(folder_->Path() / "pki", {.publishBaseUrl = "http://127.0.0.1:8"});
  }
  static void TearDownTestSuite() {
    // The PKI is deleted before the scratch folder that holds its files, the reverse of
    // construction.
    delete pki_;
    delete folder_;
  }
  static fixtures::ScratchFolder* folder_;
  static TestPki* pki_;
};
fixtures::ScratchFolder* TestPkiTest::folder_ = nullptr;
TestPki* TestPkiTest::pki_ = nullptr;

// Masks with 07777 to keep the permission bits plus setuid/setgid/sticky and drop the file-type
// bits, so a regular file with rw------- compares equal to 0600. A failed stat records a non-fatal
// failure and returns 0 from the zeroed struct.
mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Returns the first subject entry of the given NID, converted to UTF-8 so that a Cyrillic common
// name can be compared with a UTF-8 literal. A missing field gives "<absent>", which turns a
// lookup miss into a readable string mismatch.
std::string NameField(X509* cert, int nid) {
  X509_NAME* name = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(name, nid, -1);
  if (i < 0) return "<absent>";
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return text;
}

// Reads the first PEM private key of the file with no passphrase callback. Gives null when the
// file cannot be opened or holds no readable key.
fixtures::EvpPkeyPtr ReadKey(const std::filesystem::path& file) {
  fixtures::BioPtr bio(BIO_new_file(file.c_str(), "r"));
  return fixtures::EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Same as ReadKey, for the first PEM certificate of the file.
fixtures::X509Ptr ReadCertPem(const std::filesystem::path& file) {
  fixtures::BioPtr bio(BIO_new_file(file.c_str(), "r"));
  return fixtures::X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Each case loads the store folder anew and verifies one certificate with no untrusted
// intermediates. Folders holding CRLs turn on CRL checks of the whole chain, so the expired-CRL
// folder fails the valid "user-gost" and "user-rsa" with CRL_HAS_EXPIRED, not with a certificate
// error.
TEST_F(TestPkiTest, ChainsAndCrlsVerifyAgainstTheStoreFolders) {
  struct Case {
    std::filesystem::path store;
    const char* name;
    int expected;
  } cases[] = {
      {pki_->StoreDir(), "ca-gost", X509_V_OK},
      {pki_->StoreDir(), "user-gost", X509_V_OK},
      {pki_->StoreDir(), "user-gost-sign", X509_V_OK},
      {pki_->StoreDir(), "user-gost-enc", X509_V_OK},
      {pki_->StoreDir(), "user-gost-cyr", X509_V_OK},
      {pki_->StoreDir(), "tsa-gost", X509_V_OK},
      {pki_->StoreDir(), "user-rsa", X509_V_OK},
      {pki_->StoreDir(), "tsa-rsa", X509_V_OK},
      {pki_->StoreDir(), "user-gost-revoked", X509_V_ERR_CERT_REVOKED},
      {pki_->StoreDir(), "user-gost-expired", X509_V_ERR_CERT_HAS_EXPIRED},
      {pki_->StoreDir(), "user-gost-notyet", X509_V_ERR_CERT_NOT_YET_VALID},
      {pki_->ExpiredCrlStoreDir(), "user-gost", X509_V_ERR_CRL_HAS_EXPIRED},
      {pki_->ExpiredCrlStoreDir(), "user-rsa", X509_V_ERR_CRL_HAS_EXPIRED},
  };
  for (const auto& c : cases) {
    auto store = LoadStoreFolder(c.store);
    EXPECT_EQ(VerifyCert(store.get(), pki_->Get(c.name).cert.get()), c.expected)
        << c.name << " against " << c.store.filename();
  }
  // The in-memory store says the same as the folder.
  auto memory = pki_->MakeStore(true);
  // The revoked case below shows that the in-memory store applies the CA's CRL as the folder does.
  EXPECT_EQ(VerifyCert(memory.get(), pki_->Get("user-gost").cert.get()), X509_V_OK);
  EXPECT_EQ(VerifyCert(memory.get(), pki_->Get("user-gost-revoked").cert.get()), X509_V_ERR_CERT_REVOKED);
}

TEST_F(TestPkiTest, ACertificateOfAnotherPkiDoesNotVerify) {
  fixtures::ScratchFolder other("pki-other");
  TestPki stranger(other.Path(), {.rsa = false});
  auto store = LoadStoreFolder(pki_->StoreDir());
  // The stranger's issuers go in as untrusted intermediates, so the chain can be built up to the
  // stranger's own root. Without them the failure would only be a missing issuer, and the test
  // would not show that trust is what fails.
  int error = VerifyCert(store.get(), stranger.Get("user-gost").cert.get(), stranger.IssuersOf("user-gost"));
  // Same names, other keys: the chain ends in a root the store does not trust.
  EXPECT_NE(error, X509_V_OK);
}

// Uses a PKI of its own, so the revocation never reaches the suite's shared pki_.
TEST_F(TestPkiTest, RevokingLaterRewritesEveryCopyOfTheCrl) {
  fixtures::ScratchFolder dir("pki-revoke");
  TestPki pki(dir.Path(), {.rsa = false});
  const auto& late = pki.Issue({.name = "user-late", .subject = {.cn = "Late User", .c = "RU"}, .issuer = "ca-gost"});
  EXPECT_EQ(VerifyCert(LoadStoreFolder(pki.StoreDir()).get(), late.cert.get()), X509_V_OK);
  // Snapshot of the CA's CRL before the revocation, compared below to prove the file was
  // rewritten, not only the copy in memory.
  const auto before = ReadBytes(pki.CrlPath("ca-gost"));

  pki.Revoke("user-late", CRL_REASON_SUPERSEDED);

  EXPECT_EQ(VerifyCert(LoadStoreFolder(pki.StoreDir()).get(), late.cert.get()), X509_V_ERR_CERT_REVOKED);
  const auto after = ReadBytes(pki.CrlPath("ca-gost"));
  EXPECT_NE(before, after);
  // The published copy and the store-folder copy must be byte-identical to the CRL at CrlPath, so
  // a client that reads any of the three sees the revocation.
  EXPECT_EQ(ReadBytes(pki.PublishDir() / "crl" / "ca-gost.crl"), after);
  EXPECT_EQ(ReadBytes(pki.StoreDir() / "ca-gost.crl"), after);
  X509_REVOKED* entry = nullptr;
  // X509_CRL_get0_by_cert returns 1 when the certificate's serial is listed, 0 when it is not.
  EXPECT_EQ(X509_CRL_get0_by_cert(pki.CurrentCrl("ca-gost"), &entry, late.cert.get()), 1);
  // The expired CRL was issued before the revocation and does not list it.
  EXPECT_EQ(X509_CRL_get0_by_cert(pki.ExpiredCrl("ca-gost"), &entry, late.cert.get()), 0);
}

// Checks the on-disk layout of every certificate: the key file and the key store key are 0600, and
// the key store folder is 0700. The DER file matches certDer, and the key store's PEM certificate
// and key match the in-memory certificate.
TEST_F(TestPkiTest, FilesAndKeyStoresOfEveryCertificate) {
  for (const auto& name : pki_->Names()) {
    SCOPED_TRACE(name);
    const auto& e = pki_->Get(name);
    EXPECT_EQ(Mode(e.keyPath), 0600u);
    EXPECT_EQ(Mode(e.pseDir), 0700u);
    EXPECT_EQ(Mode(e.pseDir / TestPki::kPseKeyFile), 0600u);
    EXPECT_EQ(ReadBytes(e.certDerPath), e.certDer);
    auto pem = ReadCertPem(e.pseDir / TestPki::kPseCertFile);
    ASSERT_TRUE(pem);
    EXPECT_EQ(X509_cmp(pem.get(), e.cert.get()), 0);
    auto key = ReadKey(e.pseDir / TestPki::kPseKeyFile);
    ASSERT_TRUE(key) << fixtures::OpensslFailure("key of the key store");
    EXPECT_EQ(X509_check_private_key(e.cert.get(), key.get()), 1);
    if (e.keyType == fixtures::KeyType::kGost2012_256) {
      EXPECT_EQ(EVP_PKEY_get_id(key.get()), NID_id_GostR3410_2012_256);
      // The signature algorithm follows the issuer's key type, not the subject's. A GOST-keyed
      // certificate is signed with GOST 2012-256 exactly when its issuer's key is GOST too.
      EXPECT_EQ(X509_get_signature_nid(e.cert.get()) == NID_id_tc26_signwithdigest_gost3410_2012_256,
                pki_->Get(e.issuer).keyType == fixtures::KeyType::kGost2012_256);
    } else {
      EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_RSA);
      EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    }
    // Only CA certificates are written into the store folder as .cer files. End-entity
    // certificates must not be there.
    EXPECT_EQ(std::filesystem::exists(pki_->StoreDir() / (name + ".cer")), e.isCa);
  }
}

TEST_F(TestPkiTest, SubjectFieldsUsagesAndDistributionPoints) {
  X509* ivan = pki_->Get("user-gost").cert.get();
  EXPECT_EQ(NameField(ivan, NID_commonName), "Ivan Petrov");
  EXPECT_EQ(NameField(ivan, NID_organizationName), "Test Org");
  EXPECT_EQ(NameField(ivan, NID_organizationalUnitName), "Accounting");
  EXPECT_EQ(NameField(ivan, NID_countryName), "RU");
  EXPECT_EQ(NameField(ivan, NID_pkcs9_emailAddress), "ivan.petrov@test.local");
  EXPECT_EQ(NameField(ivan, NID_localityName), "Moscow");
  EXPECT_EQ(NameField(ivan, NID_stateOrProvinceName), "Moscow");
  EXPECT_EQ(NameField(pki_->Get("user-gost-cyr").cert.get(), NID_commonName), "Иван Сидоров");

  struct Usage {
    const char* name;
    uint32_t keyUsage;
  } usages[] = {
      {"user-gost", fixtures::kSigningUsage | fixtures::kEncipherUsage},
      {"user-gost-sign", fixtures::kSigningUsage},
      {"user-gost-enc", fixtures::kEncipherUsage},
      {"tsa-gost", fixtures::kSigningUsage},
      {"ca-gost", fixtures::kKeyCertSign | fixtures::kCrlSign},
  };
  // X509_get_key_usage returns OpenSSL's KU_* bit encoding, so the fixtures' usage constants must
  // use the same bits for these equalities to hold.
  for (const auto& u : usages) EXPECT_EQ(X509_get_key_usage(pki_->Get(u.name).cert.get()), u.keyUsage) << u.name;

  for (const char* tsa : {"tsa-gost", "tsa-rsa"}) {
    X509* cert = pki_->Get(tsa).cert.get();
    // Besides the timestamp-signing purpose, the loop reads the extended key usage extension
    // directly and asserts that it is marked critical.
    EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_TIMESTAMP_SIGN, 0), 1) << tsa;
    int i = X509_get_ext_by_NID(cert, NID_ext_key_usage, -1);
    ASSERT_GE(i, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(cert, i)), 1) << tsa;
  }

  // The decoded distribution points belong to the caller and are freed after the checks. The path
  // read is: first distribution point, its full name, first general name, which must be a URI.
  auto* points = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(ivan, NID_crl_distribution_points, nullptr, nullptr));
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(sk_DIST_POINT_num(points), 1);
  GENERAL_NAME* uri = sk_GENERAL_NAME_value(sk_DIST_POINT_value(points, 0)->distpoint->name.fullname, 0);
  ASSERT_EQ(uri->type, GEN_URI);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri->d.uniformResourceIdentifier))),
            "http://127.0.0.1:8/crl/ca-gost.crl");
  EXPECT_EQ(pki_->CrlUrl("ca-gost"), "http://127.0.0.1:8/crl/ca-gost.crl");
  CRL_DIST_POINTS_free(points);
  // -1 means the root carries no CRL distribution point extension at all.
  EXPECT_EQ(X509_get_ext_by_NID(pki_->Get("root-gost").cert.get(), NID_crl_distribution_points, -1), -1);
}

// Signs with the key and certificate read back from each key store, leaving the digest to
// CMS_sign's default for the key type: Streebog-256 for GOST keys and SHA-256 for RSA. Revoked and
// expired signers must then fail CMS_verify against the store folder.
TEST_F(TestPkiTest, CmsSignaturesOfTheKeyStoresVerify) {
  const std::string message = "file content to sign\n";
  struct Case {
    const char* name;
    int digestNid;
    bool valid;
  } cases[] = {
      {"user-gost", NID_id_GostR3411_2012_256, true},
      {"user-gost-cyr", NID_id_GostR3411_2012_256, true},
      {"user-rsa", NID_sha256, true},
      {"user-gost-revoked", NID_id_GostR3411_2012_256, false},
      {"user-gost-expired", NID_id_GostR3411_2012_256, false},
  };
  auto store = LoadStoreFolder(pki_->StoreDir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& e = pki_->Get(c.name);
    auto key = ReadKey(e.pseDir / TestPki::kPseKeyFile);
    auto cert = ReadCertPem(e.pseDir / TestPki::kPseCertFile);
    ASSERT_TRUE(key && cert);
    fixtures::BioPtr in(BIO_new_mem_buf(message.data(), static_cast<int>(message.size())));
    fixtures::CmsPtr cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_BINARY));
    ASSERT_TRUE(cms) << fixtures::OpensslFailure("CMS_sign");

    X509_ALGOR* digest = nullptr;
    // Reads the digest algorithm of the first signer, the only one that CMS_sign added here.
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr, nullptr,
                             &digest, nullptr);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    EXPECT_EQ(OBJ_obj2nid(oid), c.digestNid);

    // Round trip through DER, as a signed file would travel.
    unsigned char* der = nullptr;
    int len = i2d_CMS_ContentInfo(cms.get(), &der);
    const unsigned char* p = der;
    fixtures::CmsPtr read(d2i_CMS_ContentInfo(nullptr, &p, len));
    OPENSSL_free(der);
    ASSERT_TRUE(read);
    fixtures::BioPtr out(BIO_new(BIO_s_mem()));
    int ok = CMS_verify(read.get(), nullptr, store.get(), nullptr, out.get(), CMS_BINARY);
    // Clears OpenSSL's error queue so that an expected failure leaves nothing for the next case's
    // OpensslFailure message.
    ERR_clear_error();
    EXPECT_EQ(ok == 1, c.valid);
    if (c.valid) {
      char* data = nullptr;
      long n = BIO_get_mem_data(out.get(), &data);
      EXPECT_EQ(std::string(data, static_cast<size_t>(n)), message);
    }
  }
}

TEST_F(TestPkiTest, TamperedContentFailsTheDetachedSignature) {
  const auto& e = pki_->Get("user-gost");
  const std::string message = "detached content";
  fixtures::BioPtr in(BIO_new_mem_buf(message.data(), static_cast<int>(message.size())));
  // CMS_DETACHED leaves the content out of the structure, so it must be passed again as the data
  // BIO when verifying.
  fixtures::CmsPtr cms(CMS_sign(e.cert.get(), e.key.get(), nullptr, in.get(), CMS_BINARY | CMS_DETACHED));
  ASSERT_TRUE(cms);
  auto store = LoadStoreFolder(pki_->StoreDir());
  // The original content must verify. The copy that differs only in the case of one letter must
  // not.
  for (const std::string& content : {message, std::string("detached Content")}) {
    fixtures::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    int ok = CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY);
    ERR_clear_error();
    EXPECT_EQ(ok == 1, content == message) << content;
  }
}

TEST_F(TestPkiTest, EnvelopedDataForGostAndRsaRecipientsDecrypts) {
  struct Case {
    const char* name;
    const char* cipher;
  } cases[] = {
      // The GOST engine wraps keys for kuznyechik/magma in CTR-ACPKM mode
      // and for GOST 28147-89, not for the CBC modes. (The -omac variants
      // work too but leak an ASN1_OBJECT inside the engine at every use.)
      {"user-gost-enc", "kuznyechik-ctr-acpkm"},
      {"user-gost", "magma-ctr-acpkm"},
      {"user-gost-cyr", "gost89"},
      {"user-rsa", "aes-256-cbc"},
  };
  const std::string message = "secret payload";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& e = pki_->Get(c.name);
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(c.cipher);
    ASSERT_NE(cipher, nullptr);
    // GOST recipients need the recipient's key context made at once
    // (CMS_KEY_PARAM) and told the content cipher before the key is wrapped;
    // plain CMS_encrypt fails on them with "ctrl failure".
    fixtures::BioPtr in(BIO_new_mem_buf(message.data(), static_cast<int>(message.size())));
    // CMS_PARTIAL leaves the enveloped structure open, with no recipients, so that the recipient
    // can be added with CMS_KEY_PARAM and its key context set before CMS_final encrypts.
    fixtures::CmsPtr cms(CMS_encrypt(nullptr, in.get(), cipher, CMS_BINARY | CMS_PARTIAL));
    ASSERT_TRUE(cms);
    CMS_RecipientInfo* ri = CMS_add1_recipient(cms.get(), e.cert.get(), nullptr, nullptr, CMS_BINARY | CMS_KEY_PARAM);
    ASSERT_NE(ri, nullptr) << fixtures::OpensslFailure("CMS_add1_recipient");
    int set = EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(ri), -1, -1, EVP_PKEY_CTRL_CIPHER,
                                EVP_CIPHER_get_nid(cipher), nullptr);
    // -2 means the key type does not support this control (the RSA case). It is accepted, while
    // other failures are not.
    EXPECT_TRUE(set > 0 || set == -2);
    // CMS_final reads the message from the same input BIO and wraps the content key for the
    // recipient added above.
    ASSERT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1) << fixtures::OpensslFailure("CMS_final");
    fixtures::BioPtr out(BIO_new(BIO_s_mem()));
    // The recipient's certificate selects its RecipientInfo, and its private key unwraps the
    // content key.
    ASSERT_EQ(CMS_decrypt(cms.get(), e.key.get(), e.cert.get(), nullptr, out.get(), CMS_BINARY), 1)
        << fixtures::OpensslFailure("CMS_decrypt");
    char* data = nullptr;
    long n = BIO_get_mem_data(out.get(), &data);
    EXPECT_EQ(std::string(data, static_cast<size_t>(n)), message);
  }
}

}  // namespace
