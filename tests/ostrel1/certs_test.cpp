// Certificate searches: selectors, key-usage and validity filtering, the
// records and their copies, the subject text form.
#include <algorithm>
#include <cstring>

#include "tests/ostrel1/ostrel1_support.h"

namespace ostrel1_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Fixture for certificate searches on contexts opened over the test PKI's stores.
class Certs : public PkiTest {
 protected:
  // Subject of a PKI entity in the rendered text form that searches match against.
  std::string SubjectOf(const std::string& name) { return RenderedSubject(Pki().Get(name).subject); }

  // The subjects a search finds; its code in `rc` (the result released).
  std::vector<std::string> Find(CryptoContext context, uint32_t flags, const char* text, uint32_t selector,
                                uint32_t& rc) {
    // The search code goes out through `rc` while the found subjects are returned. On failure the
    // result must stay empty. The result is freed on every path and its certs pointer must come
    // back null.
    const FindCertParams params = SearchParams(flags, text, selector);
    FindCertResult result{};
    rc = OSTL_FindCert(context, &params, &result);
    if (rc != 0) {
      EXPECT_EQ(result.count, 0u);
      EXPECT_EQ(result.certs, nullptr);
    }
    std::vector<std::string> subjects = Subjects(result);
    // Freeing is done even after a failed search; freeing an empty result returns 0.
    EXPECT_EQ(OSTL_FreeFindResult(context, &result), 0u);
    EXPECT_EQ(result.certs, nullptr);
    return subjects;
  }
};

// An exact-subject search finds one record. It carries subject, issuer, the serial as text and as
// bytes, key usage, extended key usage OIDs, and extra text that starts with "Valid from ".
TEST_F(Certs, TheServiceSearchFindsARecipientByItsExactSubject) {
  CryptoContext context = Open("user-gost");
  const fixtures::PkiEntity& user = Pki().Get("user-gost");
  const std::string subject = SubjectOf("user-gost");
  EXPECT_EQ(subject, "EMAIL=ivan.petrov@test.local,CN=Ivan Petrov,OU=Accounting,O=Test Org,L=Moscow,ST=Moscow,C=RU");
  const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectBySubject);
  FindCertResult result{};
  ASSERT_EQ(OSTL_FindCert(context, &params, &result), 0u) << Joined(PopLines(context));
  ASSERT_EQ(result.count, 1u);
  const CertRecord& record = result.certs[0];
  EXPECT_STREQ(record.subject, subject.c_str());
  EXPECT_STREQ(record.issuer, "CN=Test Issuing CA GOST,O=Halvarn Test PKI,C=RU");
  EXPECT_EQ(std::string(record.serial), user.serialHex);
  // The length must match before a vector is built from serialBytes.
  ASSERT_EQ(record.serialLength, user.serial.size());
  EXPECT_EQ(std::vector<uint8_t>(record.serialBytes, record.serialBytes + record.serialLength), user.serial);
  // digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement: bits 0..4.
  EXPECT_EQ(record.keyUsage, 0x1F);
  // record.oids points to oidCount strings.
  std::vector<std::string> oids(record.oids, record.oids + record.oidCount);
  EXPECT_THAT(oids, Contains("1.3.6.1.5.5.7.3.4"));  // emailProtection
  EXPECT_THAT(oids, Contains("1.3.6.1.5.5.7.3.2"));  // clientAuth
  EXPECT_EQ(std::string(record.extraText).rfind("Valid from ", 0), 0u) << record.extraText;
  EXPECT_EQ(OSTL_FreeFindResult(context, &result), 0u);
}

// kFindSelectBySubject compares the subject exactly. kFindSelectSubjectList ignores case, Cyrillic
// included. A part of a subject is not found.
TEST_F(Certs, SubjectsAreMatchedExactlyForTheServiceAndIgnoringCaseForTheChooser) {
  CryptoContext context = Open("user-gost");
  std::string lower = SubjectOf("user-gost");
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  const std::string cyrillic = SubjectOf("user-gost-cyr");
  const std::string cyrillicUpper = Ansi(
      "EMAIL=IVAN.SIDOROV@TEST.LOCAL,CN=ИВАН СИДОРОВ,OU=БУХГАЛТЕРИЯ,O=ООО ТЕСТ,L=МОСКВА,ST=МОСКВА,C=RU");
  EXPECT_EQ(cyrillic, Ansi("EMAIL=ivan.sidorov@test.local,CN=Иван Сидоров,OU=Бухгалтерия,O=ООО Тест,L=Москва,"
                           "ST=Москва,C=RU"));
  struct Case {
    std::string name, text;
    uint32_t selector, code;
    std::string found;
  };
  const Case cases[] = {
      {"exact", SubjectOf("user-gost"), kFindSelectBySubject, 0, SubjectOf("user-gost")},
      {"other case, exact", lower, kFindSelectBySubject, CryptoErrCertNotFound, ""},
      {"other case, chooser", lower, kFindSelectSubjectList, 0, SubjectOf("user-gost")},
      {"Cyrillic, exact", cyrillic, kFindSelectBySubject, 0, cyrillic},
      {"Cyrillic upper case, chooser", cyrillicUpper, kFindSelectSubjectList, 0, cyrillic},
      {"Cyrillic upper case, exact", cyrillicUpper, kFindSelectBySubject, CryptoErrCertNotFound, ""},
      {"a part of a subject", "CN=Ivan Petrov", kFindSelectBySubject, CryptoErrCertNotFound, ""},
      {"unknown subject", "CN=Nobody,C=RU", kFindSelectSubjectList, CryptoErrCertNotFound, ""},
  };
  // SCOPED_TRACE labels each case's failures with its name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t rc = 0;
    const auto subjects = Find(context, 0, c.text.c_str(), c.selector, rc);
    EXPECT_EQ(rc, c.code);
    if (c.code == 0) {
      EXPECT_THAT(subjects, ElementsAre(c.found));
    } else {
      // For each failing case, the first popped line's error carries the code tag and its data
      // quotes the searched text.
      const auto lines = PopLines(context);
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines[0].error.find(CodeTag(c.code)), std::string::npos);
      EXPECT_NE(lines[0].data.find(c.text), std::string::npos) << Joined(lines);
    }
  }
}

// With kFindFlagAnyKeyUsage every listed user is found. Without it, signing-only, revoked, expired
// and not-yet-valid certificates are refused, each with its reason in the lines.
TEST_F(Certs, OnlyCertificatesValidForEncryptionAreFoundForRecipients) {
  CryptoContext context = Open("user-gost");
  struct Case {
    std::string user;
    bool recipient;  // found without kFindFlagAnyKeyUsage
    std::string reason;
  };
  const Case cases[] = {
      {"user-gost", true, ""},
      {"user-gost-enc", true, ""},
      {"user-rsa", true, ""},
      {"user-gost-sign", false, "key usage"},
      {"user-gost-revoked", false, "revoked"},
      {"user-gost-expired", false, "expired"},
      {"user-gost-notyet", false, "not yet valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string subject = SubjectOf(c.user);
    uint32_t rc = 0;
    // rc is read only after Find has filled it.
    EXPECT_THAT(Find(context, kFindFlagAnyKeyUsage, subject.c_str(), kFindSelectBySubject, rc), ElementsAre(subject));
    EXPECT_EQ(rc, 0u);
    const auto found = Find(context, 0, subject.c_str(), kFindSelectBySubject, rc);
    if (c.recipient) {
      EXPECT_EQ(rc, 0u);
      EXPECT_THAT(found, ElementsAre(subject));
    } else {
      EXPECT_EQ(rc, CryptoErrCertNotFound);
      const std::string lines = Joined(PopLines(context));
      EXPECT_NE(lines.find(c.reason), std::string::npos) << lines;
    }
  }
  // The listing for recipients against the listing of everything.
  uint32_t rc = 0;
  // A plain listing gives just the four recipients. With any key usage, roots, the CA, the
  // signing-only and the revoked certificates appear as well.
  EXPECT_THAT(Find(context, 0, nullptr, kFindSelectList, rc),
              UnorderedElementsAreArray({SubjectOf("user-gost"), SubjectOf("user-gost-enc"), SubjectOf("user-gost-cyr"),
                                         SubjectOf("user-rsa")}));
  const auto all = Find(context, kFindFlagAnyKeyUsage, nullptr, kFindSelectList, rc);
  for (const char* name : {"root-gost", "ca-gost", "root-rsa", "user-gost-sign", "user-gost-revoked", "user-rsa"}) {
    EXPECT_THAT(all, Contains(SubjectOf(name)));
  }
}

// A copied store without the root-gost files breaks the GOST chain. Only the RSA user stays a
// recipient, and the lines report the missing local issuer.
TEST_F(Certs, WithoutItsTrustAnchorNoCertificateIsARecipient) {
  const fs::path store = Work() / "store";
  fs::copy(Pki().StoreDir(), store);
  for (const auto& entry : fs::directory_iterator(store)) {
    // rfind(..., 0) == 0 removes every file whose name starts with root-gost.
    if (entry.path().filename().string().rfind("root-gost", 0) == 0) fs::remove(entry.path());
  }
  const std::string pse = Pki().Get("user-rsa").pseDir.string();
  const std::string local = store.string();
  const CryptoInitParams params = InitParams(pse, local);
  CryptoContext context = nullptr;
  // An init failure has no context, so its lines are popped with nullptr.
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u) << Joined(PopLines(nullptr));
  opened_.push_back(context);
  uint32_t rc = 0;
  EXPECT_THAT(Find(context, 0, nullptr, kFindSelectList, rc), ElementsAre(SubjectOf("user-rsa")));
  const std::string gost = SubjectOf("user-gost");
  EXPECT_TRUE(Find(context, 0, gost.c_str(), kFindSelectBySubject, rc).empty());
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  const std::string lines = Joined(PopLines(context));
  EXPECT_NE(lines.find("unable to get local issuer certificate"), std::string::npos) << lines;
}

// Changes to the store directory are seen by the same context between searches. A removed
// certificate is not found, an added PEM file is found, and a duplicate DER file still gives one
// match.
TEST_F(Certs, TheLocalStoreIsReadAgainWhenItChanges) {
  const fs::path store = Work() / "store";
  fs::copy(Pki().StoreDir(), store);
  fs::remove(store / "user-gost-enc.cer");
  const std::string pse = Pki().Get("user-gost").pseDir.string();
  const std::string local = store.string();
  const CryptoInitParams params = InitParams(pse, local);
  CryptoContext context = nullptr;
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u) << Joined(PopLines(nullptr));
  opened_.push_back(context);
  const std::string subject = SubjectOf("user-gost-enc");
  uint32_t rc = 0;
  // Only rc matters here; the returned subjects are ignored.
  Find(context, 0, subject.c_str(), kFindSelectBySubject, rc);
  EXPECT_EQ(rc, CryptoErrCertNotFound);
  // PEM this time, beside the DER files.
  fs::copy(Pki().Get("user-gost-enc").certPemPath, store / "added.pem");
  EXPECT_THAT(Find(context, 0, subject.c_str(), kFindSelectBySubject, rc), ElementsAre(subject));
  // The same certificate twice counts once.
  fs::copy(Pki().Get("user-gost-enc").certDerPath, store / "again.cer");
  EXPECT_THAT(Find(context, 0, subject.c_str(), kFindSelectBySubject, rc), ElementsAre(subject));
  fs::remove(store / "added.pem");
  fs::remove(store / "again.cer");
  Find(context, 0, subject.c_str(), kFindSelectBySubject, rc);
  EXPECT_EQ(rc, CryptoErrCertNotFound);
}

// Records copied into a RecipientCertArray encrypt only on the context that found them, and only
// until that search result is freed. A zeroed record and a count of 0 are refused with their own
// codes.
TEST_F(Certs, CopiedRecordsNameTheirCertificateUntilTheResultIsReleased) {
  CryptoContext context = Open("user-gost");
  CryptoContext other = Open("user-rsa");
  const std::string subject = SubjectOf("user-rsa");
  const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectBySubject);
  FindCertResult result{};
  ASSERT_EQ(OSTL_FindCert(context, &params, &result), 0u);
  RecipientCertArray recipients;
  recipients.Append(result);
  ASSERT_EQ(recipients.Count(), 1u);
  const std::string plain = "for John";
  // The blob points into `plain`'s bytes; const_cast only fits the blob's non-const pointer type.
  DataBlob in{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(plain.data()))};
  // Encrypts `in` in memory for the given records. The output pointer must be null exactly when
  // the call fails, and it is freed each time so that only the code is returned.
  auto encrypt = [&](CryptoContext on, CertRecord* records, uint32_t count) {
    EncryptParams encrypt{};
    encrypt.flags = kEncryptFlagsMem;
    encrypt.certCount = count;
    encrypt.certs = records;
    DataBlob out{};
    const uint32_t rc = OSTL_EncryptMem(on, &encrypt, &in, &out);
    EXPECT_EQ(out.data == nullptr, rc != 0);
    OSTL_FreeMem(on, out.data);
    return rc;
  };
  EXPECT_EQ(encrypt(context, recipients.Data(), recipients.Count()), 0u) << Joined(PopLines(context));
  // The same records are refused on the other context.
  EXPECT_EQ(encrypt(other, recipients.Data(), recipients.Count()), ostrel1::kErrBadCertRecord);  // another context's
  CertRecord zeroed{};
  EXPECT_EQ(encrypt(context, &zeroed, 1), ostrel1::kErrBadCertRecord);
  EXPECT_EQ(encrypt(context, recipients.Data(), 0), ostrel1::kErrNoRecipients);
  ASSERT_EQ(OSTL_FreeFindResult(context, &result), 0u);
  // After the search result is freed, the copies no longer name a certificate.
  EXPECT_EQ(encrypt(context, recipients.Data(), recipients.Count()), ostrel1::kErrBadCertRecord);
  const auto lines = PopLines(context);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].data.find("certificate 1 of 1"), std::string::npos) << Joined(lines);
  // Clears the lines left on the other context by its refused call.
  PopLines(other);
}

// An unknown selector and a missing text for a subject search give kErrBadSearch. A result the
// library never produced is refused on release, while a zeroed result is released with 0.
TEST_F(Certs, MalformedSearchesAndReleasesAreRefused) {
  CryptoContext context = Open("user-gost");
  uint32_t rc = 0;
  Find(context, 0, "CN=X", 0x12345, rc);
  EXPECT_EQ(rc, ostrel1::kErrBadSearch);
  Find(context, 0, nullptr, kFindSelectBySubject, rc);
  EXPECT_EQ(rc, ostrel1::kErrBadSearch);
  FindCertResult stranger{};
  CertRecord record{};
  stranger.count = 1;
  stranger.certs = &record;
  EXPECT_EQ(OSTL_FreeFindResult(context, &stranger), ostrel1::kErrInvalidParameter);
  FindCertResult empty{};
  EXPECT_EQ(OSTL_FreeFindResult(context, &empty), 0u);
  PopLines(context);
}

}  // namespace
}  // namespace ostrel1_test
