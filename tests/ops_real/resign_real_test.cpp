// RESG against the real crypto library on real folders: a file signed by one
// PKI user ("cs-main", user-gost) is re-signed with another CS profile and
// key store ("cs-new", user-gost-sign) in each in-memory variant, and the
// output verifies with the new signer only; a revoked signer and a pair whose
// data changed go to the error folder with their records.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops_real/real_fixture.h"
#include "service/ops/resign.h"

namespace {

using realtest::Ansi;
using realtest::RealOps;
using realtest::Wide;

class ResignReal : public RealOps {
 public:
  // Runs the base setup first, then appends a second profile entry named cs-new on the
  // "user-gost-sign" key store; `resignCsIndex = 1` in Prepare points at this entry, and `csIndex
  // = 0` points at the base's cs-main.
  void SetUp() override {
    RealOps::SetUp();
    contexts.push_back(CryptoProfileEntry{});
    contexts[1].name = L"cs-new";
    contexts[1].context = Open("user-gost-sign");
    // Every test starts with an attached input and an attached output; tests needing other formats
    // call Prepare again.
    Prepare(0, 0);
  }
  // Resets the rule for one case: verify with profile 0 (cs-main), re-sign with profile 1
  // (cs-new), and set input and output formats, where 0 is attached and 1 is detached (e.g.
  // `Prepare(0, 1)` turns a .p7s into content plus .p7d). Tests call it again mid-way to start a
  // second case.
  void Prepare(uint32_t inDet, uint32_t outDet) {
    Fresh();
    profile.zcsProfile = {L"cs-main", L"cs-new"};
    profile.verifyResignFile = 1;
    Rule().resignProfile = L"cs-new";
    Rule().csIndex = 0;
    Rule().resignCsIndex = 1;
    Rule().inFormatDet = inDet;
    Rule().outFormatDet = outDet;
  }
  // `plain` signed by the context's key into `path` (attached, or detached).
  void Sign(CryptoContext context, const std::wstring& path, const std::string& plain, bool detached = false) {
    const std::wstring source = path + L".plain";
    Write(source, plain);
    SignParams params{};
    // The signer's certificate is put into the signature, so the later verification can name the
    // signer from the file alone.
    params.flags = kSignFlagPkcs7 | kSignFlagAddCert | (detached ? kSignFlagDetached : 0);
    const uint32_t rc = detached ? OSTL_StrSignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                    platform::PathFromWide(path).c_str())
                                 : OSTL_SignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                                                 platform::PathFromWide(path).c_str());
    EXPECT_EQ(rc, 0u) << Ansi(GetCryptoErrorStack(context));
    // The plain source is removed so that only the signature, and any data file the test wrote
    // itself, stays in the folder; otherwise `Names(in)`, `Names(out)` and `Names(err)` would also
    // list "*.plain".
    platform::DeleteFile(source);
  }
  // Returns the run's code, which stays 0 even when a file fails and is moved to the error folder
  // (see the revoked case below).
  uint32_t Resign(std::vector<std::wstring> names) {
    return ResignFiles(Call(names));
  }
  static std::string Subject(const std::string& user) { return realtest::SubjectText(Pki().Get(user).subject); }

  // Verifies a signature output with the verifying context (a detached one
  // with its data file): the signer subjects, and the content of an attached one.
  std::vector<std::string> Signers(const std::wstring& signature, const std::wstring& data = {},
                                   std::string* content = nullptr) {
    VerifyParams params{};
    // An attached signature is stripped of its signatures to recover the content; a detached one
    // is checked against `data` and gives no content.
    params.flags = kVerifyFlagPkcs7 | (data.empty() ? kVerifyFlagRemoveSignatures : kVerifyFlagDetached);
    params.options = kVerifyOptions;
    VerifyResult result{};
    const std::wstring contentPath = signature + L".content";
    uint32_t rc;
    // The signatures are counted first so that `removeCount` strips all of them, leaving only the
    // bare content in `contentPath`.
    if (data.empty()) {
      SignedInfoResult info{};
      EXPECT_EQ(OSTL_SignedInfoFile(contexts[0].context, platform::PathFromWide(signature).c_str(), &info), 0u);
      params.removeCount = info.count;
      OSTL_FreeSignedInfoResult(contexts[0].context, &info);
      rc = OSTL_VerifyFile(contexts[0].context, &params, nullptr, platform::PathFromWide(signature).c_str(),
                           platform::PathFromWide(contentPath).c_str(), &result);
    } else {
      rc = OSTL_StrVerifyFile(contexts[0].context, &params, platform::PathFromWide(data).c_str(),
                              platform::PathFromWide(signature).c_str(), nullptr, &result);
    }
    EXPECT_EQ(rc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
    std::vector<std::string> subjects;
    // Each signer must verify with status 0; a signer or subject that is missing becomes "" so the
    // comparison fails instead of dereferencing null.
    for (uint32_t i = 0; i < result.count; ++i) {
      EXPECT_EQ(result.entries[i].status, 0u);
      subjects.push_back(result.entries[i].signer != nullptr && result.entries[i].signer->subject != nullptr
                             ? result.entries[i].signer->subject
                             : "");
    }
    OSTL_FreeVerifyResult(contexts[0].context, &result);
    if (content != nullptr) *content = Read(contentPath);
    // The extracted content is deleted so it never shows up in later folder listings.
    platform::DeleteFile(contentPath);
    return subjects;
  }
  // The first lines of a .vrf report with one signer, with CRLF line ends, as the service writes
  // them; tests match it as a prefix.
  std::string ReportHead(const std::string& user) const {
    return "Number of signs: 1\r\nSign \xB9: 1\r\nSubject: " + Subject(user) + "\r\n";
  }
};

TEST_F(ResignReal, AnAttachedSignatureIsReplacedByTheNewSigner) {
  Sign(contexts[0].context, In(L"report.txt.p7s"), "the report\n");
  // The input size is read before the run because the input leaves "Path In" afterwards.
  const std::string size = std::to_string(Read(In(L"report.txt.p7s")).size());
  Rule().signerLists = {{L"Authors", {Wide(Subject("user-gost"))}}};
  ASSERT_EQ(Resign({L"report.txt.p7s"}), 0u);
  // A successful re-sign moves the input out of "Path In", and the output folder gets both the new
  // signature and its .vrf report.
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt.p7s", L"report.txt.vrf"}));
  std::string content;
  EXPECT_EQ(Signers(Out(L"report.txt.p7s"), {}, &content), std::vector<std::string>{Subject("user-gost-sign")});
  EXPECT_EQ(content, "the report\n");
  // The report tells the old signer.
  EXPECT_EQ(Read(Out(L"report.txt.vrf")).rfind(ReportHead("user-gost"), 0), 0u);
  const std::string outSize = std::to_string(Read(Out(L"report.txt.p7s")).size());
  // "deliting signatures (1)" counts the one old signature removed; the failure record below shows
  // 0 and an output size of 0.
  EXPECT_EQ(OpsRecords(),
            OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Resign with verifying attached signature of file '" +
                              In(L"report.txt.p7s") + L"' (size: " + Wide(size) +
                              L"), deliting signatures (1) and writing outcome into file with attached signature '" +
                              Out(L"report.txt.p7s") + L"' (size: " + Wide(outSize) +
                              L") (new signature CS profile 'cs-new')"));
  EXPECT_EQ(ErrorRecords(), "");
}

TEST_F(ResignReal, AnAttachedSignatureBecomesContentAndADetachedSignature) {
  Prepare(0, 1);
  Sign(contexts[0].context, In(L"report.txt.p7s"), "the report\n");
  ASSERT_EQ(Resign({L"report.txt.p7s"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt", L"report.txt.p7d", L"report.txt.vrf"}));
  EXPECT_EQ(Read(Out(L"report.txt")), "the report\n");
  // The new detached signature is verified against the extracted content file.
  EXPECT_EQ(Signers(Out(L"report.txt.p7d"), Out(L"report.txt")), std::vector<std::string>{Subject("user-gost-sign")});
  EXPECT_EQ(ErrorRecords(), "");
}

TEST_F(ResignReal, ADetachedPairBecomesOneAttachedSignature) {
  Prepare(1, 0);
  Write(In(L"report.txt"), "the report\n");
  Sign(contexts[0].context, In(L"report.txt.p7d"), "the report\n", true);
  // The pair is named by its data file here; the streamed test names it by its .p7d, and both pick
  // up both files.
  ASSERT_EQ(Resign({L"report.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt.p7s", L"report.txt.vrf"}));
  std::string content;
  EXPECT_EQ(Signers(Out(L"report.txt.p7s"), {}, &content), std::vector<std::string>{Subject("user-gost-sign")});
  EXPECT_EQ(content, "the report\n");
  EXPECT_EQ(Read(Out(L"report.txt.vrf")).rfind(ReportHead("user-gost"), 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");
}

TEST_F(ResignReal, ADetachedPairIsStreamedIntoANewDetachedPair) {
  Prepare(1, 1);
  std::string data;
  // 20,000 numbered lines of 18 bytes plus the digits make 448,890 bytes of data.
  for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i) + " of the data\n";
  Write(In(L"data.bin"), data);
  Sign(contexts[0].context, In(L"data.bin.p7d"), data, true);
  ASSERT_EQ(Resign({L"data.bin.p7d"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"data.bin", L"data.bin.p7d", L"data.bin.vrf"}));
  EXPECT_EQ(Read(Out(L"data.bin")), data);
  EXPECT_EQ(Signers(Out(L"data.bin.p7d"), Out(L"data.bin")), std::vector<std::string>{Subject("user-gost-sign")});
  EXPECT_EQ(Read(Out(L"data.bin.vrf")).rfind(ReportHead("user-gost"), 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");

  // Data changed after signing: the final verification refuses; no copy stays.
  Prepare(1, 1);
  Write(In(L"b.txt"), "changed\n");
  Sign(contexts[0].context, In(L"b.txt.p7d"), "original\n", true);
  // The run still returns 0; the failure shows only in the folders and the records.
  ASSERT_EQ(Resign({L"b.txt"}), 0u);
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"b.txt", L"b.txt.p7d"}));
  const std::string errors = ErrorRecords();
  EXPECT_NE(errors.find(". Rule 1. CS profile : 'cs-main'. Finalizing stream operation of verification detached "
                        "signature '" + Ansi(In(L"b.txt.p7d"))),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;
}

TEST_F(ResignReal, BadSignaturesGoToTheErrorFolderWithTheirRecords) {
  // A separate context on the revoked user's key store, used only to make the signature.
  CryptoContext revoked = Open("user-gost-revoked");
  Sign(revoked, In(L"a.p7s"), "data\n");
  const std::string signedBytes = Read(In(L"a.p7s"));
  ASSERT_EQ(Resign({L"a.p7s"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s"});
  // The file moved to the error folder is byte-for-byte the signed input.
  EXPECT_EQ(Read(Err(L"a.p7s")), signedBytes);
  const std::string size = std::to_string(signedBytes.size());
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Resign with verifying attached signature of file '" +
                               In(L"a.p7s") + L"' (size: " + Wide(size) +
                               L"), deliting signatures (0) and writing outcome into file with attached signature '" +
                               Out(L"a.p7s") + L"' (size: 0) (new signature CS profile 'cs-new')" +
                               L". File moved to error directory with name " + Err(L"a.p7s")));
  std::string errors = ErrorRecords();
  // The record gives the input with its size, then the failing signer's number and the library's
  // error code.
  EXPECT_NE(errors.find(". Rule 1. CS profile : 'cs-main'. Verify signature of file " + Ansi(In(L"a.p7s")) +
                        " (size: " + size + ")\r\nSign \xB9: 1\r\nOSTL error 0x"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("\r\nSubject: " + Subject("user-gost-revoked") + "\r\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;

  // A pair whose data changed after signing: both files go, nothing is written.
  Prepare(1, 0);
  Write(In(L"b.txt"), "changed\n");
  Sign(contexts[0].context, In(L"b.txt.p7d"), "original\n", true);
  // Named by the .p7d; both the data file and the signature still go to the error folder.
  ASSERT_EQ(Resign({L"b.txt.p7d"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"b.txt", L"b.txt.p7d"}));
  // The data file is moved unchanged.
  EXPECT_EQ(Read(Err(L"b.txt")), "changed\n");
  errors = ErrorRecords();
  EXPECT_NE(errors.find(". Rule 1. CS profile : 'cs-main'. Verify detached signature '" + Ansi(In(L"b.txt.p7d"))),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;
}

}  // namespace
