// SIGN, CDSG, DSIG and DELS against the real crypto library on real folders:
// signatures checked back by the library, co-signing and detached pairs,
// time stamps from a real time-stamp server (granted and refused), signatures
// stripped, conflict names, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl_codes.h"
#include "fixtures/tsp_server.h"
#include "ops_real/real_fixture.h"
#include "service/ops/check.h"
#include "service/ops/detach.h"
#include "service/ops/sign.h"

namespace {

using realtest::Ansi;
using realtest::Conflict;
using realtest::Wide;

const std::vector<std::wstring> kNone;
// Content of every data file in these tests; its length (24 bytes) enters the expected record text
// through kPlain.size().
const std::string kPlain = "the content of the file\n";

// Fixture that runs the sign and delete operations on the in, out and err folders, and reads each
// produced signature back through the crypto library.
class SignReal : public realtest::SigningReal {
 public:
  // One helper covers SIGN, CDSG and DSIG. A nonzero `detached` writes `ext` into
  // settings.dsigExt, otherwise into settings.sigExt, and `add` sets addToDetached. For example,
  // Sign(names, "p7d", 1, 1) asks for a signature added to an existing detached one. The code from
  // SignFiles is 0 even when files go to the error folder, so the tests judge the outcome by
  // folders and records.
  uint32_t Sign(std::vector<std::wstring> names, const std::wstring& ext, uint32_t detached, uint32_t add) {
    (detached != 0 ? settings.dsigExt : settings.sigExt) = ext;
    OperationCall call = Call(names);
    call.modes = {.detached = detached != 0, .addToDetached = add != 0};
    return SignFiles(call);
  }
  // Runs DeleteSignatures over the listed names with the call's default modes.
  uint32_t Dels(std::vector<std::wstring> names) {
    return DeleteSignatures(Call(names));
  }
  // The library's signed information and verification of a signature file.
  struct Checked {
    // infoRc, flags and count come from the signed-information query; verifyRc and verified come
    // from verification. All start at zero, so a field the library never fills reads 0.
    uint32_t infoRc = 0, flags = 0, count = 0, verifyRc = 0, verified = 0;
  };
  // Queries signed information, then verifies, both on the first context. An empty `data` verifies
  // the signature file as attached; otherwise it verifies it as detached over `data`. Both library
  // results are freed before returning, so only the copied numbers survive.
  Checked Check(const std::wstring& signature, const std::wstring& data = {}) {
    Checked c;
    CryptoContext context = contexts[0].context;
    SignedInfoResult info{};
    c.infoRc = OSTL_SignedInfoFile(context, platform::PathFromWide(signature).c_str(), &info);
    c.flags = info.flags;
    c.count = info.count;
    OSTL_FreeSignedInfoResult(context, &info);
    VerifyParams params{};
    // The detached flag is set exactly when a data path is given, which matches the choice between
    // OSTL_VerifyFile and OSTL_StrVerifyFile below.
    params.flags = kVerifyFlagPkcs7 | (data.empty() ? 0 : kVerifyFlagDetached);
    params.options = kVerifyOptions;
    VerifyResult result{};
    // Kept in a local so its c_str() stays valid for the whole verify call.
    const std::string dataPath = platform::PathFromWide(data);
    c.verifyRc = data.empty() ? OSTL_VerifyFile(context, &params, nullptr, platform::PathFromWide(signature).c_str(),
                                                nullptr, &result)
                              : OSTL_StrVerifyFile(context, &params, dataPath.c_str(),
                                                   platform::PathFromWide(signature).c_str(), nullptr, &result);
    // The verified count is copied out before the result is freed.
    c.verified = result.count;
    OSTL_FreeVerifyResult(context, &result);
    return c;
  }
  // Builds the expected ops-record text for one sign action. Sizes come in as text: the output
  // size is read from the signed file afterwards, and it is "0" when signing failed.
  std::wstring SignMessage(const std::wstring& input, const std::string& inSize, const std::wstring& output,
                           const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Create signature of file " + In(input) + L" (size: " + Wide(inSize) +
           L") into file " + Out(output) + L" (size: " + Wide(outSize) + L")";
  }
};

// An attached signature is made and checked, then the output is signed again under the same name,
// giving two signatures that both verify.
TEST_F(SignReal, SignThenCoSignVerifiesWithTheLibrary) {
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(Names(in), kNone);
  ASSERT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.p7s"});
  const Checked first = Check(Out(L"a.txt.p7s"));
  EXPECT_EQ(first.infoRc, 0u);
  EXPECT_EQ(first.count, 1u);
  // The detached flag is clear for an attached signature; the CDSG test checks the opposite.
  EXPECT_EQ(first.flags & kSignedInfoDetached, 0u);
  // On failure, the library's error stack for the context explains why verification failed.
  EXPECT_EQ(first.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  // The output size in the record is the size of the .p7s actually written.
  EXPECT_EQ(OpsRecords(), OpsLine(true, SignMessage(L"a.txt", std::to_string(kPlain.size()), L"a.txt.p7s",
                                                    std::to_string(Read(Out(L"a.txt.p7s")).size()))));
  EXPECT_EQ(ErrorRecords(), "");

  // The signed file comes back: its signature is verified and a second added.
  BackIn(L"a.txt.p7s", L"a.txt.p7s");
  // Signing a .p7s with the p7s extension keeps the name a.txt.p7s rather than adding a second
  // extension.
  ASSERT_EQ(Sign({L"a.txt.p7s"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  ASSERT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.p7s"});
  const Checked second = Check(Out(L"a.txt.p7s"));
  EXPECT_EQ(second.count, 2u);
  EXPECT_EQ(second.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  // Both signatures pass verification, not just the new one.
  EXPECT_EQ(second.verified, 2u);
  // No working files are left behind after the co-sign.
  EXPECT_EQ(TempFiles(), kNone);
}

// CDSG (detached, no add) puts the unchanged data beside a .p7d in out. DSIG (detached, add) then
// adds a second signature to the same .p7d.
TEST_F(SignReal, CdsgThenDsigMakeADetachedPairOfTwoSignatures) {
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  ASSERT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Read(Out(L"a.txt")), kPlain);
  // Passing the data path makes Check verify the .p7d as detached over a.txt.
  const Checked detached = Check(Out(L"a.txt.p7d"), Out(L"a.txt"));
  EXPECT_EQ(detached.count, 1u);
  EXPECT_NE(detached.flags & kSignedInfoDetached, 0u);
  EXPECT_EQ(detached.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));

  // The pair comes back; DSIG is listed the signature only and claims both.
  BackIn(L"a.txt", L"a.txt");
  BackIn(L"a.txt.p7d", L"a.txt.p7d");
  // Only the signature is listed, yet the in folder ends up empty, so the data partner is taken
  // along with it.
  ASSERT_EQ(Sign({L"a.txt.p7d"}, L"p7d", 1, 1), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(Names(in), kNone);
  ASSERT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Read(Out(L"a.txt")), kPlain);
  const Checked pair = Check(Out(L"a.txt.p7d"), Out(L"a.txt"));
  EXPECT_EQ(pair.count, 2u);
  EXPECT_EQ(pair.verifyRc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  EXPECT_EQ(pair.verified, 2u);
}

// An attached signature stored under the detached extension makes DSIG refuse. Both the data and
// the signature go to err, while Sign still returns 0.
TEST_F(SignReal, DsigRefusesAnAttachedSignatureAndMovesThePair) {
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  const std::string attached = Read(Out(L"a.txt.p7s"));
  ASSERT_FALSE(attached.empty());
  // After Again the out folder is expected empty, so the earlier a.txt.p7s does not count.
  Again();
  Write(In(L"a.txt"), kPlain);
  // An attached signature under the detached extension.
  Write(In(L"a.txt.p7d"), attached);
  // The data name is listed this time, not the signature; either way the pair is handled.
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 1), 0u);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(out), kNone);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  const std::string errors = ErrorRecords();
  // Two searches check the error kind and the reason separately instead of the whole record.
  EXPECT_NE(errors.find(" - Bad signature type. Rule 1. Get signed information of file "), std::string::npos) << errors;
  EXPECT_NE(errors.find("contains attached signature instead of detached"), std::string::npos) << errors;
}

// The refusal's record shows the error lines of its own calls only, never
// those an earlier, unrelated failure left on the context.
TEST_F(SignReal, ARefusalRecordShowsNoLinesOfAnEarlierFailure) {
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  const std::string attached = Read(Out(L"a.txt.p7s"));
  Again();
  DataBlob digest{};
  const std::string missing = platform::PathFromWide(In(L"missing.txt"));
  // A hash of a file that does not exist must fail, which leaves library error lines on
  // contexts[0] before signing starts.
  ASSERT_NE(OSTL_StrHashFile(contexts[0].context, kHashOidGost2012_256, missing.c_str(), &digest), 0u);
  Write(In(L"a.txt"), kPlain);
  Write(In(L"a.txt.p7d"), attached);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 1), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  // The record names the signature by its input path, and the same size appears twice in the
  // message.
  const std::wstring signature = In(L"a.txt.p7d"), size = Wide(std::to_string(attached.size()));
  // Exact equality: any stale line from the failed hash would make the text differ.
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultBadSignatureType, L"Bad signature type",
                                      L"Rule 1. Get signed information of file " + signature + L" (size: " + size +
                                          L"). File " + signature + L" (size: " + size +
                                          L") contains attached signature instead of detached"));
}

// The time-stamp server signs with the tsa-gost entity. With autoUseTsp on, each signing sends one
// request and the stamp lands on the newest signature.
TEST_F(SignReal, ATimeStampFromTheServerIsAddedToTheNewSignature) {
  fixtures::TspServer server;
  server.SetSigner(Pki(), "tsa-gost");
  profile.autoUseTsp = {1};
  // The configured address is the server URL with "/\\" appended.
  profile.serverTsp = {Wide(server.Url()) + L"/\\"};
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  ASSERT_EQ(Names(out), std::vector<std::wstring>{L"a.txt.p7s"});
  EXPECT_EQ(server.TspRequests(), 1);
  // Index 0 is the only signature at this point.
  EXPECT_EQ(StampCheck(Out(L"a.txt.p7s"), 0), 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  EXPECT_EQ(Check(Out(L"a.txt.p7s")).verifyRc, 0u);
  EXPECT_EQ(TempFiles(), kNone);

  // Co-signed: the stamp goes to the new signature, index 1.
  BackIn(L"a.txt.p7s", L"a.txt.p7s");
  // After co-signing, the stamp is checked on index 1, the signature just added.
  ASSERT_EQ(Sign({L"a.txt.p7s"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(StampCheck(Out(L"a.txt.p7s"), 1), 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
  EXPECT_EQ(Check(Out(L"a.txt.p7s")).count, 2u);
}

// The time-stamp check of two signatures: the first has no stamp (a failure
// with NoTSPisError), the second a good one, checked after it. The record
// of the failure carries the library's error lines of the first check,
// although the second check succeeded after it.
TEST_F(SignReal, AFailedTimeStampCheckKeepsItsErrorLinesPastALaterGoodOne) {
  fixtures::TspServer server;
  server.SetSigner(Pki(), "tsa-gost");
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  BackIn(L"a.txt.p7s", L"a.txt.p7s");
  // Stamping is switched on only after the first signing, so signature 0 carries no stamp and
  // signature 1 does.
  profile.autoUseTsp = {1};
  profile.serverTsp = {Wide(server.Url()) + L"/\\"};
  ASSERT_EQ(Sign({L"a.txt.p7s"}, L"p7s", 0, 0), 0u);
  ASSERT_EQ(ErrorRecords(), "");
  // Confirms the setup: no stamp on index 0, a good one on index 1.
  ASSERT_EQ(StampCheck(Out(L"a.txt.p7s"), 0), CryptoErrNoTimeStamp);
  ASSERT_EQ(StampCheck(Out(L"a.txt.p7s"), 1), 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));

  BackIn(L"a.txt.p7s", L"a.txt.p7s");
  // The record quotes the input path, so the size is read from the file in the in folder.
  const std::string size = std::to_string(Read(In(L"a.txt.p7s")).size());
  profile.autoVerifyTsp = {1};
  profile.noTspIsError = {1};
  std::vector<std::wstring> names{L"a.txt.p7s"};
  // verifyFile is set as VerifyReal::Check sets it for a check without stripping. autoVerifyTsp
  // and noTspIsError make a missing stamp a failure.
  profile.verifyFile = 1;
  // The call returns 0; the failure shows only as the file in err and the error record.
  ASSERT_EQ(VerifySignedFiles(Call(names)), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt.p7s"});
  const std::string errors = ErrorRecords();
  const std::string block = ". Rule 1. TSP verification of signatures in file " + Ansi(In(L"a.txt.p7s")) +
                            " (size: " + size + ")\r\n\r\nSign \xB9: 1\r\n" + roadtest::CodeText(CryptoErrNoTimeStamp);
  EXPECT_NE(errors.find(block), std::string::npos) << errors;
  // The second signature's stamp is good, so no block for it may appear.
  EXPECT_EQ(errors.find("Sign \xB9: 2"), std::string::npos) << errors;
  // The library's lines from the first, failed check stay in the record.
  EXPECT_NE(errors.find("OSTL stek, error number 1\r\nError: "), std::string::npos) << errors;
}

// The server rejects the request. No signature is kept, the input moves to err unchanged, no
// working files remain, and the ops record shows an output size of 0.
TEST_F(SignReal, ARefusedTimeStampLeavesNoSignatureAndMovesTheInput) {
  fixtures::TspServer server;
  server.SetSigner(Pki(), "tsa-gost");
  server.SetMode(fixtures::TspServer::Mode::kReject);
  // The URL with "//" appended is the configured string; the error record must quote it exactly as
  // configured.
  const std::wstring configured = Wide(server.Url()) + L"//";
  profile.autoUseTsp = {1};
  profile.serverTsp = {configured};
  Write(In(L"a.txt"), kPlain);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(server.TspRequests(), 1);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(out), kNone);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Read(Err(L"a.txt")), kPlain);
  EXPECT_EQ(TempFiles(), kNone);
  const std::string size = std::to_string(kPlain.size());
  EXPECT_EQ(OpsRecords(), OpsLine(false, SignMessage(L"a.txt", size, L"a.txt.p7s", "0") +
                                             L". File moved to error directory with name " + Err(L"a.txt")));
  const std::string errors = ErrorRecords();
  // The action line names the input with its size, the output with size 0, and ends with CRLF.
  const std::string action = Ansi(L"Rule 1. Setting TSP from server " + configured +
                                  L" to the last signature of file " + In(L"a.txt") + L" (size: " + Wide(size) +
                                  L") result is written into file " + Out(L"a.txt.p7s") + L" (size: 0)\r\n");
  EXPECT_NE(errors.find(action), std::string::npos) << errors;
  EXPECT_NE(errors.find("OSTL stek, error number"), std::string::npos) << errors;
}

// With renameConfFiles set, an existing output stays untouched and the new signature is written
// under a conflict name. In the second round the same situation leaves the input in err with a
// "The file exists" record.
TEST_F(SignReal, ConflictNamesAndAnExistingOutput) {
  profile.renameConfFiles = 1;
  // A scripted random seed makes the conflict name predictable, so Conflict(L"a.txt") can compute
  // it.
  platform::UseScriptedRandom({realtest::kSeed});
  Write(In(L"a.txt"), kPlain);
  Write(Out(L"a.txt.p7s"), "older");
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  // The conflict name is formed from the input name, and the signature extension is appended after
  // it.
  const std::wstring conflict = Conflict(L"a.txt") + L".p7s";
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt.p7s", conflict}));
  EXPECT_EQ(Read(Out(L"a.txt.p7s")), "older");
  EXPECT_EQ(Check(Out(conflict)).verifyRc, 0u);

  Again();
  Write(In(L"a.txt"), kPlain);
  Write(Out(L"a.txt.p7s"), "older");
  ASSERT_EQ(Sign({L"a.txt"}, L"p7s", 0, 0), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Read(Out(L"a.txt.p7s")), "older");
  // The expected record is a single exact line naming the existing output path.
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt.p7s")));
}

// The file is signed twice, then DELS removes both signatures. The output drops the .p7s extension
// and holds the original content.
TEST_F(SignReal, DelsStripsTheSignatures) {
  Write(In(L"doc.txt"), kPlain);
  ASSERT_EQ(Sign({L"doc.txt"}, L"p7s", 0, 0), 0u);
  BackIn(L"doc.txt.p7s", L"doc.txt.p7s");
  ASSERT_EQ(Sign({L"doc.txt.p7s"}, L"p7s", 0, 0), 0u);
  BackIn(L"doc.txt.p7s", L"doc.txt.p7s");
  ASSERT_EQ(Dels({L"doc.txt.p7s"}), 0u);
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(Names(in), kNone);
  ASSERT_EQ(Names(out), std::vector<std::wstring>{L"doc.txt"});
  EXPECT_EQ(Read(Out(L"doc.txt")), kPlain);
  EXPECT_EQ(TempFiles(), kNone);
}

// Plain text under a .p7s name cannot be stripped. The input goes to err unchanged, with nothing
// in out and no working files.
TEST_F(SignReal, DelsOfAFileWithoutSignaturesFailsAndLeavesNothing) {
  Write(In(L"doc.txt.p7s"), kPlain);
  ASSERT_EQ(Dels({L"doc.txt.p7s"}), 0u);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(out), kNone);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"doc.txt.p7s"});
  EXPECT_EQ(Read(Err(L"doc.txt.p7s")), kPlain);
  EXPECT_EQ(TempFiles(), kNone);
  const std::string errors = ErrorRecords();
  // The rule text is followed directly by CRLF and the library's error stack.
  EXPECT_NE(errors.find(". Rule 1. \r\nOSTL stek, error number"), std::string::npos) << errors;
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, L"Rule 1. CS profile : 'cs-main' | Delete signatures from file " + In(L"doc.txt.p7s") +
                               L" (size: " + Wide(std::to_string(kPlain.size())) + L") and write outcome into file " +
                               Out(L"doc.txt") + L" (size: 0). File moved to error directory with name " +
                               Err(L"doc.txt.p7s")));
}

}  // namespace
