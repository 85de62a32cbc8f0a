// The fake crypto library behaves as the tests of the service rely on.
#include "tests/fixtures/ostl_fake.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Args = std::vector<std::string>;

// Every test starts from an empty fake: no scripts, calls, contexts or allocations. TearDown runs
// ExpectAllReleased before Reset, so a test that leaves memory, a result or a stream unreleased
// fails. Resetting first would discard those leaks unseen.
class OstlFake : public ::testing::Test {
 protected:
  void SetUp() override { ostl_fake::Reset(); }
  void TearDown() override {
    ostl_fake::ExpectAllReleased();
    ostl_fake::Reset();
  }
};

// Copies exactly `length` bytes, so the text needs no terminator. `data` must hold at least
// `length` bytes.
std::string BlobText(const DataBlob& blob) { return std::string(reinterpret_cast<char*>(blob.data), blob.length); }

// Takes the top line of the context's error stack and formats it as "error@line", for example "crl
// 1@1". It then frees the line's three blobs so the teardown check passes. A nonzero return from
// OSTL_GetErrorLineEx, which happens when the stack is empty, gives "(none)".
std::string Pop(CryptoContext context) {
  ErrorLine entry{};
  if (OSTL_GetErrorLineEx(context, &entry.error, &entry.file, &entry.line, &entry.data) != 0) return "(none)";
  std::string text = std::string(reinterpret_cast<char*>(entry.error.data)) + "@" + std::to_string(entry.line);
  OSTL_FreeMem(context, entry.error.data);
  OSTL_FreeMem(context, entry.file.data);
  OSTL_FreeMem(context, entry.data.data);
  return text;
}

// The two scripts are used first in, first out. The third call finds none, succeeds and leaves
// `info` zeroed. The flags expected as 3 in the second row are the two flags set on `two`.
TEST_F(OstlFake, ScriptedRepliesAreUsedInOrderThenCallsSucceed) {
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::ScriptResult("OSTL_SignedInfoFile", CryptoErrNoSignature);
  ostl_fake::Reply two;
  two.infoFlags = kSignedInfoPkcs7 | kSignedInfoDetached;
  two.infoCount = 2;
  ostl_fake::Script("OSTL_SignedInfoFile", two);
  EXPECT_EQ(ostl_fake::PendingScripts(), 2u);

  struct Expected {
    uint32_t result, flags, count;
  };
  for (const Expected& e : {Expected{CryptoErrNoSignature, 0, 0}, Expected{0, 3, 2}, Expected{0, 0, 0}}) {
    SignedInfoResult info{};
    EXPECT_EQ(OSTL_SignedInfoFile(context, "in/a.p7s.xtp", &info), e.result);
    EXPECT_EQ(info.flags, e.flags);
    EXPECT_EQ(info.count, e.count);
    // The result is released after every call, failed ones too, so nothing is left for TearDown.
    OSTL_FreeSignedInfoResult(context, &info);
  }
  EXPECT_EQ(ostl_fake::PendingScripts(), 0u);
  // Every call is recorded, failed ones included, with its arguments turned to strings.
  const auto calls = ostl_fake::CallsOf("OSTL_SignedInfoFile");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].context, context);
  EXPECT_EQ(calls[0].args, Args{"in/a.p7s.xtp"});
  // A misspelt function name is a test failure, not a silent no-op.
  EXPECT_NONFATAL_FAILURE(ostl_fake::ScriptResult("OSTL_SignedInfo", 1), "no library function");
}

TEST_F(OstlFake, ErrorStacksBelongToTheirContextOrToNone) {
  CryptoInitParams params{};
  params.size = sizeof params;
  params.flags = kInitExFlagBase | kInitExFlagNoNetworkStore;
  params.keyStore = "/pse";
  params.localStore = "/local";
  // The initialization fails, so its error line has no context to belong to. It lands on the stack
  // popped with a null context.
  ostl_fake::ScriptResult("OSTL_InitializeEx", 0xE0700010, {{"no key store", "init.c", 10, "/pse"}});
  CryptoContext failed = nullptr;
  EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &failed), 0xE0700010u);
  EXPECT_EQ(failed, nullptr);
  // The arguments are recorded as text: the version, `sizeof params` (48 here), the flags in hex,
  // both stores, and "(null)" for the pointer left unset.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_InitializeEx")[0].args, (Args{"1", "48", "0x5", "/pse", "/local", "(null)"}));

  CryptoContext a = nullptr, b = nullptr;
  ASSERT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &a), 0u);
  ASSERT_EQ(OSTL_Initialize("profile B", kInitFlagBase, &b), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(ostl_fake::OpenContexts(), 2u);
  // Both lines go on context `a`'s stack. They pop in the order they are listed.
  ostl_fake::ScriptResult("OSTL_Ctrl", 0xE0700020, {{"crl 1", "crl.c", 1, ""}, {"crl 2", "crl.c", 2, ""}});
  std::vector<uint8_t> buffer(kCtrlTextSize, 0);
  CtrlBlock block{kCtrlTextSize, buffer.data()};
  EXPECT_EQ(OSTL_Ctrl(a, kCtrlReloadCrl, &block), 0xE0700020u);

  // Popping `b` first and interleaving the null context shows that each stack is separate: `a`'s
  // lines never show on `b`, and the init line never shows on `a`.
  EXPECT_EQ(Pop(b), "(none)");
  EXPECT_EQ(Pop(a), "crl 1@1");
  EXPECT_EQ(Pop(nullptr), "no key store@10");
  EXPECT_EQ(Pop(a), "crl 2@2");
  EXPECT_EQ(Pop(a), "(none)");
  EXPECT_EQ(Pop(nullptr), "(none)");

  EXPECT_EQ(OSTL_Uninitialize(a), 0u);
  EXPECT_EQ(OSTL_Uninitialize(b), 0u);
  EXPECT_EQ(ostl_fake::OpenContexts(), 0u);
  // A call on a closed context fails the test and the call.
  DataBlob digest{};
  // The fake both reports "not open" and returns kFakeErrBadContext. The inner EXPECT_EQ checks
  // the return value; the outer macro catches the report.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_EQ(OSTL_StrHashFile(a, kHashOidGost2012_256, "x", &digest), ostl_fake::kFakeErrBadContext),
      "not open");
}

TEST_F(OstlFake, ErrorTextsComeFromTheTable) {
  ostl_fake::SetErrorText(CryptoErrCertNotFound, "Certificate not found.");
  char buffer[kErrorTextSize];
  // A known code is copied into the buffer, and the buffer itself is returned. An unknown code
  // returns nullptr.
  EXPECT_EQ(OSTL_GetErrorText(CryptoErrCertNotFound, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "Certificate not found.");
  EXPECT_EQ(OSTL_GetErrorText(CryptoErrNoSignature, buffer, sizeof buffer), nullptr);
  char small[5];
  // A 5-byte buffer takes four characters and the terminator, so "Certificate not found." becomes
  // "Cert".
  EXPECT_EQ(OSTL_GetErrorText(CryptoErrCertNotFound, small, sizeof small), small);
  EXPECT_STREQ(small, "Cert");
}

TEST_F(OstlFake, MemoryOutputsAreHandedOutAndReleasedOnce) {
  CryptoContext context = ostl_fake::OpenContext();
  uint8_t bytes[] = {'d', 'a', 't', 'a'};
  const DataBlob in{4, bytes};
  EncryptParams params{};
  params.flags = kEncryptFlagsMem;
  DataBlob copy{}, scripted{};
  // Without a script, the call copies its input into a fresh allocation.
  ASSERT_EQ(OSTL_EncryptMem(context, &params, &in, &copy), 0u);
  EXPECT_EQ(BlobText(copy), "data");
  EXPECT_EQ(copy.data[copy.length], 0);  // NUL-terminated like every text of the library
  ostl_fake::Reply reply;
  reply.output = "cipher";
  // A scripted `output` replaces the copied input.
  ostl_fake::Script("OSTL_EncryptMem", reply);
  ASSERT_EQ(OSTL_EncryptMem(context, &params, &in, &scripted), 0u);
  EXPECT_EQ(BlobText(scripted), "cipher");
  EXPECT_EQ(ostl_fake::LiveAllocations(), 2u);

  EXPECT_EQ(OSTL_FreeMem(context, copy.data), 0u);
  // Freeing the same pointer twice is reported, and a null context is accepted for freeing.
  EXPECT_NONFATAL_FAILURE(OSTL_FreeMem(nullptr, copy.data), "double release");
  // One blob is still live, so the leak check reports it.
  EXPECT_NONFATAL_FAILURE(ostl_fake::ExpectAllReleased(), "not released");
  OSTL_FreeMem(nullptr, scripted.data);
  // Freeing a null pointer is a no-op.
  OSTL_FreeMem(nullptr, nullptr);
  EXPECT_EQ(ostl_fake::LiveAllocations(), 0u);

  // A failed call hands out nothing; an output blob that is not zeroed is a caller's fault.
  ostl_fake::ScriptResult("OSTL_EncryptMem", 0xE0700030);
  DataBlob none{};
  // A scripted failure leaves the output blob null.
  EXPECT_EQ(OSTL_EncryptMem(context, &params, &in, &none), 0xE0700030u);
  EXPECT_EQ(none.data, nullptr);
  DataBlob dirty{1, bytes};
  EXPECT_NONFATAL_FAILURE(OSTL_EncryptMem(context, &params, &in, &dirty), "not zeroed");
  OSTL_FreeMem(context, dirty.data);
}

TEST_F(OstlFake, FileCallsWriteTheirOutputs) {
  // mkdtemp rewrites the X's in `pattern` in place with a fresh directory name.
  char pattern[] = "/tmp/ostl_fake_test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string in = dir + "/a.txt.xtp", out = dir + "/a.txt.p7e", partial = dir + "/b.p7e";
  std::ofstream(in) << "plain";
  CryptoContext context = ostl_fake::OpenContext();
  EncryptParams params{};
  params.flags = kEncryptFlagsFile;
  params.certCount = 2;
  auto read = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };

  // Without a script, the file call copies the input file to the output path. Its recorded
  // arguments are the flags in hex, the certificate count and both paths.
  EXPECT_EQ(OSTL_EncryptFile(context, &params, in.c_str(), out.c_str()), 0u);
  EXPECT_EQ(read(out), "plain");
  EXPECT_EQ(ostl_fake::Calls().back().args, (Args{"0x1", "2", in, out}));

  ostl_fake::ScriptResult("OSTL_StrEncryptFile", 0xE0700040);
  // A failure writes no output file unless the reply asks for one.
  EXPECT_EQ(OSTL_StrEncryptFile(context, &params, in.c_str(), partial.c_str()), 0xE0700040u);
  EXPECT_FALSE(std::filesystem::exists(partial));
  ostl_fake::Reply half;
  half.result = 0xE0700040;
  half.output = "pla";
  // With outputOnFailure, the scripted output is written even though the call fails, leaving a
  // partial file.
  half.outputOnFailure = true;
  ostl_fake::Script("OSTL_StrEncryptFile", half);
  EXPECT_EQ(OSTL_StrEncryptFile(context, &params, in.c_str(), partial.c_str()), 0xE0700040u);
  EXPECT_EQ(read(partial), "pla");

  // A missing input fails the call and says why on the stack.
  const std::string missing = dir + "/missing";
  // An input that cannot be read gives kFakeErrCannotRead and pushes one line onto this context's
  // stack.
  EXPECT_EQ(OSTL_DetachSignFile(context, missing.c_str(), out.c_str(), partial.c_str()), ostl_fake::kFakeErrCannotRead);
  EXPECT_EQ(ostl_fake::ErrorLinesLeft(context), 1u);
  std::filesystem::remove_all(dir);
}

// Cert fields that are not set come back null, as `issuer` does for Alice.
TEST_F(OstlFake, RecordsCarryTheScriptedCertificatesAndSignatures) {
  CryptoContext context = ostl_fake::OpenContext();
  ostl_fake::Cert alice;
  alice.subject = "CN=Alice";
  alice.serial = "01A2";
  alice.oids = {"1.2.643.100.113.1", "1.3.6.1.5.5.7.3.4"};
  // The serial is built with an explicit length so both bytes survive.
  alice.serialBytes = std::string("\x01\xA2", 2);
  alice.keyUsage = 0x10;
  ostl_fake::Cert bob;
  bob.subject = "CN=Bob";
  ostl_fake::Reply found;
  found.certs = {alice, bob};
  ostl_fake::Script("OSTL_FindCert", found);

  FindCertParams params{};
  params.flags = kFindFlagNetworkStore;
  params.option = kFindOptionText;
  params.text = "CN=Alice";
  params.selector = kFindSelectBySubject;
  FindCertResult result{};
  ASSERT_EQ(OSTL_FindCert(context, &params, &result), 0u);
  // Recorded as the flags in hex, the option, the search text and the selector in hex.
  EXPECT_EQ(ostl_fake::Calls().back().args, (Args{"0x4", "4", "CN=Alice", "0x10000"}));
  ASSERT_EQ(result.count, 2u);
  RecipientCertArray recipients;
  // The array takes the result's records; it sees both certificates.
  recipients.Append(result);
  EXPECT_EQ(recipients.Count(), 2u);
  const CertRecord& first = recipients.Data()[0];
  EXPECT_STREQ(first.subject, "CN=Alice");
  EXPECT_EQ(first.issuer, nullptr);
  EXPECT_EQ(first.keyUsage & kCertKeyUsageRecipientMask, 0x10);
  ASSERT_EQ(first.oidCount, 2u);
  EXPECT_STREQ(first.oids[1], "1.3.6.1.5.5.7.3.4");
  ASSERT_EQ(first.serialLength, 2u);
  EXPECT_EQ(first.serialBytes[1], 0xA2);
  EXPECT_STREQ(result.certs[1].subject, "CN=Bob");
  // Freeing the result also nulls its certificate array.
  OSTL_FreeFindResult(context, &result);
  EXPECT_EQ(result.certs, nullptr);

  ostl_fake::Reply verified;
  verified.result = 0xE0700050;
  // Each signature is given as status, signing time and signer. A std::nullopt signer comes back
  // as a null `signer` pointer.
  verified.signatures = {{0, 1553159107, alice}, {0xE0700051, 0, std::nullopt}};
  ostl_fake::Script("OSTL_VerifyMem", verified);
  VerifyParams vparams{};
  vparams.flags = kVerifyFlagPkcs7 | kVerifyFlagRemoveSignatures;
  vparams.removeCount = 2;
  vparams.options = kVerifyOptions;
  uint8_t signedBytes[] = {'s'};
  const DataBlob signedData{1, signedBytes};
  DataBlob content{};
  VerifyResult vresult{};
  EXPECT_EQ(OSTL_VerifyMem(context, &vparams, nullptr, &signedData, &content, &vresult), 0xE0700050u);
  // The hex flags, the remove count, the hex options, "(null)" for the nullptr argument, and the
  // signed bytes as text.
  EXPECT_EQ(ostl_fake::Calls().back().args, (Args{"0x5", "2", "0x407", "(null)", "s"}));
  EXPECT_EQ(content.data, nullptr);  // no content after a failure
  ASSERT_EQ(vresult.count, 2u);  // the entries tell which signature failed
  EXPECT_STREQ(vresult.entries[0].signer->subject, "CN=Alice");
  EXPECT_EQ(vresult.entries[0].signingTime, 1553159107u);
  EXPECT_EQ(vresult.entries[1].status, 0xE0700051u);
  EXPECT_EQ(vresult.entries[1].signer, nullptr);
  OSTL_FreeVerifyResult(context, &vresult);

  // A decrypt result and a time-stamp result must be released too.
  DecryptParams dparams{kDecryptFlags, 0, 0, kDecryptOptions, 0};
  DecryptResult dresult{};
  DataBlob plain{};
  ASSERT_EQ(OSTL_DecryptMem(context, &dparams, &signedData, &plain, &dresult), 0u);
  EXPECT_EQ(BlobText(plain), "s");
  OSTL_FreeMem(context, plain.data);
  // The decrypt result is an allocation of its own. The leak check names it until
  // OSTL_FreeDecryptResult releases it.
  EXPECT_NONFATAL_FAILURE(ostl_fake::ExpectAllReleased(), "decrypt result");
  OSTL_FreeDecryptResult(context, &dresult);
  ostl_fake::Reply stamped;
  stamped.tspTime = 1700000000;
  stamped.tspCert = bob;
  // The scripted time and certificate come back in `tresult`. Its signer record is released by
  // OSTL_TspFreeVerifyResult.
  ostl_fake::Script("OSTL_TspVerifyPkcs7Mem", stamped);
  TspVerifyParams tparams{0, 0, 0, 1, kTspVerifyMode};
  TspVerifyResult tresult{};
  ASSERT_EQ(OSTL_TspVerifyPkcs7Mem(context, &tparams, &signedData, &tresult), 0u);
  EXPECT_EQ(ostl_fake::Calls().back().args, (Args{"0x0", "1", "3", "s"}));
  EXPECT_STREQ(tresult.tspCert->subject, "CN=Bob");
  OSTL_TspFreeVerifyResult(context, &tresult);
}

TEST_F(OstlFake, StreamsCollectTheirChunksUntilTheFinalCall) {
  CryptoContext context = ostl_fake::OpenContext();
  SignParams params{kSignFlagPkcs7 | kSignFlagDetached, 0, 0};
  const DataBlob empty{};
  CryptoStreamHandle stream = nullptr;
  // The stream starts from an empty blob, so the signature holds only the updated chunks.
  ASSERT_EQ(OSTL_StrSignInitMem(context, &params, &empty, &stream), 0u);
  ASSERT_NE(stream, nullptr);
  uint8_t one[] = {'a', 'b'}, two[] = {'c'};
  const DataBlob chunk1{2, one}, chunk2{1, two};
  // Each update appends its chunk to the stream in call order.
  EXPECT_EQ(OSTL_StrSignUpdateMem(context, &params, &stream, &chunk1), 0u);
  EXPECT_EQ(OSTL_StrSignUpdateMem(context, &params, &stream, &chunk2), 0u);
  DataBlob signature{};
  // The final call hands out the chunks joined as "abc" and sets the handle to null.
  EXPECT_EQ(OSTL_StrSignFinalMem(context, &params, &stream, &signature), 0u);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(BlobText(signature), "abc");
  OSTL_FreeMem(context, signature.data);

  // A stream that is never finalised is a leak the fake reports.
  VerifyParams vparams{};
  CryptoStreamHandle verify = nullptr;
  ASSERT_EQ(OSTL_StrVerifyInitMem(context, &vparams, &chunk1, &verify), 0u);
  // An open stream is counted as unreleased until its final call.
  EXPECT_NONFATAL_FAILURE(ostl_fake::ExpectAllReleased(), "stream");
  DataBlob out{};
  VerifyResult result{};
  // Finalising the stream and freeing its outputs leaves nothing for TearDown to report.
  OSTL_StrVerifyFinalMem(context, &vparams, &verify, &out, &result);
  OSTL_FreeMem(context, out.data);
  OSTL_FreeVerifyResult(context, &result);
}

}  // namespace
