// CHCK and CHKX against the real crypto library on real folders: files
// signed in the test by the library with the PKI's key stores, a good and a
// revoked signer (report, output, error folder, record), the signatures
// stripped by CHKX, and a detached signature refused.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops_real/real_fixture.h"
#include "service/ops/check.h"

namespace {

using realtest::Ansi;
using realtest::RealOps;
using realtest::Wide;

class VerifyReal : public RealOps {
 public:
  // `plain` signed by the context's key into `path` (attached, or detached).
  void Sign(CryptoContext context, const std::wstring& path, const std::string& plain, bool detached = false) {
    const std::wstring source = path + L".plain";
    Write(source, plain);
    SignParams params{};
    params.flags = kSignFlagPkcs7 | kSignFlagAddCert | (detached ? kSignFlagDetached : 0);
    const uint32_t rc = detached ? OSTL_StrSignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                    platform::PathFromWide(path).c_str())
                                 : OSTL_SignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                 platform::PathFromWide(path).c_str());
    EXPECT_EQ(rc, 0u) << Ansi(GetCryptoErrorStack(context));
    platform::DeleteFile(source);
  }
  uint32_t Check(std::vector<std::wstring> names, uint32_t strip) {
    return VerifySignedFiles(names, contexts, 0, profile, logs, L"sales", L"p7s", strip, 1, L"vrf");
  }
  static std::string Subject(const std::string& user) { return realtest::SubjectText(Pki().Get(user).subject); }
};

TEST_F(VerifyReal, ChckOfAGoodSignature) {
  Sign(contexts[0].context, In(L"contract.pdf.p7s"), "the contract\n");
  const std::string signedBytes = Read(In(L"contract.pdf.p7s"));
  Rule().signerLists = {{L"Signers", {Wide(Subject("user-gost"))}}};
  ASSERT_EQ(Check({L"contract.pdf.p7s"}, 0), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf.p7s", L"contract.pdf.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s")), signedBytes);
  const std::string report = Read(Out(L"contract.pdf.p7s.vrf"));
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
  EXPECT_NE(errors.find(". Rule 1. \r\nSign \xB9: 1\r\nOSTL error 0x"), std::string::npos) << errors;
  EXPECT_NE(errors.find("\r\nSubject: " + Subject("user-gost-revoked") + "\r\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;
}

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
  ASSERT_EQ(Check({L"b.txt.p7s"}, 1), 0u);
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"b.txt.p7s"});
}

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
