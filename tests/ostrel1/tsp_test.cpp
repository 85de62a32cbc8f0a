// Time stamps: signers of a three-signer file stamped by a real RFC 3161
// server on loopback and verified; answers that must not be taken (refused,
// wrong nonce or imprint, garbage, HTTP errors, a server outside the local
// store, one that answers late or never) embed nothing; tokens checked
// against their signer; the openssl command verifies our stamps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/cms.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/ts.h>

#include <chrono>
#include <ctime>

#include "fixtures/tsp_server.h"
#include "tests/ostrel1/signing_support.h"

namespace ostrel1_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using fixtures::TspServer;
using namespace ostrel1;

// Flags for SignedBy: both ask for PKCS#7 with the signer's certificate added, and kDetached also
// keeps the content out of the signed data.
constexpr uint32_t kAttached = kSignFlagPkcs7 | kSignFlagAddCert;
constexpr uint32_t kDetached = kSignFlagPkcs7 | kSignFlagDetached | kSignFlagAddCert;

// What a time-stamp check gave, as plain values.
struct Stamp {
  // Return code of the verify call, 0 on success; CheckIn fills it from the file or the memory
  // call.
  uint32_t rc = 0;
  // Copied from the result whatever rc is, so a failed check can still report the token's time; it
  // stays 0 when the signer has no stamp at all.
  uint32_t time = 0;
  // Set when the result carried a TSA certificate; subject, issuer and serial are filled only then
  // and stay empty otherwise.
  bool hasCert = false;
  std::string subject, issuer, serial;
};

// Signer `index` of signed data as OpenSSL reads it: its signature value and
// its time-stamp tokens (DER).
struct SignerBits {
  // Raw bytes of the signer's signature value. It is the data a time stamp is asked over, and the
  // bytes the tests flip to spoil the imprint.
  std::string signature;
  // One entry per timeStampToken unsigned attribute, in attribute order; each is the full DER of
  // the token, tag and length included.
  std::vector<std::string> tokens;
};
// Parses the bytes as a CMS ContentInfo. On a parse failure it records a test failure and returns
// empty bits, so callers see no signature and no tokens.
SignerBits BitsOf(const std::string& bytes, int index) {
  SignerBits bits;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size()));
  if (cms == nullptr) {
    ADD_FAILURE() << "OpenSSL cannot read the signed data";
    return bits;
  }
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), index);
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
  bits.signature.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<size_t>(ASN1_STRING_length(value)));
  // CMS_unsigned_get_attr_by_NID searches after the position it is given: -1 starts at the first
  // attribute, and each call returns the next match or -1, which ends the loop.
  for (int i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1); i >= 0;
       i = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, i)) {
    const ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, i), 0);
    // The token is stored as a SEQUENCE-typed attribute value, and its string holds the whole
    // encoding, so the copy below is a complete token DER.
    EXPECT_EQ(token->type, V_ASN1_SEQUENCE);
    bits.tokens.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(token->value.sequence)),
                             static_cast<size_t>(ASN1_STRING_length(token->value.sequence)));
  }
  // Everything needed was already copied into bits, so nothing points into the freed structure.
  CMS_ContentInfo_free(cms);
  return bits;
}

// One-shot digest returning raw bytes, not text; the length comes from the algorithm, e.g. 32
// bytes for EVP_sha256.
std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr), 1);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Two lowercase hex digits per byte, e.g. bytes 0x0a 0xff give "0aff". The pair buffer holds two
// digits and the terminating NUL. Used for the openssl -digest argument.
std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// A token made by hand, signed by `signer` of the PKI over `stamped` by
// `md`, without the signing-certificate attribute a server puts in.
std::string HandMadeToken(const fixtures::PkiEntity& signer, const EVP_MD* md, const std::string& stamped) {
  TS_TST_INFO* info = TS_TST_INFO_new();
  TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
  X509_ALGOR* algorithm = X509_ALGOR_new();
  ASN1_OBJECT* policy = OBJ_txt2obj(TspServer::kPolicyOid, 1);
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // The token's genTime is the current time, so it falls in the same range a server's would.
  ASN1_GENERALIZEDTIME* now = ASN1_GENERALIZEDTIME_set(nullptr, std::time(nullptr));
  const std::string digest = Digest(md, stamped);
  // The imprint algorithm is the OID of md with a NULL parameter, and the imprint value is md over
  // stamped, so the token matches the signature value it is attached to.
  EXPECT_EQ(X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(TS_MSG_IMPRINT_set_algo(imprint, algorithm), 1);
  EXPECT_EQ(TS_MSG_IMPRINT_set_msg(imprint, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                                   static_cast<int>(digest.size())),
            1);
  // A fixed serial number; nothing here checks that serials are unique.
  EXPECT_EQ(ASN1_INTEGER_set(serial, 7), 1);
  EXPECT_TRUE(TS_TST_INFO_set_version(info, 1) == 1 && TS_TST_INFO_set_policy_id(info, policy) == 1 &&
              TS_TST_INFO_set_msg_imprint(info, imprint) == 1 && TS_TST_INFO_set_serial(info, serial) == 1 &&
              TS_TST_INFO_set_time(info, now) == 1);
  unsigned char* der = nullptr;
  // A negative length from a failed encoding is clamped to 0 by std::max below, giving empty
  // content rather than a huge size.
  const int length = i2d_TS_TST_INFO(info, &der);
  const std::string content(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  X509_ALGOR_free(algorithm);
  TS_MSG_IMPRINT_free(imprint);
  ASN1_OBJECT_free(policy);
  ASN1_INTEGER_free(serial);
  ASN1_GENERALIZEDTIME_free(now);
  TS_TST_INFO_free(info);

  fixtures::BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // CMS_PARTIAL defers signing so the content type can be set to TSTInfo first. CMS_BINARY keeps
  // the DER bytes unchanged, and CMS_NOSMIMECAP leaves out the capabilities attribute.
  fixtures::CmsPtr cms(CMS_sign(signer.cert.get(), signer.key.get(), nullptr, nullptr,
                                CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP));
  EXPECT_TRUE(cms);
  EXPECT_EQ(CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)), 1);
  // The TSTInfo DER is fed in and signed here, after the content type change; without the partial
  // step the token would carry plain data as its content type.
  EXPECT_EQ(CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY), 1);
  der = nullptr;
  const int tokenLength = i2d_CMS_ContentInfo(cms.get(), &der);
  const std::string token(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(tokenLength, 0)));
  OPENSSL_free(der);
  return token;
}

// `bytes` with `token` added to signer `index`'s unsigned attributes (by
// OpenSSL, which encodes the whole signed data again, its signers sorted).
std::string WithToken(const std::string& bytes, int index, const std::string& token) {
  // Parses, adds the attribute and encodes again. The result is a fresh encoding of the whole
  // structure, not a byte patch of the input.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  fixtures::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
  EXPECT_TRUE(cms);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), index);
  // The token bytes are passed as the encoding of a SEQUENCE, which is the form BitsOf and the
  // library expect for the timeStampToken attribute.
  EXPECT_EQ(CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                          static_cast<int>(token.size())),
            1);
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  const std::string changed(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  return changed;
}

// Fixture for the time-stamp tests. Each test gets its own loopback TSP server, which starts out
// signing with the main PKI's GOST TSA. A second PKI is shared across the suite.
class TimeStamps : public PkiTest {
 protected:
  // other_ is built once per suite, after the base suite setup, under the base's scratch
  // directory.
  static void SetUpTestSuite() {
    PkiTest::SetUpTestSuite();
    // A PKI whose TSA no local store of the tests trusts.
    other_ = new fixtures::TestPki(scratch_->Path() / "other", {.rsa = false});
  }
  // Deleted before the base teardown runs, and the pointer is reset so a later suite never sees a
  // dangling value.
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    PkiTest::TearDownTestSuite();
  }

  // A new server per test, so modes, delays, pieces and request counts never leak from one test
  // into the next.
  void SetUp() override {
    PkiTest::SetUp();
    server_ = std::make_unique<TspServer>();
    server_->SetSigner(Pki(), "tsa-gost");
    WriteText(Data(), "time-stamped content\n");
  }

  fs::path Data() const { return Work() / "data.txt"; }
  std::string Url() const { return server_->Url(); }
  std::string Subject(const std::string& name) const { return RenderedSubject(Pki().Get(name).subject); }

  // Signed by each of `users` in turn, attached or detached.
  fs::path SignedBy(const std::vector<std::string>& users, bool detached, const std::string& name) {
    fs::path previous;
    for (size_t i = 0; i < users.size(); ++i) {
      const fs::path next = Work() / (name + "." + std::to_string(i) + ".p7s");
      const Form form = i == 0 ? Form::kFile : FormsFor(detached, true).front();
      EXPECT_EQ(SignIn(form, Open(users[i]), detached ? kDetached : kAttached, Data(), previous, next), 0u);
      previous = next;
    }
    return previous;
  }

  // Stamps signature `index` of `in` into `out` by the file call (into an
  // empty file made beforehand, as the service's temporary file is) or the
  // memory call.
  uint32_t StampIn(bool memory, CryptoContext context, uint32_t index, const fs::path& in, const fs::path& out,
                   const std::string& url = {}) {
    // Zero-initialised, then only the flags and the signer index are set.
    TspStampParams params{};
    params.flags = kTspStampFlags;
    params.signatureIndex = index;
    // An empty url means this test's own server.
    const std::string target = url.empty() ? Url() : url;
    if (!memory) {
      // The file call gets an existing, empty output file; CallsRefuseWhatTheyCannotDo shows that
      // a non-empty one is refused with kErrOutputExists.
      WriteText(out, "");
      return OSTL_TspUrlStampPkcs7File(context, &params, target.c_str(), in.c_str(), out.c_str());
    }
    std::string bytes = ReadText(in);
    DataBlob input = BlobOf(bytes);
    DataBlob output{};
    const uint32_t rc = OSTL_TspUrlStampPkcs7Mem(context, &params, target.c_str(), &input, &output);
    // The memory call must hand back a blob exactly when it succeeds, and none on failure; only a
    // successful result is written out.
    EXPECT_EQ(output.data == nullptr, rc != 0);
    if (rc == 0) WriteText(out, TakeBlob(context, output));
    return rc;
  }

  // The time-stamp check of signature `index` of `path`, by the file or the
  // memory call.
  static Stamp CheckIn(bool memory, CryptoContext context, const fs::path& path, uint32_t index) {
    // Static, so it takes any context, including one opened outside Open.
    TspVerifyParams params{};
    params.signatureIndex = index;
    params.mode = kTspVerifyMode;
    TspVerifyResult result{};
    Stamp stamp;
    if (memory) {
      std::string bytes = ReadText(path);
      DataBlob data = BlobOf(bytes);
      stamp.rc = OSTL_TspVerifyPkcs7Mem(context, &params, &data, &result);
    } else {
      stamp.rc = OSTL_TspVerifyPkcs7File(context, &params, path.c_str(), &result);
    }
    // Time and certificate are read even when rc reports a failure; several tests rely on a
    // refused token still naming its time and TSA.
    stamp.time = result.time;
    stamp.hasCert = result.tspCert != nullptr;
    if (stamp.hasCert) {
      stamp.subject = result.tspCert->subject;
      stamp.issuer = result.tspCert->issuer;
      stamp.serial = result.tspCert->serial;
    }
    // Every check also checks the release: freeing must succeed and must leave tspCert null.
    EXPECT_EQ(OSTL_TspFreeVerifyResult(context, &result), 0u);
    EXPECT_EQ(result.tspCert, nullptr);
    return stamp;
  }

  // Suite-wide PKI whose TSA no test store trusts; shared by all tests and owned by the suite
  // setup and teardown.
  static fixtures::TestPki* other_;
  std::unique_ptr<TspServer> server_;
};

fixtures::TestPki* TimeStamps::other_ = nullptr;

// Signer 0 is stamped by the GOST TSA through the file call, and signer 2 by the RSA TSA through
// the memory call. Signer 1 stays unstamped, and its bytes must not change.
TEST_F(TimeStamps, SignersZeroAndTwoOfThreeAreStampedAndVerifiedTheOthersKeptByteForByte) {
  CryptoContext context = Open("user-gost");
  const fs::path three = SignedBy({"user-gost", "user-gost-sign", "user-rsa"}, false, "three");
  const std::string original = ReadText(three);
  const fs::path once = Work() / "once.p7s";
  const fs::path twice = Work() / "twice.p7s";

  // Taken before the first request, so it bounds the stamped times from below.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(StampIn(false, context, 0, three, once), 0u) << Joined(PopLines(context));
  // The query: signer 0's signature value digested by its own algorithm, a
  // nonce, the server's certificate asked for.
  {
    const std::vector<uint8_t> query = server_->LastQuery();
    const unsigned char* p = query.data();
    fixtures::TsReqPtr request(d2i_TS_REQ(nullptr, &p, static_cast<long>(query.size())));
    ASSERT_TRUE(request);
    EXPECT_EQ(TS_REQ_get_cert_req(request.get()), 1);
    EXPECT_NE(TS_REQ_get_nonce(request.get()), nullptr);
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request.get()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(imprint)),
                          static_cast<size_t>(ASN1_STRING_length(imprint))),
              Digest(fixtures::GostDigest256(), BitsOf(original, 0).signature));
  }
  // The second stamp uses the once-stamped file as its input, so both stamps end up in twice.
  server_->SetSigner(Pki(), "tsa-rsa");
  ASSERT_EQ(StampIn(true, context, 2, once, twice), 0u) << Joined(PopLines(context));
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(server_->TspRequests(), 2);

  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    const Stamp first = CheckIn(memory, context, twice, 0);
    EXPECT_EQ(first.rc, 0u) << Joined(PopLines(context));
    // Both bounds allow one second of slack, because the times are whole seconds and a second may
    // tick over between the two calls.
    EXPECT_GE(first.time + 1, before);
    EXPECT_LE(first.time, after + 1);
    EXPECT_EQ(first.subject, Subject("tsa-gost"));
    EXPECT_EQ(first.issuer, Subject("ca-gost"));
    EXPECT_FALSE(first.serial.empty());
    const Stamp third = CheckIn(memory, context, twice, 2);
    EXPECT_EQ(third.rc, 0u) << Joined(PopLines(context));
    EXPECT_GE(third.time, first.time);
    EXPECT_LE(third.time, after + 1);
    EXPECT_EQ(third.subject, Subject("tsa-rsa"));
    EXPECT_EQ(third.issuer, Subject("root-rsa"));
    // Signer 1 has no token: the check returns CryptoErrNoTimeStamp with a zero time and no
    // certificate. The message counts from one, so index 1 reads "signature 2 of 3".
    const Stamp second = CheckIn(memory, context, twice, 1);
    EXPECT_EQ(second.rc, CryptoErrNoTimeStamp);
    EXPECT_EQ(second.time, 0u);
    EXPECT_FALSE(second.hasCert);
    EXPECT_THAT(Joined(PopLines(context)), HasSubstr("signature 2 of 3"));
  }

  // Signer 1 and everything around the signers as they were; signers 0 and
  // 2 their old elements and one unsigned attribute more.
  const RawSigned was = RawOf(original);
  const RawSigned now = RawOf(ReadText(twice));
  ASSERT_EQ(now.signerInfos.size(), 3u);
  // Signer 1's SignerInfo and the certificate set must come out byte for byte as they were.
  EXPECT_TRUE(now.signerInfos[1] == was.signerInfos[1]);
  EXPECT_TRUE(now.certificates == was.certificates);
  for (const size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    Tlv old, stamped;
    ASSERT_TRUE(ReadTlv(was.signerInfos[i], 0, old));
    ASSERT_TRUE(ReadTlv(now.signerInfos[i], 0, stamped));
    const std::vector<Tlv> oldChildren = Children(was.signerInfos[i], old);
    const std::vector<Tlv> newChildren = Children(now.signerInfos[i], stamped);
    ASSERT_EQ(newChildren.size(), oldChildren.size() + 1);
    // Everything from the start of the stamped content up to its new last child must equal the
    // whole old content. That means the old elements are kept unchanged and the attribute set is
    // appended after them.
    EXPECT_EQ(now.signerInfos[i].substr(stamped.content, newChildren.back().start - stamped.content),
              was.signerInfos[i].substr(old.content, old.contentEnd - old.content));
    // The appended child is context-specific [1], the unsignedAttrs field of a SignerInfo.
    EXPECT_EQ(newChildren.back().cls, V_ASN1_CONTEXT_SPECIFIC);
    EXPECT_EQ(newChildren.back().tag, 1);
    EXPECT_EQ(BitsOf(ReadText(twice), static_cast<int>(i)).tokens.size(), 1u);
  }
  // The stamped file verifies as before, with the same content.
  const Verdict verdict = VerifyIn(Form::kFile, context, {}, twice, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
  EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(context));
  EXPECT_THAT(verdict.statuses, ElementsAre(0u, 0u, 0u));
  const Info info = InfoOf(context, twice);
  EXPECT_EQ(info.rc, 0u);
  EXPECT_EQ(info.count, 3u);
  EXPECT_EQ(info.flags, kSignedInfoPkcs7);
  const fs::path content = Work() / "content.txt";
  const fs::path signatures = Work() / "signatures.p7s";
  ASSERT_EQ(OSTL_DetachSignFile(context, twice.c_str(), content.c_str(), signatures.c_str()), 0u);
  EXPECT_EQ(ReadText(content), ReadText(Data()));
  // A signature that has its time stamp is not stamped again.
  EXPECT_EQ(StampIn(true, context, 0, twice, Work() / "thrice.p7s"), kErrAlreadyStamped);
  PopLines(context);
  EXPECT_EQ(server_->TspRequests(), 2);
}

TEST_F(TimeStamps, DetachedSignaturesAreStampedInBothForms) {
  CryptoContext context = Open("user-gost");
  const fs::path two = SignedBy({"user-gost", "user-rsa"}, true, "detached");
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    const fs::path stamped = Work() / (memory ? "mem.p7s" : "file.p7s");
    // Index 1 is the second signer, the RSA user, so signer 0 must report no stamp and keep its
    // bytes.
    ASSERT_EQ(StampIn(memory, context, 1, two, stamped), 0u) << Joined(PopLines(context));
    EXPECT_EQ(CheckIn(memory, context, stamped, 1).rc, 0u) << Joined(PopLines(context));
    EXPECT_EQ(CheckIn(memory, context, stamped, 0).rc, CryptoErrNoTimeStamp);
    PopLines(context);
    // Detached files are verified against Data() passed separately, in stream form.
    const Verdict verdict =
        VerifyIn(Form::kStream, context, Data(), stamped, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
    EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(context));
    EXPECT_EQ(InfoOf(context, stamped).flags, kSignedInfoPkcs7 | kSignedInfoDetached);
    EXPECT_TRUE(RawOf(ReadText(stamped)).signerInfos[0] == RawOf(ReadText(two)).signerInfos[0]);
  }
}

// Every answer that does not check out fails the call with its own code and
// embeds nothing: the file call's output stays the empty file it was, the
// memory call gives no blob.
TEST_F(TimeStamps, AnswersThatDoNotCheckOutAreRefusedAndNothingIsEmbedded) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost", "user-rsa"}, false, "two");
  const std::string original = ReadText(signed_);
  struct Case {
    std::string name;
    TspServer::Mode mode;
    const fixtures::TestPki* tsaPki;  // whose "tsa-gost" signs
    uint32_t code;
    std::string why;  // in the error lines
  };
  // Each server misbehaviour maps to its own error code and reason text. The last case is a proper
  // grant, signed by the TSA of the untrusted second PKI.
  const Case cases[] = {
      {"rejected", TspServer::Mode::kReject, &Pki(), kErrTspRejected, "rejection"},
      {"wrong nonce", TspServer::Mode::kWrongNonce, &Pki(), kErrTspNonceMismatch, "another nonce"},
      {"wrong imprint", TspServer::Mode::kWrongImprint, &Pki(), kErrTspImprintMismatch, "other data"},
      {"garbage", TspServer::Mode::kGarbage, &Pki(), kErrTspBadReply, "not a time-stamp reply"},
      {"HTTP error", TspServer::Mode::kHttpError, &Pki(), kErrHttp, "POST " + Url()},
      {"TSA outside the local store", TspServer::Mode::kGrant, other_, kErrTspCertUntrusted,
       "time-stamp server CN=Test TSA GOST"},
  };
  // Every attempt must reach the server exactly once: 6 cases × 2 call forms × 2 signers make 24
  // requests in all.
  int requests = 0;
  for (const Case& c : cases) {
    server_->SetMode(c.mode);
    server_->SetSigner(*c.tsaPki, "tsa-gost");
    for (const bool memory : {false, true}) {
      for (const uint32_t index : {0u, 1u}) {
        SCOPED_TRACE(c.name + (memory ? ", memory" : ", file") + ", signer " + std::to_string(index));
        const fs::path out = Work() / "out.p7s";
        // Removed first so the memory case can show that no file appears, while the file case
        // shows the pre-made empty file is left empty.
        fs::remove(out);
        EXPECT_EQ(StampIn(memory, context, index, signed_, out), c.code);
        EXPECT_EQ(server_->TspRequests(), ++requests);
        const std::vector<Line> lines = PopLines(context);
        ASSERT_FALSE(lines.empty());
        // The first error line carries the code's tag; the joined lines carry the reason.
        EXPECT_THAT(lines[0].error, HasSubstr(CodeTag(c.code)));
        EXPECT_THAT(Joined(lines), HasSubstr(c.why));
        if (memory) {
          EXPECT_FALSE(fs::exists(out));
        } else {
          EXPECT_TRUE(fs::exists(out));
          EXPECT_EQ(fs::file_size(out), 0u);
        }
        // The input file is never rewritten by a failed stamp.
        EXPECT_TRUE(ReadText(signed_) == original);
      }
    }
  }
  // After all 24 failures, signer 0 still has no time stamp.
  EXPECT_EQ(CheckIn(false, context, signed_, 0).rc, CryptoErrNoTimeStamp);
  PopLines(context);
}

TEST_F(TimeStamps, ASlowServerIsWaitedForWithinTheTimeoutAndASilentOneGivenUp) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost"}, false, "one");
  // A two-second delay must still succeed, so the client must wait longer than that.
  server_->SetMode(TspServer::Mode::kSlow);
  server_->SetDelay(std::chrono::seconds(2));
  const fs::path slow = Work() / "slow.p7s";
  ASSERT_EQ(StampIn(false, context, 0, signed_, slow), 0u) << Joined(PopLines(context));
  EXPECT_EQ(CheckIn(false, context, slow, 0).rc, 0u) << Joined(PopLines(context));

  server_->SetMode(TspServer::Mode::kNoAnswer);
  const fs::path silent = Work() / "silent.p7s";
  const auto start = std::chrono::steady_clock::now();
  // A server that never answers must end in kErrHttp before kMaxHold has passed, with "timeout"
  // among the reasons and no output written.
  EXPECT_EQ(StampIn(true, context, 0, signed_, silent), kErrHttp);
  EXPECT_LT(std::chrono::steady_clock::now() - start, TspServer::kMaxHold);
  EXPECT_THAT(Joined(PopLines(context)), HasSubstr("timeout"));
  EXPECT_FALSE(fs::exists(silent));
}

// A reply whose body follows its headers later, or comes in pieces, is read
// whole; the request goes to the URL's path (and query) exactly as given.
TEST_F(TimeStamps, RepliesInPiecesAreReadWholeAndTheTargetGoesAsGiven) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost"}, false, "one");
  struct Case {
    int pieces;
    std::chrono::milliseconds gap;
    std::string path;  // behind the server's base URL
  };
  const Case cases[] = {
      {0, std::chrono::milliseconds(0), "/tsa/stamp"},
      {1, std::chrono::milliseconds(300), "/"},
      {6, std::chrono::milliseconds(40), "/tsa?policy=2"},
  };
  // Numbers the output files, stamped1 to stamped6, across three cases and two forms.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_->SetPieces(c.pieces, c.gap);
    for (const bool memory : {false, true}) {
      const fs::path stamped = Work() / ("stamped" + std::to_string(++n) + ".p7s");
      ASSERT_EQ(StampIn(memory, context, 0, signed_, stamped, server_->BaseUrl() + c.path), 0u)
          << Joined(PopLines(context));
      EXPECT_EQ(CheckIn(memory, context, stamped, 0).rc, 0u) << Joined(PopLines(context));
      // The server must see the path, query included, exactly as it was appended to the base URL.
      EXPECT_EQ(server_->LastTarget(), c.path);
    }
  }
}

// Nothing listens: the call fails at once with the refusal as its reason.
TEST_F(TimeStamps, ARefusedConnectionFailsWithItsReason) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost"}, false, "one");
  // A loopback port that was bound and let go: nobody listens there.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  close(probe);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  for (const bool memory : {false, true}) {
    const fs::path out = Work() / (memory ? "refused-mem.p7s" : "refused-file.p7s");
    EXPECT_EQ(StampIn(memory, context, 0, signed_, out, url), kErrHttp);
    const std::string lines = Joined(PopLines(context));
    EXPECT_THAT(lines, HasSubstr("POST " + url));
    EXPECT_THAT(lines, HasSubstr("connection refused"));
  }
}

// The token of a stamped signature is checked against that signature's
// value, its own signature and the local store, every time it is checked.
TEST_F(TimeStamps, ATokenIsCheckedAgainstItsSignatureItsSignerAndTheLocalStore) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost", "user-gost-sign"}, false, "two");
  const fs::path stamped = Work() / "stamped.p7s";
  ASSERT_EQ(StampIn(false, context, 0, signed_, stamped), 0u) << Joined(PopLines(context));
  const std::string bytes = ReadText(stamped);
  const SignerBits bits = BitsOf(bytes, 0);
  ASSERT_EQ(bits.tokens.size(), 1u);
  const Stamp good = CheckIn(false, context, stamped, 0);
  ASSERT_EQ(good.rc, 0u) << Joined(PopLines(context));

  // part must occur exactly once in the file, so the flip hits the intended bytes. The low bit of
  // the byte at part's start plus offset is flipped, and the copy is written to a new file.
  auto changed = [&](const std::string& name, const std::string& part, size_t offset) {
    const size_t at = bytes.find(part);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(part, at + 1), std::string::npos);
    std::string copy = bytes;
    copy[at + offset] = static_cast<char>(copy[at + offset] ^ 0x01);
    const fs::path path = Work() / name;
    WriteText(path, copy);
    return path;
  };
  struct Case {
    std::string name;
    fs::path file;
    uint32_t code;
  };
  // Flipping byte 7 of the signature value makes its digest differ from the token's imprint.
  // Flipping the byte three from the end of the token is expected to land in the token's own
  // signature.
  const Case cases[] = {
      {"the signature value changed", changed("value.p7s", bits.signature, 7), kErrTspImprintMismatch},
      {"the token's signature damaged", changed("token.p7s", bits.tokens[0], bits.tokens[0].size() - 3),
       kErrTspSignatureInvalid},
  };
  for (const Case& c : cases) {
    for (const bool memory : {false, true}) {
      SCOPED_TRACE(c.name + (memory ? ", memory" : ", file"));
      const Stamp stamp = CheckIn(memory, context, c.file, 0);
      EXPECT_EQ(stamp.rc, c.code);
      const std::vector<Line> lines = PopLines(context);
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines[0].error, HasSubstr(CodeTag(c.code))) << Joined(lines);
      // What the token tells is given all the same, for the report.
      EXPECT_EQ(stamp.time, good.time);
      EXPECT_EQ(stamp.subject, Subject("tsa-gost"));
    }
  }

  // Tokens made by hand with the right imprint: by a certificate that is not
  // for time stamping, and by the TSA without its signing-certificate
  // attribute. (One signer: OpenSSL's encoding sorts the signers.)
  const std::string unstamped = ReadText(SignedBy({"user-gost"}, false, "one"));
  const std::string value = BitsOf(unstamped, 0).signature;
  // user-gost's certificate is not for time stamping, which gives kErrTspCertPurpose. The TSA's
  // token without the signing-certificate attribute gives kErrTspSignatureInvalid.
  const std::pair<std::string, uint32_t> forged[] = {{"user-gost", kErrTspCertPurpose},
                                                     {"tsa-gost", kErrTspSignatureInvalid}};
  for (const auto& [name, code] : forged) {
    SCOPED_TRACE(name);
    const fs::path path = Work() / (name + ".p7s");
    WriteText(path, WithToken(unstamped, 0, HandMadeToken(Pki().Get(name), fixtures::GostDigest256(), value)));
    const Stamp stamp = CheckIn(false, context, path, 0);
    EXPECT_EQ(stamp.rc, code);
    // Even a refused token reports the subject of the certificate that signed it.
    EXPECT_EQ(stamp.subject, Subject(name));
    const std::vector<Line> lines = PopLines(context);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0].error, HasSubstr(CodeTag(code))) << Joined(lines);
  }

  // A local store without the server's root: the same token is not trusted.
  const fs::path store = Work() / "store";
  fs::copy(Pki().StoreDir(), store);
  fs::remove(store / "root-gost.cer");
  const std::string pse = Pki().Get("user-rsa").pseDir.string();
  const std::string local = store.string();
  // A second context on the RSA user's PSE and the reduced store; it is pushed to opened_
  // alongside the fixture's other contexts.
  const CryptoInitParams init = InitParams(pse, local);
  CryptoContext without = nullptr;
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &init, &without), 0u) << Joined(PopLines(nullptr));
  opened_.push_back(without);
  // The same stamped file now fails with kErrTspCertUntrusted, yet still reports the same subject
  // and time.
  const Stamp untrusted = CheckIn(true, without, stamped, 0);
  EXPECT_EQ(untrusted.rc, kErrTspCertUntrusted);
  EXPECT_EQ(untrusted.subject, Subject("tsa-gost"));
  EXPECT_EQ(untrusted.time, good.time);
  PopLines(without);
}

TEST_F(TimeStamps, CallsRefuseWhatTheyCannotDo) {
  CryptoContext context = Open("user-gost");
  const fs::path signed_ = SignedBy({"user-gost"}, false, "one");
  const fs::path out = Work() / "out.p7s";
  TspStampParams params{};
  params.flags = kTspStampFlags;
  const std::string url = Url();
  // A null URL or null params are refused as invalid parameters.
  EXPECT_EQ(OSTL_TspUrlStampPkcs7File(context, &params, nullptr, signed_.c_str(), out.c_str()), kErrInvalidParameter);
  EXPECT_EQ(OSTL_TspUrlStampPkcs7File(context, nullptr, url.c_str(), signed_.c_str(), out.c_str()),
            kErrInvalidParameter);
  // A flags value other than kTspStampFlags is refused.
  params.flags = 5;
  EXPECT_EQ(OSTL_TspUrlStampPkcs7File(context, &params, url.c_str(), signed_.c_str(), out.c_str()),
            kErrInvalidParameter);
  // A pointer that is not a context gives kErrInvalidContext rather than a parameter error.
  EXPECT_EQ(OSTL_TspUrlStampPkcs7File(reinterpret_cast<CryptoContext>(&params), &params, url.c_str(), signed_.c_str(),
                                      out.c_str()),
            kErrInvalidContext);
  EXPECT_EQ(OSTL_TspUrlStampPkcs7Mem(context, &params, url.c_str(), nullptr, nullptr), kErrInvalidParameter);
  // No such signer, data that are not signed, a non-empty output, another
  // scheme: refused before anything is asked.
  EXPECT_EQ(StampIn(false, context, 1, signed_, out), kErrNoSuchSigner);
  EXPECT_EQ(StampIn(true, context, 1, signed_, out), kErrNoSuchSigner);
  EXPECT_EQ(StampIn(false, context, 0, Data(), out), CryptoErrNoSignature);
  WriteText(Work() / "taken.p7s", "taken");
  params.flags = kTspStampFlags;
  const fs::path taken = Work() / "taken.p7s";
  // An output that already has content is refused and left as it was.
  EXPECT_EQ(OSTL_TspUrlStampPkcs7File(context, &params, url.c_str(), signed_.c_str(), taken.c_str()),
            kErrOutputExists);
  EXPECT_EQ(ReadText(taken), "taken");
  // A URL with another scheme fails with kErrHttp without contacting anything.
  EXPECT_EQ(StampIn(true, context, 0, signed_, out, "https://127.0.0.1:1/"), kErrHttp);
  EXPECT_EQ(server_->TspRequests(), 0);
  PopLines(context);

  TspVerifyParams check{};
  check.mode = kTspVerifyMode;
  TspVerifyResult result{};
  EXPECT_EQ(OSTL_TspVerifyPkcs7File(context, &check, nullptr, &result), kErrInvalidParameter);
  EXPECT_EQ(OSTL_TspVerifyPkcs7File(context, &check, signed_.c_str(), nullptr), kErrInvalidParameter);
  // Mode 2 is refused; only kTspVerifyMode is taken.
  check.mode = 2;
  EXPECT_EQ(OSTL_TspVerifyPkcs7File(context, &check, signed_.c_str(), &result), kErrInvalidParameter);
  check.mode = kTspVerifyMode;
  check.signatureIndex = 1;
  EXPECT_EQ(OSTL_TspVerifyPkcs7File(context, &check, signed_.c_str(), &result), kErrNoSuchSigner);
  check.signatureIndex = 0;
  EXPECT_EQ(OSTL_TspVerifyPkcs7File(context, &check, Data().c_str(), &result), CryptoErrNoSignature);
  // A failed check leaves no certificate in the result, and freeing such a result still succeeds.
  EXPECT_EQ(result.tspCert, nullptr);
  EXPECT_EQ(OSTL_TspFreeVerifyResult(context, &result), 0u);
  PopLines(context);

  // A result is released by its own context only, once.
  const fs::path stamped = Work() / "stamped.p7s";
  ASSERT_EQ(StampIn(false, context, 0, signed_, stamped), 0u) << Joined(PopLines(context));
  CryptoContext other = Open("user-rsa");
  ASSERT_EQ(OSTL_TspVerifyPkcs7File(context, &check, stamped.c_str(), &result), 0u) << Joined(PopLines(context));
  ASSERT_NE(result.tspCert, nullptr);
  // The copy shares the certificate pointer. Freeing through another context is refused, freeing
  // through its own context succeeds, and a second free through the copy is then refused.
  TspVerifyResult copy = result;
  EXPECT_EQ(OSTL_TspFreeVerifyResult(other, &copy), kErrInvalidParameter);
  EXPECT_EQ(OSTL_TspFreeVerifyResult(context, &result), 0u);
  EXPECT_EQ(OSTL_TspFreeVerifyResult(context, &copy), kErrInvalidParameter);
  PopLines(other);
  PopLines(context);
}

// `openssl ts -verify` checks the token of a stamp we made against the
// signature value (-data) or its digest (-digest), trusting the TSA's chain.
// Its -engine option serves replies only: the GOST engine comes from a
// configuration file of its own.
TEST_F(TimeStamps, TheOpensslCommandVerifiesOurStamps) {
  const fs::path config = Work() / "gost.cnf";
  // A configuration that loads the gost engine for all algorithms; OPENSSL_CONF points the openssl
  // process at it.
  WriteText(config,
            "openssl_conf = openssl_init\n[openssl_init]\nengines = engines\n[engines]\ngost = gost\n"
            "[gost]\nengine_id = gost\ndefault_algorithms = ALL\n");
  struct Case {
    std::string signer, tsa;
    std::vector<std::string> chain;
    const EVP_MD* md;  // the signer's digest
  };
  // The GOST TSA chains through an intermediate CA, so its CA file needs root and CA; the RSA TSA
  // needs only its root.
  const Case cases[] = {
      {"user-gost", "tsa-gost", {"root-gost", "ca-gost"}, fixtures::GostDigest256()},
      {"user-rsa", "tsa-rsa", {"root-rsa"}, EVP_sha256()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsa);
    CryptoContext context = Open(c.signer);
    server_->SetSigner(Pki(), c.tsa);
    const fs::path signed_ = SignedBy({c.signer}, false, c.signer);
    const fs::path stamped = Work() / (c.signer + ".stamped.p7s");
    ASSERT_EQ(StampIn(false, context, 0, signed_, stamped), 0u) << Joined(PopLines(context));
    const SignerBits bits = BitsOf(ReadText(stamped), 0);
    ASSERT_EQ(bits.tokens.size(), 1u);
    const fs::path token = Work() / "token.der";
    const fs::path value = Work() / "signature.bin";
    const fs::path chain = Work() / "chain.pem";
    WriteText(token, bits.tokens[0]);
    WriteText(value, bits.signature);
    std::string pem;
    for (const std::string& name : c.chain) pem += ReadText(Pki().Get(name).certPemPath);
    WriteText(chain, pem);
    const std::vector<std::string> verify = {"env", "OPENSSL_CONF=" + config.string(), "openssl", "ts", "-verify",
                                             "-in", token.string(), "-token_in", "-CAfile", chain.string()};
    // Runs the base verify command with extra arguments and returns the program's exit status, 0
    // on success.
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = verify;
      args.insert(args.end(), extra.begin(), extra.end());
      return RunProgram(args);
    };
    // With -data, openssl digests the signature file itself. With -digest, the hex digest computed
    // here by the signer's algorithm is given instead.
    EXPECT_EQ(with({"-data", value.string()}), 0);
    EXPECT_EQ(with({"-digest", Hex(Digest(c.md, bits.signature))}), 0);
    // And it refuses the token for other data.
    WriteText(value, bits.signature + "x");
    EXPECT_NE(with({"-data", value.string()}), 0);
  }
}

}  // namespace
}  // namespace ostrel1_test
