// CHCK and CHKX against the real crypto library on real folders: files
// signed in the test by the library with the PKI's key stores, a good and a
// revoked signer (report, output, error folder, record), the signatures
// stripped by CHKX, and a detached signature refused.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops_real/real_fixture.h"
#include "service/ops/check.h"
#include "service/ops/detached_check.h"

namespace {

using realtest::Ansi;
using realtest::RealOps;
using realtest::Wide;

// Fixture that signs inputs directly with the library, then runs VerifySignedFiles as CHCK or,
// with stripping, CHKX.
class VerifyReal : public RealOps {
 public:
  // `plain` signed by the context's key into `path` (attached, or detached).
  void Sign(CryptoContext context, const std::wstring& path, const std::string& plain, bool detached = false) {
    // The plain text is first written to path + ".plain" and signed from there into `path`. The
    // source is deleted afterwards, so only the signed file stays in the folder.
    const std::wstring source = path + L".plain";
    Write(source, plain);
    SignParams params{};
    // The add-cert flag is always set; the detached flag only on request.
    params.flags = kSignFlagPkcs7 | kSignFlagAddCert | (detached ? kSignFlagDetached : 0);
    // A detached signature goes through OSTL_StrSignFile, an attached one through OSTL_SignFile;
    // both read the source and write to `path`.
    const uint32_t rc = detached ? OSTL_StrSignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                    platform::PathFromWide(path).c_str())
                                 : OSTL_SignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                 platform::PathFromWide(path).c_str());
    // EXPECT rather than ASSERT: a signing failure is reported but the test goes on.
    EXPECT_EQ(rc, 0u) << Ansi(GetCryptoErrorStack(context));
    platform::DeleteFile(source);
  }
  // A nonzero `strip` sets profile.verifyXFile and the stripSignatures mode; otherwise it sets
  // profile.verifyFile. Either way the chosen flag is set to 1.
  uint32_t Check(std::vector<std::wstring> names, uint32_t strip) {
    (strip != 0 ? profile.verifyXFile : profile.verifyFile) = 1;
    OperationCall call = Call(names);
    call.modes.stripSignatures = strip != 0;
    return VerifySignedFiles(call);
  }
  // Subject text of a PKI entity, in the form the reports, signer lists and error records use.
  static std::string Subject(const std::string& user) { return realtest::SubjectText(Pki().Get(user).subject); }
};

// A good signer on the signer list: out holds the unchanged signed file and a .vrf report. The
// report starts with the count and the subject, has no library error, and ends with CRLF.
TEST_F(VerifyReal, ChckOfAGoodSignature) {
  Sign(contexts[0].context, In(L"contract.pdf.p7s"), "the contract\n");
  const std::string signedBytes = Read(In(L"contract.pdf.p7s"));
  Rule().signerLists = {{L"Signers", {Wide(Subject("user-gost"))}}};
  ASSERT_EQ(Check({L"contract.pdf.p7s"}, 0), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf.p7s", L"contract.pdf.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s")), signedBytes);
  const std::string report = Read(Out(L"contract.pdf.p7s.vrf"));
  // rfind(..., 0) == 0 is a prefix test: the report must begin with this text.
  EXPECT_EQ(report.rfind("Number of signs: 1\r\nSign \xB9: 1\r\nSubject: " + Subject("user-gost") + "\r\n", 0), 0u)
      << report;
  EXPECT_NE(report.find("\r\nIssuer: "), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nVerification time: 09.05.07 13/12/2026\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("OSTL error"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Verify signature of file " +
                                            In(L"contract.pdf.p7s") + L" (size: " +
                                            Wide(std::to_string(signedBytes.size())) + L")"));
  EXPECT_EQ(ErrorRecords(), "");
}

// A revoked signer sends the signed file, unchanged, to err; nothing reaches out, not even a
// report.
TEST_F(VerifyReal, ChckOfARevokedSignerGoesToTheErrorFolder) {
  CryptoContext revoked = Open("user-gost-revoked");
  Sign(revoked, In(L"a.p7s"), "data\n");
  const std::string signedBytes = Read(In(L"a.p7s"));
  ASSERT_EQ(Check({L"a.p7s"}, 0), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s"});
  EXPECT_EQ(Read(Err(L"a.p7s")), signedBytes);
  const std::string size = std::to_string(signedBytes.size());
  EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Verify signature of file " + In(L"a.p7s") +
                                             L" (size: " + Wide(size) + L"). File moved to error directory with name " +
                                             Err(L"a.p7s")));
  // The record names the failing signature with its code line and certificate.
  const std::string errors = ErrorRecords();
  // The error record holds a numbered sign block with the library's error code line, the signer's
  // subject and the error stack.
  EXPECT_NE(errors.find(". Rule 1. \r\nSign \xB9: 1\r\nOSTL error 0x"), std::string::npos) << errors;
  EXPECT_NE(errors.find("\r\nSubject: " + Subject("user-gost-revoked") + "\r\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;
}

// CHKX writes the stripped content under the name without .p7s, and the report keeps the input
// name plus .vrf. The output size 13 is the length of "the contract\n".
TEST_F(VerifyReal, ChkxStripsTheSignatures) {
  Sign(contexts[0].context, In(L"contract.pdf.p7s"), "the contract\n");
  const std::string size = std::to_string(Read(In(L"contract.pdf.p7s")).size());
  ASSERT_EQ(Check({L"contract.pdf.p7s"}, 1), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf", L"contract.pdf.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf")), "the contract\n");
  EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Verify signature of file " +
                                            In(L"contract.pdf.p7s") + L" (size: " + Wide(size) +
                                            L"), deleting signatures (1) and writing outcome into file " +
                                            Out(L"contract.pdf") + L" (size: 13)"));

  // A revoked signer: no content stays in the output folder.
  Fresh();
  CryptoContext revoked = Open("user-gost-revoked");
  Sign(revoked, In(L"b.txt.p7s"), "other\n");
  // With a revoked signer no stripped content and no report are left in out.
  ASSERT_EQ(Check({L"b.txt.p7s"}, 1), 0u);
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"b.txt.p7s"});
}

// Two kinds of input are refused: a detached signature gets "Bad signature type", and plain data
// fails the signature-information step. The size 18 is the length of "no signature here\n".
TEST_F(VerifyReal, ADetachedSignatureOrPlainDataIsRefused) {
  Sign(contexts[0].context, In(L"a.p7s"), "data\n", true);
  Write(In(L"plain.txt"), "no signature here\n");
  ASSERT_EQ(Check({L"a.p7s", L"plain.txt"}, 0), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.p7s", L"plain.txt"}));
  const std::string errors = ErrorRecords();
  EXPECT_NE(errors.find(roadtest::CodeText(ResultBadSignatureType) + " - Bad signature type. Rule 1. Get signed "
                        "information of file " + Ansi(In(L"a.p7s"))),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(". Rule 1. Getting signature information of file " + Ansi(In(L"plain.txt")) + " (size: 18)"),
            std::string::npos)
      << errors;
}

}  // namespace

namespace {

// Adds DCHK through VerifyDetachedSignatures. PairMessage builds the expected ops-record text: the
// signature path is always the data name plus ".p7d" in the in folder.
class DetachedReal : public VerifyReal {
 public:
  uint32_t Dchk(std::vector<std::wstring> names) {
    return VerifyDetachedSignatures(Call(names));
  }
  std::wstring PairMessage(const std::wstring& data, const std::string& sigSize, const std::string& dataSize) {
    return L"Rule 1. CS profile : 'cs-main' | Verify detached signature '" + In(data + L".p7d") + L"' (size: " +
           Wide(sigSize) + L") of file " + In(data) + L" (size: " + Wide(dataSize) + L")";
  }
};

// A good pair moves to out together with a report named after the data file. Listing both names
// still gives exactly one record.
TEST_F(DetachedReal, APairIsVerifiedAndMovedTogether) {
  profile.verifyDetFile = 1;
  Write(In(L"contract.pdf"), "the contract\n");
  Sign(contexts[0].context, In(L"contract.pdf.p7d"), "the contract\n", true);
  const std::string sigSize = std::to_string(Read(In(L"contract.pdf.p7d")).size());
  // Listed twice (both names match the masks): handled once, at the first name.
  ASSERT_EQ(Dchk({L"contract.pdf.p7d", L"contract.pdf"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf", L"contract.pdf.p7d", L"contract.pdf.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf")), "the contract\n");
  const std::string report = Read(Out(L"contract.pdf.vrf"));
  EXPECT_EQ(report.rfind("Number of signs: 1\r\nSign \xB9: 1\r\nSubject: " + Subject("user-gost") + "\r\n", 0), 0u)
      << report;
  // "13" is the length of "the contract\n".
  EXPECT_EQ(OpsRecords(), OpsLine(true, PairMessage(L"contract.pdf", sigSize, "13")));
  EXPECT_EQ(ErrorRecords(), "");

  // A partner that has not arrived: nothing happens, no record.
  Fresh();
  Write(In(L"alone.pdf"), "x");
  Write(In(L"orphan.pdf.p7d"), "y");
  ASSERT_EQ(Dchk({L"alone.pdf", L"orphan.pdf.p7d"}), 0u);
  EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"alone.pdf", L"orphan.pdf.p7d"}));
  EXPECT_EQ(OpsRecords(), "");
}

// The data no longer matches what was signed, so both files go to err. The record names the
// signature first and the data second. "8" is the length of "changed\n".
TEST_F(DetachedReal, ABadPairGoesToTheErrorFolderTogether) {
  // Data changed after signing.
  Write(In(L"a.txt"), "changed\n");
  Sign(contexts[0].context, In(L"a.txt.p7d"), "original\n", true);
  const std::string sigSize = std::to_string(Read(In(L"a.txt.p7d")).size());
  ASSERT_EQ(Dchk({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Read(Err(L"a.txt")), "changed\n");
  EXPECT_EQ(OpsRecords(), OpsLine(false, PairMessage(L"a.txt", sigSize, "8") +
                                             L". Files moved to error directory with names " + Err(L"a.txt.p7d") +
                                             L" ; " + Err(L"a.txt")));
  EXPECT_NE(ErrorRecords().find("OSTL stek, error number 1"), std::string::npos) << ErrorRecords();

  // An attached signature under the detached extension.
  Fresh();
  Write(In(L"b.txt"), "data\n");
  // Signed without the detached flag, so b.txt.p7d holds an attached signature.
  Sign(contexts[0].context, In(L"b.txt.p7d"), "data\n");
  const std::string attachedSize = std::to_string(Read(In(L"b.txt.p7d")).size());
  ASSERT_EQ(Dchk({L"b.txt"}), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"b.txt", L"b.txt.p7d"}));
  const std::string errors = ErrorRecords();
  // Prefix test: the error records must begin with this timestamped line, which quotes the
  // signature's path and size twice and ends with CRLF.
  EXPECT_EQ(errors.rfind(std::string(kTime) + " | " + roadtest::CodeText(ResultBadSignatureType) +
                             " - Bad signature type. Rule 1. Get signed information of file " +
                             Ansi(In(L"b.txt.p7d")) + " (size: " + attachedSize + "). File " + Ansi(In(L"b.txt.p7d")) +
                             " (size: " + attachedSize + ") contains attached signature instead of detached\r\n",
                         0),
            0u)
      << errors;
}

}  // namespace
