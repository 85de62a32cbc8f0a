// DCCX against the real crypto library on real folders: files signed by the
// library with the PKI's key of user-gost, optionally zipped or gzipped, then
// encrypted to user-gost, come out as their original content with a report;
// a tampered signature, data without a signature and a key that is not the
// recipient's each go to the error folder with their record and leave
// nothing behind.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "ops_real/real_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/ops/decrypt_verify.h"

namespace {

using realtest::Ansi;
using realtest::RealOps;
using realtest::Wide;

// Adds helpers to RealOps that build real signed, packed and encrypted inputs, along with the
// record texts the operation is expected to log.
class DecryptVerifyReal : public RealOps {
 public:
  // `plain` signed (attached) by the context's key.
  std::string Signed(CryptoContext context, const std::string& plain) {
    // The scratch files live under logs and are deleted before returning, so they never show among
    // the folders and temp files the tests check.
    const std::wstring source = logs + L"/sign.plain";
    const std::wstring target = logs + L"/sign.p7s";
    Write(source, plain);
    SignParams params{};
    // An attached PKCS7 signature with the signer's certificate inside it, which the report's
    // Subject line and the signer-list check read.
    params.flags = kSignFlagPkcs7 | kSignFlagAddCert;
    // On failure, the context's library error stack is printed with the assertion.
    EXPECT_EQ(OSTL_SignFile(context, &params, platform::PathFromWide(source).c_str(), nullptr,
                            platform::PathFromWide(target).c_str()),
              0u)
        << Ansi(GetCryptoErrorStack(context));
    const std::string bytes = Read(target);
    platform::DeleteFile(source);
    platform::DeleteFile(target);
    return bytes;
  }
  // `data` packed as the rule's "ZipFile" says (1 ZIP, 2 gzip), by the codecs.
  std::string Packed(const std::string& data, int32_t zipFile) {
    // A value of 0 returns the data untouched; 1 zips it, and any other value gzips it.
    if (zipFile == 0) return data;
    const std::wstring source = logs + L"/pack.p7s";
    const std::wstring target = logs + L"/pack.packed";
    Write(source, data);
    std::wstring error;
    // Both codecs store the content under the name pack.p7s; a nonzero return prints the codec's
    // error text.
    EXPECT_EQ(zipFile == 1 ? ZipSingleFile(platform::PathFromWide(source), platform::PathFromWide(target), L"pack.p7s", error)
                           : GzipFile(platform::PathFromWide(source), platform::PathFromWide(target), L"pack.p7s", error),
              0u)
        << Ansi(error);
    const std::string bytes = Read(target);
    platform::DeleteFile(source);
    platform::DeleteFile(target);
    return bytes;
  }
  // Sets verifyXFile in the profile before building the call, then runs the decrypt-and-verify
  // operation on the named inputs with the given archive extension.
  uint32_t Dccx(std::vector<std::wstring> names, const std::wstring& archiveExt = L"") {
    profile.verifyXFile = 1;
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    return DecryptVerifyFiles(call);
  }
  // Builds the expected operation record. When the rule's zipFile is nonzero, the wording is
  // "Decrypt, unarchive and verify..." with "deleting signatures ("; otherwise it is "Decrypt and
  // verify..." with "delete signatures (". The signature count and the output file with its size
  // follow.
  std::wstring Message(const std::wstring& name, const std::string& size, const std::string& count,
                       const std::wstring& output, const std::string& outSize) {
    const bool archived = Rule().zipFile != 0;
    return L"Rule 1. CS profile : 'cs-main' | " +
           std::wstring(archived ? L"Decrypt, unarchive and verify signatures of file "
                                 : L"Decrypt and verify signatures of file ") +
           In(name) + L" (size: " + Wide(size) + (archived ? L"), deleting signatures (" : L"), delete signatures (") +
           Wide(count) + L") and write outcome into file " + output + L" (size: " + Wide(outSize) + L")";
  }
  static std::string Subject(const std::string& user) { return realtest::SubjectText(Pki().Get(user).subject); }
};

TEST_F(DecryptVerifyReal, SignedPackedAndEncryptedFilesComeOutWhole) {
  const std::string plain = "the contract of sale\n";
  struct Case {
    int32_t zipFile;
    std::wstring name;
    std::wstring archiveExt;
  };
  const std::vector<Case> cases = {
      {0, L"contract.pdf.p7s.p7e", L""},
      {1, L"contract.pdf.p7s.zip.p7e", L"zip"},
      {2, L"contract.pdf.p7s.gz.p7e", L"gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zipFile);
    Fresh();
    Rule().zipFile = c.zipFile;
    // The list names only user-gost's subject, so the signer check must find that exact subject
    // for the run to succeed.
    Rule().signerLists = {{L"Signers", {Wide(Subject("user-gost"))}}};
    // Signs with the first context's key, packs the result as the case says, then encrypts it into
    // the input file.
    MakeEnvelope(In(c.name), Packed(Signed(contexts[0].context, plain), c.zipFile));
    // The size is read before the run because the run removes the input from the in folder.
    const std::string size = std::to_string(Read(In(c.name)).size());
    ASSERT_EQ(Dccx({c.name}, c.archiveExt), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{});
    // The output drops the signature, archive and envelope extensions, so contract.pdf.p7s.zip.p7e
    // gives contract.pdf, while the report keeps the whole input name plus .vrf.
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf", c.name + L".vrf"}));
    EXPECT_EQ(Read(Out(L"contract.pdf")), plain);
    const std::string report = Read(Out(c.name + L".vrf"));
    EXPECT_EQ(report.rfind("Number of signs: 1\r\nSign \xB9: 1\r\nSubject: " + Subject("user-gost") + "\r\n", 0), 0u)
        << report;
    // The verification time is the same fixed text the report tests expect, so the run's clock
    // does not follow the wall clock.
    EXPECT_NE(report.find("\r\nVerification time: 09.05.07 13/12/2026\r\n"), std::string::npos) << report;
    // The record counts one deleted signature and gives the plain content's size.
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(c.name, size, "1", Out(L"contract.pdf"),
                                                  std::to_string(plain.size()))));
    EXPECT_EQ(ErrorRecords(), "");
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
  }
}

TEST_F(DecryptVerifyReal, ABadFileGoesToTheErrorFolderWithItsRecord) {
  const std::string plain = "the contract of sale\n";
  struct Case {
    const char* name;
    // make builds the input at the path; expected returns a fragment the error records must
    // contain.
    std::function<void(DecryptVerifyReal&, const std::wstring& path)> make;
    std::function<std::string(DecryptVerifyReal&, const std::wstring& input, const std::string& size)> expected;
  };
  const std::vector<Case> cases = {
      {"a tampered signed content",
       [&](DecryptVerifyReal& t, const std::wstring& path) {
         // One byte of the signed text is changed, which verification must reject with the
         // signature block below.
         std::string bytes = t.Signed(t.contexts[0].context, plain);
         const size_t at = bytes.find("contract");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'C';
         t.MakeEnvelope(path, bytes);
       },
       [](DecryptVerifyReal&, const std::wstring&, const std::string&) {
         return std::string(". Rule 1. \r\nSign \xB9: 1\r\nOSTL error 0x");  // the failing signature's block
       }},
      {"data without a signature",
       [&](DecryptVerifyReal& t, const std::wstring& path) { t.MakeEnvelope(path, plain); },
       [](DecryptVerifyReal&, const std::wstring& input, const std::string& size) {
         return ". Rule 1. Getting signature information of file " + Ansi(input) + " (size: " + size + ")\r\n";
       }},
      {"a key that is not the recipient's",
       [&](DecryptVerifyReal& t, const std::wstring& path) {
         // The envelope is made with the own key first; only then is the context swapped for
         // user-rsa's, so decryption uses a key the envelope was not made for.
         t.MakeEnvelope(path, t.Signed(t.contexts[0].context, plain));
         t.contexts[0].context = t.Open("user-rsa");
       },
       [](DecryptVerifyReal& t, const std::wstring& input, const std::string& size) {
         return ". Rule 1. CS profile : 'cs-main'. Decrypt file " + Ansi(input) + " (size: " + size + ") into '" +
                Ansi(t.Out(L"a.txt")) + "' (size: 0)\r\n";
       }},
  };
  // The own context is restored before each case and after the loop, because the third case
  // replaces it.
  const CryptoContext own = contexts[0].context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    contexts[0].context = own;
    c.make(*this, In(L"a.txt.p7s.p7e"));
    const std::string input = Read(In(L"a.txt.p7s.p7e"));
    const std::string size = std::to_string(input.size());
    ASSERT_EQ(Dccx({L"a.txt.p7s.p7e"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.p7s.p7e"});
    EXPECT_EQ(Read(Err(L"a.txt.p7s.p7e")), input);
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    // A failed run counts 0 signatures and an output size of 0, then gives the error-folder name
    // the input was moved to.
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.txt.p7s.p7e", size, "0", Out(L"a.txt"), "0") +
                                               L". File moved to error directory with name " + Err(L"a.txt.p7s.p7e")));
    const std::string errors = ErrorRecords();
    // In every case, the library failure text starts at the same position in the first error
    // entry.
    EXPECT_EQ(errors.find(" | OSTL error 0x"), 19u) << errors;  // a failure of the library
    EXPECT_NE(errors.find(c.expected(*this, In(L"a.txt.p7s.p7e"), size)), std::string::npos) << errors;
    EXPECT_NE(errors.find("OSTL stek, error number 1"), std::string::npos) << errors;
  }
  contexts[0].context = own;
}

}  // namespace

namespace {

TEST_F(DecryptVerifyReal, AnUnstampedSignatureFailsOnlyWhenAStampIsRequired) {
  const std::string plain = "stamped or not\n";
  for (const int32_t noTspIsError : {0, 1}) {
    SCOPED_TRACE(noTspIsError);
    Fresh();
    profile.zcsProfile = {L"cs-main"};
    // Time stamps are checked automatically, and noTspIsError decides whether a signature without
    // one fails; Signed never adds a stamp.
    profile.autoVerifyTsp = {1};
    profile.noTspIsError = {noTspIsError};
    MakeEnvelope(In(L"a.txt.p7s.p7e"), Signed(contexts[0].context, plain));
    const std::string size = std::to_string(Read(In(L"a.txt.p7s.p7e")).size());
    ASSERT_EQ(Dccx({L"a.txt.p7s.p7e"}), 0u);
    // Tolerated: the file comes out with its report and no error record.
    if (noTspIsError == 0) {
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7s.p7e.vrf"}));
      EXPECT_EQ(Read(Out(L"a.txt")), plain);
      EXPECT_EQ(ErrorRecords(), "");
      continue;
    }
    // Required: nothing reaches out, the input goes to err, and the record names the TSP step with
    // the missing-stamp code under the sign line for signature 1.
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.p7s.p7e"});
    const std::string errors = ErrorRecords();
    EXPECT_NE(errors.find(roadtest::CodeText(CryptoErrNoTimeStamp) + " - "), std::string::npos) << errors;
    EXPECT_NE(errors.find(". Rule 1. TSP verification of signatures in file " + Ansi(In(L"a.txt.p7s.p7e")) +
                          " (size: " + size + ")\r\n\r\nSign \xB9: 1\r\n" + roadtest::CodeText(CryptoErrNoTimeStamp)),
              std::string::npos)
        << errors;
  }
}

}  // namespace
