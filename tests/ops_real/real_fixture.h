// A fixture for the operations against the real crypto library: the road
// fixture's folders and logs, a test PKI made once per suite, a context on
// the key store of "user-gost" (the rule's CS profile "cs-main") and the
// recipient records of "user-gost" found by subject, as the worker finds them.
//
// Also the generic table of the road's outcomes, which each operation's test
// runs with its own names and messages (RunRoadOutcomes).
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto_errors/crypto_errors.h"
#include "cryptolib/ostl.h"
#include "fixtures/init_params.h"
#include "fixtures/scratch_folder.h"
#include "fixtures/test_pki.h"
#include "ops/road_fixture.h"
#include "service/engine/error_folder.h"

namespace realtest {

using roadtest::Ansi;
using roadtest::Wide;

// Codes of the library that the tests provoke.
constexpr uint32_t kLibInvalidContext = 0xE0700004;
constexpr uint32_t kLibNoRecipients = 0xE0700040;
constexpr uint32_t kLibNotEnvelope = 0xE0700050;
constexpr uint32_t kLibNotRecipient = 0xE0700053;

// The seed of the conflict names in the tables and the name it makes.
using roadtest::Conflict;
using roadtest::kSeed;

// The subject text the library gives for a certificate of the PKI.
inline std::string SubjectText(const fixtures::SubjectFields& s) {
  return fixtures::LibrarySubjectText(s);
}

// The GOST R 34.11-2012 256-bit digest of `data`, by OpenSSL's GOST engine.
inline std::string GostDigest(const std::string& data) {
  fixtures::LoadGostEngine();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, fixtures::GostDigest256(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<char*>(digest), length);
}

inline std::string Hex(const std::string& bytes, bool swapDigits, bool reverse) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[reverse ? bytes.size() - 1 - i : i]);
    text += kDigits[swapDigits ? b & 0xF : b >> 4];
    text += kDigits[swapDigits ? b >> 4 : b & 0xF];
  }
  return text;
}

class RealOps : public roadtest::RoadTest {
 public:
  static void SetUpTestSuite() {
    scratch_ = new fixtures::ScratchFolder("ops-pki");
    pki_ = new fixtures::TestPki(scratch_->Path() / "pki");
    for (const char* name : {"user-gost", "user-gost-enc", "user-rsa"}) pki_->CopyToStore(name);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete scratch_;
    pki_ = nullptr;
    scratch_ = nullptr;
  }

  void SetUp() override {
    RoadTest::SetUp();
    contexts.assign(1, CryptoProfileEntry{});
    contexts[0].name = L"cs-main";
    contexts[0].context = Open("user-gost");
    Recipient("user-gost");
    Rule().recipients = {L"user-gost"};
  }
  void TearDown() override {
    for (FindCertResult& result : found_) OSTL_FreeFindResult(contexts[0].context, &result);
    for (CryptoContext context : opened_) OSTL_Uninitialize(context);
    RoadTest::TearDown();
  }

  // A new case (folders, logs, the profile's one rule) with the same contexts.
  void Fresh() {
    NewCase();
    Rule().recipients = {L"user-gost"};
  }

  // A context on the key store of `user` and the PKI's local store.
  CryptoContext Open(const std::string& user) {
    const std::string pse = pki_->Get(user).pseDir.string();
    const std::string store = pki_->StoreDir().string();
    const CryptoInitParams params = fixtures::InitParams(pse, store);
    CryptoContext context = nullptr;
    EXPECT_EQ(OSTL_InitializeEx(kInitExVersion, &params, &context), 0u) << Ansi(GetCryptoErrorStack(nullptr));
    if (context != nullptr) opened_.push_back(context);
    return context;
  }

  // Adds the certificates of `user`, found by its subject, to the recipients.
  void Recipient(const std::string& user) {
    const std::string subject = SubjectText(pki_->Get(user).subject);
    FindCertParams params{};
    params.option = kFindOptionText;
    params.text = subject.c_str();
    params.selector = kFindSelectBySubject;
    FindCertResult result{};
    ASSERT_EQ(OSTL_FindCert(contexts[0].context, &params, &result), 0u)
        << Ansi(GetCryptoErrorStack(contexts[0].context));
    found_.push_back(result);
    recipients.Append(result);
  }

  // An envelope of `plain` to the recipients, written to `path` by the library.
  void MakeEnvelope(const std::wstring& path, const std::string& plain) {
    const std::wstring source = path + L".plain";
    Write(source, plain);
    EncryptParams params{};
    params.flags = kEncryptFlagsFile;
    params.certCount = recipients.Count();
    params.certs = recipients.Data();
    EXPECT_EQ(OSTL_EncryptFile(contexts[0].context, &params, platform::PathFromWide(source).c_str(),
                               platform::PathFromWide(path).c_str()),
              0u);
    platform::DeleteFile(source);
  }

  // The plain content of an envelope, by the library on the user-gost context.
  std::string OpenEnvelope(const std::wstring& path) {
    const std::wstring plain = path + L".opened";
    DecryptParams params{};
    params.flags = kDecryptFlags;
    params.options = kDecryptOptions;
    DecryptResult result{};
    const uint32_t rc = OSTL_DecryptFile(contexts[0].context, &params, platform::PathFromWide(path).c_str(),
                                         platform::PathFromWide(plain).c_str(), &result);
    OSTL_FreeDecryptResult(contexts[0].context, &result);
    EXPECT_EQ(rc, 0u) << Ansi(GetCryptoErrorStack(contexts[0].context));
    const std::string content = Read(plain);
    platform::DeleteFile(plain);
    return content;
  }

  // The first part of a library failure's errors line (up to its stack) and
  // a check that the stack follows.
  std::string LibraryErrorLine(uint32_t code) const {
    std::wstring description;
    GetErrorDescription(code, description, nullptr);
    return ErrorLine(code, description, L"Rule 1. ") + "OSTL stek, error number 1\r\nError: ";
  }

  static const fixtures::TestPki& Pki() { return *pki_; }

  RecipientCertArray recipients;

 private:
  static inline fixtures::ScratchFolder* scratch_ = nullptr;
  static inline fixtures::TestPki* pki_ = nullptr;
  std::vector<FindCertResult> found_;
  std::vector<CryptoContext> opened_;
};

// The signing operations (SIGN, CDSG, DSIG, SGEN): the CS profile "cs-main"
// adds its certificate and asks for no time stamp; Again() starts a new case
// with that profile.
class SigningReal : public RealOps {
 public:
  void SetUp() override {
    RealOps::SetUp();
    SigningProfile();
  }
  void SigningProfile() {
    profile.zcsProfile = {L"cs-main"};
    profile.notAddCert = {0};
    profile.autoUseTsp = {0};
    profile.serverTsp = {L""};
  }
  void Again() {
    Fresh();
    SigningProfile();
  }
  // Moves a file of "Path Out" into "Path In" under `name`.
  void BackIn(const std::wstring& from, const std::wstring& name) {
    ASSERT_EQ(platform::MoveFile(Out(from), In(name)), 0u);
  }
  // The library's time-stamp check of signature `index` of a signature file.
  uint32_t StampCheck(const std::wstring& signature, uint32_t index) {
    TspVerifyParams params{};
    params.signatureIndex = index;
    params.mode = kTspVerifyMode;
    TspVerifyResult result{};
    const uint32_t rc =
        OSTL_TspVerifyPkcs7File(contexts[0].context, &params, platform::PathFromWide(signature).c_str(), &result);
    OSTL_TspFreeVerifyResult(contexts[0].context, &result);
    return rc;
  }
};

// An operation as the table of the road's outcomes drives it.
struct OperationUnderTest {
  // Runs the operation on the rule's names.
  std::function<uint32_t(RealOps&, std::vector<std::wstring>)> run;
  // Writes an input file of the operation holding `plain` (an envelope for DECR).
  std::function<void(RealOps&, const std::wstring& path, const std::string& plain)> makeInput;
  // The input name of the table and the output name the operation gives a listed name.
  std::wstring input;
  std::function<std::wstring(const std::wstring& name)> outputOf;
  // The output name when the first is taken and renaming is on (seed kSeed).
  std::wstring conflictOutput;
  // The message without "Rule 1. " in a form (`done`: the success record).
  std::function<std::wstring(RealOps&, const std::wstring& name, const std::string& inSize,
                             const std::wstring& output, const std::string& outSize, bool done)>
      message;
  // Checks a successful output against `plain`.
  std::function<void(RealOps&, const std::wstring& output, const std::string& plain)> checkOutput;
  // HASH: the data file lands beside its report, named by the report less ".hsh".
  bool dataBesideOutput = false;
};

// The road's outcomes for one operation, on real folders: success,
// conflicts with renaming off (80) and on, a claimed name skipped in every
// pass, a vanished file, a read-only file, a file another process holds.
inline void RunRoadOutcomes(RealOps& t, const OperationUnderTest& op) {
  const std::string plain = "the content of the file\n";
  const std::wstring& in = op.input;
  const std::wstring first = op.outputOf(in);
  auto besides = [&](const std::wstring& output) {
    std::vector<std::wstring> names = {output};
    if (op.dataBesideOutput) names.push_back(output.substr(0, output.rfind(L'.')));
    std::sort(names.begin(), names.end());
    return names;
  };
  auto msg = [&](const std::wstring& name, const std::string& inSize, const std::wstring& output,
                 const std::string& outSize, bool done) {
    return L"Rule 1. " + op.message(t, name, inSize, output, outSize, done);
  };
  auto moved = [&](const std::wstring& name) { return L". File moved to error directory with name " + t.Err(name); };
  const std::vector<std::wstring> none;

  {
    SCOPED_TRACE("success");
    t.Fresh();
    op.makeInput(t, t.In(in), plain);
    const std::string inSize = std::to_string(t.Read(t.In(in)).size());
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.Names(t.in), none);
    EXPECT_EQ(t.Names(t.out), besides(first));
    op.checkOutput(t, t.Out(first), plain);
    EXPECT_EQ(t.OpsRecords(),
              t.OpsLine(true, msg(in, inSize, t.Out(first), std::to_string(t.Read(t.Out(first)).size()), true)));
    EXPECT_EQ(t.ErrorRecords(), "");
    EXPECT_EQ(t.TempFiles(), none);
  }
  {
    SCOPED_TRACE("output taken, renaming off");
    t.Fresh();
    op.makeInput(t, t.In(in), plain);
    const std::string input = t.Read(t.In(in));
    t.Write(t.Out(first), "older");
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.Names(t.in), none);
    EXPECT_EQ(t.Names(t.out), std::vector<std::wstring>{first});
    EXPECT_EQ(t.Read(t.Out(first)), "older");
    EXPECT_EQ(t.Names(t.err), std::vector<std::wstring>{in});
    EXPECT_EQ(t.Read(t.Err(in)), input);
    EXPECT_EQ(t.OpsRecords(), t.OpsLine(false, msg(in, "0", t.Out(first), "0", false) + moved(in)));
    EXPECT_EQ(t.ErrorRecords(), t.ErrorLine(80, L"The file exists", L"Rule 1. Create file " + t.Out(first)));
  }
  {
    SCOPED_TRACE("output taken, renaming on");
    t.Fresh();
    t.profile.renameConfFiles = 1;
    platform::UseScriptedRandom({kSeed});
    op.makeInput(t, t.In(in), plain);
    const std::string inSize = std::to_string(t.Read(t.In(in)).size());
    t.Write(t.Out(first), "older");
    EXPECT_EQ(op.run(t, {in}), 0u);
    std::vector<std::wstring> expected = besides(op.conflictOutput);
    expected.push_back(first);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(t.Names(t.out), expected);
    EXPECT_EQ(t.Read(t.Out(first)), "older");
    op.checkOutput(t, t.Out(op.conflictOutput), plain);
    EXPECT_EQ(t.OpsRecords(), t.OpsLine(true, msg(in, inSize, t.Out(op.conflictOutput),
                                                  std::to_string(t.Read(t.Out(op.conflictOutput)).size()), true)));
    EXPECT_EQ(t.ErrorRecords(), "");
  }
  {
    SCOPED_TRACE("a claimed name, every pass");
    t.Fresh();
    const std::wstring claimed = in + L".xtp";
    op.makeInput(t, t.In(claimed), plain);
    const std::string input = t.Read(t.In(claimed));
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(op.run(t, {claimed}), 0u);
    EXPECT_EQ(t.Read(t.In(claimed)), input);
    EXPECT_EQ(t.Names(t.out), none);
    const std::string line = t.OpsLine(false, msg(claimed, "0", t.Out(op.outputOf(claimed)), "0", false));
    EXPECT_EQ(t.OpsRecords(), line + line);
    const std::string error = t.ErrorLine(
        ResultTempFileSkipped, L"File '" + t.In(claimed) + L"' with temporate extension xtp was skipped", L"");
    EXPECT_EQ(t.ErrorRecords(), error + error);
  }
  {
    SCOPED_TRACE("a file that vanished");
    t.Fresh();
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.OpsRecords(), t.OpsLine(false, msg(in, "0", t.Out(first), "0", false)));
    EXPECT_EQ(t.ErrorRecords(),
              t.ErrorLine(ResultFileNotFound, L"File '" + t.In(in) + L"' was selected for handling but was not found", L""));
  }
  {
    SCOPED_TRACE("a read-only file");
    t.Fresh();
    op.makeInput(t, t.In(in), plain);
    const std::string input = t.Read(t.In(in));
    ASSERT_EQ(platform::SetReadOnly(t.In(in), true), 0u);
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.Names(t.in), none);
    EXPECT_EQ(t.Names(t.out), none);
    EXPECT_EQ(t.Names(t.err), std::vector<std::wstring>{in});
    EXPECT_EQ(t.Read(t.Err(in)), input);
    EXPECT_EQ(t.OpsRecords(), t.OpsLine(false, msg(in, "0", t.Out(first), "0", false) + moved(in)));
    EXPECT_EQ(t.ErrorRecords(),
              t.ErrorLine(5, L"Access is denied",
                          L"Rule 1. Open file " + t.In(in) + L" (size: " + Wide(std::to_string(input.size())) +
                              L"). File is ReadOnly"));
  }
  {
    SCOPED_TRACE("a file another process holds open");
    t.Fresh();
    op.makeInput(t, t.In(in), plain);
    fixtures::HeldOpen writer(t.In(in));
    ASSERT_TRUE(writer.Held());
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.Names(t.in), std::vector<std::wstring>{in});
    EXPECT_EQ(t.Names(t.out), none);
    EXPECT_EQ(t.Names(t.err), none);
    EXPECT_EQ(t.OpsRecords(), t.OpsLine(false, msg(in, "0", t.Out(first), "0", false)));
    // The size from the file's status: the writer's file is never opened.
    EXPECT_EQ(t.ErrorRecords(),
              t.ErrorLine(32, L"The process cannot access the file because it is being used by another process",
                          L"Rule 1. Rename file '" + t.In(in) + L"' (size: " + GetFileSizeText(t.In(in)) +
                              L") to temporate format '" + t.In(in) + L".xtp'"));
    writer.Release();
    EXPECT_EQ(op.run(t, {in}), 0u);
    EXPECT_EQ(t.Names(t.in), none);
    EXPECT_EQ(t.Names(t.out), besides(first));
    op.checkOutput(t, t.Out(first), plain);
  }
}

}  // namespace realtest
