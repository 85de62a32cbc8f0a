// Signatures: every form of signing against every form of verification,
// co-signing that keeps the signers there were, signed information,
// stripping and detaching, the openssl command both ways, signers that are
// not valid, damaged signatures, and streams.
#include <functional>
#include <random>

#include "tests/ostrel1/signing_support.h"

namespace ostrel1_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Returns the bare file names in `folder`, sorted, so two listings can be compared for equality
// whatever order the directory iterator yields them in. Tests use it to prove that a call added or
// left no file.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fills `size` bytes from a Mersenne Twister seeded with `seed`, keeping the low byte of each
// draw, so the same seed gives the same bytes on every run and failures can be reproduced.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// Attached PKCS#7 signing that also embeds the signer's certificate; the usual flags for a first
// signer in these tests.
constexpr uint32_t kAttached = kSignFlagPkcs7 | kSignFlagAddCert;
// The same as kAttached but detached, so the signature holds no content and verification needs the
// data file beside it.
constexpr uint32_t kDetached = kSignFlagPkcs7 | kSignFlagDetached | kSignFlagAddCert;

// Fixture for every signing test. It adds a second PKI shared by the whole suite, one random data
// file per test, and helpers to open contexts on either PKI.
class Signatures : public PkiTest {
 protected:
  // Runs once per suite after the base set-up, which must come first because other_ is placed
  // under scratch_'s path.
  static void SetUpTestSuite() {
    PkiTest::SetUpTestSuite();
    // A PKI whose root no local store of the tests trusts.
    other_ = new fixtures::TestPki(scratch_->Path() / "other", {.rsa = false});
  }
  // Undoes SetUpTestSuite in reverse order: other_ is released and nulled before the base
  // tear-down runs.
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    PkiTest::TearDownTestSuite();
  }

  // Each test starts from the same 197842 bytes (3 * 65536 + 1234, seed 7) written to data.bin.
  // The size is not a multiple of 65536, so the last piece of any 64 KiB split is partial.
  void SetUp() override {
    PkiTest::SetUp();
    data_ = RandomBytes(3 * 65536 + 1234, 7);
    WriteText(Work() / "data.bin", data_);
  }

  // A context on the key store of `user` of `pki` and the local store
  // `store` (the test PKI's own by default).
  CryptoContext OpenOn(const fixtures::TestPki& pki, const std::string& user, const fs::path& store = {}) {
    // The key store directory of `user` in the chosen PKI; Get is expected to know the user, since
    // no check is made here.
    const std::string pse = pki.Get(user).pseDir.string();
    // An empty `store` falls back to the test PKI's store directory, so a user of `other_` can be
    // paired with a local store that does not trust its root.
    const std::string local = (store.empty() ? Pki().StoreDir() : store).string();
    const CryptoInitParams params = InitParams(pse, local);
    CryptoContext context = nullptr;
    const uint32_t rc = OSTL_InitializeEx(kInitExVersion, &params, &context);
    EXPECT_EQ(rc, 0u) << Joined(PopLines(nullptr));
    // Only a context that opened is recorded in opened_; a failed open still returns the null
    // context, and the EXPECT above reports the error lines.
    if (rc == 0) opened_.push_back(context);
    return context;
  }

  // The subject of `user` rendered the way verification reports it, so verdict.subjects can be
  // compared with plain string equality.
  std::string Subject(const std::string& user) const { return RenderedSubject(Pki().Get(user).subject); }

  fs::path Data() const { return Work() / "data.bin"; }

  // Shared by all tests of the suite: a GOST-only PKI (rsa is false) whose root the test stores do
  // not hold, used for untrusted and unknown signers.
  static fixtures::TestPki* other_;
  std::string data_;
};

fixtures::TestPki* Signatures::other_ = nullptr;

// Crosses attached and detached, the GOST and RSA signers, every signing form for that mode, every
// verifying form and both reader contexts, so each signature is checked by each way of verifying
// it.
TEST_F(Signatures, EveryFormVerifiesWhatEveryFormSigns) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  for (const bool detached : {false, true}) {
    // Each signer is paired with its user name so the expected subject can be built for whichever
    // context signed.
    for (const auto& [signer, user] : {std::pair{gost, "user-gost"}, std::pair{rsa, "user-rsa"}}) {
      for (Form sign : FormsFor(detached, false)) {
        const fs::path signature = Work() / "signature";
        SCOPED_TRACE(std::string(detached ? "detached " : "attached ") + user + " signed by " + FormName(sign));
        // The signing time lies between the clock read before and after this signature (a loaded
        // machine can take long over the whole table, so the bounds are taken per signature).
        const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
        ASSERT_EQ(SignIn(sign, signer, detached ? kDetached : kAttached, Data(), {}, signature), 0u)
            << Joined(PopLines(signer));
        const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
        // Signed information is read through the GOST context for both signers, showing that
        // inspecting a signature does not depend on who made it.
        const Info info = InfoOf(gost, signature);
        EXPECT_EQ(info.rc, 0u);
        EXPECT_EQ(info.flags, detached ? kSignedInfoPkcs7 | kSignedInfoDetached : kSignedInfoPkcs7);
        EXPECT_EQ(info.count, 1u);
        // An attached signature embeds the 197842 data bytes and so is larger than them; a
        // detached one holds only signer data and is smaller.
        EXPECT_EQ(fs::file_size(signature) > data_.size(), !detached);
        for (Form verify : kAllForms) {
          if (verify == Form::kMemStream && !detached) continue;  // the stream verifies detached signatures
          SCOPED_TRACE(std::string("verified by ") + FormName(verify));
          // Each signature is verified by both contexts, so a GOST signature is checked from the
          // RSA user's context and the other way round.
          for (CryptoContext reader : {gost, rsa}) {
            const Verdict verdict = VerifyIn(verify, reader, detached ? Data() : fs::path(), signature,
                                             kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
            EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(reader));
            EXPECT_THAT(verdict.statuses, ElementsAre(0u));
            EXPECT_THAT(verdict.subjects, ElementsAre(Subject(user)));
            ASSERT_EQ(verdict.times.size(), 1u);
            EXPECT_LE(verdict.times[0], after);
            EXPECT_GE(verdict.times[0], before);
          }
        }
        // The signature path is reused on the next pass, and signing refuses an existing output
        // with kErrOutputExists (see CallsRefuseWhatTheyCannotDo), so it must be removed here.
        fs::remove(signature);
      }
    }
  }
}

// Covers all four combinations of detached and kSignFlagAddCert. The certificate set must hold
// exactly the signer's DER with the flag and be empty without it, and verification must still
// succeed either way.
TEST_F(Signatures, TheSignersCertificateGoesInOnlyWithFlag8AndIsFoundInTheStoresOtherwise) {
  CryptoContext gost = Open("user-gost");
  CryptoContext sign = Open("user-gost-sign");
  // The signer's DER certificate as a byte string, matching the form in which RawOf lists a
  // signature's certificates.
  const std::string gostDer(Pki().Get("user-gost").certDer.begin(), Pki().Get("user-gost").certDer.end());
  for (const bool detached : {false, true}) {
    for (const bool addCert : {false, true}) {
      SCOPED_TRACE(std::string(detached ? "detached" : "attached") + (addCert ? " with" : " without") + " certificate");
      // Detached and AddCert are OR-ed in independently, so one line yields each of the four flag
      // sets.
      const uint32_t flags = kSignFlagPkcs7 | (detached ? kSignFlagDetached : 0) | (addCert ? kSignFlagAddCert : 0);
      const fs::path signature = Work() / "signature";
      ASSERT_EQ(SignIn(Form::kFile, gost, flags, Data(), {}, signature), 0u) << Joined(PopLines(gost));
      const RawSigned raw = RawOf(ReadText(signature));
      EXPECT_EQ(raw.signerInfos.size(), 1u);
      if (addCert) {
        EXPECT_THAT(raw.certificates, ElementsAre(gostDer));
      } else {
        EXPECT_TRUE(raw.certificates.empty());
      }
      // Another user's context finds the signer in the local store.
      const Verdict verdict = VerifyIn(Form::kFile, sign, detached ? Data() : fs::path(), signature,
                                       kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
      EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(sign));
      EXPECT_THAT(verdict.subjects, ElementsAre(Subject("user-gost")));
      fs::remove(signature);
    }
  }
}

// For each mode, three signers are applied in turn: GOST first, then RSA, then the Cyrillic-named
// user without its certificate. Each earlier SignerInfo must come through the later additions
// unchanged.
TEST_F(Signatures, CoSigningKeepsEverySignerThereWasByteForByte) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  CryptoContext cyr = Open("user-gost-cyr");
  for (const bool detached : {false, true}) {
    const uint32_t flags = detached ? kDetached : kAttached;
    for (Form first : FormsFor(detached, false)) {
      for (Form add : FormsFor(detached, true)) {
        SCOPED_TRACE(std::string(detached ? "detached, " : "attached, ") + FormName(first) + " then " + FormName(add));
        // Three separate files, because each co-signing reads its input signature and must write a
        // new output that does not exist yet.
        const fs::path one = Work() / "one.p7s";
        const fs::path two = Work() / "two.p7s";
        const fs::path three = Work() / "three.p7s";
        ASSERT_EQ(SignIn(first, gost, flags, Data(), {}, one), 0u) << Joined(PopLines(gost));
        ASSERT_EQ(SignIn(add, rsa, flags, Data(), one, two), 0u) << Joined(PopLines(rsa));
        // The third signer clears kSignFlagAddCert, so the certificate set must stay as it was
        // after the second signer.
        ASSERT_EQ(SignIn(add, cyr, flags & ~kSignFlagAddCert, Data(), two, three), 0u) << Joined(PopLines(cyr));
        const RawSigned before = RawOf(ReadText(one));
        const RawSigned middle = RawOf(ReadText(two));
        const RawSigned after = RawOf(ReadText(three));
        ASSERT_EQ(before.signerInfos.size(), 1u);
        ASSERT_EQ(after.signerInfos.size(), 3u);
        // Byte equality of the encoded SignerInfos shows that co-signing copies earlier signers
        // rather than re-encoding them.
        EXPECT_EQ(after.signerInfos[0], before.signerInfos[0]);
        EXPECT_EQ(after.signerInfos[1], middle.signerInfos[1]);
        // One certificate each from the GOST and RSA signers, both of whom signed with
        // kSignFlagAddCert.
        EXPECT_EQ(middle.certificates.size(), 2u);
        EXPECT_EQ(after.certificates, middle.certificates);  // the third signer's certificate stays out
        EXPECT_EQ(InfoOf(gost, three).count, 3u);
        // Verified from the GOST context. The third signer's certificate is absent from the
        // signature, so it has to be found in the local store for status 0.
        for (Form verify : {Form::kFile, Form::kMemory}) {
          const Verdict verdict = VerifyIn(verify, gost, detached ? Data() : fs::path(), three,
                                           kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
          EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(gost));
          EXPECT_THAT(verdict.statuses, ElementsAre(0u, 0u, 0u));
          EXPECT_THAT(verdict.subjects, ElementsAre(Subject("user-gost"), Subject("user-rsa"), Subject("user-gost-cyr")));
        }
        // Removed so the next form pair can write the same three paths.
        for (const fs::path& path : {one, two, three}) fs::remove(path);
      }
    }
  }
}

// A detached signature made in one streamed call must sign the same content as one fed through the
// memory stream in three pieces. Verifying streams must also give the same result for any way of
// cutting the data.
TEST_F(Signatures, ADetachedStreamInChunksEqualsOneCall) {
  CryptoContext gost = Open("user-gost");
  const fs::path whole = Work() / "whole.p7s";
  const fs::path chunked = Work() / "chunked.p7s";
  ASSERT_EQ(SignIn(Form::kStream, gost, kDetached, Data(), {}, whole), 0u);
  ASSERT_EQ(SignIn(Form::kMemStream, gost, kDetached, Data(), {}, chunked), 0u);  // three chunks
  // The signing time and GOST's random signature differ; what is signed does not.
  EXPECT_EQ(MessageDigests(ReadText(chunked)), MessageDigests(ReadText(whole)));
  // The GOST signer's message digest is 32 bytes long.
  EXPECT_EQ(MessageDigests(ReadText(whole)).at(0).size(), 32u);

  // Verification streams fed in pieces of any size agree with the one call.
  VerifyParams params{};
  params.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached | kVerifyFlagNotCopyToLocal;
  params.options = kVerifyOptions;
  // A modifiable copy of the chunk-signed signature, because BlobOf is given a non-const string.
  std::string signature = ReadText(chunked);
  std::string tampered = data_;
  // Flips the lowest bit of the middle byte (index 98921), so the tampered data keep the same
  // length but their digest no longer matches.
  tampered[tampered.size() / 2] ^= 0x01;
  WriteText(Work() / "tampered.bin", tampered);
  const uint32_t expected[] = {0u, ostrel1::kErrDigestMismatch};
  const fs::path files[] = {Data(), Work() / "tampered.bin"};
  // Reference results from the one-call stream verifier: 0 for the real data and
  // kErrDigestMismatch for the tampered copy, both as return code and as the single entry's
  // status.
  for (int i = 0; i < 2; ++i) {
    const Verdict once = VerifyIn(Form::kStream, gost, files[i], chunked, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
    EXPECT_EQ(once.rc, expected[i]);
    EXPECT_THAT(once.statuses, ElementsAre(expected[i]));
    // Clears the error lines so the next verification's lines start fresh.
    PopLines(gost);
  }
  for (const std::string* data : {&data_, &tampered}) {
    for (const std::vector<size_t>& cuts :
         {std::vector<size_t>{}, {1}, {65535, 65537}, {1000, 1000, 70000}, {data->size() - 1}, {0, 0, 5}}) {
      DataBlob start = BlobOf(signature);
      CryptoStreamHandle stream = nullptr;
      ASSERT_EQ(OSTL_StrVerifyInitMem(gost, &params, &start, &stream), 0u);
      size_t at = 0;
      std::vector<size_t> sizes = cuts;
      sizes.push_back(data->size());
      for (size_t cut : sizes) {
        // A cut equal to the data size is absolute, and any other cut is a length from `at`. For
        // example, {1000, 1000, 70000} then 197842 gives pieces [0,1000), [1000,2000),
        // [2000,72000) and [72000,197842). {0, 0, 5} sends two empty updates first.
        const size_t end = std::min(data->size(), std::max(at, cut == data->size() ? cut : at + cut));
        std::string piece = data->substr(at, end - at);
        DataBlob chunk = BlobOf(piece);
        ASSERT_EQ(OSTL_StrVerifyUpdateMem(gost, &params, &stream, &chunk), 0u);
        at = end;
      }
      // Every byte of the data was fed exactly once, so a mismatch below can only come from the
      // bytes themselves.
      ASSERT_EQ(at, data->size());
      DataBlob out{};
      VerifyResult result{};
      const uint32_t rc = OSTL_StrVerifyFinalMem(gost, &params, &stream, &out, &result);
      EXPECT_EQ(rc, data == &data_ ? 0u : ostrel1::kErrDigestMismatch);
      ASSERT_EQ(result.count, 1u);
      EXPECT_EQ(result.entries[0].status, rc);
      // A detached verification returns no content, so the output blob stays empty.
      EXPECT_EQ(out.length, 0u);
      // The result's entries are handed back to the library through the same context that produced
      // them.
      EXPECT_EQ(OSTL_FreeVerifyResult(gost, &result), 0u);
      PopLines(gost);
    }
  }
}

}  // namespace
}  // namespace ostrel1_test

namespace ostrel1_test {
namespace {

// The openssl command verifies our signatures and we verify its own: with
// the GOST engine, trusting the test PKI's roots.
class OpensslSignatures : public Signatures {
 protected:
  // Writes two PEM bundles used by every openssl call: roots.pem holds the trusted roots and the
  // GOST intermediate, and others.pem holds the three signers' certificates.
  void SetUp() override {
    Signatures::SetUp();
    // The command takes intermediates from the signature or its trusted
    // certificates only; its -certfile serves to find signers.
    std::string trusted;
    for (const char* name : {"root-gost", "ca-gost", "root-rsa"}) trusted += ReadText(Pki().Get(name).certPemPath);
    WriteText(Work() / "roots.pem", trusted);
    std::string others;  // the signers, for signatures that carry no certificate
    for (const char* name : {"user-gost", "user-rsa", "user-gost-cyr"}) others += ReadText(Pki().Get(name).certPemPath);
    WriteText(Work() / "others.pem", others);
  }

  // `openssl cms -verify` of a signature (detached when `content` is given);
  // the content it writes must be the data.
  int OpensslVerifies(const fs::path& signature, bool detached) {
    // Verifies a DER signature with the GOST engine. -purpose any keeps the certificate's key
    // usage from rejecting the signer, and -out writes the recovered content for the data check
    // below.
    std::vector<std::string> args = {"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-inform", "DER",
                                     "-in", signature.string(), "-CAfile", (Work() / "roots.pem").string(),
                                     "-certfile", (Work() / "others.pem").string(), "-purpose", "any",
                                     "-out", (Work() / "openssl.out").string()};
    // For a detached signature the command needs the original data through -content.
    if (detached) args.insert(args.end(), {"-content", Data().string()});
    const int status = RunProgram(args);
    // Whatever the exit status, the content written must equal data_. The file is then removed so
    // the next call cannot reuse stale output.
    EXPECT_TRUE(ReadText(Work() / "openssl.out") == data_);
    fs::remove(Work() / "openssl.out");
    return status;
  }

  // `openssl cms -sign` by `user` with `options`.
  void OpensslSigns(const std::string& user, const std::vector<std::string>& options, const fs::path& out) {
    // Signs data.bin with the user's PEM certificate and key into DER. Caller options such as
    // -nodetach, -md or -nocerts are appended after the fixed arguments.
    std::vector<std::string> args = {"openssl", "cms", "-sign", "-engine", "gost", "-binary", "-in", Data().string(),
                                     "-signer", Pki().Get(user).certPemPath.string(), "-inkey",
                                     Pki().Get(user).keyPath.string(), "-outform", "DER", "-out", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(RunProgram(args), 0);
  }
};

// Each case builds a signature with the given form, flags and signers, co-signing when there are
// several. The openssl command must then accept it.
TEST_F(OpensslSignatures, TheOpensslCommandVerifiesOurSignatures) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  CryptoContext cyr = Open("user-gost-cyr");
  struct Case {
    std::string name;
    Form form;
    uint32_t flags;
    std::vector<CryptoContext> signers;
  };
  // The cases include a signature without the signer's certificate, which openssl can verify only
  // through others.pem.
  const Case cases[] = {
      {"GOST attached, streamed BER", Form::kFile, kAttached, {gost}},
      {"GOST attached, DER", Form::kMemory, kAttached, {gost}},
      {"RSA attached, DER", Form::kMemory, kAttached, {rsa}},
      {"GOST detached", Form::kStream, kDetached, {gost}},
      {"RSA detached, memory stream", Form::kMemStream, kDetached, {rsa}},
      {"GOST without its certificate", Form::kFile, kSignFlagPkcs7, {gost}},
      {"three signers attached", Form::kFile, kAttached, {gost, rsa, cyr}},
      {"three signers detached", Form::kStream, kDetached, {gost, rsa, cyr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool detached = (c.flags & kSignFlagDetached) != 0;
    fs::path signature;
    for (size_t i = 0; i < c.signers.size(); ++i) {
      const fs::path next = Work() / ("signature" + std::to_string(i));
      // The first signer uses the case's form. Later signers use the first co-signing form for the
      // mode, reading the previous signature as input.
      const Form form = i == 0 ? c.form : FormsFor(detached, true).front();
      ASSERT_EQ(SignIn(form, c.signers[i], c.flags, Data(), signature, next), 0u) << Joined(PopLines(c.signers[i]));
      signature = next;
    }
    EXPECT_EQ(OpensslVerifies(signature, detached), 0);
    // Each step wrote signatureN, so all intermediate files are removed before the next case
    // reuses the names.
    for (size_t i = 0; i < c.signers.size(); ++i) fs::remove(Work() / ("signature" + std::to_string(i)));
  }
}

// Zero-length data must sign and verify in every form, with a removal count of one giving back
// empty content, and must also pass the openssl command.
TEST_F(OpensslSignatures, EmptyDataAreSignedAndVerifiedInEveryForm) {
  CryptoContext gost = Open("user-gost");
  // SetUp wrote the random data; both data_ and the file are emptied so that signing, our
  // verifiers and OpensslVerifies all see the empty content.
  data_.clear();
  WriteText(Data(), data_);
  for (const bool detached : {false, true}) {
    for (Form sign : FormsFor(detached, false)) {
      SCOPED_TRACE(std::string(detached ? "detached, " : "attached, ") + FormName(sign));
      const fs::path signature = Work() / "empty.p7s";
      ASSERT_EQ(SignIn(sign, gost, detached ? kDetached : kAttached, Data(), {}, signature), 0u) << Joined(PopLines(gost));
      for (Form verify : kAllForms) {
        if (verify == Form::kMemStream && !detached) continue;
        const Verdict verdict = VerifyIn(verify, gost, detached ? Data() : fs::path(), signature,
                                         kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures | kVerifyFlagNotCopyToLocal, 1);
        EXPECT_EQ(verdict.rc, 0u) << FormName(verify) << "\n" << Joined(PopLines(gost));
        EXPECT_THAT(verdict.statuses, ElementsAre(0u));
        EXPECT_TRUE(verdict.content.empty());
      }
      EXPECT_EQ(OpensslVerifies(signature, detached), 0);
      fs::remove(signature);
    }
  }
}

// Signatures made by openssl with various options must verify in every form and accept an RSA
// co-signer, leaving openssl's SignerInfo unchanged and still acceptable to openssl.
TEST_F(OpensslSignatures, WeVerifyAndCoSignTheOpensslCommandsSignatures) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  struct Case {
    std::string name, user;
    std::vector<std::string> options;
    bool detached;
  };
  // The cases vary the framing (-stream), the digest, whether certificates are embedded (-nocerts)
  // and whether signed attributes are present (-noattr).
  const Case cases[] = {
      {"GOST attached", "user-gost", {"-nodetach", "-md", "md_gost12_256"}, false},
      {"GOST attached, streamed", "user-gost", {"-nodetach", "-stream", "-md", "md_gost12_256"}, false},
      {"GOST detached, no certificate", "user-gost", {"-nocerts", "-md", "md_gost12_256"}, true},
      {"RSA attached, SHA-256", "user-rsa", {"-nodetach", "-md", "sha256"}, false},
      {"RSA detached, SHA-512, no attributes", "user-rsa", {"-md", "sha512", "-noattr"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path theirs = Work() / "theirs.p7s";
    OpensslSigns(c.user, c.options, theirs);
    for (Form form : kAllForms) {
      // The memory stream verifies detached signatures only, so attached cases skip it.
      if (form == Form::kMemStream && !c.detached) continue;
      const Verdict verdict = VerifyIn(form, gost, c.detached ? Data() : fs::path(), theirs,
                                       kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
      EXPECT_EQ(verdict.rc, 0u) << FormName(form) << "\n" << Joined(PopLines(gost));
      EXPECT_THAT(verdict.subjects, ElementsAre(Subject(c.user)));
    }
    // Co-signed by us, their signer unchanged, and the openssl command
    // verifies both.
    const fs::path both = Work() / "both.p7s";
    const Form add = FormsFor(c.detached, true).front();
    ASSERT_EQ(SignIn(add, rsa, c.detached ? kDetached : kAttached, Data(), theirs, both), 0u) << Joined(PopLines(rsa));
    const RawSigned before = RawOf(ReadText(theirs));
    const RawSigned after = RawOf(ReadText(both));
    ASSERT_EQ(after.signerInfos.size(), 2u);
    // Using .at on `before` fails cleanly if openssl's signature had no SignerInfo, instead of
    // reading past the end.
    EXPECT_EQ(after.signerInfos[0], before.signerInfos.at(0));
    EXPECT_EQ(OpensslVerifies(both, c.detached), 0);
    const Verdict verdict = VerifyIn(Form::kFile, gost, c.detached ? Data() : fs::path(), both,
                                     kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
    EXPECT_THAT(verdict.statuses, ElementsAre(0u, 0u));
    fs::remove(theirs);
    fs::remove(both);
  }
}

}  // namespace
}  // namespace ostrel1_test

namespace ostrel1_test {
namespace {

// A file co-signed by a valid signer and then by `bad`: the second entry
// carries the fault, the first stays valid, the call fails with the fault.
TEST_F(Signatures, EachFaultOfASignerShowsInItsOwnEntry) {
  // Each case co-signs a valid GOST signature with a faulty signer. Verification must give 0 for
  // the first entry and the case's status for the second, and the call returns that status.
  CryptoContext gost = Open("user-gost");
  struct Case {
    std::string name;
    CryptoContext signer;
    uint32_t flags;  // how the bad signer signs
    uint32_t status;
  };
  // A certificate that is not yet valid reports the same code as an expired one. Signers of other_
  // are opened on the test store, so their chain is unknown.
  const Case cases[] = {
      {"revoked", Open("user-gost-revoked"), kAttached, ostrel1::kErrSignerCertRevoked},
      {"expired", Open("user-gost-expired"), kAttached, ostrel1::kErrSignerCertExpired},
      {"not yet valid", Open("user-gost-notyet"), kAttached, ostrel1::kErrSignerCertExpired},
      {"of an unknown CA", OpenOn(*other_, "user-gost"), kAttached, ostrel1::kErrSignerCertUntrusted},
      {"self-signed", OpenOn(*other_, "root-gost"), kAttached, ostrel1::kErrSignerCertUntrusted},
      {"for encryption only", Open("user-gost-enc"), kAttached, ostrel1::kErrSignerCertInvalid},
      {"unknown and without its certificate", OpenOn(*other_, "user-gost-sign"), kSignFlagPkcs7,
       ostrel1::kErrSignerCertNotFound},
  };
  for (const Case& c : cases) {
    for (const bool detached : {false, true}) {
      SCOPED_TRACE(c.name + (detached ? ", detached" : ", attached"));
      const uint32_t detachedFlag = detached ? kSignFlagDetached : 0;
      const fs::path one = Work() / "one.p7s";
      const fs::path two = Work() / "two.p7s";
      // The valid first signature is always made with kAttached plus the mode flag, so only the
      // second signer varies.
      ASSERT_EQ(SignIn(Form::kFile, gost, kAttached | detachedFlag, Data(), {}, one), 0u);
      const Form add = FormsFor(detached, true).front();
      // The faulty signer still signs successfully; its faults only appear when the signature is
      // verified.
      ASSERT_EQ(SignIn(add, c.signer, c.flags | detachedFlag, Data(), one, two), 0u) << Joined(PopLines(c.signer));
      for (Form verify : FormsFor(detached, true)) {
        SCOPED_TRACE(FormName(verify));
        const Verdict verdict = VerifyIn(verify, gost, detached ? Data() : fs::path(), two,
                                         kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
        EXPECT_EQ(verdict.rc, c.status);
        EXPECT_THAT(verdict.statuses, ElementsAre(0u, c.status));
        EXPECT_EQ(verdict.subjects.at(0), Subject("user-gost"));
        // A subject is reported for every second signer except the one whose certificate is
        // neither embedded nor in the store.
        EXPECT_EQ(verdict.subjects.at(1).empty(), c.status == ostrel1::kErrSignerCertNotFound);
        const std::vector<Line> lines = PopLines(gost);
        // At least two lines are needed: the first names the failing code, and some line places it
        // at signature 2 of 2.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[0].error.find(CodeTag(c.status)), std::string::npos) << Joined(lines);
        EXPECT_NE(Joined(lines).find("signature 2 of 2"), std::string::npos) << Joined(lines);
      }
      fs::remove(one);
      fs::remove(two);
    }
  }
}

// Two signers without embedded certificates, then one edit per case to the signature or the data.
// Each entry's status must match the case, and the call returns the first non-zero status.
TEST_F(Signatures, ChangedContentOrSignaturesFailTheirEntries) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  // Two signers, without certificates.
  const uint32_t flags = kSignFlagPkcs7;
  struct Case {
    std::string name;
    bool detached;
    std::function<void(std::string& signature, std::string& data)> edit;
    std::vector<uint32_t> statuses;
  };
  // The two header bytes of a UTCTime; searching for them inside the first SignerInfo finds its
  // signing time.
  const std::string utcTime("\x17\x0D", 2);
  // Content and data edits break both digests. A signing-time edit breaks only the first signer, a
  // content-type edit breaks both signatures, and an edit to the second signature value breaks
  // only the second.
  const Case cases[] = {
      {"a content byte", false,
       [&](std::string& s, std::string&) { s[s.find(data_.substr(70000, 64)) + 10] ^= 0x01; },
       {ostrel1::kErrDigestMismatch, ostrel1::kErrDigestMismatch}},
      {"a data byte", true, [](std::string&, std::string& d) { d[d.size() - 1] ^= 0x80; },
       {ostrel1::kErrDigestMismatch, ostrel1::kErrDigestMismatch}},
      {"a byte more data", true, [](std::string&, std::string& d) { d += 'x'; },
       {ostrel1::kErrDigestMismatch, ostrel1::kErrDigestMismatch}},
      {"the first signing time", false,
       [&](std::string& s, std::string&) {
         const std::string first = RawOf(s).signerInfos.at(0);
         s[s.find(first) + first.find(utcTime) + 13] ^= 0x01;  // a digit of the seconds
       },
       {ostrel1::kErrSignatureInvalid, 0u}},
      {"the content type", false,
       [](std::string& s, std::string&) {
         // Finds the content-type value inside the signature and replaces its last byte, changing
         // the type both signers signed over.
         const std::string data("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11);
         s[s.find(data) + 10] = 0x06;  // id-encryptedData instead of id-data
       },
       {ostrel1::kErrSignatureInvalid, ostrel1::kErrSignatureInvalid}},
      {"the second signature value", true,
       [](std::string& s, std::string&) {
         // Alters the last byte of the second SignerInfo, which per the case name lies in its
         // signature value, so only that entry fails.
         const std::string second = RawOf(s).signerInfos.at(1);
         s[s.find(second) + second.size() - 1] ^= 0x01;
       },
       {0u, ostrel1::kErrSignatureInvalid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t detachedFlag = c.detached ? kSignFlagDetached : 0;
    const fs::path one = Work() / "one.p7s";
    const fs::path two = Work() / "two.p7s";
    // The first signature is made in memory, and the co-signature uses the last co-signing form
    // for the mode.
    ASSERT_EQ(SignIn(Form::kMemory, gost, flags | detachedFlag, Data(), {}, one), 0u);
    ASSERT_EQ(SignIn(FormsFor(c.detached, true).back(), rsa, flags | detachedFlag, Data(), one, two), 0u);
    std::string signature = ReadText(two);
    std::string data = data_;
    // The edit works on copies in memory. The signature goes back to two.p7s, and the data go to
    // edited.bin, which only detached cases verify against.
    c.edit(signature, data);
    WriteText(two, signature);
    WriteText(Work() / "edited.bin", data);
    for (Form verify : FormsFor(c.detached, true)) {
      const Verdict verdict =
          VerifyIn(verify, gost, c.detached ? Work() / "edited.bin" : fs::path(), two, kVerifyFlagPkcs7);
      // The call's code is the first signer's status if that is non-zero, otherwise the second's.
      // For the "second signature value" case {0, invalid}, that gives kErrSignatureInvalid.
      EXPECT_EQ(verdict.rc, c.statuses[0] != 0 ? c.statuses[0] : c.statuses[1]) << FormName(verify);
      EXPECT_THAT(verdict.statuses, ElementsAreArray(c.statuses)) << FormName(verify);
      PopLines(gost);
    }
  }
}

// The store copy of a test, and its files.
class StoreImports : public Signatures {
 protected:
  // Copies the test PKI's store into the work directory, so imports made by verification change
  // only this test's copy.
  void SetUp() override {
    Signatures::SetUp();
    fs::copy(Pki().StoreDir(), Store(), fs::copy_options::recursive);
    // The reader is the GOST user on the copied store; every test of this fixture verifies through
    // it.
    reader_ = OpenOn(Pki(), "user-gost", Store());
  }
  fs::path Store() const { return Work() / "store"; }

  CryptoContext reader_ = nullptr;
};

// Signatures by the other PKI's user, with its whole chain embedded, and by that PKI's root itself
// must fail as untrusted in two rounds, and the store copy must stay unchanged.
TEST_F(StoreImports, ASelfSignedCertificateFromASignedFileIsNeverTrustedNorStored) {
  // Signed by a user of the other PKI, with its whole chain, self-signed
  // root included, in the signature.
  const fs::path chain = Work() / "chain.pem";
  // The intermediate and the self-signed root go into -certfile, so together with the signer the
  // signature carries three certificates, as checked below.
  WriteText(chain, ReadText(other_->Get("ca-gost").certPemPath) + ReadText(other_->Get("root-gost").certPemPath));
  const fs::path signature = Work() / "rogue.p7s";
  ASSERT_EQ(RunProgram({"openssl", "cms", "-sign", "-engine", "gost", "-binary", "-nodetach", "-in", Data().string(),
                        "-signer", other_->Get("user-gost").certPemPath.string(), "-inkey",
                        other_->Get("user-gost").keyPath.string(), "-certfile", chain.string(), "-outform", "DER",
                        "-out", signature.string()}),
            0);
  ASSERT_EQ(RawOf(ReadText(signature)).certificates.size(), 3u);
  // And signed by the other PKI's root itself, its certificate inside.
  const fs::path byRoot = Work() / "root.p7s";
  ASSERT_EQ(SignIn(Form::kFile, OpenOn(*other_, "root-gost"), kAttached, Data(), {}, byRoot), 0u);
  const std::vector<std::string> before = Listing(Store());
  // A second round shows that the first round stored nothing that would make the signer trusted
  // later.
  for (int round = 0; round < 2; ++round) {
    for (const fs::path& file : {signature, byRoot}) {
      SCOPED_TRACE(file.filename().string() + " round " + std::to_string(round));
      const Verdict verdict = VerifyIn(Form::kFile, reader_, {}, file, kVerifyFlagPkcs7);  // imports allowed
      EXPECT_EQ(verdict.rc, ostrel1::kErrSignerCertUntrusted);
      EXPECT_THAT(verdict.statuses, ElementsAre(ostrel1::kErrSignerCertUntrusted));
      PopLines(reader_);
      // Verification here runs with imports allowed, yet the store listing must equal the one
      // taken before.
      EXPECT_EQ(Listing(Store()), before);
    }
  }
}

// After the reader's store directory is deleted, verification fails with kErrLocalStoreNotFound,
// both as the call's code and as the only signer's status.
TEST_F(StoreImports, AStoreThatIsGoneFailsEverySigner) {
  const fs::path signature = Work() / "signature.p7s";
  ASSERT_EQ(SignIn(Form::kFile, reader_, kAttached, Data(), {}, signature), 0u);
  // Signing happened first, so the signature exists even though the store is now gone.
  fs::remove_all(Store());
  const Verdict verdict = VerifyIn(Form::kFile, reader_, {}, signature, kVerifyFlagPkcs7);
  EXPECT_EQ(verdict.rc, ostrel1::kErrLocalStoreNotFound);
  EXPECT_THAT(verdict.statuses, ElementsAre(ostrel1::kErrLocalStoreNotFound));
  PopLines(reader_);
}

// A new user's certificate, unknown to the store, is imported by a verification that allows it. It
// is not imported when kVerifyFlagNotCopyToLocal is set, and it is imported only once over two
// rounds.
TEST_F(StoreImports, CertificatesOfValidSignersJoinTheStoreUnlessFlag0x4000) {
  // The suite's PKI may already hold user-gost-new from an earlier run of this test, so it is
  // issued only when absent.
  if (!pki_->Has("user-gost-new")) {
    pki_->Issue({.name = "user-gost-new", .subject = {.cn = "Anna Novikova", .o = "Test Org", .c = "RU"},
                 .issuer = "ca-gost", .keyUsage = fixtures::kSigningUsage | fixtures::kEncipherUsage});
  }
  const fs::path signature = Work() / "new.p7s";
  ASSERT_EQ(SignIn(Form::kFile, Open("user-gost-new"), kAttached, Data(), {}, signature), 0u);
  const std::vector<std::string> before = Listing(Store());
  const std::string subject = RenderedSubject(Pki().Get("user-gost-new").subject);
  const FindCertParams search = SearchParams(0, subject.c_str(), kFindSelectBySubject);
  FindCertResult found{};
  // Before any verification the store has no certificate with that subject.
  EXPECT_EQ(OSTL_FindCert(reader_, &search, &found), CryptoErrCertNotFound);
  PopLines(reader_);

  // With the no-copy flag the verification succeeds, yet the store listing does not change.
  Verdict verdict = VerifyIn(Form::kFile, reader_, {}, signature, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
  EXPECT_EQ(verdict.rc, 0u);
  EXPECT_EQ(Listing(Store()), before);

  // Both rounds compare against the same `before`, so exactly one new file after the second round
  // shows that the repeat imported nothing further.
  for (int round = 0; round < 2; ++round) {  // imported once
    verdict = VerifyIn(Form::kMemory, reader_, {}, signature, kVerifyFlagPkcs7);
    EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(reader_));
    std::vector<std::string> added;
    for (const std::string& name : Listing(Store())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].size(), 40u + 4u) << added[0];  // <SHA-1>.cer
    const auto& der = Pki().Get("user-gost-new").certDer;
    // The stored file holds the certificate's DER bytes unchanged.
    EXPECT_EQ(ReadText(Store() / added[0]), std::string(der.begin(), der.end()));
  }
  // Now a recipient of the store.
  ASSERT_EQ(OSTL_FindCert(reader_, &search, &found), 0u) << Joined(PopLines(reader_));
  EXPECT_THAT(Subjects(found), ElementsAre(subject));
  EXPECT_EQ(OSTL_FreeFindResult(reader_, &found), 0u);
}

}  // namespace
}  // namespace ostrel1_test

namespace ostrel1_test {
namespace {

// Removing signatures returns the content only when every signature verifies and the removal count
// equals the number of signers (two here). Otherwise the content comes back empty and an existing
// content file is left alone.
TEST_F(Signatures, StrippingReturnsTheContentOnlyAfterAValidVerification) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  for (Form sign : {Form::kFile, Form::kMemory}) {  // streamed BER and DER
    SCOPED_TRACE(FormName(sign));
    const fs::path one = Work() / "one.p7s";
    const fs::path two = Work() / "two.p7s";
    ASSERT_EQ(SignIn(sign, gost, kAttached, Data(), {}, one), 0u);
    ASSERT_EQ(SignIn(sign, rsa, kAttached, Data(), one, two), 0u);
    for (Form verify : {Form::kFile, Form::kStream, Form::kMemory}) {
      SCOPED_TRACE(FormName(verify));
      const uint32_t strip = kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures | kVerifyFlagNotCopyToLocal;
      // A count of 2 matches the two signers, so the full data come back.
      Verdict verdict = VerifyIn(verify, gost, {}, two, strip, 2);
      EXPECT_EQ(verdict.rc, 0u) << Joined(PopLines(gost));
      EXPECT_TRUE(verdict.content == data_);
      // A count that is not the file's: the signatures are checked, nothing comes back.
      verdict = VerifyIn(verify, gost, {}, two, strip, 1);
      EXPECT_EQ(verdict.rc, ostrel1::kErrRemoveCount);
      EXPECT_THAT(verdict.statuses, ElementsAre(0u, 0u));
      EXPECT_TRUE(verdict.content.empty());
      // Without the flag nothing comes back either.
      verdict = VerifyIn(verify, gost, {}, two, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal, 2);
      EXPECT_EQ(verdict.rc, 0u);
      EXPECT_TRUE(verdict.content.empty());
    }
    // A signature that is not valid gives no content.
    std::string tampered = ReadText(two);
    // Flips a bit in the embedded content, found by searching the signature for 64 data bytes
    // starting at offset 1000, so the digests no longer match.
    tampered[tampered.find(data_.substr(1000, 64)) + 1] ^= 0x01;
    WriteText(two, tampered);
    const Verdict verdict = VerifyIn(Form::kFile, gost, {}, two, kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures, 2);
    EXPECT_EQ(verdict.rc, ostrel1::kErrDigestMismatch);
    EXPECT_TRUE(verdict.content.empty());
    PopLines(gost);
    fs::remove(one);
    fs::remove(two);
  }
  // The content file is never replaced.
  ASSERT_EQ(SignIn(Form::kFile, gost, kAttached, Data(), {}, Work() / "s.p7s"), 0u);
  // An existing content file, which the call must not overwrite.
  WriteText(Work() / "s.p7s.content", "keep");
  VerifyParams params{};
  params.flags = kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures | kVerifyFlagNotCopyToLocal;
  params.removeCount = 1;
  VerifyResult result{};
  // Verifies to a content file path that already exists; the call refuses with kErrOutputExists,
  // and the result is still freed below.
  EXPECT_EQ(OSTL_VerifyFile(gost, &params, nullptr, (Work() / "s.p7s").c_str(), (Work() / "s.p7s.content").c_str(),
                            &result),
            ostrel1::kErrOutputExists);
  EXPECT_EQ(OSTL_FreeVerifyResult(gost, &result), 0u);
  EXPECT_EQ(ReadText(Work() / "s.p7s.content"), "keep");
  PopLines(gost);
}

// Splitting a two-signer attached signature writes the content and a detached signature with the
// same signer infos. Each refusal must leave the work directory as it was.
TEST_F(Signatures, DetachingWritesTheContentAndADetachedSignatureOfEverySigner) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  for (Form sign : {Form::kFile, Form::kMemory}) {
    SCOPED_TRACE(FormName(sign));
    const fs::path one = Work() / "one.p7s";
    const fs::path two = Work() / "two.p7s";
    ASSERT_EQ(SignIn(sign, gost, kAttached, Data(), {}, one), 0u);
    ASSERT_EQ(SignIn(sign, rsa, kAttached, Data(), one, two), 0u);
    const fs::path content = Work() / "content.bin";
    // The signatures output is a file the caller has already created empty; this call accepts an
    // empty existing file there.
    const fs::path signatures = Work() / "~xx1234.tmp";
    WriteText(signatures, "");  // the caller's empty temporary file
    ASSERT_EQ(OSTL_DetachSignFile(gost, two.c_str(), content.c_str(), signatures.c_str()), 0u) << Joined(PopLines(gost));
    EXPECT_TRUE(ReadText(content) == data_);
    // The detached output carries the same encoded signer infos as the attached input, not new
    // signatures.
    EXPECT_EQ(RawOf(ReadText(signatures)).signerInfos, RawOf(ReadText(two)).signerInfos);
    const Info info = InfoOf(gost, signatures);
    EXPECT_EQ(info.flags, kSignedInfoPkcs7 | kSignedInfoDetached);
    EXPECT_EQ(info.count, 2u);
    // The split pair verifies as a detached signature over the written content, with both entries
    // valid.
    const Verdict verdict = VerifyIn(Form::kStream, gost, content, signatures, kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
    EXPECT_EQ(verdict.rc, 0u);
    EXPECT_THAT(verdict.statuses, ElementsAre(0u, 0u));
    for (const fs::path& path : {one, two, content, signatures}) fs::remove(path);
  }
  // Refusals leave nothing behind: a detached signature, plain data, a
  // signatures file that is not empty, a content file that exists.
  ASSERT_EQ(SignIn(Form::kStream, gost, kDetached, Data(), {}, Work() / "detached.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kFile, gost, kAttached, Data(), {}, Work() / "attached.p7s"), 0u);
  WriteText(Work() / "taken", "x");
  struct Case {
    std::string input, content, signatures;
    uint32_t code;
  };
  const Case cases[] = {
      {"detached.p7s", "out", "sig", ostrel1::kErrSignatureKind},
      {"data.bin", "out", "sig", CryptoErrNoSignature},
      {"attached.p7s", "out", "taken", ostrel1::kErrOutputExists},
      {"attached.p7s", "taken", "sig", ostrel1::kErrOutputExists},
  };
  // Listing taken after every input exists, so any file a refused call leaves behind shows up as a
  // difference.
  const std::vector<std::string> before = Listing(Work());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.content + " " + c.signatures);
    EXPECT_EQ(OSTL_DetachSignFile(gost, (Work() / c.input).c_str(), (Work() / c.content).c_str(),
                                  (Work() / c.signatures).c_str()),
              c.code);
    // The refusals are a detached input, plain data, a non-empty signatures file and an existing
    // content file. None may create, remove or change any file.
    EXPECT_EQ(Listing(Work()), before);
    EXPECT_EQ(ReadText(Work() / "taken"), "x");
    PopLines(gost);
  }
}

// Signed information must report the kind flags and signer count for valid signatures, and zero
// flags and count with a specific code for each kind of bad input, both from a file and from
// memory.
TEST_F(Signatures, SignedInformationTellsTheKindAndTheCountAndNothingOnFailure) {
  CryptoContext gost = Open("user-gost");
  ASSERT_EQ(SignIn(Form::kFile, gost, kAttached, Data(), {}, Work() / "attached.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kMemory, gost, kAttached, Data(), Work() / "attached.p7s", Work() / "two.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kStream, gost, kDetached, Data(), {}, Work() / "detached.p7s"), 0u);
  // A certificates-only PKCS#7 with no signer is made by openssl. It is reported as detached with
  // a count of 0.
  ASSERT_EQ(RunProgram({"openssl", "crl2pkcs7", "-nocrl", "-certfile", Pki().Get("user-gost").certPemPath.string(),
                        "-outform", "DER", "-out", (Work() / "certs-only.p7b").string()}),
            0);
  const std::string signedBytes = ReadText(Work() / "attached.p7s");
  // Dropping the last 10 bytes leaves a signature whose declared lengths exceed the data, giving
  // kErrTruncatedSignature.
  WriteText(Work() / "truncated.p7s", signedBytes.substr(0, signedBytes.size() - 10));
  // One extra byte after a complete detached signature is reported as damaged, not ignored.
  WriteText(Work() / "trailing.p7s", ReadText(Work() / "detached.p7s") + "\n");
  WriteText(Work() / "empty", "");
  WriteText(Work() / "text", "Just some text that is not signed.\n");
  WriteText(Work() / "cert.cer", std::string(Pki().Get("user-gost").certDer.begin(), Pki().Get("user-gost").certDer.end()));
  struct Case {
    std::string file;
    uint32_t rc, flags, count;
  };
  const Case cases[] = {
      {"attached.p7s", 0, kSignedInfoPkcs7, 1},
      {"two.p7s", 0, kSignedInfoPkcs7, 2},
      {"detached.p7s", 0, kSignedInfoPkcs7 | kSignedInfoDetached, 1},
      {"certs-only.p7b", 0, kSignedInfoPkcs7 | kSignedInfoDetached, 0},
      {"data.bin", CryptoErrNoSignature, 0, 0},
      {"empty", CryptoErrNoSignature, 0, 0},
      {"text", CryptoErrNoSignature, 0, 0},
      {"cert.cer", CryptoErrNoSignature, 0, 0},
      {"truncated.p7s", ostrel1::kErrTruncatedSignature, 0, 0},
      {"trailing.p7s", ostrel1::kErrDamagedSignature, 0, 0},
      {"missing", ostrel1::kErrFileOpen, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Info info = InfoOf(gost, Work() / c.file);
    EXPECT_EQ(info.rc, c.rc);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.count, c.count);
    // The memory form cannot be tried for the missing file, which has no bytes to read.
    if (c.file != "missing") {
      std::string bytes = ReadText(Work() / c.file);
      DataBlob blob = BlobOf(bytes);
      SignedInfoResult result{};
      EXPECT_EQ(OSTL_SignedInfoMem(gost, &blob, &result), c.rc);
      EXPECT_EQ(result.flags, c.flags);
      EXPECT_EQ(result.count, c.count);
      EXPECT_EQ(OSTL_FreeSignedInfoResult(gost, &result), 0u);
    }
    // Every failure leaves error lines whose first line names the code returned.
    if (c.rc != 0) {
      EXPECT_NE(PopLines(gost).at(0).error.find(CodeTag(c.rc)), std::string::npos);
    }
  }
  // Data without a signer are no signature to verify.
  const Verdict verdict = VerifyIn(Form::kFile, gost, Data(), Work() / "certs-only.p7b");
  EXPECT_EQ(verdict.rc, CryptoErrNoSignature);
  EXPECT_TRUE(verdict.statuses.empty());
  PopLines(gost);
}

// Runs 300 rounds over three small signatures (BER with two signers, DER, and detached), applying
// one to three random overwrites, truncations, insertions or bit flips to each.
TEST_F(Signatures, RandomDamageIsRefusedOrVerifiedNeverMishandled) {
  // Small signatures in every framing, damaged at random: every call
  // returns, a failure leaves lines with its code, a success has only valid
  // entries, and signed information never claims signers of a failure.
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  // 200 random bytes keep each signature small, so random positions often land in the signature
  // structure rather than in content.
  WriteText(Work() / "small", RandomBytes(200, 9));
  ASSERT_EQ(SignIn(Form::kFile, gost, kAttached, Work() / "small", {}, Work() / "ber.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kFile, rsa, kAttached, Work() / "small", Work() / "ber.p7s", Work() / "ber2.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kMemory, gost, kAttached, Work() / "small", {}, Work() / "der.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kStream, rsa, kDetached, Work() / "small", {}, Work() / "det.p7s"), 0u);
  const std::string sources[] = {"ber2.p7s", "der.p7s", "det.p7s"};
  // A fixed seed makes the sequence of damages the same on every run.
  std::mt19937 random(11);
  int valid = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string& source = sources[round % 3];
    std::string bytes = ReadText(Work() / source);
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < damages; ++i) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes.resize(at); break;
        case 2: bytes.insert(at, 1, static_cast<char>(random())); break;
        default: bytes[at] = static_cast<char>(bytes[at] ^ 0x80); break;
      }
      // Truncating at position 0 empties the buffer, and the next `random() % bytes.size()` would
      // divide by zero, so an empty buffer becomes one byte.
      if (bytes.empty()) bytes = "x";
    }
    WriteText(Work() / "damaged", bytes);
    const bool detached = source == "det.p7s";
    // Even rounds verify from a file and odd rounds from memory.
    const Verdict verdict = VerifyIn(round % 2 == 0 ? Form::kFile : Form::kMemory, gost,
                                     detached ? Work() / "small" : fs::path(), Work() / "damaged",
                                     kVerifyFlagPkcs7 | kVerifyFlagNotCopyToLocal);
    const std::vector<Line> lines = PopLines(gost);
    if (verdict.rc == 0) {
      ++valid;
      EXPECT_FALSE(verdict.statuses.empty()) << round;
      for (uint32_t status : verdict.statuses) EXPECT_EQ(status, 0u) << round;
    } else {
      ASSERT_FALSE(lines.empty()) << round;
      EXPECT_NE(lines[0].error.find(CodeTag(verdict.rc)), std::string::npos) << round;
    }
    // Signed information is read from the same damaged file; on failure it must report no signers.
    const Info info = InfoOf(gost, Work() / "damaged");
    if (info.rc != 0) {
      EXPECT_EQ(info.count, 0u) << round;
    }
    PopLines(gost);
  }
  // At most 29 of the 300 rounds may still verify, under a tenth; damage outside what is signed
  // can leave a signature valid.
  EXPECT_LT(valid, 30) << "damage is almost always seen";
  std::printf("%d of 300 damaged signatures verified\n", valid);
}

}  // namespace
}  // namespace ostrel1_test

namespace ostrel1_test {
namespace {

// Any failed update ends its stream, and any final call ends its stream whatever its outputs. A
// handle is refused by another context, by a stream of the other kind, or when it is not a stream
// at all, and a failed initialisation leaves the handle null.
TEST_F(Signatures, StreamsEndOnFailureAndOnAFinalWithoutOutputs) {
  CryptoContext gost = Open("user-gost");
  CryptoContext rsa = Open("user-rsa");
  SignParams sign{};
  sign.flags = kDetached;
  VerifyParams verify{};
  verify.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached | kVerifyFlagNotCopyToLocal;
  verify.options = kVerifyOptions;
  // A zeroed blob, given as the initial signature so the signing stream starts a new detached
  // signature.
  DataBlob empty{};
  std::string piece = "some data";
  DataBlob chunk = BlobOf(piece);
  ASSERT_EQ(SignIn(Form::kStream, gost, kDetached, Data(), {}, Work() / "sig.p7s"), 0u);
  std::string signature = ReadText(Work() / "sig.p7s");
  DataBlob signatureBlob = BlobOf(signature);

  // A failed update ends its stream.
  CryptoStreamHandle stream = nullptr;
  ASSERT_EQ(OSTL_StrSignInitMem(gost, &sign, &empty, &stream), 0u);
  CryptoStreamHandle kept = stream;
  // A null chunk fails the update and also nulls the caller's handle. The copy kept in `kept` is
  // then refused, showing the stream was ended and not just reported.
  EXPECT_EQ(OSTL_StrSignUpdateMem(gost, &sign, &stream, nullptr), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(OSTL_StrSignUpdateMem(gost, &sign, &kept, &chunk), ostrel1::kErrInvalidStream);
  ASSERT_EQ(OSTL_StrVerifyInitMem(gost, &verify, &signatureBlob, &stream), 0u);
  kept = stream;
  EXPECT_EQ(OSTL_StrVerifyUpdateMem(gost, &verify, &stream, nullptr), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(OSTL_StrVerifyUpdateMem(gost, &verify, &kept, &chunk), ostrel1::kErrInvalidStream);

  // A final call with null outputs only ends the stream.
  ASSERT_EQ(OSTL_StrSignInitMem(gost, &sign, &empty, &stream), 0u);
  ASSERT_EQ(OSTL_StrSignUpdateMem(gost, &sign, &stream, &chunk), 0u);
  kept = stream;
  // A null output blob makes the final call only end the stream, without returning a signature.
  EXPECT_EQ(OSTL_StrSignFinalMem(gost, &sign, &stream, nullptr), 0u);
  EXPECT_EQ(stream, nullptr);
  DataBlob out{};
  EXPECT_EQ(OSTL_StrSignFinalMem(gost, &sign, &kept, &out), ostrel1::kErrInvalidStream);
  ASSERT_EQ(OSTL_StrVerifyInitMem(gost, &verify, &signatureBlob, &stream), 0u);
  // With both outputs null the verifying final also just ends the stream and returns 0.
  EXPECT_EQ(OSTL_StrVerifyFinalMem(gost, &verify, &stream, nullptr, nullptr), 0u);
  EXPECT_EQ(stream, nullptr);

  // A final call with zeroed outputs ends a stream too, after finishing it:
  // the signature of nothing, a verification that fails.
  ASSERT_EQ(OSTL_StrSignInitMem(gost, &sign, &empty, &stream), 0u);
  // Zeroed outputs are filled: the final produces a signature over no data, which is freed through
  // the context.
  EXPECT_EQ(OSTL_StrSignFinalMem(gost, &sign, &stream, &out), 0u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_GT(out.length, 0u);
  EXPECT_EQ(OSTL_FreeMem(gost, out.data), 0u);
  out = DataBlob{};
  ASSERT_EQ(OSTL_StrVerifyInitMem(gost, &verify, &signatureBlob, &stream), 0u);
  VerifyResult result{};
  // The signature covers data.bin, but this stream was fed nothing, so the digest differs. The
  // result still holds one entry and the stream is ended.
  EXPECT_EQ(OSTL_StrVerifyFinalMem(gost, &verify, &stream, &out, &result), ostrel1::kErrDigestMismatch);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(result.count, 1u);
  EXPECT_EQ(OSTL_FreeVerifyResult(gost, &result), 0u);
  EXPECT_EQ(OSTL_FreeMem(gost, out.data), 0u);

  // Streams belong to their context and their kind.
  ASSERT_EQ(OSTL_StrSignInitMem(gost, &sign, &empty, &stream), 0u);
  // A context other than the stream's own and a verify call on a signing stream are both refused,
  // and the handle stays non-null.
  EXPECT_EQ(OSTL_StrSignUpdateMem(rsa, &sign, &stream, &chunk), ostrel1::kErrInvalidStream);
  EXPECT_EQ(OSTL_StrVerifyUpdateMem(gost, &verify, &stream, &chunk), ostrel1::kErrInvalidStream);
  EXPECT_NE(stream, nullptr);  // refused, not ended: it is not theirs
  EXPECT_EQ(OSTL_StrSignUpdateMem(gost, &sign, &stream, &chunk), 0u);
  // A pointer to a local string, never returned by an init call, is refused as a stream.
  CryptoStreamHandle forged = reinterpret_cast<CryptoStreamHandle>(&piece);
  EXPECT_EQ(OSTL_StrSignUpdateMem(gost, &sign, &forged, &chunk), ostrel1::kErrInvalidStream);

  // Failed initialisations leave the handle null.
  CryptoStreamHandle failed = nullptr;
  ASSERT_EQ(SignIn(Form::kMemory, gost, kAttached, Data(), {}, Work() / "attached.p7s"), 0u);
  std::string attachedBytes = ReadText(Work() / "attached.p7s");
  DataBlob attachedBlob = BlobOf(attachedBytes);
  DataBlob textBlob = BlobOf(piece);
  // A verify stream needs a detached signature; attached bytes give kErrSignatureKind and text
  // gives CryptoErrNoSignature.
  EXPECT_EQ(OSTL_StrVerifyInitMem(gost, &verify, &attachedBlob, &failed), ostrel1::kErrSignatureKind);
  EXPECT_EQ(OSTL_StrVerifyInitMem(gost, &verify, &textBlob, &failed), CryptoErrNoSignature);
  VerifyParams attachedParams = verify;
  attachedParams.flags &= ~kVerifyFlagDetached;
  // The verifying stream also requires kVerifyFlagDetached in its parameters.
  EXPECT_EQ(OSTL_StrVerifyInitMem(gost, &attachedParams, &signatureBlob, &failed), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(OSTL_StrSignInitMem(gost, &sign, &attachedBlob, &failed), ostrel1::kErrSignatureKind);
  SignParams notPkcs7{};
  notPkcs7.flags = kSignFlagDetached;
  // Signing streams need kSignFlagPkcs7 and refuse an attached signature to add to. Every refused
  // init above leaves `failed` null.
  EXPECT_EQ(OSTL_StrSignInitMem(gost, &notPkcs7, &empty, &failed), ostrel1::kErrInvalidParameter);
  EXPECT_EQ(failed, nullptr);
  PopLines(gost);
  // `stream` stays open: closing the context releases it (the sanitizer
  // would see a leak).
}

// Each bad call returns its own code, creates no output, leaves the existing file unchanged, and
// leaves error lines whose first line names the code.
TEST_F(Signatures, CallsRefuseWhatTheyCannotDo) {
  CryptoContext gost = Open("user-gost");
  ASSERT_EQ(SignIn(Form::kFile, gost, kAttached, Data(), {}, Work() / "attached.p7s"), 0u);
  ASSERT_EQ(SignIn(Form::kFile, gost, kDetached, Data(), {}, Work() / "detached.p7s"), 0u);
  WriteText(Work() / "exists", "keep");
  // Short paths: d is the data, a the attached signature, t the detached one, o an output that
  // must never appear, and e an existing file.
  const std::string d = Data().string(), a = (Work() / "attached.p7s").string(), t = (Work() / "detached.p7s").string(),
                    o = (Work() / "out").string(), e = (Work() / "exists").string();
  SignParams params{};
  params.flags = kAttached;
  SignParams notPkcs7{};
  notPkcs7.flags = kSignFlagAddCert;
  struct Case {
    std::string name;
    std::function<uint32_t()> call;
    uint32_t code;
  };
  // Cases cover parameter errors, existing or missing files, the wrong kind of signature for
  // attached or detached calls, a pointer that is not a context, and freeing a result the library
  // did not produce.
  const Case cases[] = {
      {"no PKCS#7 flag", [&] { return OSTL_SignFile(gost, &notPkcs7, d.c_str(), nullptr, o.c_str()); },
       ostrel1::kErrInvalidParameter},
      {"both inputs", [&] { return OSTL_SignFile(gost, &params, d.c_str(), a.c_str(), o.c_str()); },
       ostrel1::kErrInvalidParameter},
      {"no input", [&] { return OSTL_SignFile(gost, &params, nullptr, nullptr, o.c_str()); }, ostrel1::kErrInvalidParameter},
      {"an existing output", [&] { return OSTL_SignFile(gost, &params, d.c_str(), nullptr, e.c_str()); },
       ostrel1::kErrOutputExists},
      {"a missing input", [&] { return OSTL_SignFile(gost, &params, (d + "x").c_str(), nullptr, o.c_str()); },
       ostrel1::kErrFileOpen},
      {"adding to a detached signature as if attached",
       [&] { return OSTL_SignFile(gost, &params, nullptr, t.c_str(), o.c_str()); }, ostrel1::kErrSignatureKind},
      {"adding to an attached signature as if detached",
       [&] { return OSTL_StrSignFile(gost, &params, d.c_str(), a.c_str(), o.c_str()); }, ostrel1::kErrSignatureKind},
      {"adding to plain data", [&] { return OSTL_SignFile(gost, &params, nullptr, d.c_str(), o.c_str()); },
       CryptoErrNoSignature},
      {"not a context",
       [&] {
         return OSTL_SignFile(reinterpret_cast<CryptoContext>(&params), &params, d.c_str(), nullptr, o.c_str());
       },
       ostrel1::kErrInvalidContext},
      {"verifying detached without data", [&] {
         VerifyParams v{};
         v.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached;
         VerifyResult r{};
         return OSTL_VerifyFile(gost, &v, nullptr, t.c_str(), nullptr, &r);
       },
       ostrel1::kErrInvalidParameter},
      {"verifying an attached signature as detached", [&] {
         VerifyParams v{};
         v.flags = kVerifyFlagPkcs7 | kVerifyFlagDetached;
         VerifyResult r{};
         return OSTL_StrVerifyFile(gost, &v, d.c_str(), a.c_str(), nullptr, &r);
       },
       ostrel1::kErrSignatureKind},
      {"verifying a detached signature as attached", [&] {
         VerifyParams v{};
         v.flags = kVerifyFlagPkcs7;
         VerifyResult r{};
         return OSTL_VerifyFile(gost, &v, nullptr, t.c_str(), nullptr, &r);
       },
       ostrel1::kErrSignatureKind},
      {"freeing a result that is not one", [&] {
         VerifySignatureEntry entry{};
         VerifyResult r{1, 0, &entry};
         return OSTL_FreeVerifyResult(gost, &r);
       },
       ostrel1::kErrInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_FALSE(fs::exists(o));
    EXPECT_EQ(ReadText(e), "keep");
    // A call refused for its context has no context to record lines against, so its lines are
    // taken with a null context.
    const std::vector<Line> lines = PopLines(c.code == ostrel1::kErrInvalidContext ? nullptr : gost);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].error.find(CodeTag(c.code)), std::string::npos) << Joined(lines);
  }
}

}  // namespace
}  // namespace ostrel1_test
