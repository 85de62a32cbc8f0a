// The dispatch on a rule's operation code: for each of the 24 codes the
// operation called and every argument it gets, in order; codes that match
// nothing; the rule prefix, the profile CS index and the per-CS-profile reads.
#include "service/engine/operations.h"

#include <gtest/gtest.h>

#include "operation_recorder.h"
#include "service/engine/stop_event.h"

namespace {

using oprec::OpCall;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    oprec::Reset();
    settings.sigExt = L"S";
    settings.dsigExt = L"D";
    settings.encExt = L"E";
    settings.b64Ext = L"B";
    settings.hashExt = L"H";
    settings.verifyFileExt = L"V";
    settings.zipArchiveExt = L"Z";
    settings.gzipArchiveExt = L"G";
    settings.extExt = {L"x1", L"x2"};
    profile.name = L"sales";
    profile.verifyFile = 11;
    profile.verifyXFile = 22;
    profile.rules.resize(2);
    names = {L"a.txt", L"b.txt"};
    contexts.resize(1);
    call.settings = &settings;
    call.log = &sink;
    call.certs = certs;
    call.certCount = 3;
  }

  // Dispatches rule 1 with `operation` and returns what was called.
  std::vector<OpCall> Run(const std::wstring& operation, uint32_t zipFile = 0, uint32_t result = 0) {
    profile.rules[1].operation = operation;
    profile.rules[1].zipFile = zipFile;
    oprec::g_calls.clear();
    oprec::g_result = result;
    EXPECT_EQ(DispatchOperation(table, names, contexts, 1, profile, call), result);
    return oprec::g_calls;
  }

  OperationTable table = oprec::Table();
  ServiceSettings settings;
  ProfileConfig profile;
  FileNames names;
  CryptoContextList contexts;
  CertRecord certs[3] = {};
  LogSink sink{L"/logs", L"sales"};
  DispatchContext call;
};

struct Row {
  std::wstring code;
  std::string function;
  bool contexts;         // gets the worker's CryptoContextList
  bool ownProfile;       // gets the worker's ProfileConfig rather than a copy
  std::vector<std::wstring> extensions;  // after log folder and profile name
  std::vector<uint32_t> numbers;
  bool extExt;
  bool certs;
  bool packTimer;
};

TEST_F(Dispatch, EveryCodeCallsItsOperationWithItsArguments) {
  const Row rows[] = {
      {L"ENCR", "EncryptFiles", true, false, {L"E", L"Z"}, {0}, false, true, false},
      {L"DECR", "DecryptFiles", true, false, {L"E", L"Z"}, {0}, true, false, false},
      {L"HASH", "HashFiles", true, false, {L"H"}, {}, false, false, false},
      {L"B64E", "Base64EncodeFiles", false, false, {L"B"}, {}, false, false, false},
      {L"B64D", "Base64DecodeFiles", false, false, {L"B"}, {}, true, false, false},
      {L"SIGN", "SignFiles", true, false, {L"S"}, {0, 0}, false, false, false},
      {L"CHCK", "VerifySignedFiles", true, false, {L"S", L"V"}, {0, 11}, false, false, false},
      {L"CHKX", "VerifySignedFiles", true, false, {L"S", L"V"}, {1, 22}, false, false, false},
      {L"RESG", "ResignFiles", true, false, {L"S", L"D", L"V"}, {}, false, false, false},
      {L"DELE", "DeleteFiles", false, false, {}, {}, false, false, false},
      {L"LENC", "EncryptFiles", true, false, {L"E", L"Z"}, {1}, false, true, false},
      {L"LDEC", "DecryptFiles", true, false, {L"E", L"Z"}, {1}, true, false, false},
      {L"CDSG", "SignFiles", true, false, {L"D"}, {1, 0}, false, false, false},
      {L"DSIG", "SignFiles", true, false, {L"D"}, {1, 1}, false, false, false},
      {L"DCHK", "VerifyDetachedSignatures", true, false, {L"D", L"V"}, {}, false, false, false},
      {L"MOVE", "MoveFiles", false, false, {}, {}, false, false, false},
      {L"DELS", "DeleteSignatures", true, false, {L"S"}, {}, false, false, false},
      {L"SGEN", "SignEncryptFiles", true, false, {L"S", L"Z", L"E"}, {}, false, true, false},
      {L"DCCX", "DecryptVerifyFiles", true, false, {L"S", L"Z", L"E", L"V"}, {22}, true, false, false},
      {L"ARCH", "ArchiveFiles", false, false, {L"Z"}, {}, false, false, false},
      {L"UNAR", "UnarchiveFiles", false, false, {L"Z"}, {}, false, false, false},
      {L"PACK", "PackFiles", false, true, {L"Z"}, {}, false, false, true},
      {L"UNPK", "UnpackFiles", false, true, {}, {}, false, false, false},
      {L"EXEC", "ExecuteCommand", false, true, {}, {}, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code.begin(), row.code.end()));
    const auto calls = Run(row.code);
    ASSERT_EQ(calls.size(), 1u);
    const OpCall& c = calls[0];
    EXPECT_EQ(c.function, row.function);
    EXPECT_EQ(c.names, &names);  // the worker's list itself
    EXPECT_EQ(c.nameValues, names);
    EXPECT_EQ(c.contexts, row.contexts ? &contexts : nullptr);
    EXPECT_EQ(c.position, 1u);
    if (row.ownProfile)
      EXPECT_EQ(c.profile, &profile);
    else
      EXPECT_NE(c.profile, &profile);  // a copy made for the call
    EXPECT_EQ(c.profileName, L"sales");
    EXPECT_EQ(c.log, &sink);  // the caller's sink itself
    std::vector<std::wstring> texts = {L"/logs", L"sales"};
    texts.insert(texts.end(), row.extensions.begin(), row.extensions.end());
    EXPECT_EQ(c.texts, texts);
    EXPECT_EQ(c.numbers, row.numbers);
    EXPECT_EQ(c.extExt, row.extExt ? &settings.extExt : nullptr);
    EXPECT_EQ(c.certs, row.certs ? certs : nullptr);
    EXPECT_EQ(c.certCount, row.certs ? 3u : 0u);
    EXPECT_EQ(c.packTimer, row.packTimer ? &profile.rules[1].packTimer : nullptr);
  }
}

TEST_F(Dispatch, ZipFileTwoChoosesTheGzipExtension) {
  struct Case {
    std::wstring code;
    uint32_t zipFile;
    std::wstring archive;
    size_t at;  // index of the archive extension in the texts
  };
  const Case cases[] = {{L"ENCR", 2, L"G", 3}, {L"ENCR", 1, L"Z", 3}, {L"DECR", 2, L"G", 3}, {L"SGEN", 2, L"G", 3},
                        {L"DCCX", 2, L"G", 3}, {L"ARCH", 2, L"G", 2}, {L"UNAR", 3, L"Z", 2}, {L"PACK", 2, L"G", 2}};
  for (const Case& c : cases) {
    const auto calls = Run(c.code, c.zipFile);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts.at(c.at), c.archive);
  }
}

TEST_F(Dispatch, CodesAreComparedExactly) {
  for (const std::wstring code : {L"encr", L"Encr", L"ENCR ", L" ENCR", L"", L"XXXX", L"ENC"})
    EXPECT_TRUE(Run(code).empty());
}

TEST_F(Dispatch, TheOperationsResultIsReturned) {
  EXPECT_EQ(Run(L"MOVE", 0, 5).size(), 1u);
  EXPECT_EQ(Run(L"PACK", 0, 0x1F).size(), 1u);
}

TEST_F(Dispatch, AnOperationNotInTheTableCallsNothing) {
  table.signFiles = nullptr;
  profile.rules[1].operation = L"SIGN";
  EXPECT_EQ(DispatchOperation(table, names, contexts, 1, profile, call), 0u);
  EXPECT_TRUE(oprec::g_calls.empty());
}

TEST(OperationCodes, CryptoContextAndRecipients) {
  const std::wstring crypto[] = {L"ENCR", L"DECR", L"HASH", L"SIGN", L"CHCK", L"CHKX", L"RESG", L"LENC",
                                 L"LDEC", L"CDSG", L"DSIG", L"DCHK", L"DELS", L"SGEN", L"DCCX"};
  const std::wstring other[] = {L"B64E", L"B64D", L"DELE", L"MOVE", L"ARCH", L"UNAR", L"PACK", L"UNPK", L"EXEC", L"encr"};
  for (const auto& code : crypto) EXPECT_TRUE(OperationUsesCryptoContext(code));
  for (const auto& code : other) EXPECT_FALSE(OperationUsesCryptoContext(code));
  for (const std::wstring code : {L"ENCR", L"LENC", L"SGEN"}) EXPECT_TRUE(OperationNeedsRecipients(code));
  for (const std::wstring code : {L"DECR", L"SIGN", L"DCCX", L"sgen"}) EXPECT_FALSE(OperationNeedsRecipients(code));
}

TEST(OperationCodes, RulePrefix) {
  RuleConfig rule;
  EXPECT_EQ(RulePrefix(rule, 0), L"Rule 1. ");
  rule.description = L"in %s 100%";
  EXPECT_EQ(RulePrefix(rule, 11), L"Rule 12 ('in %s 100%'). ");
}

TEST(OperationCodes, ProfileCsIndexAndPerCsValues) {
  ProfileConfig profile;
  EXPECT_EQ(ProfileCsIndex(profile, L"A"), 0);
  profile.zcsProfile = {L"A", L"B", L"A", L"b"};
  EXPECT_EQ(ProfileCsIndex(profile, L"A"), 2);  // the last equal element
  EXPECT_EQ(ProfileCsIndex(profile, L"B"), 1);
  EXPECT_EQ(ProfileCsIndex(profile, L"a"), 0);  // case-sensitive
  EXPECT_EQ(ProfileCsIndex(profile, L"C"), 0);
  const std::vector<int32_t> list = {7, 8};
  EXPECT_EQ(PerCsValue(list, 1), 8);
  EXPECT_EQ(PerCsValue(list, 2), 0);  // shorter than the profile list
  EXPECT_EQ(PerCsValue(list, -1), 0);
  EXPECT_EQ(PerCsValue({}, 0), 0);
}

TEST(StopEvent, OnlyASetEventIsAStop) {
  platform::Event* saved = g_stopEvent.load();
  g_stopEvent.store(nullptr);
  EXPECT_FALSE(StopRequested());  // no event yet
  platform::Event event(true, false);
  g_stopEvent.store(&event);
  EXPECT_FALSE(StopRequested());
  platform::SetEvent(event);
  EXPECT_TRUE(StopRequested());
  EXPECT_TRUE(StopRequested());  // manual reset: stays set
  g_stopEvent.store(saved);
}

}  // namespace
