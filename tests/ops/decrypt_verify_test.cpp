// DCCX against the fake crypto library: the output name, the content and
// report of success (plain, gzip and ZIP), the parameters of every library
// call, the conflicts of the output and the report, and each failing step
// with its record, the files it leaves and every buffer released.
#include "service/ops/decrypt_verify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "common/result_codes.h"
#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"
#include "ops/verify_fixture.h"
#include "service/engine/archive_codec.h"
#include "service/engine/zip_single.h"

namespace {

using roadtest::Ansi;
using roadtest::Wide;
using verifytest::Conflict;
using verifytest::kSeed;
using verifytest::Signer;

// Library code that Fresh() gives the revoked-signer text; the tests use it both as one
// signature's result and as the whole verify result.
constexpr uint32_t kRevoked = 0xE0700081;
constexpr uint32_t kNotRecipient = 0xE0700051;
constexpr uint32_t kSigned = 1553159107;  // 21 March 2019 09:05:07 UTC

// Packs text with the real gzip codec, so the decrypt reply carries what a gzip rule has to
// unpack; a nonzero codec result fails the test, yet whatever was produced is still returned.
std::string Gzip(const std::string& text) {
  DataBlob in{static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  HeapBlob out;
  std::wstring error;
  EXPECT_EQ(GzipBuffer(in, out, L"signed", error), 0u);
  return std::string(reinterpret_cast<char*>(out.Data()), out.Length());
}

// A ZIP archive in memory with the given entries (name, content).
std::string Zip(const std::vector<std::pair<std::wstring, std::string>>& entries) {
  // The archive is built in this 65536-byte memory buffer and read back from it, cut to the length
  // that ZipGetMemory reports.
  std::vector<char> buffer(1 << 16);
  ZipHandle* zip = ZipCreate(buffer.data(), static_cast<uint32_t>(buffer.size()), kZipKindMemory);
  EXPECT_NE(zip, nullptr);
  for (const auto& [name, content] : entries)
    EXPECT_EQ(ZipAddEntry(zip, name, content.data(), static_cast<uint32_t>(content.size()), kZipKindMemory), 0u);
  void* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(ZipGetMemory(zip, bytes, length), 0u);
  ZipClose(zip);
  return std::string(buffer.data(), length);
}

// Test fixture for DecryptVerifyFiles. Each run starts from Fresh(), queues the fake library's
// replies in the order the operation will call it, then checks the folders, the records and the
// fake's call log.
class DecryptVerifyOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    Fresh();
  }
  // Resets the context and registers again the error texts the fake returns, so every case inside
  // a loop starts the same way; the rule uses "cs-main", the second CS profile, and "enc" is the
  // only extra extension.
  void Fresh() {
    FreshContext();
    ostl_fake::SetErrorText(kRevoked, "Signer certificate is revoked.");
    ostl_fake::SetErrorText(kNotRecipient, "The key is not among the recipients");
    ostl_fake::SetErrorText(CryptoErrNoSignature, "The data carry no signature");
    profile.zcsProfile = {L"other", L"cs-main"};
    extExt = {L"enc"};
  }
  // Queues one decrypt reply; its output is the data, packed or not, that the later steps receive.
  static void ScriptDecrypt(const std::string& plain) {
    ostl_fake::Reply reply;
    reply.output = plain;
    ostl_fake::Script("OSTL_DecryptMem", reply);
  }
  // Queues the signed-information reply: count is the number of signatures announced, flags
  // default to PKCS#7, and a nonzero result makes the call fail.
  static void ScriptInfo(uint32_t count, uint32_t flags = kSignedInfoPkcs7, uint32_t result = 0) {
    ostl_fake::Reply info;
    info.result = result;
    info.infoFlags = flags;
    info.infoCount = count;
    ostl_fake::Script("OSTL_SignedInfoMem", info);
  }
  // Queues the verify reply; when content is given, the fake returns it even with a failing
  // result, so the revoked case can check that partial content never reaches the output folder.
  static void ScriptVerify(std::vector<ostl_fake::Signature> signatures, uint32_t result = 0,
                           std::optional<std::string> content = std::nullopt) {
    ostl_fake::Reply reply;
    reply.result = result;
    reply.signatures = std::move(signatures);
    reply.output = content;
    reply.outputOnFailure = content.has_value();
    ostl_fake::Script("OSTL_VerifyMem", reply);
  }
  // Runs the operation on the named inputs; report goes into verifyXFile (1 writes the .vrf
  // report, 0 does not), and archiveExt is the extension stripped for an archived rule.
  uint32_t Dccx(std::vector<std::wstring> names, uint32_t report = 1, const std::wstring& archiveExt = L"gz") {
    profile.verifyXFile = report;
    settings.extExt = extExt;
    OperationCall call = Call(names);
    call.archiveExt = archiveExt;
    return DecryptVerifyFiles(call);
  }
  // Builds the expected operations text; sizes and the signature count are passed as text, e.g.
  // "9" for the 9 bytes of "encrypted".
  std::wstring Message(const std::wstring& name, const std::string& size, const std::string& count,
                       const std::wstring& output, const std::string& outSize) {
    // Any nonzero zipFile (1 for ZIP, 2 for gzip in these tests) selects the unarchive wording and
    // "deleting" in place of "delete".
    const bool archived = Rule().zipFile != 0;
    return L"Rule 1. CS profile : 'cs-main' | " +
           std::wstring(archived ? L"Decrypt, unarchive and verify signatures of file "
                                 : L"Decrypt and verify signatures of file ") +
           In(name) + L" (size: " + Wide(size) + (archived ? L"), deleting signatures (" : L"), delete signatures (") +
           Wide(count) + L") and write outcome into file " + output + L" (size: " + Wide(outSize) + L")";
  }
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }
  // Expected .vrf text: a count line, then one block per signer numbered from 1, every line ended
  // by CRLF, the CN repeated after 0A as the serial, and fixed sign and verification times.
  static std::string Report(const std::vector<std::string>& cns) {
    std::string text = "Number of signs: " + std::to_string(cns.size()) + "\r\n";
    for (size_t i = 0; i < cns.size(); ++i)
      text += "Sign \xB9: " + std::to_string(i + 1) + "\r\nSubject: CN=" + cns[i] + "\r\nCertificate serial number: 0A" +
              cns[i] + "\r\nIssuer: CN=ca\r\nSign time: 09.05.07 21/03/2019\r\nVerification time: 09.05.07 13/12/2026\r\n";
    return text;
  }

  std::vector<std::wstring> extExt;
};

TEST(DecryptVerifiedName, StripsEncryptionArchiveAndSignatureExtensions) {
  struct Row {
    std::wstring name;
    std::vector<std::wstring> extExt;
    bool archived;
    std::wstring archiveExt;
    std::wstring expected;
  };
  // Each row strips with encryption extension p7e and signature extension p7s, working from the
  // end and stopping at the first extension that does not match; so the unarchived first row keeps
  // both zip and p7s. With extExt {y, x} on a.y.x, y fails against x, x then strips it and the
  // walk does not return to y, which leaves a.y; with {x, y} both come off.
  const std::vector<Row> rows = {
      {L"report.pdf.p7s.zip.p7e", {}, true, L"zip", L"report.pdf"},
      {L"report.pdf.p7s.zip.p7e", {}, false, L"zip", L"report.pdf.p7s.zip"},  // not archived: zip stays, p7s too
      {L"a.p7s.p7e", {}, false, L"zip", L"a"},
      {L"a.p7s", {}, true, L"zip", L"a"},               // no encryption extension: the others still come off
      {L"a", {}, true, L"", L"a"},                      // no '.': whole, also with an empty extension
      {L"a.y.x", {L"y", L"x"}, false, L"", L"a.y"},     // the list is not restarted
      {L"a.y.x", {L"x", L"y"}, false, L"", L"a"},
      {L"a.p7s.P7E", {}, false, L"zip", L"a.p7s.P7E"},  // case-sensitive: nothing matches after P7E stays
      {L"a.p7s.gz.enc", {L"enc"}, true, L"gz", L"a"},
      {L"a.p7e.xtp", {}, false, L"zip", L"a.p7e.xtp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Ansi(row.name));
    EXPECT_EQ(DecryptVerifiedName(row.name, L"p7e", row.archiveExt, row.extExt, row.archived, L"p7s"), row.expected);
  }
}

TEST_F(DecryptVerifyOps, WritesTheVerifiedContentAndItsReport) {
  profile.autoVerifyTsp = {0, 1};  // at the rule's CS profile (index 1)
  struct Case {
    int32_t zipFile;
    std::wstring name;
    std::function<std::string(const std::string&)> pack;
    std::wstring output;
  };
  // zipFile 0 only decrypts, 2 gunzips and 1 unzips a single entry; each pack function turns the
  // signed data into what the decrypt reply must carry.
  const std::vector<Case> cases = {
      {0, L"report.pdf.p7s.p7e", [](const std::string& s) { return s; }, L"report.pdf"},
      {2, L"report.pdf.p7s.gz.p7e", Gzip, L"report.pdf"},
      {1, L"report.pdf.p7s.gz.enc", [](const std::string& s) { return Zip({{L"report.pdf.p7s", s}}); }, L"report.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zipFile);
    Fresh();
    // Set after Fresh() so that every pass runs with time-stamp checks on at index 1.
    profile.autoVerifyTsp = {0, 1};
    Rule().zipFile = c.zipFile;
    // Every pack form unpacks to "signed data", which each later call must see.
    ScriptDecrypt(c.pack("signed data"));
    // Two signatures are announced, matching the two verified below; a mismatch is a failure case
    // of its own.
    ScriptInfo(2);
    ScriptVerify({{0, kSigned, Signer("alice")}, {0, kSigned, Signer("bob")}}, 0, "the content");
    Write(In(c.name), "encrypted");
    ASSERT_EQ(Dccx({c.name}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{});
    // The report takes the input name plus .vrf, not the output's name.
    EXPECT_EQ(Names(out), (std::vector<std::wstring>{c.output, c.name + L".vrf"}));
    EXPECT_EQ(Read(Out(c.output)), "the content");
    EXPECT_EQ(Read(Out(c.name + L".vrf")), Report({"alice", "bob"}));
    // Sizes: 9 for "encrypted", 2 signatures deleted, 11 for "the content".
    EXPECT_EQ(OpsRecords(), OpsLine(true, Message(c.name, "9", "2", Out(c.output), "11")));
    EXPECT_EQ(ErrorRecords(), "");
    // The decrypt call gets the raw bytes of the input file.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_DecryptMem")[0].args, (std::vector<std::string>{"0x1", "0x8003", "encrypted"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeDecryptResult").size(), 1u);
    // Every later call sees the unpacked data.
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_SignedInfoMem")[0].args, std::vector<std::string>{"signed data"});
    // One stamp check for each of the two announced signatures.
    const auto stamps = ostl_fake::CallsOf("OSTL_TspVerifyPkcs7Mem");
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[1].args, (std::vector<std::string>{"0x0", "1", "3", "signed data"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem")[0].args,
              (std::vector<std::string>{"0x5", "2", "0x407", "(null)", "signed data"}));
    EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeVerifyResult").size(), 1u);
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});  // nothing decrypted on disk
    // No buffer the fake handed out is left unreleased.
    ostl_fake::ExpectAllReleased();
  }

  // Report switch off: no report, and an older one is neither a conflict nor
  // touched; a signature that is not PKCS#7 is verified without flag 0x1.
  Fresh();
  ScriptInfo(1, 0);
  ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
  Write(In(L"a.p7s.p7e"), "e");
  Write(Out(L"a.p7s.p7e.vrf"), "older");
  ASSERT_EQ(Dccx({L"a.p7s.p7e"}, 0), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a", L"a.p7s.p7e.vrf"}));
  EXPECT_EQ(Read(Out(L"a.p7s.p7e.vrf")), "older");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_VerifyMem")[0].args[0], "0x4");
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_TspVerifyPkcs7Mem").size(), 0u);  // AutoVerifyTSP off
}

// With renaming off, an existing report stops the file before any decryption, so every size in the
// record is 0 and the input goes to the error folder.
TEST_F(DecryptVerifyOps, AReportInTheWayIsAConflict) {
  Write(In(L"a.p7s.p7e"), "e");
  Write(Out(L"a.p7s.p7e.vrf"), "older");
  ASSERT_EQ(Dccx({L"a.p7s.p7e"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s.p7e"});
  EXPECT_EQ(Names(out), std::vector<std::wstring>{L"a.p7s.p7e.vrf"});
  EXPECT_EQ(Read(Out(L"a.p7s.p7e.vrf")), "older");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.p7s.p7e", "0", "0", Out(L"a"), "0") + Moved(L"a.p7s.p7e")));
  // Code 80 comes with the output's create action, although the name in the way is the report's.
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a")));
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_DecryptMem").size(), 0u);

  // Renaming on: the output and the report take one conflict name, the
  // report keeping the extensions the output lost.
  Fresh();
  profile.renameConfFiles = 1;
  // The scripted seed makes the conflict name repeatable, so Conflict() below is expected to
  // produce the same one.
  platform::UseScriptedRandom({kSeed});
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "content");
  Write(In(L"a.b.p7s.p7e"), "e");
  Write(Out(L"a.b.p7s.p7e.vrf"), "older");
  ASSERT_EQ(Dccx({L"a.b.p7s.p7e"}), 0u);
  // The conflict name is made from the stripped name a.b; the report appends .p7s.p7e.vrf to it.
  const std::wstring c = Conflict(L"a.b");
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.b.p7s.p7e.vrf", c, c + L".p7s.p7e.vrf"}));
  EXPECT_EQ(Read(Out(c)), "content");
  EXPECT_EQ(Read(Out(c + L".p7s.p7e.vrf")), Report({"alice"}));
  // Sizes: 1 for "e", 7 for "content".
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message(L"a.b.p7s.p7e", "1", "1", Out(c), "7")));
}

TEST_F(DecryptVerifyOps, EachFailingStepWithItsRecord) {
  // Expected report block of the revoked second signer; the library's code and text sit between
  // the number line and the subject.
  const std::string block =
      "Sign \xB9: 2\r\nOSTL error 0xE0700081 - Signer certificate is revoked\r\nSubject: CN=bob\r\n"
      "Certificate serial number: 0Abob\r\nIssuer: CN=ca\r\nSign time: 09.05.07 21/03/2019\r\n"
      "Verification time: 09.05.07 13/12/2026\r\n";
  // Expected trailer, built from the one error line scripted for the decrypt failure.
  const std::string stack = "OSTL stek, error number 1\r\nError: not a recipient\r\nFile: envelope.cpp\r\nData: \r\n";
  // What gunzip says of data that are not gzip.
  std::wstring notGzipText;
  uint32_t notGzipCode = 0;
  {
    // The gunzip code and text are taken from the real codec, so the case does not depend on their
    // values.
    std::string plain = "plain signed data";
    DataBlob in{static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(plain.data())};
    HeapBlob out;
    notGzipCode = GunzipBuffer(in, out, notGzipText);
    ASSERT_NE(notGzipCode, 0u);
  }
  struct Case {
    const char* name;
    std::function<void(DecryptVerifyOps&)> script;
    uint32_t code;
    std::wstring description;  // empty: the code's own
    std::function<std::wstring(DecryptVerifyOps&, const std::wstring& input)> action;  // behind "Rule 1. "
    std::string trailer;
  };
  // Each case makes one step fail; the loop below checks the same end state for all of them.
  const std::vector<Case> cases = {
      {"a key that is not a recipient's",
       [](DecryptVerifyOps&) {
         ostl_fake::Reply reply;
         reply.result = kNotRecipient;
         reply.errorLines = {{"not a recipient", "envelope.cpp", 88, ""}};
         ostl_fake::Script("OSTL_DecryptMem", reply);
       },
       kNotRecipient, L"The key is not among the recipients",
       [](DecryptVerifyOps& t, const std::wstring& in) {
         // The decrypt failure names the output with size 0, since nothing was written.
         return L"CS profile : 'cs-main'. Decrypt file " + in + L" (size: 9) into '" + t.Out(L"a") + L"' (size: 0)";
       },
       stack},
      {"a ZIP archive of two files",
       [](DecryptVerifyOps& t) {
         t.Rule().zipFile = 1;
         // Two entries break the single-file rule of ZIP unpacking.
         ScriptDecrypt(Zip({{L"a", "1"}, {L"b", "2"}}));
       },
       ResultZipNotSingleFile, L"Only zipfiles with one archived file are supported",
       [](DecryptVerifyOps&, const std::wstring& in) { return L"Unarchiving file '" + in + L"' (size: 9)"; }, ""},
      {"a ZIP archive whose one entry is a folder",
       [](DecryptVerifyOps& t) {
         t.Rule().zipFile = 1;
         // A single entry that is a folder is refused in the same way.
         ScriptDecrypt(Zip({{L"folder/", "x"}}));
       },
       ResultZipNotSingleFile, L"Only zipfiles with one archived file are supported",
       [](DecryptVerifyOps&, const std::wstring& in) { return L"Unarchiving file '" + in + L"' (size: 9)"; }, ""},
      {"data that are no ZIP archive",
       [](DecryptVerifyOps& t) {
         t.Rule().zipFile = 1;
         // Not a ZIP: code 0 and empty text in the row make the loop read the code from the record
         // and the text from GetZipResultText.
         ScriptDecrypt("plain signed data");
       },
       0, L"",  // filled below from the reader
       [](DecryptVerifyOps&, const std::wstring& in) { return L"Unarchiving file '" + in + L"' (size: 9)"; }, ""},
      {"data that are no gzip",
       [](DecryptVerifyOps& t) {
         t.Rule().zipFile = 2;
         ScriptDecrypt("plain signed data");
       },
       notGzipCode, notGzipText,
       [](DecryptVerifyOps&, const std::wstring& in) { return L"Unarchiving file '" + in + L"' (size: 9)"; }, ""},
      {"no signature",
       [](DecryptVerifyOps&) { ScriptInfo(0, 0, CryptoErrNoSignature); }, CryptoErrNoSignature,
       L"The data carry no signature",
       [](DecryptVerifyOps&, const std::wstring& in) {
         return L"Getting signature information of file " + in + L" (size: 9)";
       },
       ""},
      {"a detached signature",
       [](DecryptVerifyOps&) { ScriptInfo(1, kSignedInfoPkcs7 | kSignedInfoDetached); }, ResultBadSignatureType,
       L"Bad signature type",
       [](DecryptVerifyOps&, const std::wstring& in) {
         // The detached flag fails with ResultBadSignatureType before any verify call.
         return L"Get signed information of file " + in + L" (size: 9). File " + in +
                L" (size: 9) contains detached signature instead of attached";
       },
       ""},
      {"a missing time stamp with NoTSPisError",
       [](DecryptVerifyOps& t) {
         // Stamp checks on, and a missing stamp counted as an error, both at the rule's profile
         // index 1.
         t.profile.autoVerifyTsp = {0, 1};
         t.profile.noTspIsError = {0, 1};
         ScriptInfo(2);
         ostl_fake::ScriptResult("OSTL_TspVerifyPkcs7Mem", CryptoErrNoTimeStamp);
       },
       CryptoErrNoTimeStamp, L"Error description not found",
       [](DecryptVerifyOps&, const std::wstring& in) {
         // The first of two stamps is missing, the second (unscripted) is good.
         return L"TSP verification of signatures in file " + in + L" (size: 9)\r\n\r\nSign \u2116: 1\r\nOSTL error "
                L"0xE0700106 - Error description not found\r\n";
       },
       ""},
      {"a revoked signer",
       [](DecryptVerifyOps&) {
         ScriptInfo(2);
         // Partial content comes back with the failure, yet the output folder must stay empty.
         ScriptVerify({{0, kSigned, Signer("alice")}, {kRevoked, kSigned, Signer("bob")}}, kRevoked, "partial");
       },
       kRevoked, L"Signer certificate is revoked",
       [block](DecryptVerifyOps&, const std::wstring&) { return L"\r\n" + Wide(block); }, ""},
      {"more verified signatures than announced",
       [](DecryptVerifyOps&) {
         ScriptInfo(2);
         // Three signatures are verified against two announced; the record shows this as (3 - 2).
         ScriptVerify({{0, kSigned, Signer("a")}, {0, kSigned, Signer("b")}, {0, kSigned, Signer("c")}}, 0, "c");
       },
       ResultSignatureCountMismatch, L"Bad signature type",
       [](DecryptVerifyOps&, const std::wstring& in) {
         return L"Filling information of signature file " + in + L" (size: 9)  (3 - 2)";
       },
       ""},
      {"a signer list not satisfied",
       [](DecryptVerifyOps& t) {
         // CN=ALICE fails against alice, Staff is met, and the empty list counts as unmet, so only
         // Chiefs and Empty are named.
         t.Rule().signerLists = {{L"Chiefs", {L"CN=ALICE"}}, {L"Staff", {L"CN=alice"}}, {L"Empty", {}}};
         ScriptInfo(1);
         ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
       },
       ResultSignersNotFound, L"Could not find signers in signature from following signers lists: 'Chiefs', 'Empty'",
       [](DecryptVerifyOps&, const std::wstring&) { return L"Check signers of signature"; }, ""},
      {"the report cannot be written",
       [](DecryptVerifyOps&) {
         ScriptInfo(1);
         ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
         // The first write fails with 112; the expected record names the report's write, so the
         // report is written before the content.
         platform::InjectFileFault(platform::FileOp::Write, 1, 112);
       },
       13, L"The disk is full",
       [](DecryptVerifyOps& t, const std::wstring&) {
         return L"Write into file " + t.Out(L"a.p7s.p7e.vrf") + L" (size: " +
                std::to_wstring(Report({"alice"}).size() / 2) + L")";
       },
       ""},
      {"the content cannot be written",
       [](DecryptVerifyOps&) {
         ScriptInfo(1);
         ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
         // Failing the second write instead gives a record of opening the output, with size 0.
         platform::InjectFileFault(platform::FileOp::Write, 2, 112);
       },
       13, L"The disk is full",
       [](DecryptVerifyOps& t, const std::wstring&) { return L"Open file " + t.Out(L"a") + L" (size: 0)"; }, ""},
  };
  // Every failure ends the same way: the input moves unchanged to the error folder, nothing is in
  // out, and no temporary file is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    c.script(*this);
    Write(In(L"a.p7s.p7e"), "encrypted");
    ASSERT_EQ(Dccx({L"a.p7s.p7e"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});  // no content, no report
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s.p7e"});
    EXPECT_EQ(Read(Err(L"a.p7s.p7e")), "encrypted");
    EXPECT_EQ(TempFiles(), std::vector<std::wstring>{});
    // Sizes: 9 for the input, 0 signatures deleted, 0 for the output.
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.p7s.p7e", "9", "0", Out(L"a"), "0") + Moved(L"a.p7s.p7e")));
    uint32_t code = c.code;
    std::wstring description = c.description;
    if (code == 0) {  // the ZIP reader's own result and text
      const std::string records = ErrorRecords();
      // The code is read as hexadecimal starting 8 characters on, just after "Error 0x".
      const size_t at = records.find("Error 0x");
      ASSERT_NE(at, std::string::npos);
      code = static_cast<uint32_t>(std::strtoul(records.c_str() + at + 8, nullptr, 16));
      ASSERT_NE(code, 0u);
      char text[1024] = {};
      GetZipResultText(code, text);
      description = Wide(text);
    }
    EXPECT_EQ(ErrorRecords(), ErrorLine(code, description, L"Rule 1. " + c.action(*this, In(L"a.p7s.p7e")), Wide(c.trailer)));
    ostl_fake::ExpectAllReleased();
  }
}

TEST_F(DecryptVerifyOps, AnOutputThatCannotBeCreatedTakesItsReportAlong) {
  // The opens before the output's are the road's and the report's: the first
  // failing open whose record names the output is the output's own.
  bool found = false;
  // Fails the nth open, nth running from 1 to 40, until the record names the creation of the
  // output.
  for (uint32_t nth = 1; nth <= 40 && !found; ++nth) {
    Fresh();
    const std::wstring action = L"Rule 1. Create file " + Out(L"a");
    ScriptInfo(1);
    ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "c");
    Write(In(L"a.p7s.p7e"), "encrypted");
    platform::InjectFileFault(platform::FileOp::Open, nth, 5);
    const uint32_t rc = Dccx({L"a.p7s.p7e"});
    platform::ClearFileFaults();
    if (rc != 0) break;  // past the output: the success record's own open
    // A record without the output's action means an earlier open failed; buffers are still checked
    // before the next try.
    if (ErrorRecords().find(Ansi(action)) == std::string::npos) {
      ostl_fake::ExpectAllReleased();
      continue;
    }
    found = true;
    EXPECT_EQ(Names(out), std::vector<std::wstring>{});  // the report is gone again
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.p7s.p7e"});
    EXPECT_EQ(OpsRecords(), OpsLine(false, Message(L"a.p7s.p7e", "9", "0", Out(L"a"), "0") + Moved(L"a.p7s.p7e")));
    EXPECT_EQ(ErrorRecords(), ErrorLine(5, L"Access to the file was denied", action));
    ostl_fake::ExpectAllReleased();
  }
  // A failing output open must be reached within 40 opens.
  EXPECT_TRUE(found);
}

TEST_F(DecryptVerifyOps, EveryFileOfTheListIsHandledOnItsOwn) {
  // Replies are used in call order: the first file gets the revoked verify, the second a good one.
  ScriptInfo(1);
  ScriptVerify({{kRevoked, kSigned, Signer("bob")}}, kRevoked);
  ScriptInfo(1);
  ScriptVerify({{0, kSigned, Signer("alice")}}, 0, "second");
  Write(In(L"one.p7s.p7e"), "1");
  Write(In(L"two.p7s.p7e"), "2");
  // gone.p7e does not exist in the input folder; the call still returns 0, and nothing for it
  // shows up in out or err.
  ASSERT_EQ(Dccx({L"one.p7s.p7e", L"two.p7s.p7e", L"gone.p7e"}), 0u);
  EXPECT_EQ(Names(err), std::vector<std::wstring>{L"one.p7s.p7e"});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"two", L"two.p7s.p7e.vrf"}));
  EXPECT_EQ(Read(Out(L"two")), "second");
  EXPECT_EQ(Read(Out(L"two.p7s.p7e.vrf")), Report({"alice"}));
  const std::string ops = OpsRecords();
  // The first record line is the first file's failure, with its own sizes.
  EXPECT_EQ(ops.substr(0, ops.find("\r\n") + 2),
            OpsLine(false, Message(L"one.p7s.p7e", "1", "0", Out(L"one"), "0") + Moved(L"one.p7s.p7e")));
  // Sizes 1, 1 and 6: the byte "2", one signature, and "second".
  EXPECT_NE(ops.find(OpsLine(true, Message(L"two.p7s.p7e", "1", "1", Out(L"two"), "6"))), std::string::npos);
  // The failure block of the first file stays in its own record.
  EXPECT_EQ(ErrorRecords().find("Sign \xB9"), ErrorRecords().rfind("Sign \xB9"));
}

}  // namespace
