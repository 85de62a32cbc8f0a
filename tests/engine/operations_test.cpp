// The dispatch on a rule's operation code: for each of the 24 codes the
// operation called and every argument it gets, in order; codes that match
// nothing; the rule prefix, the profile CS index and the per-CS-profile reads.
#include "service/engine/operations.h"

#include <gtest/gtest.h>

#include "operation_recorder.h"
#include "service/engine/stop_event.h"

namespace {

using oprec::OpCall;

// Each test dispatches rule 1 of a two-rule profile, so a wrong rule index would show up as a
// wrong rule address or pack-timer address in the recorded call.
class Dispatch : public ::testing::Test {
 protected:
  // The recorder keeps its calls, result and hook in globals that outlive a fixture, so they are
  // reset first. Each extension setting gets its own letter, so the archive text an operation
  // receives names the setting it came from.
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
    // The count matches the three-element array, because the recorder reads that many subjects.
    // The records are zero-initialised, so every subject reads as "(null)".
    call.certCount = 3;
  }

  // Dispatches rule 1 with `operation` and returns what was called.
  std::vector<OpCall> Run(const std::wstring& operation, uint32_t zipFile = 0, uint32_t result = 0) {
    // Only rule 1 is rewritten; rule 0 keeps its default fields.
    profile.rules[1].operation = operation;
    profile.rules[1].zipFile = zipFile;
    // Calls are cleared on every run, not only in SetUp, so one test can dispatch many codes and
    // still see each dispatch on its own.
    oprec::g_calls.clear();
    oprec::g_result = result;
    // The dispatcher must return the operation's own value. A code that matches nothing must
    // return 0, which is also Run's default result.
    EXPECT_EQ(DispatchOperation(table, names, contexts, 1, profile, call), result);
    return oprec::g_calls;
  }

  // Member initialisers run before SetUp. Reset touches only the recorder's globals, so the table
  // built here survives it.
  OperationTable table = oprec::Table();
  ServiceSettings settings;
  ProfileConfig profile;
  FileNames names;
  CryptoContextList contexts;
  CertRecord certs[3] = {};
  // The sink's folder and profile become the first two texts the recorder writes down.
  LogSink sink{L"/logs", L"sales"};
  DispatchContext call;
};

// One expected dispatch: the code, the function the recorder names, and the modes that code must
// set.
struct Row {
  std::wstring code;
  std::string function;
  OperationModes modes;
};

// Compares the four mode flags the rows set, one by one.
bool SameModes(const OperationModes& a, const OperationModes& b) {
  return a.stream == b.stream && a.detached == b.detached && a.addToDetached == b.addToDetached &&
         a.stripSignatures == b.stripSignatures;
}

TEST_F(Dispatch, EveryCodeCallsItsOperationWithItsModes) {
  const Row rows[] = {
      {L"ENCR", "EncryptFiles", {}},
      {L"DECR", "DecryptFiles", {}},
      {L"HASH", "HashFiles", {}},
      {L"B64E", "Base64EncodeFiles", {}},
      {L"B64D", "Base64DecodeFiles", {}},
      {L"SIGN", "SignFiles", {}},
      {L"CHCK", "VerifySignedFiles", {}},
      {L"CHKX", "VerifySignedFiles", {.stripSignatures = true}},
      {L"RESG", "ResignFiles", {}},
      {L"DELE", "DeleteFiles", {}},
      {L"LENC", "EncryptFiles", {.stream = true}},
      {L"LDEC", "DecryptFiles", {.stream = true}},
      {L"CDSG", "SignFiles", {.detached = true}},
      {L"DSIG", "SignFiles", {.detached = true, .addToDetached = true}},
      {L"DCHK", "VerifyDetachedSignatures", {}},
      {L"MOVE", "MoveFiles", {}},
      {L"DELS", "DeleteSignatures", {}},
      {L"SGEN", "SignEncryptFiles", {}},
      {L"DCCX", "DecryptVerifyFiles", {}},
      {L"ARCH", "ArchiveFiles", {}},
      {L"UNAR", "UnarchiveFiles", {}},
      {L"PACK", "PackFiles", {}},
      {L"UNPK", "UnpackFiles", {}},
      {L"EXEC", "ExecuteCommand", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code.begin(), row.code.end()));
    const auto calls = Run(row.code);
    // ASSERT returns from the whole test body. A code that calls nothing, or calls twice,
    // therefore ends the test at that code, not just that row.
    ASSERT_EQ(calls.size(), 1u);
    const OpCall& c = calls[0];
    EXPECT_EQ(c.function, row.function);
    EXPECT_TRUE(SameModes(c.modes, row.modes));
    // Everything else is the worker's own, the same for every code.
    EXPECT_EQ(c.names, &names);
    EXPECT_EQ(c.nameValues, names);
    EXPECT_EQ(c.contexts, &contexts);
    EXPECT_EQ(c.position, 1u);
    EXPECT_EQ(c.profile, &profile);  // no copy
    EXPECT_EQ(c.rule, &profile.rules[1]);
    EXPECT_EQ(c.log, &sink);
    // The rule's zipFile is 0 here, so the archive extension is the zip one, "Z".
    EXPECT_EQ(c.texts, (std::vector<std::wstring>{L"/logs", L"sales", L"Z"}));
    EXPECT_EQ(c.settings, &settings);
    EXPECT_EQ(c.certs, certs);
    EXPECT_EQ(c.certCount, 3u);
    // The timer is the rule's own field, so an operation can change it in place across passes.
    EXPECT_EQ(c.packTimer, &profile.rules[1].packTimer);
  }
}

// Only zipFile 2 selects the gzip extension. Both 1 (ENCR) and 3 (UNAR) fall back to "Z".
TEST_F(Dispatch, ZipFileTwoChoosesTheGzipExtension) {
  struct Case {
    std::wstring code;
    uint32_t zipFile;
    std::wstring archive;
  };
  const Case cases[] = {{L"ENCR", 2, L"G"}, {L"ENCR", 1, L"Z"}, {L"DECR", 2, L"G"}, {L"SGEN", 2, L"G"},
                        {L"DCCX", 2, L"G"}, {L"ARCH", 2, L"G"}, {L"UNAR", 3, L"Z"}, {L"PACK", 2, L"G"}};
  for (const Case& c : cases) {
    const auto calls = Run(c.code, c.zipFile);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts.at(2), c.archive);
  }
}

TEST_F(Dispatch, CodesAreComparedExactly) {
  // Lower case, mixed case, padding, empty, unknown and truncated codes all call nothing, and
  // through Run they return 0.
  for (const std::wstring code : {L"encr", L"Encr", L"ENCR ", L" ENCR", L"", L"XXXX", L"ENC"})
    EXPECT_TRUE(Run(code).empty());
}

TEST_F(Dispatch, TheOperationsResultIsReturned) {
  // Run asserts the return equals 5, and then 0x1F, so nonzero results pass straight through the
  // dispatcher.
  EXPECT_EQ(Run(L"MOVE", 0, 5).size(), 1u);
  EXPECT_EQ(Run(L"PACK", 0, 0x1F).size(), 1u);
}

TEST_F(Dispatch, AnOperationNotInTheTableCallsNothing) {
  // A valid code whose table entry is null yields 0 and records no call.
  table.signFiles = nullptr;
  profile.rules[1].operation = L"SIGN";
  EXPECT_EQ(DispatchOperation(table, names, contexts, 1, profile, call), 0u);
  EXPECT_TRUE(oprec::g_calls.empty());
}

// Of the 24 codes, 15 use a crypto context and 9 do not. Only ENCR, LENC and SGEN need recipients;
// "encr" and "sgen" show both checks are case-sensitive.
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
  // The second argument is a 0-based index printed 1-based: 0 prints as "Rule 1" and 11 as "Rule
  // 12".
  EXPECT_EQ(RulePrefix(rule, 0), L"Rule 1. ");
  // The "%s" and "%" in the description come out unchanged, so the description is inserted as
  // text, not used as a format.
  rule.description = L"in %s 100%";
  EXPECT_EQ(RulePrefix(rule, 11), L"Rule 12 ('in %s 100%'). ");
}

TEST(OperationCodes, ProfileCsIndexAndPerCsValues) {
  ProfileConfig profile;
  // An empty list, an absent name and a case mismatch all give 0, the same index as the first
  // element.
  EXPECT_EQ(ProfileCsIndex(profile, L"A"), 0);
  profile.zcsProfile = {L"A", L"B", L"A", L"b"};
  EXPECT_EQ(ProfileCsIndex(profile, L"A"), 2);  // the last equal element
  EXPECT_EQ(ProfileCsIndex(profile, L"B"), 1);
  EXPECT_EQ(ProfileCsIndex(profile, L"a"), 0);  // case-sensitive
  EXPECT_EQ(ProfileCsIndex(profile, L"C"), 0);
  const std::vector<int32_t> list = {7, 8};
  // Any index outside the list, whether negative or past the end, reads as 0, as does any index
  // into an empty list.
  EXPECT_EQ(PerCsValue(list, 1), 8);
  EXPECT_EQ(PerCsValue(list, 2), 0);  // shorter than the profile list
  EXPECT_EQ(PerCsValue(list, -1), 0);
  EXPECT_EQ(PerCsValue({}, 0), 0);
}

TEST(StopEvent, OnlyASetEventIsAStop) {
  // The global event is saved and restored at the end, so other tests keep theirs. While it is
  // null, StopRequested reports no stop.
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
