// SIGN, CDSG, DSIG and the time stamp of a new signature against the fake
// crypto library (whose sign calls write a copy of their main input): names,
// the library's arguments, the records of every outcome and where the files
// are afterwards.
#include "service/ops/sign.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "cryptolib/ostl_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "service/ops/stamp.h"

namespace {

using roadtest::Ansi;
using roadtest::Wide;

// Result code returned by every reply that Failure() builds. Fresh() gives this code the error
// text that the expected error records show.
constexpr uint32_t kLibraryFailure = 0xE0700021;
// Error stack expected in an error record after a Failure() reply. Its Error, File and Data fields
// repeat the one error line that Failure() scripts: "refused", "sign.cpp" and "the key".
const std::wstring kStack = L"OSTL stek, error number 1\r\nError: refused\r\nFile: sign.cpp\r\nData: the key\r\n";

// Fixture for SIGN and CDSG. Its helpers set up the profile, run SignFiles over named inputs and
// build the exact record text that each outcome should produce.
class SignOps : public roadtest::CryptoRoadTest {
 public:
  // Every test starts from the state that Fresh() sets, so the profile lists below hold before the
  // first line of a test runs.
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  // Tests that run several cases call Fresh() at the start of each pass, so every case sees the
  // same profile. In each two-entry list, index 0 belongs to 'cs-other' and index 1 to 'cs-main',
  // the profile that the expected records name by default.
  void Fresh() {
    FreshContext();
    ostl_fake::SetErrorText(kLibraryFailure, "The key is not usable.");
    profile.zcsProfile = {L"cs-other", L"cs-main"};
    profile.notAddCert = {1, 0};
    profile.autoUseTsp = {1, 0};
    profile.serverTsp = {L"http://other", L"http://tsa.example//\\"};
  }
  // The extension goes to dsigExt for detached modes and to sigExt otherwise. Detached plus add
  // selects DSIG, detached alone selects CDSG, and neither selects SIGN. Every test expects 0 here
  // even when a file fails; failures show only in the records and in where the files end up.
  uint32_t Sign(std::vector<std::wstring> names, const std::wstring& ext = L"p7s", uint32_t detached = 0,
                uint32_t add = 0) {
    (detached != 0 ? settings.dsigExt : settings.sigExt) = ext;
    OperationCall call = Call(names);
    call.modes = {.detached = detached != 0, .addToDetached = add != 0};
    return SignFiles(call);
  }
  // Builds a failing reply with one error line. The "partial" output is written only when partial
  // is true, so tests can check that a failed step's partial output does not survive.
  static ostl_fake::Reply Failure(bool partial = false) {
    ostl_fake::Reply reply;
    reply.result = kLibraryFailure;
    reply.output = "partial";
    reply.outputOnFailure = partial;
    reply.errorLines = {{"refused", "sign.cpp", 7, "the key"}};
    return reply;
  }
  // Reply for OSTL_SignedInfoFile: the call's result, the signed-information flag bits and the
  // signature count.
  static ostl_fake::Reply Info(uint32_t result, uint32_t flags, uint32_t count) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.infoFlags = flags;
    reply.infoCount = count;
    return reply;
  }
  // Expected ops record for SIGN or CDSG. CDSG says "and write outcome into file" where SIGN says
  // "into file". For example, Message(L"Create signature of file", L"a.txt", "5", L"a.txt.p7s",
  // "5") gives "Rule 1. CS profile : 'cs-main' | Create signature of file <in>/a.txt (size: 5)
  // into file <out>/a.txt.p7s (size: 5)".
  std::wstring Message(const std::wstring& kind, const std::wstring& input, const std::string& inSize,
                       const std::wstring& output, const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | " + kind + L" " + In(input) + L" (size: " + Wide(inSize) + L")" +
           (kind == L"Create detached signature of file" ? L" and write outcome into file " : L" into file ") +
           Out(output) + L" (size: " + Wide(outSize) + L")";
  }
  // Suffix appended to a failed ops record when the input ends up in the error folder.
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // Narrow form of a path, as the fake records it among a call's arguments.
  std::string P(const std::wstring& path) const { return platform::PathFromWide(path); }

};

// Empty listing, used to assert that a folder holds nothing.
const std::vector<std::wstring> kNone;

// Any trailing run of '/' and '\' collapses to one '/'. An empty or all-slash URL gives "/", and a
// slash inside the path is kept.
TEST_F(SignOps, TspUrlHasExactlyOneTrailingSlash) {
  EXPECT_EQ(TspUrl(L"http://tsa"), "http://tsa/");
  EXPECT_EQ(TspUrl(L"http://tsa/\\//\\"), "http://tsa/");
  EXPECT_EQ(TspUrl(L"/\\/"), "/");
  EXPECT_EQ(TspUrl(L""), "/");
  EXPECT_EQ(TspUrl(L"http://tsa/x/"), "http://tsa/x/");
}

// Both passes check that the signed blob given to the stamp is released, whether the stamp
// succeeds or is refused, and that no library allocation is left open.
TEST_F(SignOps, TheMemoryStampReleasesTheSignedDataOnEveryPath) {
  CryptoContext context = contexts[0].context;
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    // A signed blob handed out by the library, as OSTL_SignMem gives it.
    const uint8_t bytes[] = {'s', 'i', 'g'};
    DataBlob plain{3, const_cast<uint8_t*>(bytes)}, empty{};
    LibraryBlob signedData(context);
    // The fake's sign call writes a copy of its main input, so signedData holds "sig" as a
    // library-owned blob.
    ASSERT_EQ(OSTL_SignMem(context, nullptr, &plain, &empty, signedData.Out()), 0u);
    if (refused) ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", Failure());
    LibraryBlob stamped(context);
    StepFailure failure;
    // The passed count of 3 is forwarded unchanged, as the second expected argument below shows.
    const bool ok = StampSignatureMem(context, L"http://tsa\\", 3, signedData, L"/in/a.txt", L"3", L"/out/a.p7e",
                                      stamped, failure);
    EXPECT_EQ(ok, !refused);
    EXPECT_EQ(signedData.Data(), nullptr);
    const auto calls = ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7Mem");
    ASSERT_EQ(calls.size(), refused ? 2u : 1u);
    EXPECT_EQ(calls.back().args, (std::vector<std::string>{"0x6", "3", "http://tsa/", "sig"}));
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(stamped.Data()), stamped.Length()), "sig");
      // On success the stamped blob belongs to the caller and must be released here before
      // ExpectAllReleased runs.
      stamped.Release();
    } else {
      EXPECT_EQ(stamped.Data(), nullptr);
      EXPECT_EQ(failure.code, kLibraryFailure);
      EXPECT_TRUE(failure.errorStack);
      // The recorded action keeps the raw URL with its backslash, and reports the output size as 0
      // because nothing was written.
      EXPECT_EQ(failure.action,
                L"Setting TSP from server http://tsa\\ to the last signature of file /in/a.txt (size: 3) result is "
                L"written into file /out/a.p7e (size: 0)");
    }
    ostl_fake::ExpectAllReleased();
  }
}

// Table test for SIGN. Whether an input is co-signed, signed as plain data or freshly signed
// depends on its extension and on the signed information the library reports.
TEST_F(SignOps, SignFreshCoSignedAndPlainFallbacks) {
  struct Case {
    const char* name;
    std::wstring input;
    std::optional<ostl_fake::Reply> info;  // the signed information, when asked
    std::wstring output;
    bool verified;
    // When true, the claimed file is passed in the library's third argument slot and null in the
    // second; fresh or plain data uses the reverse.
    bool added;  // signed as an addition to the existing signatures
  };
  // The ".p7s" test is case-sensitive, so "a.P7S" is freshly signed and gains ".p7s". A ".p7s"
  // input is co-signed only when the PKCS#7 flag is set and the count is above 0. Without the flag
  // it is still verified but then signed as plain data. A no-signature result or a count of 0
  // skips verification. A ".p7s" input keeps its name.
  const Case cases[] = {
      {"fresh signature", L"a.txt", std::nullopt, L"a.txt.p7s", false, false},
      {"upper-case extension is not E", L"a.P7S", std::nullopt, L"a.P7S.p7s", false, false},
      {"two PKCS#7 signatures get a third", L"a.p7s", Info(0, kSignedInfoPkcs7, 2), L"a.p7s", true, true},
      {"no signature: plain data", L"a.p7s", Info(CryptoErrNoSignature, 0, 0), L"a.p7s", false, false},
      {"a count of 0: plain data", L"a.p7s", Info(0, kSignedInfoPkcs7, 0), L"a.p7s", false, false},
      {"not PKCS#7: verified, then plain data", L"a.p7s", Info(0, 0, 1), L"a.p7s", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    if (c.info) ostl_fake::Script("OSTL_SignedInfoFile", *c.info);
    // "hello" is 5 bytes, which is why every size in the expected record is "5".
    Write(In(c.input), "hello");
    ASSERT_EQ(Sign({c.input}), 0u);

    EXPECT_EQ(Names(in), kNone);
    ASSERT_EQ(Names(out), std::vector<std::wstring>{c.output});
    EXPECT_EQ(Read(Out(c.output)), "hello");
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"Create signature of file", c.input, "5", c.output, "5")));
    EXPECT_EQ(ErrorRecords(), "");

    // The input is claimed by renaming it with an ".xtp" suffix, and the library receives that
    // claimed path rather than the listed name.
    const std::string claimed = P(In(c.input) + L".xtp");
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoFile").size(), c.info ? 1u : 0u);
    const auto verify = ostl_fake::CallsOf("OSTL_VerifyFile");
    ASSERT_EQ(verify.size(), c.verified ? 1u : 0u);
    if (c.verified) {
      // Verification gets the claimed file as its fourth argument, with null in the fifth and
      // sixth.
      EXPECT_EQ(verify[0].args, (std::vector<std::string>{"0x1", "0", "0x0", "(null)", claimed, "(null)"}));
    }
    const auto sign = ostl_fake::CallsOf("OSTL_SignFile");
    ASSERT_EQ(sign.size(), 1u);
    EXPECT_EQ(sign[0].context, contexts[0].context);
    // StagedArgs replaces the staged output path inside the out folder with kStagedArg, so the
    // comparison does not depend on that path's exact name.
    EXPECT_EQ(roadtest::StagedArgs(sign[0].args, out), (std::vector<std::string>{"0x9", c.added ? "(null)" : claimed,
                                                      c.added ? claimed : "(null)", roadtest::kStagedArg}));
    // No stamp happens because Fresh() sets AutoUseTSP to 0 for 'cs-main'.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7File").size(), 0u);
  }
}

TEST_F(SignOps, CertificateFlagAndTimeStampFollowTheRulesCsProfile) {
  // The rule's CS profile is the first of the lists: NotAddCert 1, AutoUseTSP 1.
  Rule().zcsProfile = L"cs-other";
  // Two existing PKCS#7 signatures make this a co-signature, and the stamp's count argument is
  // that 2.
  ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7, 2));
  Write(In(L"a.p7s"), "hello");
  ASSERT_EQ(Sign({L"a.p7s"}), 0u);
  const auto sign = ostl_fake::CallsOf("OSTL_SignFile");
  ASSERT_EQ(sign.size(), 1u);
  // With NotAddCert 1 from 'cs-other', the first sign argument is "0x1" instead of the "0x9" seen
  // with 'cs-main'.
  EXPECT_EQ(sign[0].args[0], "0x1");
  const auto stamp = ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7File");
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_EQ(stamp[0].args[0], "0x6");
  EXPECT_EQ(stamp[0].args[1], "2");
  // The URL comes from the rule's own profile entry, with one trailing slash added.
  EXPECT_EQ(stamp[0].args[2], "http://other/");
  EXPECT_EQ(roadtest::StagedArgs(stamp[0].args, out)[3], roadtest::kStagedArg);
  // The stamp writes its result into a temporary file whose name starts with "~xx" in the temp
  // folder. That file then replaces the signature, so no temporary file remains afterwards.
  EXPECT_EQ(stamp[0].args[4].rfind(P(TempFolder() + L"~xx"), 0), 0u) << stamp[0].args[4];
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.p7s"});
  EXPECT_EQ(TempFiles(), kNone);
  EXPECT_EQ(ErrorRecords(), "");
}

// The first name already carries the claim suffix, so it is skipped and left unchanged with its
// content "held". A listed file that does not exist gets a failed rename record with size 0 and a
// not-found error. Both records are written before any signing happens.
TEST_F(SignOps, RecordsBeforeTheClaimCarryTheClaimsText) {
  const std::wstring claimed = L"a.txt.xtp";
  Write(In(claimed), "held");
  ASSERT_EQ(Sign({claimed, L"gone.txt"}), 0u);
  EXPECT_EQ(Read(In(claimed)), "held");
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, L"Rule 1. Rename file '" + In(claimed) + L"' (size: 4) to temporate format '" +
                               In(claimed) + L".xtp'") +
                OpsLine(false, L"Rule 1. Rename file '" + In(L"gone.txt") + L"' (size: 0) to temporate format '" +
                                   In(L"gone.txt") + L".xtp'"));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultTempFileSkipped, L"File '" + In(claimed) + L"' with temporate extension xtp was skipped",
                      L"") +
                ErrorLine(ResultFileNotFound,
                          L"File '" + In(L"gone.txt") + L"' was selected for handling but was not found", L""));
}

// Table test in which each case makes one library step fail. Every failure must leave no output
// and no temp file, put the input alone in the error folder with its content, write a failed ops
// record with output size 0, and use up every scripted reply.
TEST_F(SignOps, FailuresOfTheWorkLeaveNoOutputAndMoveTheInput) {
  struct Case {
    const char* name;
    std::wstring input;
    std::function<void(SignOps&)> script;
    std::function<std::string(SignOps&)> errors;
    uint32_t autoTsp = 0;
  };
  const Case cases[] = {
      {"signed information cannot be read", L"a.p7s",
       [](SignOps&) { ostl_fake::Script("OSTL_SignedInfoFile", Failure()); },
       [](SignOps& t) {
         return t.ErrorLine(kLibraryFailure, L"The key is not usable",
                            L"Rule 1. Get signed information of file " + t.In(L"a.p7s") + L" (size: 5)", kStack);
       }},
      {"an existing signature does not verify", L"a.p7s",
       [](SignOps&) {
         // An existing PKCS#7 signature leads to verification, which the next script refuses. The
         // recorded action then names the claimed ".xtp" path.
         ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7, 2));
         ostl_fake::Script("OSTL_VerifyFile", Failure());
       },
       [](SignOps& t) {
         return t.ErrorLine(kLibraryFailure, L"The key is not usable",
                            L"Rule 1. CS profile : 'cs-main'. Verify signature of file " + t.In(L"a.p7s.xtp") +
                                L" (size: 5)",
                            kStack);
       }},
      {"signing fails with a partial output", L"a.txt",
       [](SignOps&) { ostl_fake::Script("OSTL_SignFile", Failure(true)); },
       [](SignOps& t) { return t.ErrorLine(kLibraryFailure, L"The key is not usable", L"Rule 1. ", kStack); }},
      {"the time stamp is refused", L"a.txt",
       [](SignOps&) { ostl_fake::Script("OSTL_TspUrlStampPkcs7File", Failure(true)); },
       [](SignOps& t) {
         return t.ErrorLine(kLibraryFailure, L"The key is not usable",
                            L"Rule 1. Setting TSP from server http://tsa.example//\\ to the last signature of file " +
                                t.In(L"a.txt") + L" (size: 5) result is written into file " + t.Out(L"a.txt.p7s") +
                                L" (size: 0)",
                            kStack);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Only the stamp case turns AutoUseTSP on for 'cs-main', so the other cases never call the
    // stamp.
    profile.autoUseTsp = {0, static_cast<int32_t>(c.autoTsp)};
    c.script(*this);
    Write(In(c.input), "hello");
    ASSERT_EQ(Sign({c.input}), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{c.input});
    EXPECT_EQ(Read(Err(c.input)), "hello");
    EXPECT_EQ(TempFiles(), kNone);
    // A ".p7s" input is signed under its own name, and any other input gains ".p7s".
    const std::wstring output = c.input == L"a.p7s" ? L"a.p7s" : L"a.txt.p7s";
    EXPECT_EQ(OpsRecords(),
              OpsLine(false, Message(L"Create signature of file", c.input, "5", output, "0") + Moved(c.input)));
    EXPECT_EQ(ErrorRecords(), c.errors(*this));
    EXPECT_EQ(ostl_fake::PendingScripts(), 0u);
  }
}

// A successful stamp's output replaces the signature. "stamped signature" is 17 bytes, which is
// where the record's output size of 17 comes from.
TEST_F(SignOps, TheStampReplacesTheSignatureThroughATemporaryFile) {
  ostl_fake::Reply stamped;
  stamped.output = "stamped signature";
  ostl_fake::Script("OSTL_TspUrlStampPkcs7File", stamped);
  profile.autoUseTsp = {0, 1};
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(Sign({L"a.txt"}), 0u);
  EXPECT_EQ(Read(Out(L"a.txt.p7s")), "stamped signature");
  const auto stamp = ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7File");
  ASSERT_EQ(stamp.size(), 1u);
  // A fresh signature has no earlier signatures, so the count argument is "0".
  EXPECT_EQ(stamp[0].args[1], "0");
  EXPECT_EQ(stamp[0].args[2], "http://tsa.example/");
  EXPECT_EQ(TempFiles(), kNone);
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"Create signature of file", L"a.txt", "5", L"a.txt.p7s", "17")));
}

// CDSG puts the input's data beside its detached signature in the out folder. It never asks for
// signed information.
TEST_F(SignOps, CdsgWritesTheSignatureAndTheDataCopy) {
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Read(Out(L"a.txt")), "hello");
  const auto sign = ostl_fake::CallsOf("OSTL_StrSignFile");
  ASSERT_EQ(sign.size(), 1u);
  // The claimed data is the second argument and the third is null, because no earlier signature is
  // added to.
  EXPECT_EQ(roadtest::StagedArgs(sign[0].args, out),
            (std::vector<std::string>{"0xB", P(In(L"a.txt.xtp")), "(null)", roadtest::kStagedArg}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoFile").size(), 0u);
  EXPECT_EQ(OpsRecords(),
            OpsLine(true, Message(L"Create detached signature of file", L"a.txt", "5", L"a.txt.p7d", "5")));

  // An input already named .p7d keeps its name for the copy; the signature adds the extension.
  Fresh();
  Write(In(L"b.p7d"), "hello");
  ASSERT_EQ(Sign({L"b.p7d"}, L"p7d", 1, 0), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"b.p7d", L"b.p7d.p7d"}));
}

// A taken name for either output makes the whole file fail. The record names the signature path
// even though only the data file's name was taken.
TEST_F(SignOps, CdsgConflictsOnEitherOutput) {
  // The copy's name taken, the signature's free: a conflict.
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt"), "older");
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  // The older file stays untouched, and no signature is left in the out folder.
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, Message(L"Create detached signature of file", L"a.txt", "5", L"a.txt.p7d", "0") +
                               Moved(L"a.txt")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt.p7d")));

  // With renaming both take the same stem.
  Fresh();
  profile.renameConfFiles = 1;
  // The scripted random source makes the renamed stem predictable, so the expected names can be
  // written out exactly.
  platform::UseScriptedRandom({5489});
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt"), "older");
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  // Both outputs share the new stem, and the older file keeps its name and content.
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt", L"a~d091bb5c.txt.p7d"}));
  EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "hello");
}

// On the input's file system the data beside the signature is the input
// itself, renamed into place: nothing is copied.
TEST_F(SignOps, CdsgPutsTheInputItselfBesideTheSignature) {
  Write(In(L"a.txt"), "hello");
  platform::FileInfo before, after;
  ASSERT_EQ(platform::GetFileInfo(In(L"a.txt"), before), 0u);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  ASSERT_EQ(platform::GetFileInfo(Out(L"a.txt"), after), 0u);
  // The same inode proves that the data file was renamed into place rather than copied.
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(Read(Out(L"a.txt")), "hello");
}

TEST_F(SignOps, CdsgCopyTargetThatAppearsAfterTheCheckFailsTheFile) {
  // An output folder reached through a symlink may be elsewhere: the data is
  // copied, and the copy fails as it does when its target was made after the
  // output check.
  const std::wstring linked = out + L".link";
  // A symlinked output folder makes the data be copied rather than renamed.
  ASSERT_EQ(::symlink(platform::PathFromWide(out).c_str(), platform::PathFromWide(linked).c_str()), 0);
  Rule().pathOut = linked;
  Write(In(L"a.txt"), "hello");
  // A fault is injected into the file copy so the copy fails, and the record then carries code 80
  // and "The file exists". The fault is cleared right after the call so later steps are not
  // affected.
  platform::InjectFileFault(platform::FileOp::Copy, 1, 80);
  ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(out), kNone);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(Read(Err(L"a.txt")), "hello");
  // The failing copy's record names the target through the link path, with size 0.
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists",
                                      L"Rule 1. Coping file '" + In(L"a.txt") + L"' (size: 5) into '" + linked +
                                          L"/a.txt' (size: 0)"));
}

// A data copy name that someone takes while the signature is made: with
// renaming off the copy fails as the operation's copy does (the signature
// output deleted, the input in the error folder, the copy's record); with it
// on the pair lands under one new stem, never apart.
TEST_F(SignOps, CdsgCopyNameTakenAfterTheCheckFailsOrMovesThePairToOneStem) {
  for (const bool renaming : {false, true}) {
    SCOPED_TRACE(renaming ? "renaming on" : "renaming off");
    Fresh();
    profile.renameConfFiles = renaming ? 1 : 0;
    platform::UseScriptedRandom({5489});
    ostl_fake::Reply signing;
    // The write runs while the library signs, after the output names were checked, so the data
    // copy then finds its target taken.
    signing.during = [&] { Write(Out(L"a.txt"), "someone's"); };
    ostl_fake::Script("OSTL_StrSignFile", signing);
    Write(In(L"a.txt"), "hello");
    ASSERT_EQ(Sign({L"a.txt"}, L"p7d", 1, 0), 0u);
    EXPECT_EQ(Names(in), kNone);
    // The other party's file is never overwritten in either mode.
    EXPECT_EQ(Read(Out(L"a.txt")), "someone's");
    if (!renaming) {
      EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt"});
      EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
      EXPECT_EQ(Read(Err(L"a.txt")), "hello");
      EXPECT_EQ(OpsRecords(),
                OpsLine(false, Message(L"Create detached signature of file", L"a.txt", "5", L"a.txt.p7d", "0") +
                                   Moved(L"a.txt")));
      // "someone's" is 9 bytes, which is the size the copy's record reports for the target.
      EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists",
                                          L"Rule 1. Coping file '" + In(L"a.txt") + L"' (size: 5) into '" +
                                              Out(L"a.txt") + L"' (size: 9)"));
    } else {
      // With renaming on, both the data and the signature move to the one new stem, never split
      // apart.
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt", L"a~d091bb5c.txt.p7d"}));
      EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "hello");
      EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"Create detached signature of file", L"a.txt", "5",
                                                    L"a~d091bb5c.txt.p7d", "5")));
      EXPECT_EQ(ErrorRecords(), "");
    }
  }
}

// DSIG fixture: detached signing that adds to an existing ".p7d" signature lying beside its data
// file.
class DsigOps : public SignOps {
 public:
  uint32_t Dsig(std::vector<std::wstring> names) { return Sign(std::move(names), L"p7d", 1, 1); }
  // Suffix for a failed pair, listing the signature first and the data file second.
  std::wstring PairMoved() const {
    return L". Files moved to error directory with names " + Err(L"a.txt.p7d") + L" ; " + Err(L"a.txt");
  }
  // Expected ops record for DSIG. The output is the signature file's name in the out folder.
  std::wstring DsigMessage(const std::string& inSize, const std::wstring& output, const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Add detached signature of file " + In(L"a.txt") + L" (size: " +
           Wide(inSize) + L") into file " + Out(output) + L" (size: " + Wide(outSize) + L")";
  }
};

TEST_F(DsigOps, APairIsSignedCopiedAndClaimedTogether) {
  // Either name of the pair may be listed, and both lead to the same handling of the pair.
  for (const std::wstring listed : {L"a.txt", L"a.txt.p7d"}) {
    SCOPED_TRACE(Ansi(listed));
    Fresh();
    // Detached PKCS#7 information with two signatures lets the pair be signed, and the stamp gets
    // that count of 2.
    ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 2));
    profile.autoUseTsp = {0, 1};
    Write(In(L"a.txt"), "hello");
    Write(In(L"a.txt.p7d"), "signature");
    platform::FileInfo before, after;
    ASSERT_EQ(platform::GetFileInfo(In(L"a.txt"), before), 0u);
    ASSERT_EQ(Dsig({listed}), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
    EXPECT_EQ(Read(Out(L"a.txt")), "hello");
    // The data itself was renamed into place, not copied.
    ASSERT_EQ(platform::GetFileInfo(Out(L"a.txt"), after), 0u);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(OpsRecords(), OpsLine(true, DsigMessage("5", L"a.txt.p7d", "5")));
    EXPECT_EQ(ErrorRecords(), "");
    const std::string data = P(In(L"a.txt.xtp")), signature = P(In(L"a.txt.p7d.xtp"));
    const auto verify = ostl_fake::CallsOf("OSTL_StrVerifyFile");
    ASSERT_EQ(verify.size(), 1u);
    // Verification gets the data and the signature as the fourth and fifth arguments, both under
    // their claimed names.
    EXPECT_EQ(verify[0].args, (std::vector<std::string>{"0x3", "0", "0x0", data, signature, "(null)"}));
    const auto sign = ostl_fake::CallsOf("OSTL_StrSignFile");
    ASSERT_EQ(sign.size(), 1u);
    EXPECT_EQ(roadtest::StagedArgs(sign[0].args, out),
              (std::vector<std::string>{"0xB", data, signature, roadtest::kStagedArg}));
    const auto stamp = ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7File");
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_EQ(stamp[0].args[1], "2");
    EXPECT_EQ(TempFiles(), kNone);
  }
}

// A data file with no partner is passed over without any record. Listing it a second time changes
// nothing, and the file stays in the input folder.
TEST_F(DsigOps, AMissingPartnerIsPassedOverAndTheSecondListingIsNotFound) {
  Write(In(L"a.txt"), "hello");
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(Dsig({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(OpsRecords(), "");
  EXPECT_EQ(ErrorRecords(), "");

  Fresh();
  // Listing both names makes the first listing handle the pair. The second listing then finds its
  // file gone, so it gets a failed rename record and a not-found error.
  ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 1));
  Write(In(L"a.txt"), "hello");
  Write(In(L"a.txt.p7d"), "signature");
  ASSERT_EQ(Dsig({L"a.txt", L"a.txt.p7d"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, DsigMessage("5", L"a.txt.p7d", "5")) +
                              OpsLine(false, L"Rule 1. Rename file '" + In(L"a.txt.p7d") +
                                                 L"' (size: 0) to temporate format '" + In(L"a.txt.p7d") + L".xtp'"));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultFileNotFound,
                      L"File '" + In(L"a.txt.p7d") + L"' was selected for handling but was not found", L""));
}

// Only a regular file counts as a partner. A folder or FIFO with the partner's name leaves the
// listed file unclaimed and makes no library call at all.
TEST_F(DsigOps, OnlyARegularFileIsAPartner) {
  struct Case {
    const char* name;
    std::wstring listed, partner;
    bool fifo;  // a FIFO in the partner's place, else a folder
  };
  const Case cases[] = {
      {"a folder named like the signature", L"a.txt", L"a.txt.p7d", false},
      {"a folder named like the data file", L"a.txt.p7d", L"a.txt", false},
      {"a FIFO named like the signature", L"a.txt", L"a.txt.p7d", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Write(In(c.listed), "listed");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(P(In(c.partner)).c_str(), 0600), 0);
    } else {
      ASSERT_EQ(platform::CreateFolder(In(c.partner)), 0u);
    }
    ASSERT_EQ(Dsig({c.listed}), 0u);
    // Passed over as a file whose partner is not here yet: nothing claimed,
    // moved or recorded.
    EXPECT_EQ(Names(in), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
    EXPECT_EQ(Read(In(c.listed)), "listed");
    struct stat st {};
    // lstat shows that the partner entry is still the same folder or FIFO, untouched.
    ASSERT_EQ(::lstat(P(In(c.partner)).c_str(), &st), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), kNone);
    EXPECT_EQ(OpsRecords(), "");
    EXPECT_EQ(ErrorRecords(), "");
    EXPECT_EQ(ostl_fake::Calls().size(), 0u);
  }
}

// Table test of signature files that DSIG refuses. Each case moves the pair to the error folder
// and never signs.
TEST_F(DsigOps, RefusedSignatureFilesMoveThePair) {
  struct Case {
    const char* name;
    ostl_fake::Reply info;
    uint32_t code;
    std::wstring tail;  // after ". File <signature> (size: 9) ", when any
  };
  const Case cases[] = {
      {"attached", Info(0, kSignedInfoPkcs7, 1), ResultBadSignatureType,
       L"contains attached signature instead of detached"},
      {"not PKCS#7", Info(0, kSignedInfoDetached, 1), ResultBadSignatureType,
       L"signature format is different from PKCS7"},
      {"no signature", Info(CryptoErrNoSignature, 0, 0), CryptoErrNoSignature, L""},
      {"a count of 0", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 0), ResultBadSignatureType, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ostl_fake::Script("OSTL_SignedInfoFile", c.info);
    Write(In(L"a.txt"), "hello");
    Write(In(L"a.txt.p7d"), "signature");
    ASSERT_EQ(Dsig({L"a.txt"}), 0u);
    const std::wstring sig = In(L"a.txt.p7d");
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Names(out), kNone);
    EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
    EXPECT_EQ(Read(Err(L"a.txt.p7d")), "signature");
    EXPECT_EQ(OpsRecords(), OpsLine(false, DsigMessage("5", L"a.txt.p7d", "0") + PairMoved()));
    // The tail appears only for the two cases that name a reason, after the signature's path and
    // size.
    const std::wstring tail = c.tail.empty() ? L"" : L". File " + sig + L" (size: 9) " + c.tail;
    EXPECT_EQ(ErrorRecords(), ErrorLine(c.code, L"Bad signature type",
                                        L"Rule 1. Get signed information of file " + sig + L" (size: 9)" + tail));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFile").size(), 0u);
  }
}

// A failed verification moves the pair, and the record names both files with their sizes.
TEST_F(DsigOps, VerificationFailureAndConflictNames) {
  ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 1));
  ostl_fake::Script("OSTL_StrVerifyFile", Failure());
  Write(In(L"a.txt"), "hello");
  Write(In(L"a.txt.p7d"), "signature");
  ASSERT_EQ(Dsig({L"a.txt"}), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(Names(out), kNone);
  EXPECT_EQ(ErrorRecords(), ErrorLine(kLibraryFailure, L"The key is not usable",
                                      L"Rule 1. CS profile : 'cs-main'. Verify detached signature '" +
                                          In(L"a.txt.p7d") + L"' (size: 9) of file " + In(L"a.txt") + L" (size: 5)",
                                      kStack));

  Fresh();
  profile.renameConfFiles = 1;
  // With renaming on, a taken data name moves the whole pair to the new stem and the file still
  // succeeds.
  platform::UseScriptedRandom({5489});
  ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 1));
  Write(In(L"a.txt"), "hello");
  Write(In(L"a.txt.p7d"), "signature");
  Write(Out(L"a.txt"), "older");
  ASSERT_EQ(Dsig({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt", L"a~d091bb5c.txt.p7d"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, DsigMessage("5", L"a~d091bb5c.txt.p7d", "5")));

  // With renaming off, a taken signature name fails the pair before signing, with code 80.
  Fresh();
  Write(In(L"a.txt"), "hello");
  Write(In(L"a.txt.p7d"), "signature");
  Write(Out(L"a.txt.p7d"), "older");
  ASSERT_EQ(Dsig({L"a.txt"}), 0u);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt.p7d")));
}

// This is the same race as the CDSG case, but a failure here moves both files of the pair to the
// error folder.
TEST_F(DsigOps, ACopyNameTakenAfterTheCheckFailsThePairOrMovesItToOneStem) {
  for (const bool renaming : {false, true}) {
    SCOPED_TRACE(renaming ? "renaming on" : "renaming off");
    Fresh();
    profile.renameConfFiles = renaming ? 1 : 0;
    platform::UseScriptedRandom({5489});
    ostl_fake::Script("OSTL_SignedInfoFile", Info(0, kSignedInfoPkcs7 | kSignedInfoDetached, 1));
    ostl_fake::Reply signing;
    signing.during = [&] { Write(Out(L"a.txt"), "someone's"); };
    ostl_fake::Script("OSTL_StrSignFile", signing);
    Write(In(L"a.txt"), "hello");
    Write(In(L"a.txt.p7d"), "signature");
    ASSERT_EQ(Dsig({L"a.txt"}), 0u);
    EXPECT_EQ(Names(in), kNone);
    EXPECT_EQ(Read(Out(L"a.txt")), "someone's");
    if (!renaming) {
      EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.txt"});
      EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
      EXPECT_EQ(OpsRecords(), OpsLine(false, DsigMessage("5", L"a.txt.p7d", "0") + PairMoved()));
      EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists",
                                          L"Rule 1. Coping file '" + In(L"a.txt") + L"' (size: 5) into '" +
                                              Out(L"a.txt") + L"' (size: 9)"));
    } else {
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a~d091bb5c.txt", L"a~d091bb5c.txt.p7d"}));
      EXPECT_EQ(Read(Out(L"a~d091bb5c.txt")), "hello");
      EXPECT_EQ(OpsRecords(), OpsLine(true, DsigMessage("5", L"a~d091bb5c.txt.p7d", "5")));
    }
  }
}

// A read-only data file fails the open test even when only the signature is listed. The pair is
// then moved with code 5 and "Access is denied".
TEST_F(DsigOps, AReadOnlyPartnerFailsTheOpenTest) {
  Write(In(L"a.txt"), "hello");
  Write(In(L"a.txt.p7d"), "signature");
  ASSERT_EQ(platform::SetReadOnly(In(L"a.txt"), true), 0u);
  ASSERT_EQ(Dsig({L"a.txt.p7d"}), 0u);
  EXPECT_EQ(Names(in), kNone);
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  EXPECT_EQ(OpsRecords(), OpsLine(false, DsigMessage("5", L"a.txt.p7d", "0") + PairMoved()));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(5, L"Access is denied", L"Rule 1. Open file " + In(L"a.txt") + L" (size: 5). File is ReadOnly"));
}

}  // namespace
