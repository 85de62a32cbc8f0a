// SGEN against the real crypto library on real folders: the road's outcomes;
// SGEN then DECR gives back a signed file whose signature the library
// verifies and whose content is the input, plain and with ZIP and gzip
// packing; co-signing and a time stamp from a real time-stamp server; and
// failures of the work that leave nothing in "Path Out" and the input in
// "Path Error".
#include <gtest/gtest.h>

#include <random>

#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl_codes.h"
#include "fixtures/tsp_server.h"
#include "ops_real/real_fixture.h"
#include "service/ops/decrypt.h"
#include "service/ops/sign_encrypt.h"

namespace {

using realtest::Ansi;
using realtest::Conflict;
using realtest::OperationUnderTest;
using realtest::RealOps;
using realtest::Wide;

// An empty name list, compared against folder listings that must be empty.
const std::vector<std::wstring> kNone;
const std::string kPlain = "the content of the file, signed and encrypted in one step\n";

class SignEncryptReal : public realtest::SigningReal {
 public:
  // Passes the fixture's recipient certificates to the operation; the archive extension is used
  // when the rule packs the signed file.
  uint32_t Sgen(std::vector<std::wstring> names, const std::wstring& archiveExt = L"zip") {
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    call.certs = recipients.Data();
    call.certCount = recipients.Count();
    return SignEncryptFiles(call);
  }
  // DECR of `name` in "Path In" by the same rule (unpacking as its "ZipFile" says).
  uint32_t Decr(std::vector<std::wstring> names, const std::wstring& archiveExt = L"zip") {
    OperationCall call = Call(names);
    // Unlike Sgen, no certificates are passed; only the unpacking extension is set.
    call.archiveExt = archiveExt;
    return DecryptFiles(call);
  }

  // The library's view of an attached signature file: its signatures, the
  // verification, and the content without them.
  struct Opened {
    // Return codes stay 0 when the library call succeeds; `count` is the number of signatures the
    // file holds, `verified` the number of verification entries.
    uint32_t infoRc = 0, flags = 0, count = 0, verifyRc = 0, verified = 0;
    std::string content;
  };
  // Uses profile 0's context; signatures are counted first so that all of them are stripped, and
  // the content file is read and deleted.
  Opened Open(const std::wstring& signature) {
    Opened o;
    CryptoContext context = contexts[0].context;
    SignedInfoResult info{};
    o.infoRc = OSTL_SignedInfoFile(context, platform::PathFromWide(signature).c_str(), &info);
    o.flags = info.flags;
    o.count = info.count;
    OSTL_FreeSignedInfoResult(context, &info);
    VerifyParams params{};
    params.flags = kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures;
    params.removeCount = o.count;
    params.options = kVerifyOptions;
    VerifyResult result{};
    const std::wstring content = signature + L".content";
    o.verifyRc = OSTL_VerifyFile(context, &params, nullptr, platform::PathFromWide(signature).c_str(),
                                 platform::PathFromWide(content).c_str(), &result);
    o.verified = result.count;
    OSTL_FreeVerifyResult(context, &result);
    o.content = Read(content);
    platform::DeleteFile(content);
    return o;
  }
  // Builds the expected operation record: `zipFile != 0` switches to the "archive and encrypt"
  // wording, and `done == false` gives zero recipients and certificates, as in a failed run. The
  // double space after "certificates" matches the service text.
  std::wstring Message(const std::wstring& input, const std::string& inSize, const std::wstring& output,
                       const std::string& outSize, bool done) {
    return L"Rule 1. CS profile : 'cs-main' | Create signature of file " + In(input) + L" (size: " + Wide(inSize) +
           (Rule().zipFile != 0 ? L"), archive and encrypt into file " : L") and encrypt into file ") + output +
           L" (size: " + Wide(outSize) + L") (number of recipients - " + (done ? L"1" : L"0") +
           L", certificates  - " + (done ? std::to_wstring(recipients.Count()) : L"0") + L")";
  }
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }

  // Packages SGEN for the shared road tests: how to run it, make input, name the output (`a.txt`
  // to `a.txt.p7s.p7e`), and check the output.
  static OperationUnderTest Operation() {
    OperationUnderTest op;
    op.run = [](RealOps& t, std::vector<std::wstring> names) { return static_cast<SignEncryptReal&>(t).Sgen(names); };
    op.makeInput = [](RealOps& t, const std::wstring& path, const std::string& plain) { t.Write(path, plain); };
    op.input = L"a.txt";
    op.outputOf = [](const std::wstring& name) { return name + L".p7s.p7e"; };
    op.conflictOutput = Conflict(L"a.txt") + L".p7s.p7e";
    op.message = [](RealOps& t, const std::wstring& name, const std::string& inSize, const std::wstring& output,
                    const std::string& outSize, bool done) {
      // `substr(8)` drops the leading "Rule 1. " (8 characters), leaving the message without the
      // rule prefix.
      return static_cast<SignEncryptReal&>(t).Message(name, inSize, output, outSize, done).substr(8);
    };
    // Opens the envelope into "<output>.p7s", verifies it, and deletes it before checking that the
    // content equals the input.
    op.checkOutput = [](RealOps& t, const std::wstring& output, const std::string& plain) {
      auto& s = static_cast<SignEncryptReal&>(t);
      const std::wstring opened = output + L".p7s";
      s.Write(opened, s.OpenEnvelope(output));
      const Opened o = s.Open(opened);
      platform::DeleteFile(opened);
      EXPECT_EQ(o.verifyRc, 0u) << Ansi(GetCryptoErrorStack(s.contexts[0].context));
      EXPECT_EQ(o.content, plain);
    };
    return op;
  }
};

TEST_F(SignEncryptReal, OutcomesOfTheRoad) { realtest::RunRoadOutcomes(*this, Operation()); }

TEST_F(SignEncryptReal, ThenDecrGivesBackTheDataWithAValidSignature) {
  struct Case {
    const char* name;
    uint32_t zipFile;
    std::wstring archiveExt, output;
    bool noise;  // content that does not compress, signed without the certificate
  };
  // With packing, the archive extension comes between ".p7s" and ".p7e", e.g. "a.txt.p7s.gz.p7e"
  // for gzip (`zipFile` 2).
  const Case cases[] = {
      {"plain", 0, L"zip", L"a.txt.p7s.p7e", false},
      {"ZIP", 1, L"zip", L"a.txt.p7s.zip.p7e", false},
      {"ZIP of data that do not compress", 1, L"zip", L"a.txt.p7s.zip.p7e", true},
      {"gzip", 2, L"gz", L"a.txt.p7s.gz.p7e", false},
  };
  std::string text;
  // 200 copies of one line give text that compresses well.
  for (int i = 0; i < 200; ++i) text += kPlain;
  std::string noise(60000, '\0');
  // A fixed seed of 11 makes the 60,000 noise bytes the same on every run.
  std::mt19937 engine(11);
  for (char& c : noise) c = static_cast<char>(engine());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh folders and rule.
    Again();
    Rule().zipFile = c.zipFile;
    // Only the noise case signs without adding the certificate.
    if (c.noise) profile.notAddCert = {1};
    const std::string& plain = c.noise ? noise : text;
    Write(In(L"a.txt"), plain);
    ASSERT_EQ(Sgen({L"a.txt"}, c.archiveExt), 0u);
    EXPECT_EQ(ErrorRecords(), "");
    EXPECT_EQ(Names(in), kNone);
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"a.txt", std::to_string(plain.size()), Out(c.output),
                                                  std::to_string(Read(Out(c.output)).size()), true)));

    // DECR of the same rule unpacks and gives back the signed file.
    BackIn(c.output, c.output);
    ASSERT_EQ(Decr({c.output}, c.archiveExt), 0u);
    EXPECT_EQ(ErrorRecords(), "");
    ASSERT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.p7s"});
    const Opened o = Open(Out(L"a.txt.p7s"));
    EXPECT_EQ(o.infoRc, 0u);
    EXPECT_EQ(o.count, 1u);
    EXPECT_NE(o.flags & kSignedInfoPkcs7, 0u);
    EXPECT_EQ(o.flags & kSignedInfoDetached, 0u);
    EXPECT_EQ(o.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
    EXPECT_EQ(o.verified, 1u);
    EXPECT_EQ(o.content, plain);
    // Neither operation may leave temporary files behind.
    EXPECT_EQ(TempFiles(), kNone);
  }
}

TEST_F(SignEncryptReal, CoSignedWithATimeStampOnTheNewSignature) {
  fixtures::TspServer server;
  server.SetSigner(Pki(), "tsa-gost");
  profile.autoUseTsp = {1};
  // Exactly one time-stamp request is expected per SGEN run (1 here, then 2 after the second run).
  profile.serverTsp = {Wide(server.Url()) + L"/"};
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sgen({L"a.txt"}), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(server.TspRequests(), 1);
  // The envelope's signed content is placed in "Path In" as a.p7s, which the second run co-signs.
  Write(In(L"a.p7s"), OpenEnvelope(Out(L"a.txt.p7s.p7e")));
  EXPECT_EQ(StampCheck(In(L"a.p7s"), 0), 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));

  // The signed file comes back: a second signature is added and stamped at index 1.
  platform::DeleteFile(Out(L"a.txt.p7s.p7e"));
  ASSERT_EQ(Sgen({L"a.p7s"}), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(server.TspRequests(), 2);
  ASSERT_EQ(Names(out), std::vector<std::wstring>{L"a.p7s.p7e"});
  Write(Out(L"a.p7s"), OpenEnvelope(Out(L"a.p7s.p7e")));
  const Opened o = Open(Out(L"a.p7s"));
  EXPECT_EQ(o.count, 2u);
  EXPECT_EQ(o.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  EXPECT_EQ(o.verified, 2u);
  EXPECT_EQ(o.content, kPlain);
  // The time stamp belongs to the new signature, at index 1; the first stamp stayed at index 0.
  EXPECT_EQ(StampCheck(Out(L"a.p7s"), 1), 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
}

TEST_F(SignEncryptReal, FailuresLeaveNothingInTheOutputFolder) {
  const std::string size = std::to_string(kPlain.size());
  {
    SCOPED_TRACE("no recipient: the library refuses to encrypt");
    std::vector<std::wstring> names = {L"a.txt"};
    Write(In(L"a.txt"), kPlain);
    // The call is built without recipient certificates, so the library refuses; the run still
    // returns 0.
    OperationCall call = Call(names);
    call.archiveExt = L"zip";
    ASSERT_EQ(SignEncryptFiles(call), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Read(Err(L"a.txt")), kPlain);
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt", size, Out(L"a.txt.p7s.p7e"), "0", false) +
                                               Moved(L"a.txt")));
    std::wstring description;
    // The expected error text is taken from the same code-to-description lookup the service uses.
    GetErrorDescription(realtest::kLibNoRecipients, description, nullptr);
    const std::string head =
        ErrorLine(realtest::kLibNoRecipients, description,
                  L"Rule 1. CS profile : 'cs-main'. Encrypt file " + In(L"a.txt") + L" (size: " + Wide(size) +
                      L") into '" + Out(L"a.txt.p7s.p7e") + L"' (size: 0) (number of recipients - 0, certificates  - 0)") +
        "OSTL stek, error number 1\r\nError: ";
    // Only the part of the record up to "Error: " is compared exactly.
    EXPECT_EQ(ErrorRecords().substr(0, head.size()), head);
  }
  {
    SCOPED_TRACE("a refused time stamp");
    Again();
    fixtures::TspServer server;
    server.SetSigner(Pki(), "tsa-gost");
    // The server is set to refuse, so the stamp step fails after the server has received one
    // request.
    server.SetMode(fixtures::TspServer::Mode::kReject);
    profile.autoUseTsp = {1};
    profile.serverTsp = {Wide(server.Url())};
    Write(In(L"a.txt"), kPlain);
    ASSERT_EQ(Sgen({L"a.txt"}), 0u);
    EXPECT_EQ(server.TspRequests(), 1);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    const std::string errors = ErrorRecords();
    EXPECT_NE(errors.find(Ansi(L"Rule 1. Setting TSP from server " + Wide(server.Url()) +
                               L" to the last signature of file " + In(L"a.txt") + L" (size: " + Wide(size) +
                               L") result is written into file " + Out(L"a.txt.p7s.p7e") + L" (size: 0)\r\n")),
              std::string::npos)
        << errors;
    // Only the presence of the library's error stack is checked, not its number.
    EXPECT_NE(errors.find("OSTL stek, error number"), std::string::npos) << errors;
  }
  {
    SCOPED_TRACE("a detached signature as input");
    Again();
    // A detached signature of a file, made by the library, under SigExt.
    Write(Out(L"data"), kPlain);
    SignParams params{};
    params.flags = kSignFlagPkcs7 | kSignFlagDetached | kSignFlagAddCert;
    ASSERT_EQ(OSTL_StrSignFile(contexts[0].context, &params, platform::PathFromWide(Out(L"data")).c_str(), nullptr,
                               platform::PathFromWide(In(L"a.p7s")).c_str()),
              0u);
    platform::DeleteFile(Out(L"data"));
    const std::string detached = Read(In(L"a.p7s"));
    const std::wstring dsize = Wide(std::to_string(detached.size()));
    ASSERT_EQ(Sgen({L"a.p7s"}), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s"});
    EXPECT_EQ(Read(Err(L"a.p7s")), detached);
    // The whole error record is exact: the signed-info step finds a detached signature where an
    // attached one is required.
    EXPECT_EQ(ErrorRecords(), ErrorLine(ResultBadSignatureType, L"Bad signature type",
                                        L"Rule 1. Get signed information of file " + In(L"a.p7s") + L" (size: " +
                                            dsize + L"). File " + In(L"a.p7s") + L" (size: " + dsize +
                                            L") contains detached signature instead of attached"));
  }
}

}  // namespace
