// RESG against the fake crypto library: for each variant the outputs, the
// report, the success record and the calls with the context each belongs to
// (verifying: csIndex, re-signing: resignCsIndex); the names of pairs and
// conflicts; and each failure with its record, the error stack of the right
// context, and the files it leaves.
#include "service/ops/resign.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <random>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "ops/verify_fixture.h"

namespace {

using roadtest::Wide;
using verifytest::Conflict;
using verifytest::kSeed;
using verifytest::Signer;

// Code the fake returns for a revoked signer. Fresh registers its text, and the revoked-signer
// failure case expects that text both as the error description and, printed in hex, inside the
// per-signature lines of its action.
constexpr uint32_t kRevoked = 0xE0700081;
// Default code of Refusal. Fresh maps it to "Refused.", and the failure cases expect "Refused" as
// the description and "Refused. Rule 1. " ahead of the action text.
constexpr uint32_t kRefused = 0xE0700042;
constexpr uint32_t kSigned = 1553159107;  // 21 March 2019 09:05:07 UTC
// Error stack expected at the tail of an error record when the failing call carried Refusal's
// single error line. The failing-stream test compares only the tail, so it proves which call's
// lines were read last.
const std::wstring kStack = L"OSTL stek, error number 1\r\nError: refused\r\nFile: lib.cpp\r\nData: why\r\n";

// A reply that carries only output bytes, with every other field left at its default. The tests
// use it for successful sign, final and stamp calls whose bytes become the written files.
ostl_fake::Reply Output(const std::string& bytes) {
  ostl_fake::Reply reply;
  reply.output = bytes;
  return reply;
}

// A failing reply whose one error line produces kStack. A case that scripts a different error
// line, as the ended verification stream does, can therefore be told apart in the error record.
ostl_fake::Reply Refusal(uint32_t code = kRefused) {
  ostl_fake::Reply reply;
  reply.result = code;
  reply.errorLines = {{"refused", "lib.cpp", 3, "why"}};
  return reply;
}

// Fixture for ResignFiles. Each case resets state with Fresh, scripts the fake's replies per
// library function, writes inputs and calls Resign. The file lists, the record text built by the
// message helpers and the recorded library calls are then compared.
class ResignOps : public roadtest::CryptoRoadTest {
 public:
  // Both formats start attached, since Fresh takes 0 and 0 by default; tests that need detached
  // formats call Fresh again.
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  // Verifying profile "cs-main" (context 0, profile list position 1),
  // re-signing profile "cs-new" (context 1, position 2).
  void Fresh(uint32_t inDet = 0, uint32_t outDet = 0) {
    NewCase();
    // Cleared before the error texts are registered, so that scripts and call counts from an
    // earlier loop iteration cannot reach the expectations of the next one.
    ostl_fake::Reset();
    ostl_fake::SetErrorText(kRevoked, "Signer certificate is revoked.");
    ostl_fake::SetErrorText(kRefused, "Refused.");
    ostl_fake::SetErrorText(CryptoErrNoSignature, "The data carry no signature");
    // Index 0 is the verifying context and index 1 the re-signing one; csIndex and resignCsIndex
    // below select them. ExpectContext checks each recorded call against them.
    contexts.assign(2, CryptoProfileEntry{});
    contexts[0].name = L"cs-main";
    contexts[0].context = ostl_fake::OpenContext();
    contexts[1].name = L"cs-new";
    contexts[1].context = ostl_fake::OpenContext();
    // Per-profile settings such as autoUseTsp, notCopyToLocal and notAddCert are three-element
    // vectors indexed by this list. Position 1 is therefore the verifying profile's entry and
    // position 2 the re-signing profile's entry.
    profile.zcsProfile = {L"other", L"cs-main", L"cs-new"};
    // With this on, a .vrf report of the verified signatures is written. The detached-to-attached
    // test turns it off and expects an existing .vrf to stay untouched, with no conflict.
    profile.verifyResignFile = 1;
    Rule().resignProfile = L"cs-new";
    Rule().csIndex = 0;
    // One failure case sets this to 0, which puts both streams on the verifying context and so
    // shows whose error lines end up in the record.
    Rule().resignCsIndex = 1;
    // 0 means attached and 1 means detached, as the variant names of the tests show. inFormatDet
    // decides whether a name is paired with a .p7d partner.
    Rule().inFormatDet = inDet;
    Rule().outFormatDet = outDet;
  }
  CryptoContext Verifying() const { return contexts[0].context; }
  CryptoContext Resigning() const { return contexts[1].context; }

  // Scripts the signed-information reply. A nonzero result makes the first step fail. Adding
  // kSignedInfoDetached to the flags marks the input as a detached signature, which an
  // attached-input rule rejects, as a detached-input rule rejects its absence.
  static void ScriptInfo(uint32_t count, uint32_t flags = kSignedInfoPkcs7, uint32_t result = 0) {
    ostl_fake::Reply info;
    info.result = result;
    info.infoFlags = flags;
    info.infoCount = count;
    ostl_fake::Script("OSTL_SignedInfoMem", info);
  }
  // Scripts the memory verification. The signatures become the report lines and the content
  // becomes the data that is re-signed. A failing result carries Refusal's error line, so the
  // record ends with kStack.
  static void ScriptVerify(std::vector<ostl_fake::Signature> signatures, std::string content = "content",
                           uint32_t result = 0) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.signatures = std::move(signatures);
    reply.output = content;
    if (result != 0) reply.errorLines = {{"refused", "lib.cpp", 3, "why"}};
    ostl_fake::Script("OSTL_VerifyMem", reply);
  }
  // The first signer is always alice and every later one bob, so ScriptGood(2) pairs with
  // Report({"alice","bob"}). The recovered content "content" is 7 bytes, the size that appears for
  // data outputs in the messages.
  static void ScriptGood(uint32_t count = 1) {
    ScriptInfo(count);
    std::vector<ostl_fake::Signature> signatures;
    for (uint32_t i = 0; i < count; ++i) signatures.push_back({0, kSigned, Signer(i == 0 ? "alice" : "bob")});
    ScriptVerify(signatures);
  }
  // Tests expect 0 even when a file fails. Failures show up only as records, error-folder files
  // and error lines.
  uint32_t Resign(std::vector<std::wstring> names) {
    return ResignFiles(Call(names));
  }

  // Record text for an attached input written as an attached output. On failure the callers pass
  // "0" for the count and the output size, because nothing was removed or written.
  std::wstring AttachedMessage(const std::wstring& input, const std::string& size, const std::string& count,
                               const std::wstring& output, const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Resign with verifying attached signature of file '" + In(input) +
           L"' (size: " + Wide(size) + L"), deliting signatures (" + Wide(count) +
           L") and writing outcome into file with attached signature '" + Out(output) + L"' (size: " +
           Wide(outSize) + L") (new signature CS profile 'cs-new')";
  }
  // Record text for an attached input split into a data file and a new detached signature. The
  // data size is that of the recovered content.
  std::wstring ToDetachedMessage(const std::wstring& input, const std::string& size, const std::string& count,
                                 const std::wstring& data, const std::string& dataSize, const std::wstring& sig,
                                 const std::string& sigSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Resign with verifying attached signature of file '" + In(input) +
           L"' (size: " + Wide(size) + L"), deliting signatures (" + Wide(count) + L") and writing outcome into file '" +
           Out(data) + L"' (size: " + Wide(dataSize) + L") with cteation of detached signature file '" + Out(sig) +
           L"' (size: " + Wide(sigSize) + L") (new signature CS profile 'cs-new')";
  }
  // The signature file is named first, then its data file. The count is the number of signatures
  // verified.
  std::wstring FromDetachedMessage(const std::wstring& sig, const std::string& sigSize, const std::wstring& data,
                                   const std::string& dataSize, const std::string& count, const std::wstring& output,
                                   const std::string& outSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Resign with verifying detached signature '" + In(sig) + L"' (size: " +
           Wide(sigSize) + L") of file '" + In(data) + L"' (size: " + Wide(dataSize) + L"), deliting signatures (" +
           Wide(count) + L") and writing outcome into file with attached signature '" + Out(output) + L"' (size: " +
           Wide(outSize) + L") (new signature CS profile 'cs-new')";
  }
  // Suffix of a failed record when a single input went to the error folder.
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // Suffix when a pair failed; the signature's error name comes before the data's.
  std::wstring PairMoved(const std::wstring& sig, const std::wstring& data) const {
    return L". Files moved to error directory with names " + Err(sig) + L" ; " + Err(data);
  }
  // Expected .vrf text: a count line, then a six-line block per signer whose subject and serial
  // come from the name given to Signer. For example, {"alice"} gives "Number of signs: 1" and the
  // subject CN=alice with serial 0Aalice.
  static std::string Report(const std::vector<std::string>& cns) {
    std::string text = "Number of signs: " + std::to_string(cns.size()) + "\r\n";
    for (size_t i = 0; i < cns.size(); ++i)
      text += "Sign \xB9: " + std::to_string(i + 1) + "\r\nSubject: CN=" + cns[i] + "\r\nCertificate serial number: 0A" +
              cns[i] + "\r\nIssuer: CN=ca\r\nSign time: 09.05.07 21/03/2019\r\nVerification time: 09.05.07 13/12/2026\r\n";
    return text;
  }
  // With no recorded calls of that function the loop checks nothing, so the tests pair it with
  // call counts wherever a call must happen.
  static void ExpectContext(const std::string& function, CryptoContext context) {
    for (const ostl_fake::Call& call : ostl_fake::CallsOf(function)) EXPECT_EQ(call.context, context) << function;
  }

};

TEST_F(ResignOps, AttachedToAttachedReplacesEverySignatureByOneStampedSignature) {
  // Only the verifying profile's entry is set, so each of the two incoming signatures gets its own
  // time-stamp check on context 0. That gives the two TspVerify calls expected below.
  profile.autoVerifyTsp = {0, 1, 0};
  profile.notCopyToLocal = {0, 1, 0};
  // Stamping is driven by the re-signing profile's entry. Its server string ends in "\\//", yet
  // the stamp call below receives the URL with a single trailing "/".
  profile.autoUseTsp = {0, 0, 1};
  profile.serverTsp = {L"", L"", L"http://tsa.example\\//"};
  ScriptGood(2);
  ostl_fake::Script("OSTL_SignMem", Output("new signature"));
  ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", Output("stamped signature"));
  Write(In(L"report.txt.p7s"), "two signatures");
  // The input "two signatures" is 14 bytes and the stamped result "stamped signature" is 17 bytes,
  // which are the sizes in the record below.
  ASSERT_EQ(Resign({L"report.txt.p7s"}), 0u);

  // The input is consumed. The stamped bytes, not the first signature, are written under the
  // input's own name, next to the report.
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt.p7s", L"report.txt.vrf"}));
  EXPECT_EQ(Read(Out(L"report.txt.p7s")), "stamped signature");
  EXPECT_EQ(Read(Out(L"report.txt.vrf")), Report({"alice", "bob"}));
  EXPECT_EQ(OpsRecords(), OpsLine(true, AttachedMessage(L"report.txt.p7s", "14", "2", L"report.txt.p7s", "17")));
  EXPECT_EQ(ErrorRecords(), "");

  // The raw input file bytes go to the signed-information call before anything is verified.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoMem")[0].args, std::vector<std::string>{"two signatures"});
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspVerifyPkcs7Mem").size(), 2u);
  // Attached: remove the 2 signatures; NotCopyToLocal of the verifying profile.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem")[0].args,
            (std::vector<std::string>{"0x4005", "2", "0x407", "(null)", "two signatures"}));
  // NotAddCert 0 of the re-signing profile: the certificate goes in.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignMem")[0].args, (std::vector<std::string>{"0x9", "content", ""}));
  // The stamp request wraps the signature returned by SignMem, and its output replaces that
  // signature in the written file.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7Mem")[0].args,
            (std::vector<std::string>{"0x6", "0", "http://tsa.example/", "new signature"}));
  // The verification calls and their cleanup run on the verifying context, while signing and
  // stamping run on the re-signing one.
  for (const char* f : {"OSTL_SignedInfoMem", "OSTL_TspVerifyPkcs7Mem", "OSTL_VerifyMem", "OSTL_FreeVerifyResult"})
    ExpectContext(f, Verifying());
  for (const char* f : {"OSTL_SignMem", "OSTL_TspUrlStampPkcs7Mem"}) ExpectContext(f, Resigning());
}

TEST_F(ResignOps, AttachedToDetachedWritesTheContentAndANewDetachedSignature) {
  // Input attached, output detached.
  Fresh(0, 1);
  profile.notAddCert = {1, 0, 1};  // the re-signing profile's entry
  ScriptGood();
  // Signing here runs as a stream of init, update and final, and only the final reply carries the
  // signature bytes.
  ostl_fake::Script("OSTL_StrSignFinalMem", Output("detached sig"));
  Write(In(L"report.txt.p7s"), "signed");
  ASSERT_EQ(Resign({L"report.txt.p7s"}), 0u);
  // The data output drops the input's .p7s extension, and the new signature takes .p7d on that
  // name.
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt", L"report.txt.p7d", L"report.txt.vrf"}));
  EXPECT_EQ(Read(Out(L"report.txt")), "content");
  EXPECT_EQ(Read(Out(L"report.txt.p7d")), "detached sig");
  // The sizes are 6 for "signed", 7 for the recovered "content" and 12 for "detached sig".
  EXPECT_EQ(OpsRecords(), OpsLine(true, ToDetachedMessage(L"report.txt.p7s", "6", "1", L"report.txt", "7",
                                                          L"report.txt.p7d", "12")));
  // Without notCopyToLocal the flags read "0x5", compared with "0x4005" in the case that sets it.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem")[0].args,
            (std::vector<std::string>{"0x5", "1", "0x407", "(null)", "signed"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignInitMem")[0].args, (std::vector<std::string>{"0x3", ""}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignUpdateMem")[0].args, (std::vector<std::string>{"0x3", "content"}));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFinalMem").size(), 1u);
  // No stamp is requested because this case leaves autoUseTsp unset.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspUrlStampPkcs7Mem").size(), 0u);
  for (const char* f : {"OSTL_StrSignInitMem", "OSTL_StrSignUpdateMem", "OSTL_StrSignFinalMem"})
    ExpectContext(f, Resigning());
}

TEST_F(ResignOps, DetachedToAttachedMakesOneSignatureHoldingTheData) {
  // Each listing order must yield the same output. Only the records differ, because the second
  // name no longer exists.
  for (const bool dataFirst : {true, false}) {
    SCOPED_TRACE(dataFirst ? "data listed" : "signature listed");
    Fresh(1, 0);
    profile.verifyResignFile = 0;
    ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
    // The verify output "scratch" is not what gets signed. With a detached input, SignMem receives
    // the data file's bytes, as checked below.
    ScriptVerify({{0, kSigned, Signer("alice")}}, "scratch");
    ostl_fake::Script("OSTL_SignMem", Output("attached signature"));
    Write(In(L"report.txt"), "the data");
    Write(In(L"report.txt.p7d"), "old sig");
    Write(Out(L"report.txt.vrf"), "older");  // report off: no conflict, left alone
    // Both listed: the pair is handled once; the second name is gone by then.
    const std::vector<std::wstring> names =
        dataFirst ? std::vector<std::wstring>{L"report.txt", L"report.txt.p7d"}
                  : std::vector<std::wstring>{L"report.txt.p7d", L"report.txt"};
    // Sizes: 7 for "old sig", 8 for "the data", 18 for "attached signature".
    ASSERT_EQ(Resign(names), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    // The new attached signature is named from the data file plus .p7s, and the older report is
    // kept because reporting is off.
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"report.txt.p7s", L"report.txt.vrf"}));
    EXPECT_EQ(Read(Out(L"report.txt.p7s")), "attached signature");
    EXPECT_EQ(Read(Out(L"report.txt.vrf")), "older");
    std::string expected =
        OpsLine(true, FromDetachedMessage(L"report.txt.p7d", "7", L"report.txt", "8", "1", L"report.txt.p7s", "18"));
    // Listed after its signature, the data name is reported as not found.
    if (!dataFirst)
      expected += OpsLine(false, L"Rule 1. Rename file '" + In(L"report.txt") + L"' (size: 0) to temporate format '" +
                                     In(L"report.txt.xtp") + L"'");
    EXPECT_EQ(OpsRecords(), expected);
    EXPECT_EQ(ErrorRecords(),
              dataFirst ? ""
                        : ErrorLine(ResultFileNotFound,
                                    L"File '" + In(L"report.txt") + L"' was selected for handling but was not found",
                                    L""));
    // The verification gets the data bytes and then the old signature, with a count of "0".
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem")[0].args,
              (std::vector<std::string>{"0x3", "0", "0x407", "the data", "old sig"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignMem")[0].args, (std::vector<std::string>{"0x9", "the data", ""}));
  }
}

TEST_F(ResignOps, APairWaitsForItsPartner) {
  Fresh(1, 0);
  Write(In(L"lonely.txt.p7d"), "sig");
  // A signature without its data file is left in place, with no record and no library call. The
  // missing "gone.p7d" passes without any record.
  ASSERT_EQ(Resign({L"lonely.txt.p7d", L"gone.p7d"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L"lonely.txt.p7d"});
  EXPECT_EQ(OpsRecords(), "");
  EXPECT_EQ(ostl_fake::Calls().size(), 0u);

  // A claimed name is recorded and left alone; a vanished signature file
  // passes without a record in an attached-input rule too.
  Fresh();
  // A name that already carries the claim extension is refused rather than claimed again. The
  // record shows the attempted .xtp.xtp name and the size 7 of "claimed".
  Write(In(L"b.p7s.xtp"), "claimed");
  ASSERT_EQ(Resign({L"b.p7s.xtp", L"c.p7d"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{L"b.p7s.xtp"});
  EXPECT_EQ(OpsRecords(), OpsLine(false, L"Rule 1. Rename file '" + In(L"b.p7s.xtp") +
                                             L"' (size: 7) to temporate format '" + In(L"b.p7s.xtp.xtp") + L"'"));
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultTempFileSkipped,
                                      L"File '" + In(L"b.p7s.xtp") + L"' with temporate extension xtp was skipped", L""));
}

TEST_F(ResignOps, DetachedToDetachedStreamsTheDataThroughBothStreams) {
  // The empty data file checks that no update call is made when there is nothing to stream, while
  // both streams are still finalized.
  for (const std::string& data : {std::string("the data of the pair"), std::string()}) {
    SCOPED_TRACE(data.empty() ? "an empty data file" : "data");
    Fresh(1, 1);
    // This shows up as "0x4003" in the stream verification flags, compared with the memory path's
    // "0x4005".
    profile.notCopyToLocal = {0, 1, 0};
    ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
    ostl_fake::Reply verified;
    verified.signatures = {{0, kSigned, Signer("alice")}};
    // Stream verification reports its signatures at the final call, which is what feeds the .vrf
    // report.
    ostl_fake::Script("OSTL_StrVerifyFinalMem", verified);
    ostl_fake::Script("OSTL_StrSignFinalMem", Output("new detached"));
    Write(In(L"big.bin"), data);
    Write(In(L"big.bin.p7d"), "old sig");
    // The inode taken before the run is compared with the output's inode to tell a move from a
    // copy.
    platform::FileInfo before, after;
    ASSERT_EQ(platform::GetFileInfo(In(L"big.bin"), before), 0u);
    ASSERT_EQ(Resign({L"big.bin"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"big.bin", L"big.bin.p7d", L"big.bin.vrf"}));
    // The data output is the data file itself, not a copy of it.
    ASSERT_EQ(platform::GetFileInfo(Out(L"big.bin"), after), 0u);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(Read(Out(L"big.bin")), data);
    EXPECT_EQ(Read(Out(L"big.bin.p7d")), "new detached");
    EXPECT_EQ(Read(Out(L"big.bin.vrf")), Report({"alice"}));
    // The size appears for both the input data and the output data, because they are the same
    // file.
    const std::string size = std::to_string(data.size());
    EXPECT_EQ(OpsRecords(),
              OpsLine(true, L"Rule 1. CS profile : 'cs-main' | Resign with verifying detached signature '" +
                                In(L"big.bin.p7d") + L"' (size: 7) of file '" + In(L"big.bin") + L"' (size: " +
                                Wide(size) + L"), deliting signatures (1) and writing outcome into file '" +
                                Out(L"big.bin") + L"' (size: " + Wide(size) +
                                L") with cteation of detached signature file '" + Out(L"big.bin.p7d") +
                                L"' (size: 12) (new signature CS profile 'cs-new')"));
    EXPECT_EQ(ErrorRecords(), "");
    // The stream verification starts from the old signature's bytes. The data reaches it only
    // through update calls.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyInitMem")[0].args,
              (std::vector<std::string>{"0x4003", "0", "0x407", "old sig"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignInitMem")[0].args, (std::vector<std::string>{"0xB", ""}));
    // The short data arrives in one update on each stream, and the same bytes go to both streams.
    const std::vector<std::vector<std::string>> verifyUpdates =
        data.empty() ? std::vector<std::vector<std::string>>{}
                     : std::vector<std::vector<std::string>>{{"0x4003", "0", "0x407", data}};
    std::vector<std::vector<std::string>> seen;
    for (const auto& call : ostl_fake::CallsOf("OSTL_StrVerifyUpdateMem")) seen.push_back(call.args);
    EXPECT_EQ(seen, verifyUpdates);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignUpdateMem").size(), data.empty() ? 0u : 1u);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyFinalMem").size(), 1u);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFinalMem").size(), 1u);
    // The stream path never uses memory verification.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem").size(), 0u);
    for (const char* f : {"OSTL_StrVerifyInitMem", "OSTL_StrVerifyUpdateMem", "OSTL_StrVerifyFinalMem"})
      ExpectContext(f, Verifying());
    for (const char* f : {"OSTL_StrSignInitMem", "OSTL_StrSignUpdateMem", "OSTL_StrSignFinalMem"})
      ExpectContext(f, Resigning());
  }
}

TEST_F(ResignOps, DetachedToDetachedCopiesTheDataOnlyIntoAnOutputFolderElsewhere) {
  // An output folder reached through a symlink may be on another file
  // system: the data is copied there and the claim deleted; a copy that
  // fails sends the pair to the error folder and leaves no output.
  for (const bool copyFails : {false, true}) {
    SCOPED_TRACE(copyFails ? "the copy fails" : "the copy is made");
    Fresh(1, 1);
    const std::wstring linked = out + L".link";
    // Symlink creation fails if the link already exists, which is why each iteration removes it at
    // the end.
    ASSERT_EQ(::symlink(platform::PathFromWide(out).c_str(), platform::PathFromWide(linked).c_str()), 0);
    Rule().pathOut = linked;
    ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
    ostl_fake::Reply verified;
    verified.signatures = {{0, kSigned, Signer("alice")}};
    ostl_fake::Script("OSTL_StrVerifyFinalMem", verified);
    ostl_fake::Script("OSTL_StrSignFinalMem", Output("new detached"));
    Write(In(L"d.bin"), "the data");
    Write(In(L"d.bin.p7d"), "old sig");
    platform::FileInfo before, after;
    ASSERT_EQ(platform::GetFileInfo(In(L"d.bin"), before), 0u);
    // Only the first copy fails. The record expects code 5 with the access-denied text and an
    // action naming the path built from the linked pathOut.
    if (copyFails) platform::InjectFileFault(platform::FileOp::Copy, 1, 80);
    ASSERT_EQ(Resign({L"d.bin"}), 0u);
    // Cleared straight away so the injected failure cannot reach the next iteration or later
    // tests.
    platform::ClearFileFaults();
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    if (!copyFails) {
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"d.bin", L"d.bin.p7d", L"d.bin.vrf"}));
      ASSERT_EQ(platform::GetFileInfo(Out(L"d.bin"), after), 0u);
      // A different inode shows the data was copied, not moved, because the output folder is
      // reached through the link.
      EXPECT_NE(after.inode, before.inode);
      EXPECT_EQ(Read(Out(L"d.bin")), "the data");
      EXPECT_EQ(ErrorRecords(), "");
    } else {
      EXPECT_EQ(Names(out), std::vector<std::wstring>{});
      EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"d.bin", L"d.bin.p7d"}));
      EXPECT_EQ(Read(Err(L"d.bin")), "the data");
      EXPECT_EQ(ErrorRecords(), ErrorLine(5, L"Access to the file was denied", L"Rule 1. Create file " + linked + L"/d.bin"));
    }
    ::unlink(platform::PathFromWide(linked).c_str());
  }
}

TEST_F(ResignOps, DetachedToDetachedCreatesTheDataOutputBeforeTheFirstChunk) {
  // An output folder where the data output cannot be created fails once the
  // data file is open, before any chunk is read, and the record names the
  // data output; both streams are ended.
  Fresh(1, 1);
  ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
  Write(In(L"d.bin"), "data");
  Write(In(L"d.bin.p7d"), "sig");
  // With the output folder gone, creating the data output fails with code 3.
  ASSERT_EQ(platform::RemoveFolder(out), 0u);
  ASSERT_EQ(Resign({L"d.bin"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"d.bin", L"d.bin.p7d"}));
  EXPECT_EQ(ErrorRecords(), ErrorLine(3, L"The path of the file is invalid or does not exist",
                                      L"Rule 1. Create file " + Out(L"d.bin")));
  // The pair goes to the error folder, and the record's suffix names the signature first.
  EXPECT_NE(OpsRecords().find(roadtest::Ansi(PairMoved(L"d.bin.p7d", L"d.bin"))), std::string::npos);
  // No update ran because creation failed before the first chunk. Both finals still ran, so both
  // streams were ended.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyUpdateMem").size(), 0u);
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyFinalMem").size(), 1u);
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFinalMem").size(), 1u);
}

TEST_F(ResignOps, AFailingStreamLeavesNoCopyAndEndsTheOtherStream) {
  // verifyFinals and signFinals are the final-call counts expected when the named step fails.
  struct Case {
    const char* name;
    std::function<void(ResignOps&)> script;
    std::wstring action;  // the text's head, behind "Rule 1. "
    size_t verifyFinals, signFinals;
  };
  const std::vector<Case> cases = {
      {"verification update",
       [](ResignOps&) { ostl_fake::Script("OSTL_StrVerifyUpdateMem", Refusal()); },
       L"CS profile : 'cs-main'. Updating data for stream operation of verification detached signature '", 0, 1},
      {"signing update on the same context",
       [](ResignOps& t) {
         t.Rule().resignCsIndex = 0;  // both CS profiles on one context
         ostl_fake::Script("OSTL_StrSignUpdateMem", Refusal());
         // Ending the verification stream leaves lines of its own on the context.
         ostl_fake::Reply ended = Refusal();
         // These lines differ from kStack. If they were read after the failing update, the tail
         // check below would fail.
         ended.errorLines = {{"checks of the ended stream", "end.cpp", 9, "x"}};
         ostl_fake::Script("OSTL_StrVerifyFinalMem", ended);
       },
       L"CS profile : 'cs-new'. Updating data for stream operation of creating detached signature of file ", 1, 0},
      {"verification final",
       [](ResignOps&) { ostl_fake::Script("OSTL_StrVerifyFinalMem", Refusal()); },
       L"CS profile : 'cs-main'. Finalizing stream operation of verification detached signature '", 1, 1},
      {"time stamp",
       [](ResignOps& t) {
         t.profile.autoUseTsp = {0, 0, 1};
         t.profile.serverTsp = {L"", L"", L"http://tsa//"};
         ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", Refusal());
       },
       L"Setting TSP from server http://tsa/ to the last signature of file " , 1, 1},
  };
  // Every case lists only the signature name, so the data partner is found through pairing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(1, 1);
    ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
    c.script(*this);
    Write(In(L"d.bin"), "data");
    Write(In(L"d.bin.p7d"), "sig");
    // The run still returns 0, and the outcome is judged by folders and records.
    ASSERT_EQ(Resign({L"d.bin.p7d"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    // Whatever a stream had written into the output folder is removed.
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"d.bin", L"d.bin.p7d"}));
    EXPECT_EQ(Read(Err(L"d.bin")), "data");
    const std::string errors = ErrorRecords();
    // The description comes first, then the rule number and the failing step's action text.
    EXPECT_NE(errors.find("Refused. Rule 1. " + roadtest::Ansi(c.action)), std::string::npos) << errors;
    // The failing call's own stack, read before the other stream was ended.
    EXPECT_EQ(errors.substr(errors.size() - roadtest::Ansi(kStack).size()), roadtest::Ansi(kStack)) << errors;
    EXPECT_NE(OpsRecords().find(roadtest::Ansi(PairMoved(L"d.bin.p7d", L"d.bin"))), std::string::npos);
    // The stream whose update failed is not finalized again, while the other stream is; a failed
    // final still counts its one call.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrVerifyFinalMem").size(), c.verifyFinals);
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFinalMem").size(), c.signFinals);
  }
}

TEST_F(ResignOps, ConflictsTakeANewNameOrGoToTheErrorFolder) {
  // Without renaming: code 80, the input in the error folder.
  Write(In(L"letter.sig"), "signed");
  // An existing output of the same name, with renaming off, blocks the create.
  Write(Out(L"letter.sig"), "older");
  ASSERT_EQ(Resign({L"letter.sig"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"letter.sig"});
  // Count and output size are 0 because the run stopped before anything was removed or written.
  EXPECT_EQ(OpsRecords(), OpsLine(false, AttachedMessage(L"letter.sig", "6", "0", L"letter.sig", "0") +
                                             Moved(L"letter.sig")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"letter.sig")));

  // Renaming: the renamed attached output takes "SigExt"; the report follows.
  Fresh();
  // With renaming on, a conflict picks a new base name instead of failing.
  profile.renameConfFiles = 1;
  // Seeding the scripted random source with kSeed makes Conflict(L"letter") predict the base name
  // the service picks.
  platform::UseScriptedRandom({kSeed});
  ScriptGood();
  Write(In(L"letter.sig"), "signed");
  // Only the report's name is taken, yet both outputs move to the same new base so that they stay
  // together.
  Write(Out(L"letter.vrf"), "older report");
  ASSERT_EQ(Resign({L"letter.sig"}), 0u);
  const std::wstring c = Conflict(L"letter");
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"letter.vrf", c + L".p7s", c + L".vrf"}));
  // The output size is 7, that of the recovered "content".
  EXPECT_EQ(OpsRecords(), OpsLine(true, AttachedMessage(L"letter.sig", "6", "1", c + L".p7s", "7")));
}

TEST_F(ResignOps, EachFailureWithItsRecordStackAndFiles) {
  // Captured by the case list for the cases whose library call fails and carries error lines.
  const std::wstring stack = kStack;
  struct Case {
    const char* name;
    uint32_t outDet;
    std::function<void(ResignOps&)> script;
    uint32_t code;
    std::wstring description;  // empty: the code's own
    std::function<std::wstring(ResignOps&)> action;  // behind "Rule 1. "
    std::wstring stack;
    // Default input is 6 bytes, which is the "(size: 6)" in most actions; the empty-input case
    // overrides it with "".
    std::string input = "signed";
  };
  const std::wstring sig = L"a.txt.p7s";
  // Cases with an empty stack fail in the service's own checks or file operations, so no library
  // error lines are attached.
  const std::vector<Case> cases = {
      {"no signature", 0, [](ResignOps&) { ScriptInfo(0, 0, CryptoErrNoSignature); }, CryptoErrNoSignature,
       L"The data carry no signature",
       [](ResignOps& t) { return L"Get signed information of file " + t.In(L"a.txt.p7s") + L" (size: 6)"; }, L""},
      {"a detached signature", 0, [](ResignOps&) { ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached); },
       ResultBadSignatureType, L"Bad signature type",
       [](ResignOps& t) {
         const std::wstring in = t.In(L"a.txt.p7s");
         return L"Get signed information of file " + in + L" (size: 6). File " + in +
                L" (size: 6) contains detached signature instead of attached";
       },
       L""},
      {"an empty input", 0, [](ResignOps&) {}, ResultFileSizeOutOfRange, L"File size more than 2 GB or zero",
       [](ResignOps& t) { return L"Get size of file " + t.In(L"a.txt.p7s"); }, L"", ""},
      {"a revoked signer", 0,
       [](ResignOps&) {
         // The verification fails as a whole, and the record lists each signature with its own
         // code and certificate lines.
         ScriptInfo(1);
         ScriptVerify({{kRevoked, kSigned, Signer("bob")}}, "partial", kRevoked);
       },
       kRevoked, L"Signer certificate is revoked",
       [](ResignOps& t) {
         return L"CS profile : 'cs-main'. Verify signature of file " + t.In(L"a.txt.p7s") +
                L" (size: 6)\r\nSign \u2116: 1\r\nOSTL error 0xE0700081 - Signer certificate is revoked\r\n"
                L"Subject: CN=bob\r\nCertificate serial number: 0Abob\r\nIssuer: CN=ca\r\n"
                L"Sign time: 09.05.07 21/03/2019\r\nVerification time: 09.05.07 13/12/2026\r\n";
       },
       stack},
      {"signing refused", 0,
       [](ResignOps&) {
         ScriptGood();
         ostl_fake::Script("OSTL_SignMem", Refusal());
       },
       kRefused, L"Refused",
       [](ResignOps& t) {
         return L"CS profile : 'cs-new'. Create signature of file " + t.In(L"a.txt.p7s") + L" (size: 6) into file " +
                t.Out(L"a.txt.p7s") + L" (size: 0)";
       },
       stack},
      {"the signing stream's update refused", 1,
       [](ResignOps&) {
         ScriptGood();
         ostl_fake::Script("OSTL_StrSignUpdateMem", Refusal());
       },
       kRefused, L"Refused",
       [](ResignOps& t) {
         return L"CS profile : 'cs-new'. Updating data for stream operation of creating signature of file " +
                t.In(L"a.txt.p7s") + L" (size: 6) into file " + t.Out(L"a.txt.p7d") + L" (size: 0)";
       },
       stack},
      {"the time stamp refused", 0,
       [](ResignOps& t) {
         // The server string ends in a backslash and is expected as a URL ending in "/".
         t.profile.autoUseTsp = {0, 0, 1};
         t.profile.serverTsp = {L"", L"", L"http://tsa\\"};
         ScriptGood();
         ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", Refusal());
       },
       kRefused, L"Refused",
       [](ResignOps& t) {
         return L"Setting TSP from server http://tsa/ to the last signature of file " + t.In(L"a.txt.p7s") +
                L" (size: 6) result is written into file " + t.Out(L"a.txt.p7s") + L" (size: 0)";
       },
       stack},
      {"a signer list not satisfied", 1,
       [](ResignOps& t) {
         // alice satisfies "Staff", but no signer matches "Board", so only 'Board' is named in the
         // description.
         t.Rule().signerLists = {{L"Staff", {L"CN=alice"}}, {L"Board", {L"CN=zed"}}};
         ScriptGood();
       },
       ResultSignersNotFound, L"Could not find signers in signature from following signers lists: 'Board'",
       [](ResignOps&) { return L"Check signers of signature"; }, L""},
      {"the detached signature output cannot be written", 1,
       [](ResignOps&) {
         ScriptGood();
         // The first write is the detached signature's output. An injected system error 112 is
         // recorded as cause 13.
         platform::InjectFileFault(platform::FileOp::Write, 1, 112);
       },
       13, L"The disk is full",
       [](ResignOps& t) { return L"Open file " + t.Out(L"a.txt.p7d") + L" (size: 0)"; }, L""},
      {"the data output cannot be written", 1,
       [](ResignOps&) {
         ScriptGood();
         // The second write is the data output, so the signature is written before the data.
         platform::InjectFileFault(platform::FileOp::Write, 2, 112);
       },
       13, L"The disk is full",
       [](ResignOps& t) { return L"Open file " + t.Out(L"a.txt") + L" (size: 0)"; }, L""},
      {"the report cannot be written", 0,
       [](ResignOps&) {
         ScriptGood();
         // The writes: the signature output, then the report.
         platform::InjectFileFault(platform::FileOp::Write, 2, 112);
       },
       13, L"The disk is full",
       [](ResignOps& t) {
         return L"Write into file " + t.Out(L"a.txt.vrf") + L" (size: " +
                std::to_wstring(Report({"alice"}).size() / 2) + L")";
       },
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has an attached input, and outDet chooses which expected record text applies.
    Fresh(0, c.outDet);
    c.script(*this);
    Write(In(sig), c.input);
    ASSERT_EQ(Resign({sig}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});  // nothing written stays
    EXPECT_EQ(Names(err), std::vector<std::wstring>{sig});
    EXPECT_EQ(Read(Err(sig)), c.input);
    const std::string size = std::to_string(c.input.size());
    // A failed run reports 0 for the count and every output size, and the input size comes from
    // the case's own bytes.
    const std::wstring message = c.outDet ? ToDetachedMessage(sig, size, "0", L"a.txt", "0", L"a.txt.p7d", "0")
                                          : AttachedMessage(sig, size, "0", sig, "0");
    EXPECT_EQ(OpsRecords(), OpsLine(false, message + Moved(sig)));
    // The action comes from a lambda because it needs the fixture's folder paths.
    EXPECT_EQ(ErrorRecords(), ErrorLine(c.code, c.description, L"Rule 1. " + c.action(*this), c.stack));
    if (std::string(c.name) == "the signing stream's update refused") {  // the library ended it
      EXPECT_EQ(ostl_fake::CallsOf("OSTL_StrSignFinalMem").size(), 0u);
    }
  }
}

TEST_F(ResignOps, ARefusedStampRemovesOnlyWhatTheServiceWrote) {
  struct Case {
    const char* name;
    uint32_t inDet, outDet;
    std::vector<std::pair<std::wstring, std::string>> inputs;  // the first is listed
    std::wstring signatureOut;
  };
  // One case takes the memory path and one the stream path, so the removal after a refused stamp
  // is checked on both.
  const Case cases[] = {
      {"memory path", 0, 0, {{L"a.txt.p7s", "signed"}}, L"a.txt.p7s"},
      {"stream path", 1, 1, {{L"big.bin", "the data"}, {L"big.bin.p7d", "old sig"}}, L"big.bin.p7d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.inDet, c.outDet);
    profile.autoUseTsp = {0, 0, 1};
    profile.serverTsp = {L"", L"", L"http://tsa"};
    if (c.outDet != 0) {
      ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached);
      ostl_fake::Reply verified;
      verified.signatures = {{0, kSigned, Signer("alice")}};
      ostl_fake::Script("OSTL_StrVerifyFinalMem", verified);
      ostl_fake::Script("OSTL_StrSignFinalMem", Output("new detached"));
    } else {
      ScriptGood();
      ostl_fake::Script("OSTL_SignMem", Output("new signature"));
    }
    // Someone else's file appears under the signature output's name while
    // the time-stamp server is asked, and the stamp is refused.
    ostl_fake::Reply refused = Refusal();
    // The foreign file is written during the stamp request, after the signature output exists, so
    // removal must distinguish the service's own output from it.
    refused.during = [&] { Write(Out(c.signatureOut), "not ours"); };
    ostl_fake::Script("OSTL_TspUrlStampPkcs7Mem", refused);
    std::vector<std::wstring> inputNames;
    for (const auto& [name, content] : c.inputs) {
      Write(In(name), content);
      inputNames.push_back(name);
    }
    // Only the first input is listed; in the stream case its partner .p7d is found by pairing.
    ASSERT_EQ(Resign({c.inputs[0].first}), 0u);
    // The copy the stream path wrote is gone; the other file stays whole.
    EXPECT_EQ(Names(out), std::vector<std::wstring>{c.signatureOut});
    // The foreign file keeps its bytes, so the cleanup removed only what the service wrote.
    EXPECT_EQ(Read(Out(c.signatureOut)), "not ours");
    // Sorted so that the comparison matches the order of the error-folder listing, as the other
    // expected name lists are ordered.
    std::sort(inputNames.begin(), inputNames.end());
    EXPECT_EQ(Names(err), inputNames);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  }
}

TEST_F(ResignOps, ReadFailuresCarryTheFileErrorCausesOwnText) {
  struct Case {
    uint32_t win32;  // the failing read's system error
    uint32_t cause;
    std::wstring description;
  };
  // Causes 13 and 11 mean other things as system error numbers.
  const Case cases[] = {
      {112, 13, L"The disk is full"},
      {32, 11, L"The file is in use by another program"},
  };
  const std::wstring sig = L"a.txt.p7s";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Fresh();
    Write(In(sig), "signed");
    // The first read of the input fails with the case's system error.
    platform::InjectFileFault(platform::FileOp::Read, 1, c.win32);
    ASSERT_EQ(Resign({sig}), 0u);
    EXPECT_EQ(Names(err), std::vector<std::wstring>{sig});
    // The record uses the mapped cause and its text, and names the read with the input's size.
    EXPECT_EQ(ErrorRecords(),
              ErrorLine(c.cause, c.description, L"Rule 1. Read file " + In(sig) + L" (size: 6)"));
  }
}

TEST_F(ResignOps, AFailingPairGoesToTheErrorFolderTogether) {
  Fresh(1, 0);
  ScriptInfo(1, kSignedInfoPkcs7);  // an attached signature beside the data
  Write(In(L"a.txt"), "data");
  Write(In(L"a.txt.p7d"), "sig");
  // The data name is listed, and its .p7d partner is found and checked.
  ASSERT_EQ(Resign({L"a.txt"}), 0u);
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(err), (std::vector<std::wstring>{L"a.txt", L"a.txt.p7d"}));
  // Nothing was verified or written, so the count and output size are 0, while the output name is
  // still given as .p7s.
  EXPECT_EQ(OpsRecords(), OpsLine(false, FromDetachedMessage(L"a.txt.p7d", "3", L"a.txt", "4", "0", L"a.txt.p7s", "0") +
                                             PairMoved(L"a.txt.p7d", L"a.txt")));
  const std::wstring s = In(L"a.txt.p7d");
  // Only the signature file's name appears, because the signed-information check runs on it alone.
  EXPECT_EQ(ErrorRecords(), ErrorLine(ResultBadSignatureType, L"Bad signature type",
                                      L"Rule 1. Get signed information of file " + s + L" (size: 3). File " + s +
                                          L" (size: 3) contains attached signature instead of detached"));
}

}  // namespace
