// OSTL_Ctrl's CRL reload: CRLs fetched over HTTP from the distribution
// points of the local store's certificates, checked against their issuers
// before they are stored (then refusing the revoked as recipients and as
// signers), the context flags, and the report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "fixtures/tsp_server.h"
#include "platform/registry.h"
#include "tests/ostrel1/signing_support.h"

namespace ostrel1_test {
namespace {

using ::testing::HasSubstr;
using namespace ostrel1;

// Holds the outcome of one kCtrlReloadCrl request: rc is OSTL_Ctrl's code, and report is the text
// it wrote into the caller's buffer.
struct Reloaded {
  uint32_t rc = 0;
  std::string report;
};

// A PKI whose certificates name the HTTP server as their distribution
// point, and a local store of its own (CA certificates, CRLs as made at the
// start, the correspondents' certificates) that only reloads change.
class CrlReload : public ::testing::Test {
 protected:
  // The server comes first because its base URL goes into the certificates' distribution points.
  // Only after the PKI is made can the server be told to serve the PKI's publish folder.
  void SetUp() override {
    scratch_ = std::make_unique<fixtures::ScratchFolder>("ostrel1-crl");
    server_ = std::make_unique<fixtures::TspServer>();
    fixtures::TestPki::Options options;
    options.publishBaseUrl = server_->BaseUrl();
    options.rsa = false;
    pki_ = std::make_unique<fixtures::TestPki>(scratch_->Path() / "pki", options);
    server_->SetFilesRoot(pki_->PublishDir());
    // The three correspondents' certificates are added to the PKI's store, which is then copied to
    // Store(); reloads write to that copy.
    for (const char* name : {"user-gost", "user-gost-enc", "user-gost-sign"}) pki_->CopyToStore(name);
    fs::copy(pki_->StoreDir(), Store());
    // This discards lines left over from the setup, so each test starts with nothing on the error
    // stack.
    PopLines(nullptr);
  }
  void TearDown() override {
    // Every context recorded in opened_, whether by Open or pushed by hand, is closed here and
    // must close with 0.
    for (CryptoContext context : opened_) EXPECT_EQ(OSTL_Uninitialize(context), 0u);
  }

  fs::path Store() const { return scratch_->Path() / "store"; }
  fs::path Work() const { return scratch_->Path(); }
  fixtures::TestPki& Pki() { return *pki_; }
  std::string SubjectOf(const std::string& name) { return RenderedSubject(Pki().Get(name).subject); }

  // By default the context has no network store and uses user-gost's key store. A failed open is
  // reported, returns nullptr and is not recorded in opened_.
  CryptoContext Open(const fs::path& store, uint32_t flags = kInitExFlagBase | kInitExFlagNoNetworkStore,
                     const std::string& user = "user-gost") {
    const std::string pse = Pki().Get(user).pseDir.string();
    const std::string local = store.string();
    CryptoInitParams params{};
    params.size = sizeof params;
    params.flags = flags;
    params.keyStore = pse.c_str();
    params.localStore = local.c_str();
    CryptoContext context = nullptr;
    EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u) << Joined(PopLines(nullptr));
    if (context != nullptr) opened_.push_back(context);
    return context;
  }

  static Reloaded Reload(CryptoContext context) {
    // The buffer starts as kCtrlTextSize zeros. The checks below make sure OSTL_Ctrl kept the
    // caller's data pointer and left the last byte zero, so the report can be read as a C string.
    std::vector<char> buffer(kCtrlTextSize, '\0');
    CtrlBlock block{kCtrlTextSize, reinterpret_cast<uint8_t*>(buffer.data())};
    Reloaded result;
    result.rc = OSTL_Ctrl(context, kCtrlReloadCrl, &block);
    EXPECT_EQ(block.data, reinterpret_cast<uint8_t*>(buffer.data()));
    EXPECT_EQ(buffer.back(), '\0');
    result.report = buffer.data();
    return result;
  }

  // The recipient search of the service; the code, the records kept in
  // `found` (released by the caller).
  static uint32_t FindRecipient(CryptoContext context, const std::string& subject, FindCertResult& found) {
    // Search flags are 0 with the by-subject selector, and found is reset first so no earlier
    // records remain in it.
    const FindCertParams params = SearchParams(0, subject.c_str(), kFindSelectBySubject);
    found = FindCertResult{};
    return OSTL_FindCert(context, &params, &found);
  }

  static uint32_t Encrypt(CryptoContext context, FindCertResult& found) {
    EncryptParams params{};
    params.flags = kEncryptFlagsMem;
    params.certCount = found.count;
    params.certs = found.certs;
    std::string plain = "for the recipient";
    DataBlob input{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(plain.data())};
    DataBlob output{};
    // Encrypts a short text in memory for every record in found.
    const uint32_t rc = OSTL_EncryptMem(context, &params, &input, &output);
    // The output is freed whatever rc is; output.data starts null, so after a failed call a null
    // pointer is freed, and that must also return 0.
    EXPECT_EQ(OSTL_FreeMem(context, output.data), 0u);
    return rc;
  }

  // Lists only files in Store() whose names begin with crl-, sorted so that two listings compare
  // equal when a reload stored the same set. The .crl copies made in SetUp do not match this
  // prefix.
  std::vector<std::string> StoredCrlFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Store())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("crl-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<fixtures::ScratchFolder> scratch_;
  std::unique_ptr<fixtures::TspServer> server_;
  std::unique_ptr<fixtures::TestPki> pki_;
  std::vector<CryptoContext> opened_;
};

TEST_F(CrlReload, PicksUpANewlyRevokedCertificateWhichIsThenRefusedForEncryption) {
  CryptoContext context = Open(Store());
  const std::string subject = SubjectOf("user-gost-enc");
  FindCertResult before{};
  ASSERT_EQ(FindRecipient(context, subject, before), 0u) << Joined(PopLines(context));

  // The revocation shows up in what the server publishes, not in Store().
  Pki().Revoke("user-gost-enc", CRL_REASON_KEY_COMPROMISE);
  // The local store still holds the CRL of before.
  EXPECT_EQ(Encrypt(context, before), 0u) << Joined(PopLines(context));

  const Reloaded reloaded = Reload(context);
  EXPECT_EQ(reloaded.rc, CryptoCodeCtrlAccepted) << reloaded.report << "\n" << Joined(PopLines(context));
  EXPECT_EQ(reloaded.report, "");
  // Exactly one GET goes to each distribution point, the issuing CA's and the root's, and both
  // CRLs are stored.
  EXPECT_EQ(server_->GetRequests("/crl/ca-gost.crl"), 1);
  EXPECT_EQ(server_->GetRequests("/crl/root-gost.crl"), 1);
  EXPECT_EQ(StoredCrlFiles().size(), 2u);  // ca-gost's and root-gost's

  // The record found before the reload names a revoked certificate now.
  EXPECT_EQ(Encrypt(context, before), kErrCertNotValid);
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr("certificate revoked"));
  EXPECT_EQ(OSTL_FreeFindResult(context, &before), 0u);
  FindCertResult after{};
  // A new search refuses the revoked certificate outright with CryptoErrCertNotFound, and the
  // lines give the reason.
  EXPECT_EQ(FindRecipient(context, subject, after), CryptoErrCertNotFound);
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr("certificate revoked"));
  EXPECT_EQ(OSTL_FreeFindResult(context, &after), 0u);
  // The others of the same CA stay recipients.
  EXPECT_EQ(FindRecipient(context, SubjectOf("user-gost"), after), 0u) << Joined(PopLines(context));
  EXPECT_EQ(OSTL_FreeFindResult(context, &after), 0u);

  // The CRLs are in the store for every context opened on it later.
  CryptoContext later = Open(Store());
  EXPECT_EQ(FindRecipient(later, subject, after), CryptoErrCertNotFound);
  EXPECT_EQ(OSTL_FreeFindResult(later, &after), 0u);

  // Loading the same CRLs again changes nothing in the store.
  const auto files = StoredCrlFiles();
  // A second reload fetches again, so the GET count reaches 2, but the set of stored file names
  // must be unchanged.
  const Reloaded again = Reload(context);
  EXPECT_EQ(again.rc, CryptoCodeCtrlAccepted) << again.report;
  EXPECT_EQ(again.report, "");
  EXPECT_EQ(server_->GetRequests("/crl/ca-gost.crl"), 2);
  EXPECT_EQ(StoredCrlFiles(), files);

  // A later CRL of the same CA replaces the one the reload stored.
  Pki().Revoke("user-gost", CRL_REASON_KEY_COMPROMISE);
  // There are still two stored files after the second revocation, so the newer ca-gost CRL took
  // the older one's place instead of being added beside it.
  EXPECT_EQ(Reload(context).rc, CryptoCodeCtrlAccepted);
  EXPECT_EQ(StoredCrlFiles().size(), 2u);
  EXPECT_EQ(FindRecipient(context, SubjectOf("user-gost"), after), CryptoErrCertNotFound);
  EXPECT_EQ(OSTL_FreeFindResult(context, &after), 0u);
}

// Answers whose body follows the headers later, or comes in pieces, are
// read whole; the paths of the distribution points go out as they stand.
TEST_F(CrlReload, CrlsThatArriveInPiecesAreReadWhole) {
  struct Case {
    int pieces;
    std::chrono::milliseconds gap;
  };
  // One piece after 300 ms tests a body that arrives well after the headers; nine pieces 40 ms
  // apart test a body split across many reads.
  for (const Case& c : {Case{1, std::chrono::milliseconds(300)}, Case{9, std::chrono::milliseconds(40)}}) {
    SCOPED_TRACE(c.pieces);
    server_->SetPieces(c.pieces, c.gap);
    CryptoContext context = Open(Store());
    const Reloaded reloaded = Reload(context);
    EXPECT_EQ(reloaded.rc, CryptoCodeCtrlAccepted) << reloaded.report << "\n" << Joined(PopLines(context));
    EXPECT_EQ(reloaded.report, "");  // both loaded or current
    // The last request target must be exactly a distribution-point path, with nothing added or
    // rewritten.
    EXPECT_THAT(server_->LastTarget(), ::testing::MatchesRegex("/crl/(ca|root)-gost\\.crl"));
  }
}

TEST_F(CrlReload, PicksUpANewlyRevokedSignerWhoseSignatureThenFailsInItsEntry) {
  CryptoContext verifier = Open(Store());
  CryptoContext first = Open(Store(), kInitExFlagBase | kInitExFlagNoNetworkStore, "user-gost");
  CryptoContext second = Open(Store(), kInitExFlagBase | kInitExFlagNoNetworkStore, "user-gost-sign");
  WriteText(Work() / "data.txt", "signed by two");
  const fs::path one = Work() / "one.p7s";
  const fs::path both = Work() / "both.p7s";
  const uint32_t attached = kSignFlagPkcs7 | kSignFlagAddCert;
  // one.p7s is user-gost's attached signature of data.txt; both.p7s adds user-gost-sign's
  // signature to one.p7s, with no data file passed.
  ASSERT_EQ(SignIn(Form::kFile, first, attached, Work() / "data.txt", {}, one), 0u) << Joined(PopLines(first));
  ASSERT_EQ(SignIn(Form::kFile, second, attached, {}, one, both), 0u) << Joined(PopLines(second));
  const uint32_t flags = kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal;
  // Before the revocation, every form returns 0 and both signature entries have status 0.
  for (Form form : FormsFor(false, true)) {
    SCOPED_TRACE(FormName(form));
    const Verdict verdict = VerifyIn(form, verifier, {}, both, flags);
    EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(verifier));
    EXPECT_THAT(verdict.statuses, ::testing::ElementsAre(0u, 0u));
  }

  Pki().Revoke("user-gost-sign", CRL_REASON_KEY_COMPROMISE);
  // The local store still holds the CRL of before.
  EXPECT_EQ(VerifyIn(Form::kFile, verifier, {}, both, flags).rc, 0u) << Joined(PopLines(verifier));
  const Reloaded reloaded = Reload(verifier);
  ASSERT_EQ(reloaded.rc, CryptoCodeCtrlAccepted) << reloaded.report << "\n" << Joined(PopLines(verifier));

  // The second signer's entry fails, the first stays valid; in every form
  // and in a context opened on the store later.
  CryptoContext later = Open(Store());
  // Statuses follow the order of the signatures. Only the second carries kErrSignerCertRevoked,
  // and the call's rc is that entry's code.
  for (CryptoContext context : {verifier, later}) {
    for (Form form : FormsFor(false, true)) {
      SCOPED_TRACE(FormName(form));
      const Verdict verdict = VerifyIn(form, context, {}, both, flags);
      EXPECT_EQ(verdict.rc, kErrSignerCertRevoked);
      EXPECT_THAT(verdict.statuses, ::testing::ElementsAre(0u, kErrSignerCertRevoked));
      ASSERT_EQ(verdict.subjects.size(), 2u);
      EXPECT_EQ(verdict.subjects[1], SubjectOf("user-gost-sign"));
      const std::string lines = Joined(PopLines(context));
      EXPECT_THAT(lines, HasSubstr("signature 2 of 2"));
      EXPECT_THAT(lines, HasSubstr("certificate revoked"));
    }
  }
  // The revoked signer's own signature alone fails as well; the other's does not.
  EXPECT_EQ(VerifyIn(Form::kFile, verifier, {}, one, flags).rc, 0u) << Joined(PopLines(verifier));
  const fs::path alone = Work() / "alone.p7s";
  // Signing with the revoked signer's key still succeeds here; only verifying the result is
  // refused.
  ASSERT_EQ(SignIn(Form::kMemory, second, attached, Work() / "data.txt", {}, alone), 0u) << Joined(PopLines(second));
  EXPECT_EQ(VerifyIn(Form::kMemory, verifier, {}, alone, flags).rc, kErrSignerCertRevoked);
  PopLines(verifier);
}

// Re-signs a CRL with another key (its issuer name and content unchanged).
std::vector<uint8_t> ResignedCrl(X509_CRL* crl, EVP_PKEY* key) {
  // Duplicating the CRL leaves the PKI's own object untouched. X509_CRL_sign replaces only the
  // signature, using key and fixtures::GostDigest256(); a negative DER length gives an empty
  // vector because of the max.
  X509_CRL* copy = X509_CRL_dup(crl);
  EXPECT_NE(copy, nullptr);
  EXPECT_GT(X509_CRL_sign(copy, key, fixtures::GostDigest256()), 0);
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(copy, &der);
  std::vector<uint8_t> bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  X509_CRL_free(copy);
  return bytes;
}

// Encodes the CRL as DER without changing it; if encoding fails, the result is an empty vector.
std::vector<uint8_t> DerOf(X509_CRL* crl) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(crl, &der);
  std::vector<uint8_t> bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

TEST_F(CrlReload, ACrlThatDoesNotCheckOutIsRefusedAndNotStored) {
  // Both CRLs are captured before the revocation, so each case can put the store back to that
  // state.
  const std::vector<uint8_t> original = DerOf(Pki().CurrentCrl("ca-gost"));
  const std::vector<uint8_t> originalRoot = DerOf(Pki().CurrentCrl("root-gost"));
  Pki().Revoke("user-gost-enc", CRL_REASON_KEY_COMPROMISE);
  X509_CRL* revoking = Pki().CurrentCrl("ca-gost");
  std::vector<uint8_t> damaged = DerOf(revoking);
  damaged[damaged.size() - 5] ^= 0x01;  // inside the signature value

  struct Case {
    std::string name;
    std::vector<uint8_t> served;  // empty: no file (404)
    uint32_t code;                // on the error stack
    std::string reason;           // in the report
  };
  // Each case serves one bad ca-gost CRL while root-gost's stays good, so every report must say 1
  // of 2 issuers loaded or current.
  const Case cases[] = {
      {"re-signed by another key", ResignedCrl(revoking, Pki().Get("user-gost").key.get()), kErrCrlBadSignature,
       "signature does not verify"},
      {"signature damaged", damaged, kErrCrlBadSignature, "signature does not verify"},
      {"a CRL of another issuer", DerOf(Pki().CurrentCrl("root-gost")), kErrCrlInvalid, "a CRL of"},
      {"not a CRL", {'n', 'o', 't', ' ', 'a', ' ', 'C', 'R', 'L'}, kErrCrlInvalid, "not a CRL"},
      {"no file", {}, kErrHttp, "/crl/ca-gost.crl"},
  };
  const fs::path published = Pki().PublishDir() / "crl" / "ca-gost.crl";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is rebuilt for each case because Pki().StoreDir() already holds the revoking CRL;
    // the two pre-revocation CRLs are then written over it.
    fs::remove_all(Store());
    fs::copy(Pki().StoreDir(), Store());
    // The store as it was before the revocation.
    WriteText(Store() / "ca-gost.crl", std::string(original.begin(), original.end()));
    WriteText(Store() / "root-gost.crl", std::string(originalRoot.begin(), originalRoot.end()));
    // Removing the file first turns the "no file" case into a 404; the other cases write their
    // bytes in its place.
    fs::remove(published);
    if (!c.served.empty()) WriteText(published, std::string(c.served.begin(), c.served.end()));
    CryptoContext context = Open(Store());
    const Reloaded reloaded = Reload(context);
    // root-gost's CRL loads; ca-gost's does not.
    EXPECT_EQ(reloaded.rc, CryptoCodeCtrlAccepted);
    EXPECT_THAT(reloaded.report, HasSubstr("CRLs of 2 issuers: 1 loaded or current"));
    EXPECT_THAT(reloaded.report, HasSubstr("CN=Test Issuing CA GOST"));
    EXPECT_THAT(reloaded.report, HasSubstr(c.reason));
    const std::string lines = Joined(PopLines(context));
    EXPECT_THAT(lines, HasSubstr(CodeTag(c.code)));
    // Only root-gost's CRL is stored as a crl- file; the refused CRL is not stored.
    EXPECT_EQ(StoredCrlFiles().size(), 1u) << "only root-gost's";
    FindCertResult found{};
    EXPECT_EQ(FindRecipient(context, SubjectOf("user-gost-enc"), found), 0u) << "not revoked by a refused CRL";
    EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
  }

  // Older than the CRL the store holds: refused, the store's kept.
  fs::remove_all(Store());
  fs::copy(Pki().StoreDir(), Store());  // holds the revoking CRL
  // The server now offers the pre-revocation CRL, which is older than the revoking one in the
  // store.
  WriteText(published, std::string(original.begin(), original.end()));
  CryptoContext context = Open(Store());
  const Reloaded reloaded = Reload(context);
  EXPECT_EQ(reloaded.rc, CryptoCodeCtrlAccepted);
  EXPECT_THAT(reloaded.report, HasSubstr("older than the CRL in the local store"));
  FindCertResult found{};
  // The stored revoking CRL still applies, so the revoked certificate is not found.
  EXPECT_EQ(FindRecipient(context, SubjectOf("user-gost-enc"), found), CryptoErrCertNotFound);
  EXPECT_EQ(OSTL_FreeFindResult(context, &found), 0u);
}

TEST_F(CrlReload, NothingLoadedIsAFailureWithTheReasonInTheReport) {
  // With the crl folder gone, both distribution points answer 404.
  fs::remove_all(Pki().PublishDir() / "crl");
  CryptoContext context = Open(Store());
  const Reloaded reloaded = Reload(context);
  // Loading nothing at all is a failure code, unlike the partial case above, which still returns
  // CryptoCodeCtrlAccepted.
  EXPECT_EQ(reloaded.rc, kErrCrlNotLoaded);
  EXPECT_THAT(reloaded.report, HasSubstr("CRLs of 2 issuers: 0 loaded or current"));
  EXPECT_THAT(reloaded.report, HasSubstr(server_->BaseUrl() + "/crl/ca-gost.crl"));
  EXPECT_THAT(reloaded.report, HasSubstr(server_->BaseUrl() + "/crl/root-gost.crl"));
  EXPECT_THAT(reloaded.report, HasSubstr("code=404"));
  const auto lines = PopLines(context);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0].error, HasSubstr(CodeTag(kErrCrlNotLoaded)));
  EXPECT_THAT(Joined(lines), HasSubstr(CodeTag(kErrHttp)));
  EXPECT_TRUE(StoredCrlFiles().empty());
}

TEST_F(CrlReload, AnIssuerOutsideTheLocalStoreIsFetchedFromItsAiaAddressOnlyWithUseAia) {
  // The store has the root, not the issuing CA: its CRL cannot be checked.
  for (const char* name : {"ca-gost.cer", "ca-gost.crl"}) fs::remove(Store() / name);
  // Without kInitExFlagUseAia, the reload requests neither the CA certificate nor that CA's CRL:
  // both request counts stay 0.
  CryptoContext plain = Open(Store());
  const Reloaded refused = Reload(plain);
  EXPECT_EQ(refused.rc, kErrCrlNotLoaded);
  EXPECT_THAT(refused.report, HasSubstr("not in the local store"));
  EXPECT_THAT(Joined(PopLines(plain)), HasSubstr(CodeTag(kErrCrlIssuerUnknown)));
  EXPECT_EQ(server_->GetRequests("/certs/ca-gost.cer"), 0);
  EXPECT_EQ(server_->GetRequests("/crl/ca-gost.crl"), 0);

  // With kInitExFlagUseAia, the CA certificate is fetched once from its AIA address and, chaining
  // to the root in the store, lets the CA's CRL be checked and stored.
  CryptoContext aia = Open(Store(), kInitExFlagBase | kInitExFlagNoNetworkStore | kInitExFlagUseAia);
  const Reloaded loaded = Reload(aia);
  EXPECT_EQ(loaded.rc, CryptoCodeCtrlAccepted) << loaded.report << Joined(PopLines(aia));
  EXPECT_EQ(loaded.report, "");
  EXPECT_EQ(server_->GetRequests("/certs/ca-gost.cer"), 1);
  EXPECT_EQ(StoredCrlFiles().size(), 1u);
  // The fetched CA certificate is not stored.
  EXPECT_FALSE(fs::exists(Store() / "ca-gost.cer"));

  // An AIA certificate that does not chain to the store's anchors is not
  // used: here the root is gone as well.
  fs::remove(Store() / "root-gost.cer");
  // The stored crl- files are removed as well, so this reload starts with none.
  for (const std::string& name : StoredCrlFiles()) fs::remove(Store() / name);
  const Reloaded unanchored = Reload(aia);
  EXPECT_EQ(unanchored.rc, kErrCrlNotLoaded);
  // The chain failure shows up with OpenSSL's verify message for a missing issuer.
  EXPECT_THAT(Joined(PopLines(aia)), HasSubstr("unable to get local issuer certificate"));
  EXPECT_TRUE(StoredCrlFiles().empty());
}

TEST_F(CrlReload, ControlRequestsAreChecked) {
  CryptoContext context = Open(Store());
  std::vector<char> buffer(kCtrlTextSize, '\0');
  CtrlBlock block{kCtrlTextSize, reinterpret_cast<uint8_t*>(buffer.data())};
  // Control code 5 is unknown, and a null or empty block is an invalid parameter; none of these
  // refusals may reach the server.
  EXPECT_EQ(OSTL_Ctrl(context, 5, &block), kErrUnknownControl);
  EXPECT_EQ(OSTL_Ctrl(context, kCtrlReloadCrl, nullptr), kErrInvalidParameter);
  CtrlBlock empty{};
  EXPECT_EQ(OSTL_Ctrl(context, kCtrlReloadCrl, &empty), kErrInvalidParameter);
  // The address of block, which was never returned by initialisation, is passed as a context and
  // must be refused as kErrInvalidContext.
  EXPECT_EQ(OSTL_Ctrl(reinterpret_cast<CryptoContext>(&block), kCtrlReloadCrl, &block), kErrInvalidContext);
  EXPECT_EQ(server_->GetRequests(), 0);
  // A short buffer gets a report cut to its size.
  fs::remove_all(Pki().PublishDir() / "crl");
  // The 16-byte buffer is filled with 'x', not zeros, so only the library can terminate the
  // report. It holds 12 report characters, "CRLs of 2 is", then "...", then the terminator: 16
  // bytes.
  std::vector<char> small(16, 'x');
  CtrlBlock shortBlock{static_cast<uint32_t>(small.size()), reinterpret_cast<uint8_t*>(small.data())};
  EXPECT_EQ(OSTL_Ctrl(context, kCtrlReloadCrl, &shortBlock), kErrCrlNotLoaded);
  EXPECT_EQ(std::string(small.data()), "CRLs of 2 is...");
}

TEST_F(CrlReload, ADistributionPointThatNeverAnswersIsGivenUpAfterTheDownloadTimeout) {
  // A port whose connections the kernel completes and nobody answers.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Port 0 lets the kernel choose a free port, and getsockname reads the chosen port back into
  // addr for the URL.
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  // After listen, connections complete in the kernel's backlog even though nothing ever accepts
  // them or answers.
  ASSERT_EQ(listen(silent, 8), 0);
  fixtures::TestPki::Options options;
  options.publishBaseUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  options.rsa = false;
  // This second PKI names the silent port in its distribution points; the fixture's own server
  // plays no part.
  fixtures::TestPki pki(Work() / "silent-pki", options);
  // One issuer: the root, named by the issuing CA (store and key store).
  const fs::path store = Work() / "silent-store";
  fs::create_directories(store);
  // Only the two CA certificates go into the store and the key store is ca-gost's, so the report
  // counts a single issuer.
  for (const char* name : {"root-gost.cer", "ca-gost.cer"}) fs::copy(pki.StoreDir() / name, store / name);
  const std::string pse = pki.Get("ca-gost").pseDir.string();
  const std::string local = store.string();
  const CryptoInitParams params = InitParams(pse, local);
  CryptoContext context = nullptr;
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u) << Joined(PopLines(nullptr));
  opened_.push_back(context);
  const auto start = std::chrono::steady_clock::now();
  const Reloaded reloaded = Reload(context);
  // The whole reload must give up within 60 seconds, and the report must name the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(reloaded.rc, kErrCrlNotLoaded);
  EXPECT_THAT(reloaded.report, HasSubstr("CRLs of 1 issuers: 0 loaded or current"));
  EXPECT_THAT(reloaded.report, HasSubstr("timeout"));
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr(CodeTag(kErrHttp)));
  close(silent);
}

// The configuration program's contexts: the profile's "NotLoadCrl" turns
// reloading off.
TEST_F(CrlReload, TheFlagThatDisablesCrlLoadingHolds) {
  // The platform root variable is saved, then pointed into the scratch folder before any registry
  // call.
  const char* savedRoot = std::getenv("HALVARN_PLATFORM_ROOT");
  const std::string saved = savedRoot != nullptr ? savedRoot : "";
  setenv("HALVARN_PLATFORM_ROOT", (Work() / "root").c_str(), 1);
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, L"SOFTWARE\\ORLANT\\Ostrel\\Profiles\\01",
                                     platform::KEY_ALL_ACCESS, key),
            0u);
  // The profile Main lists the key store as store_0 and the local store as store_1. Each value is
  // written as null-terminated UTF-16LE for REG_SZ.
  for (const auto& [name, value] : {std::pair<const wchar_t*, std::string>{L"ProfileName", "Main"},
                                    {L"store_0", Pki().Get("user-gost").pseDir.string()},
                                    {L"store_1", Store().string()}}) {
    const std::string bytes = platform::WideToUtf16le(platform::Utf8ToWide(value) + L'\0');
    EXPECT_EQ(platform::RegSetValueEx(key, name, platform::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())),
              0u);
  }
  platform::RegCloseKey(key);

  Pki().Revoke("user-gost-enc", CRL_REASON_KEY_COMPROMISE);
  CryptoContext off = nullptr;
  // OSTL_Initialize opens by profile name. With kInitFlagNotLoadCrl the reload is refused with the
  // fixed report, no request is made and no file is stored, so the revoked certificate is still
  // found.
  ASSERT_EQ(OSTL_Initialize("Main", kInitFlagBase | kInitFlagNoNetworkStore | kInitFlagNotLoadCrl, &off), 0u)
      << Joined(PopLines(nullptr));
  opened_.push_back(off);
  const Reloaded refused = Reload(off);
  EXPECT_EQ(refused.rc, kErrCrlLoadingDisabled);
  EXPECT_EQ(refused.report, "CRL loading is disabled for this crypto context");
  EXPECT_THAT(Joined(PopLines(off)), HasSubstr(CodeTag(kErrCrlLoadingDisabled)));
  EXPECT_EQ(server_->GetRequests(), 0);
  EXPECT_TRUE(StoredCrlFiles().empty());
  FindCertResult found{};
  EXPECT_EQ(FindRecipient(off, SubjectOf("user-gost-enc"), found), 0u);
  EXPECT_EQ(OSTL_FreeFindResult(off, &found), 0u);

  CryptoContext on = nullptr;
  // The same profile without that flag reloads, and the revocation then takes effect.
  ASSERT_EQ(OSTL_Initialize("Main", kInitFlagBase | kInitFlagNoNetworkStore, &on), 0u) << Joined(PopLines(nullptr));
  opened_.push_back(on);
  EXPECT_EQ(Reload(on).rc, CryptoCodeCtrlAccepted);
  EXPECT_EQ(server_->GetRequests("/crl/ca-gost.crl"), 1);
  EXPECT_EQ(FindRecipient(on, SubjectOf("user-gost-enc"), found), CryptoErrCertNotFound);
  EXPECT_EQ(OSTL_FreeFindResult(on, &found), 0u);
  // Restores the saved value; a variable that was unset comes back as an empty string.
  setenv("HALVARN_PLATFORM_ROOT", saved.c_str(), 1);
}

}  // namespace
}  // namespace ostrel1_test
