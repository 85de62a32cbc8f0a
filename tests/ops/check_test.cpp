// CHCK and CHKX against the fake crypto library: the outputs, verify files
// and records of success, the names (signature extension, conflicts of the
// output or the verify file), the parameters of every library call, and each
// failing check with its record and the files it leaves.
#include "service/ops/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "ops/verify_fixture.h"
#include "service/ops/verify_report.h"

namespace {

using roadtest::Ansi;
using roadtest::Wide;
using verifytest::Conflict;
using verifytest::kSeed;
using verifytest::Signer;

// Codes the fake library is scripted to return. Fresh gives the fake a text for each, and those
// texts show up in records and reports.
constexpr uint32_t kRevoked = 0xE0700081;
constexpr uint32_t kBadStamp = 0xE0700107;
// Signing time given to every scripted signature. The report's Sign time line and the stamp time
// kSigned + 53 are both derived from it.
constexpr uint32_t kSigned = 1553159107;  // 21 March 2019 09:05:07 UTC

class CheckOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  // Fresh rebuilds the context and registers the fake's error texts and the CS profile list again,
  // so each sub-case calls it first. cs-main sits at index 1, which is the profile the records
  // name. Per-profile switches such as autoVerifyTsp are therefore set at index 1.
  void Fresh() {
    FreshContext();
    ostl_fake::SetErrorText(kRevoked, "Signer certificate is revoked.");
    ostl_fake::SetErrorText(kBadStamp, "Time stamp does not match the signature");
    ostl_fake::SetErrorText(CryptoErrNoSignature, "The data carry no signature");
    profile.zcsProfile = {L"other", L"cs-main"};
  }
  // The library's answers: signed information, then the verification.
  static void ScriptInfo(uint32_t count, uint32_t flags = kSignedInfoPkcs7, uint32_t result = 0) {
    ostl_fake::Reply info;
    info.result = result;
    info.infoFlags = flags;
    info.infoCount = count;
    ostl_fake::Script("OSTL_SignedInfoFile", info);
  }
  // When content is given, the fake writes it as the stripped output even if the result is a
  // failure. Failing cases use this to check that no partial content is left behind.
  static void ScriptVerify(std::vector<ostl_fake::Signature> signatures, uint32_t result = 0,
                           std::optional<std::string> content = std::nullopt) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.signatures = std::move(signatures);
    reply.output = content;
    reply.outputOnFailure = content.has_value();
    ostl_fake::Script("OSTL_VerifyFile", reply);
  }
  // The report argument sets the verifyFile switch. A value of 0 turns off the .vrf report.
  uint32_t Chck(std::vector<std::wstring> names, uint32_t report = 1) {
    profile.verifyFile = report;
    return VerifySignedFiles(Call(names));
  }
  // CHKX is the same verification with stripSignatures set, and its report is switched by
  // verifyXFile instead.
  uint32_t Chkx(std::vector<std::wstring> names, uint32_t report = 1) {
    profile.verifyXFile = report;
    OperationCall call = Call(names);
    call.modes.stripSignatures = true;
    return VerifySignedFiles(call);
  }
  std::wstring ChckMessage(const std::wstring& name, const std::string& size) const {
    return L"Rule 1. CS profile : 'cs-main' | Verify signature of file " + In(name) + L" (size: " + Wide(size) + L")";
  }
  std::wstring ChkxMessage(const std::wstring& name, const std::string& size, const std::string& count,
                           const std::wstring& output, const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Verify signature of file " + In(name) + L" (size: " + Wide(size) +
           L"), deleting signatures (" + Wide(count) + L") and writing outcome into file " + output + L" (size: " +
           Wide(outSize) + L")";
  }
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // Rebuilds the expected .vrf text: a count line, then one CRLF block per signer. Both the
  // subject CN and the serial are built from the signer name.
  static std::string Report(const std::vector<std::string>& cns) {
    std::string text = "Number of signs: " + std::to_string(cns.size()) + "\r\n";
    for (size_t i = 0; i < cns.size(); ++i)
      text += "Sign \xB9: " + std::to_string(i + 1) + "\r\nSubject: CN=" + cns[i] + "\r\nCertificate serial number: 0A" +
              cns[i] + "\r\nIssuer: CN=ca\r\nSign time: 09.05.07 21/03/2019\r\nVerification time: 09.05.07 13/12/2026\r\n";
    return text;
  }

};

TEST_F(CheckOps, ChckMovesTheCheckedFileBesideItsReport) {
  ScriptInfo(2);
  ScriptVerify({{0, kSigned, Signer("alice")}, {0, kSigned, Signer("bob")}});
  Write(In(L"contract.pdf.p7s"), "signed content");
  ASSERT_EQ(Chck({L"contract.pdf.p7s"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf.p7s", L"contract.pdf.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s")), "signed content");
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s.vrf")), Report({"alice", "bob"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, ChckMessage(L"contract.pdf.p7s", "14")));
  EXPECT_EQ(ErrorRecords(), "");
  // Library calls receive the claimed path (the input renamed with .xtp), never the original name.
  const std::string claimed = platform::PathFromWide(In(L"contract.pdf.p7s.xtp"));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoFile")[0].args, std::vector<std::string>{claimed});
  // For CHCK the last argument is (null). CHKX passes a staged output path in that place.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyFile")[0].args,
            (std::vector<std::string>{"0x1", "0", "0x407", "(null)", claimed, "(null)"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspVerifyPkcs7File").size(), 0u);  // AutoVerifyTSP off
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeSignedInfoResult").size(), 1u);
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeVerifyResult").size(), 1u);

  // Report switch off: no report; an older one is neither a conflict nor touched.
  Fresh();
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}});
  Write(In(L"a.p7s"), "x");
  Write(Out(L"a.p7s.vrf"), "older");
  // With the report switch at 0, the older .vrf is neither a conflict nor overwritten.
  ASSERT_EQ(Chck({L"a.p7s"}, 0), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.p7s", L"a.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"a.p7s.vrf")), "older");
}

TEST_F(CheckOps, ChkxWritesTheContentWithoutSignaturesAndDeletesTheInput) {
  // NotCopyToLocal and AutoVerifyTSP at the rule's CS profile (index 1).
  profile.notCopyToLocal = {0, 1};
  // Together with notCopyToLocal, this changes the verify call's flags and second argument
  // compared with CHCK.
  profile.autoVerifyTsp = {0, 1};
  ScriptInfo(2);
  ostl_fake::Reply stamp;
  // Adding 53 seconds to the 09:05:07 signing time gives the 09.06.00 timestamp line in
  // stampLines.
  stamp.tspTime = kSigned + 53;
  ostl_fake::Cert tsa;
  tsa.issuer = "CN=tsa-ca";
  tsa.serial = "77";
  stamp.tspCert = tsa;
  ostl_fake::Script("OSTL_TspVerifyPkcs7File", stamp);
  // The second stamp call returns no-time-stamp. It is tolerated because noTspIsError is not set,
  // so only the first signer's block gets stamp lines.
  ostl_fake::ScriptResult("OSTL_TspVerifyPkcs7File", CryptoErrNoTimeStamp);  // tolerated
  ScriptVerify({{0, kSigned, Signer("alice")}, {0, kSigned, Signer("bob")}}, 0, "the content");
  Write(In(L"contract.pdf.p7s"), "signed content");
  ASSERT_EQ(Chkx({L"contract.pdf.p7s"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf", L"contract.pdf.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"contract.pdf")), "the content");
  const std::string stampLines =
      "TSP server certificate:\r\nIssuer: CN=tsa-ca\r\nCertificate serial number: 77\r\n"
      "Timestamp time: 09.06.00 21/03/2019\r\n";
  const std::string report = Report({"alice", "bob"});
  // The expected report splices the stamp lines in at the end of the first signer's block, just
  // before the second block starts.
  const size_t second = report.find("Sign \xB9: 2");
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s.vrf")), report.substr(0, second) + stampLines + report.substr(second));
  EXPECT_EQ(OpsRecords(), OpsLine(true, ChkxMessage(L"contract.pdf.p7s", "14", "2", Out(L"contract.pdf"), "11")));
  const std::string claimed = platform::PathFromWide(In(L"contract.pdf.p7s.xtp"));
  // StagedArgs replaces the staged output path with a marker, so the check does not depend on that
  // path's name.
  EXPECT_EQ(roadtest::StagedArgs(ostl_fake::CallsOf("OSTL_VerifyFile")[0].args, out),
            (std::vector<std::string>{"0x4005", "2", "0x407", "(null)", claimed, roadtest::kStagedArg}));
  const auto stamps = ostl_fake::CallsOf("OSTL_TspVerifyPkcs7File");
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[1].args, (std::vector<std::string>{"0x0", "1", "3", claimed}));

  // Names without the signature extension (or in other letter case) are kept
  // whole; a signature that is not PKCS#7 is verified without flag 0x1.
  for (const std::wstring name : {L"contract.pdf", L"contract.pdf.P7S"}) {
    SCOPED_TRACE(Ansi(name));
    Fresh();
    ScriptInfo(1, 0);
    ScriptVerify({{0, kSigned, Signer("alice")}});
    Write(In(name), "signed");
    ASSERT_EQ(Chkx({name}), 0u);
    // With no .p7s suffix to strip, the content output takes the whole input name, and the report
    // appends .vrf to it.
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{name, name + L".vrf"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyFile")[0].args[0], "0x4");
  }
}

// The files of a pass are settled together and recorded afterwards: each
// record still shows its own file's signature count, in the files' order.
TEST_F(CheckOps, ChkxRecordsOfAGroupCommitShowEachFilesOwnCount) {
  // Answers are queued per file: the first info and verify pair goes to a.p7s, and the second pair
  // to b.p7s.
  ScriptInfo(2);
  ScriptVerify({{0, kSigned, Signer("alice")}, {0, kSigned, Signer("bob")}}, 0, "first");
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("carol")}}, 0, "second!");
  Write(In(L"a.p7s"), "signed a");
  Write(In(L"b.p7s"), "signed bb");
  ASSERT_EQ(Chkx({L"a.p7s", L"b.p7s"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  // Stripping .p7s from a.p7s leaves a bare a.
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a", L"a.p7s.vrf", L"b", L"b.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"b.p7s.vrf")), Report({"carol"}));
  // The output sizes follow the scripted content: "first" is 5 bytes and "second!" is 7.
  EXPECT_EQ(OpsRecords(), OpsLine(true, ChkxMessage(L"a.p7s", "8", "2", Out(L"a"), "5")) +
                              OpsLine(true, ChkxMessage(L"b.p7s", "9", "1", Out(L"b"), "7")));
}

TEST_F(CheckOps, AVerifyFileInTheWayIsAConflictOnlyWithTheReportSwitchOn) {
  Write(In(L"contract.pdf.p7s"), "signed");
  Write(Out(L"contract.pdf.p7s.vrf"), "older");
  // The report switch is on by default and renaming is off, so the existing .vrf counts as a
  // conflict. The input goes to the error folder before any library call, and the record shows
  // zero sizes and counts.
  ASSERT_EQ(Chkx({L"contract.pdf.p7s"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"contract.pdf.p7s"});
  EXPECT_EQ(Read(Out(L"contract.pdf.p7s.vrf")), "older");
  EXPECT_EQ(OpsRecords(),
            OpsLine(false, ChkxMessage(L"contract.pdf.p7s", "0", "0", Out(L"contract.pdf"), "0") +
                               Moved(L"contract.pdf.p7s")));
  // The error record names the content output contract.pdf, not the .vrf that actually clashed.
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"contract.pdf")));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoFile").size(), 0u);

  // Renaming on: output and report take one conflict name.
  Fresh();
  profile.renameConfFiles = 1;
  // kSeed fixes the conflict suffix, and Conflict computes the matching name for the assertions.
  platform::UseScriptedRandom({kSeed});
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "content");
  Write(In(L"contract.pdf.p7s"), "signed");
  Write(Out(L"contract.pdf.p7s.vrf"), "older");
  ASSERT_EQ(Chkx({L"contract.pdf.p7s"}), 0u);
  const std::wstring c = Conflict(L"contract.pdf");
  // The report follows the output's conflict name plus .vrf, not the name of the input.
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"contract.pdf.p7s.vrf", c, c + L".vrf"}));
  EXPECT_EQ(Read(Out(c + L".vrf")), Report({"alice"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, ChkxMessage(L"contract.pdf.p7s", "6", "1", Out(c), "7")));
}

TEST_F(CheckOps, EachFailingCheckWithItsRecord) {
  // Expected report block for the revoked second signer: the OSTL error line comes between the
  // block's number and its subject.
  const std::string block =
      "Sign \xB9: 2\r\nOSTL error 0xE0700081 - Signer certificate is revoked\r\nSubject: CN=bob\r\n"
      "Certificate serial number: 0Abob\r\nIssuer: CN=ca\r\nSign time: 09.05.07 21/03/2019\r\n"
      "Verification time: 09.05.07 13/12/2026\r\n";
  struct Case {
    const char* name;
    std::function<void(CheckOps&)> script;
    uint32_t code;
    std::wstring description;  // empty: the code's own
    std::function<std::wstring(CheckOps&, const std::wstring& input)> action;  // behind "Rule 1. "
  };
  const std::vector<Case> cases = {
      {"no signature",
       [](CheckOps&) { ScriptInfo(0, 0, CryptoErrNoSignature); }, CryptoErrNoSignature, L"The data carry no signature",
       [](CheckOps&, const std::wstring& in) { return L"Getting signature information of file " + in + L" (size: 6)"; }},
      {"a detached signature",
       [](CheckOps&) { ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached); }, ResultBadSignatureType,
       L"Bad signature type",
       [](CheckOps&, const std::wstring& in) {
         return L"Get signed information of file " + in + L" (size: 6). File " + in +
                L" (size: 6) contains detached signature instead of attached";
       }},
      {"a bad time stamp",
       [](CheckOps& t) {
         t.profile.autoVerifyTsp = {0, 1};
         ScriptInfo(2);
         ostl_fake::ScriptResult("OSTL_TspVerifyPkcs7File", kBadStamp);
       },
       kBadStamp, L"Time stamp does not match the signature",
       [](CheckOps&, const std::wstring& in) {
         // The first of two stamps fails, the second (unscripted) is good.
         return L"TSP verification of signatures in file " + in +
                L" (size: 6)\r\n\r\nSign \u2116: 1\r\nOSTL error 0xE0700107 - Time stamp does not match the "
                L"signature\r\n";
       }},
      {"a missing time stamp with NoTSPisError",
       [](CheckOps& t) {
         t.profile.autoVerifyTsp = {0, 1};
         t.profile.noTspIsError = {0, 1};
         ScriptInfo(1);
         ostl_fake::ScriptResult("OSTL_TspVerifyPkcs7File", CryptoErrNoTimeStamp);
       },
       CryptoErrNoTimeStamp, L"Error description not found",
       [](CheckOps&, const std::wstring& in) {
         return L"TSP verification of signatures in file " + in + L" (size: 6)\r\n\r\nSign \u2116: 1\r\nOSTL error "
                L"0xE0700106 - Error description not found\r\n";
       }},
      {"a revoked signer",
       [](CheckOps&) {
         ScriptInfo(2);
         // The verify call fails yet still emits partial content. The shared checks below require
         // that none of it remains in the output folder.
         ScriptVerify({{0, kSigned, Signer("alice")}, {kRevoked, kSigned, Signer("bob")}}, kRevoked, "partial");
       },
       kRevoked, L"Signer certificate is revoked",
       [block](CheckOps&, const std::wstring&) { return L"\r\n" + Wide(block); }},
      {"a failure without entries",
       [](CheckOps&) {
         ScriptInfo(1);
         // With no signature entries there is no block, so the error record ends right after "Rule
         // 1. ".
         ScriptVerify({}, kRevoked, "partial");
       },
       kRevoked, L"Signer certificate is revoked", [](CheckOps&, const std::wstring&) { return L""; }},
      {"more verified signatures than announced",
       [](CheckOps&) {
         ScriptInfo(2);
         // Three verified signatures against two announced ones. The record's (3 - 2) gives the
         // verified count, then the announced count.
         ScriptVerify({{0, kSigned, Signer("a")}, {0, kSigned, Signer("b")}, {0, kSigned, Signer("c")}}, 0, "c");
       },
       ResultSignatureCountMismatch, L"Bad signature type",
       [](CheckOps&, const std::wstring& in) {
         return L"Filling information of signature file " + in + L" (size: 6)  (3 - 2)";
       }},
      {"a signer list not satisfied",
       [](CheckOps& t) {
         // Only Staff matches the signer, since CN=ALICE does not match CN=alice here. The record
         // therefore names the unsatisfied Chiefs and Board, in list order.
         t.Rule().signerLists = {{L"Chiefs", {L"CN=ALICE"}}, {L"Staff", {L"CN=alice"}}, {L"Board", {L"CN=zed"}}};
         ScriptInfo(1);
         ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
       },
       ResultSignersNotFound, L"Could not find signers in signature from following signers lists: 'Chiefs', 'Board'",
       [](CheckOps&, const std::wstring&) { return L"Check signers of signature"; }},
      {"the verify file cannot be written",
       [](CheckOps&) {
         ScriptInfo(1);
         ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
         // The record's size is half the report's length, the part the injected write fault lets
         // land.
         platform::InjectFileFault(platform::FileOp::Write, 1, 112);
       },
       13, L"The disk is full",  // the file-error cause's own text
       [](CheckOps& t, const std::wstring&) {
         return L"Write into file " + t.Out(L"a.pdf.p7s.vrf") + L" (size: " +
                std::to_wstring(Report({"alice"}).size() / 2) + L")";
       }},
  };
  // Every failure runs under both operations, and both must leave the same folders: the input in
  // the error folder and nothing in the output.
  for (const bool strip : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (strip ? " (CHKX)" : " (CHCK)"));
      Fresh();
      c.script(*this);
      Write(In(L"a.pdf.p7s"), "signed");
      ASSERT_EQ(strip ? Chkx({L"a.pdf.p7s"}) : Chck({L"a.pdf.p7s"}), 0u);
      EXPECT_EQ(Names(in), std::vector<std::wstring>{});
      EXPECT_EQ(Names(out), std::vector<std::wstring>{});  // no content, no report
      EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.pdf.p7s"});
      EXPECT_EQ(Read(Err(L"a.pdf.p7s")), "signed");
      const std::wstring message = strip ? ChkxMessage(L"a.pdf.p7s", "6", "0", Out(L"a.pdf"), "0")
                                         : ChckMessage(L"a.pdf.p7s", "6");
      EXPECT_EQ(OpsRecords(), OpsLine(false, message + Moved(L"a.pdf.p7s")));
      // The action is built after Fresh and the script run, so it uses this sub-case's folder
      // paths.
      std::wstring action = c.action(*this, In(L"a.pdf.p7s"));
      EXPECT_EQ(ErrorRecords(), ErrorLine(c.code, c.description, L"Rule 1. " + action));
    }
  }
}

TEST_F(CheckOps, ChckWhoseFileCannotBePutInPlaceFailsOrIsLeftForTheNextStart) {
  // The input is the output: renamed into place when the unit is settled,
  // with its report. A rename that fails after the settled mark takes back
  // what was placed: the unit fails as the operation's failure (input in the
  // error folder, one record, nothing in the output folder). Only where the
  // taking back fails too does the claim stay, and the next start puts both
  // in place.
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}});
  Write(In(L"a.p7s"), "signed");
  // The second rename is placing the checked file into the output folder, so the unit fails after
  // the claim has already been made.
  platform::InjectFileFault(platform::FileOp::Rename, 2, 5);  // the first is the claim
  ASSERT_EQ(Chck({L"a.p7s"}), 0u);
  platform::ClearFileFaults();
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s"});
  EXPECT_EQ(OpsRecords(), OpsLine(false, ChckMessage(L"a.p7s", "6") + Moved(L"a.p7s")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(5, L"Access is denied", L"Rule 1. Create file " + Out(L"a.p7s")));

  Fresh();
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}});
  Write(In(L"a.p7s"), "signed");
  // The report's rename fails, and so does the input's way back.
  platform::InjectFileFault(platform::FileOp::Rename, 3, 5, true);
  ASSERT_EQ(Chck({L"a.p7s"}), 0u);
  platform::ClearFileFaults();
  // The taking back failed, so the claim stayed and nothing went to the error folder. The record
  // carries no moved suffix.
  EXPECT_EQ(Read(Out(L"a.p7s")), "signed");
  EXPECT_FALSE(platform::PathExists(Out(L"a.p7s.vrf")));
  EXPECT_EQ(OpsRecords(), OpsLine(false, ChckMessage(L"a.p7s", "6")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(5, L"Access is denied", L"Rule 1. Create file " + Out(L"a.p7s") +
                                                                  L". File remains in Input directory with name '" +
                                                                  In(L"a.p7s.xtp") + L"'"));
  // RecoverWork stands in for the next start: from the claim left in the input folder it places
  // both the file and its report in the output folder.
  ASSERT_EQ(RecoverWork(sink, RecoveryFolders{{in}, {out}}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.p7s", L"a.p7s.vrf"}));
  EXPECT_EQ(Read(Out(L"a.p7s")), "signed");
  EXPECT_EQ(Read(Out(L"a.p7s.vrf")), Report({"alice"}));
}

TEST_F(CheckOps, AFailureBlockStaysWithItsOwnFile) {
  ScriptInfo(1);
  // Three files, queued in order: a fails with a revoked signer block, b passes, and c has no
  // signature.
  ScriptVerify({{kRevoked, kSigned, Signer("bob")}}, kRevoked);
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}});
  ScriptInfo(0, 0, CryptoErrNoSignature);
  Write(In(L"a.p7s"), "signed");
  Write(In(L"b.p7s"), "signed");
  Write(In(L"c.p7s"), "signed");
  ASSERT_EQ(Chck({L"a.p7s", L"b.p7s", L"c.p7s"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"b.p7s", L"b.p7s.vrf"}));
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.p7s", L"c.p7s"}));
  const std::string errors = ErrorRecords();
  // From the first place this code text appears, the rest of the errors log must name c.p7s's own
  // action and must not carry bob's subject line from a.p7s.
  const size_t second = errors.find("OSTL error 0xE070001A");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(errors.find(". Rule 1. Getting signature information of file " + Ansi(In(L"c.p7s")), second),
            std::string::npos);
  EXPECT_EQ(errors.find("Subject: CN=bob", second), std::string::npos);
}

}  // namespace
