// HASH against the fake crypto library (which hands out the scripted
// digest): the report byte for byte, the report and data names with and
// without conflict renaming, and every failure with its record and file
// states (the fault sweep is in fault_sweep_test.cpp).
#include "service/ops/hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures/ostl_fake.h"
#include "ops/crypto_road_fixture.h"
#include "ops/road_fixture.h"

namespace {

using platform::FileOp;
using roadtest::Ansi;
using roadtest::Conflict;
using roadtest::Wide;

// Result code the fake library returns in the library-failure case; the expected error record
// carries this same value together with the text registered for it through SetErrorText.
constexpr uint32_t kLibraryFailure = 0xE0700041;

// Thirty-two bytes holding 0 through 31 in order, so each of the three report formats renders
// differently and can be checked exactly (see Report32).
std::string Digest32() {
  std::string digest;
  for (int i = 0; i < 32; ++i) digest += static_cast<char>(i);
  return digest;
}

// Fixture for HASH: each test scripts the digest the fake library hands out, writes input files,
// runs HashFiles on the listed names, then checks the in, out and err folders and the ops and
// error records.
class HashOps : public roadtest::CryptoRoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    // Fresh is also called between scenarios inside a test, so each scenario starts from the same
    // state SetUp gives.
    Fresh();
  }
  void Fresh() {
    FreshContext();
  }
  // Queues one successful OSTL_StrHashFile reply carrying digest as its output; a test hashing two
  // files scripts two replies, taken in call order.
  void ScriptDigest(const std::string& digest) {
    ostl_fake::Reply reply;
    reply.output = digest;
    ostl_fake::Script("OSTL_StrHashFile", reply);
  }
  // Every test expects 0 here even when the file fails: a file's failure shows only in the records
  // and folders, not in the call's result.
  uint32_t Hash(std::vector<std::wstring> names) {
    return HashFiles(Call(names));
  }
  // Expected ops-record text for a.txt, with inSize the input's size and reportSize the report's
  // size as decimal strings, e.g. "5" for "hello".
  std::wstring Message(const std::string& inSize, const std::wstring& report, const std::string& reportSize) const {
    return L"Rule 1. CS profile : 'cs-main' | Calculate hash of file " + In(L"a.txt") + L" (size: " + Wide(inSize) +
           L") and write outcome into file " + report + L" (size: " + Wide(reportSize) + L")";
  }
  // Ops-record text for a failed a.txt: both sizes are 0, the report is named as first chosen, and
  // the note about the error folder follows.
  std::wstring FailedMessage() const {
    return Message("0", Out(L"a.txt.hsh"), "0") + L". File moved to error directory with name " + Err(L"a.txt");
  }
  // Seven lines: the report's own path, then each format header followed by its digest line, all
  // ending in a bare \n.
  static std::string Report(const std::wstring& path, const std::string& f1, const std::string& f2,
                            const std::string& f3) {
    return Ansi(path) + "\nFile hash. Format #1\n" + f1 + "\nFile hash. Format #2\n" + f2 + "\nFile hash. Format #3\n" +
           f3 + "\n";
  }
  // Digest32 three ways: format 1 is uppercase hex in byte order (0x01 gives 01), format 2 swaps
  // the two hex digits of each byte (0x01 gives 10, 0x10 gives 01), format 3 is format 1 with the
  // bytes reversed (0x1F first).
  std::string Report32(const std::wstring& path) const {
    return Report(path, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
                  "00102030405060708090A0B0C0D0E0F001112131415161718191A1B1C1D1E1F1",
                  "1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100");
  }

};

TEST_F(HashOps, TheReportByteForByteAndTheDataFileBesideIt) {
  ScriptDigest(Digest32());
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  // The input has left the in folder; the data file and its report sit side by side in out, with
  // the data unchanged.
  EXPECT_EQ(Names(in), std::vector<std::wstring>{});
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"a.txt.hsh"}));
  EXPECT_EQ(Read(Out(L"a.txt")), "hello");
  const std::string report = Read(Out(L"a.txt.hsh"));
  EXPECT_EQ(report, Report32(Out(L"a.txt.hsh")));
  EXPECT_EQ(report.find('\r'), std::string::npos);
  // The report size in the record is taken from the written file, so it follows Report32's length
  // for this path.
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message("5", Out(L"a.txt.hsh"), std::to_string(report.size()))));
  EXPECT_EQ(ErrorRecords(), "");
  const auto calls = ostl_fake::CallsOf("OSTL_StrHashFile");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].context, contexts[0].context);
  // The library is asked with the algorithm identifier shown and the input's path under its
  // claimed .xtp name, not under a.txt.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"1.2.643.7.1.1.2.2", platform::PathFromWide(In(L"a.txt.xtp"))}));
  // One OSTL_FreeMem for the one hash call.
  EXPECT_EQ(ostl_fake::CallsOf("OSTL_FreeMem").size(), 1u);
}

TEST_F(HashOps, AnEmptyDigestStillGivesSevenLines) {
  ScriptDigest("");
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  // An empty digest still writes all three format headers, each followed by an empty line.
  EXPECT_EQ(Read(Out(L"a.txt.hsh")), Report(Out(L"a.txt.hsh"), "", "", ""));
  // HashReportText called directly with an empty blob gives the same shape: the path line, three
  // headers and three empty lines.
  EXPECT_EQ(HashReportText(L"/o/x.hsh", DataBlob{0, nullptr}),
            "/o/x.hsh\nFile hash. Format #1\n\nFile hash. Format #2\n\nFile hash. Format #3\n\n");
}

// Scripted random values that Conflict turns into the conflict names c1 and c2, so each scenario
// knows in advance which names it will see.
TEST_F(HashOps, ConflictNamesKeepTheReportAndTheDataFileTogether) {
  const uint32_t s1 = 5489, s2 = 42;
  const std::wstring c1 = Conflict(L"a.txt", s1), c2 = Conflict(L"a.txt", s2);

  // Report name taken: report and data file share the conflict stem C, and
  // the report's first line holds its own name.
  profile.renameConfFiles = 1;
  // Scripting s1 makes c1 the first conflict name tried.
  platform::UseScriptedRandom({s1});
  ScriptDigest(Digest32());
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt.hsh"), "older report");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt.hsh", c1, c1 + L".hsh"}));
  // The existing report is left as it was.
  EXPECT_EQ(Read(Out(L"a.txt.hsh")), "older report");
  EXPECT_EQ(Read(Out(c1)), "hello");
  EXPECT_EQ(Read(Out(c1 + L".hsh")), Report32(Out(c1 + L".hsh")));
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message("5", Out(c1 + L".hsh"), std::to_string(Read(Out(c1 + L".hsh")).size()))));

  // Data name taken: the pair moves to D; the report keeps its first path line.
  Fresh();
  profile.renameConfFiles = 1;
  platform::UseScriptedRandom({s1});
  ScriptDigest(Digest32());
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt"), "older data");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", c1, c1 + L".hsh"}));
  EXPECT_EQ(Read(Out(L"a.txt")), "older data");
  EXPECT_EQ(Read(Out(c1)), "hello");
  // The report was named a.txt.hsh when it was written, so its first line still says so although
  // it is stored as c1.hsh.
  EXPECT_EQ(Read(Out(c1 + L".hsh")), Report32(Out(L"a.txt.hsh")));
  EXPECT_EQ(OpsRecords(), OpsLine(true, Message("5", Out(c1 + L".hsh"), std::to_string(Read(Out(c1 + L".hsh")).size()))));

  // The first D's report name is taken: the data file moves on from D1 to D2.
  Fresh();
  profile.renameConfFiles = 1;
  // The first try lands on c1, whose report name is taken, so a second value is drawn and gives
  // c2.
  platform::UseScriptedRandom({s1, s2});
  ScriptDigest(Digest32());
  Write(In(L"a.txt"), "hello");
  Write(Out(L"a.txt"), "older data");
  Write(Out(c1 + L".hsh"), "older report");
  ASSERT_EQ(Hash({L"a.txt"}), 0u);
  std::vector<std::wstring> expected = {L"a.txt", c1 + L".hsh", c2, c2 + L".hsh"};
  // Where c1, c2 and a.txt fall in the sorted listing depends on the seeds, so the expectation is
  // sorted rather than written out in order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(out), expected);
  EXPECT_EQ(Read(Out(c2)), "hello");
  EXPECT_EQ(Read(Out(c1 + L".hsh")), "older report");
  EXPECT_EQ(ErrorRecords(), "");
}

// A data name that someone takes while its file waits to be put in place
// (here: while the next file is hashed): with renaming off the move fails as
// HASH's data move does, with it on the report and the data share one new
// stem.
TEST_F(HashOps, ADataNameTakenBeforeItIsPutInPlace) {
  const std::wstring c1 = Conflict(L"a.txt", 5489);
  for (const bool renaming : {false, true}) {
    SCOPED_TRACE(renaming ? "renaming on" : "renaming off");
    Fresh();
    profile.renameConfFiles = renaming ? 1 : 0;
    ScriptDigest(Digest32());
    ostl_fake::Reply second;
    second.output = Digest32();
    // Runs during the second hash call, the one for b.txt, after a.txt's report is written but
    // before a.txt's data file is moved into out.
    second.during = [&] {
      Write(Out(L"a.txt"), "someone's");
      platform::UseScriptedRandom({5489});  // the conflict name; the notes' names are made before
    };
    ostl_fake::Script("OSTL_StrHashFile", second);
    Write(In(L"a.txt"), "hello");
    Write(In(L"b.txt"), "world");
    ASSERT_EQ(Hash({L"a.txt", L"b.txt"}), 0u);
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    // Whoever took the name keeps it in both modes.
    EXPECT_EQ(Read(Out(L"a.txt")), "someone's");
    const std::wstring bReport = Out(L"b.txt.hsh");
    const std::string bDone = Ansi(L"Rule 1. CS profile : 'cs-main' | Calculate hash of file " + In(L"b.txt") +
                                   L" (size: 5) and write outcome into file " + bReport + L" (size: " +
                                   std::to_wstring(Report32(bReport).size()) + L")");
    if (!renaming) {
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"b.txt.hsh"}));
      EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
      // a.txt's failure record comes before b.txt's success record.
      EXPECT_EQ(OpsRecords(), OpsLine(false, FailedMessage()) + OpsLine(true, Wide(bDone)));
      // 183 for the taken data name; size 9 is the length of "someone's". With renaming off, a.txt
      // goes to err and no a.txt report stays in out.
      EXPECT_EQ(ErrorRecords(), ErrorLine(183, L"Cannot create a file when that file already exists",
                                          L"Rule 1. Moving file '" + In(L"a.txt") + L"' (size: 5) into '" +
                                              Out(L"a.txt") + L"' (size: 9)"));
    } else {
      EXPECT_EQ(Names(out), (std::vector<std::wstring>{L"a.txt", c1, c1 + L".hsh", L"b.txt", L"b.txt.hsh"}));
      EXPECT_EQ(Read(Out(c1)), "hello");
      // The report's first line names the report as first chosen.
      EXPECT_EQ(Read(Out(c1 + L".hsh")), Report32(Out(L"a.txt.hsh")));
      EXPECT_EQ(ErrorRecords(), "");
    }
  }
}

TEST_F(HashOps, FailuresWithTheirRecordsAndFileStates) {
  const uint32_t seed = 5489;
  const std::wstring c1 = Conflict(L"a.txt", seed);
  // Each case arranges its fault, gives the error record it expects and lists out's names after
  // the call; the input's fate and the ops record are the same for every case.
  struct Case {
    const char* name;
    std::function<void(HashOps&)> arrange;
    std::function<std::string(HashOps&)> errors;
    std::vector<std::wstring> outAfter;
  };
  const Case cases[] = {
      {"the library fails: an existing report stays as it was",
       [](HashOps& t) {
         t.Write(t.Out(L"a.txt.hsh"), "older report");
         ostl_fake::SetErrorText(kLibraryFailure, "Unknown hash algorithm");
         // A single stack entry; the expected record lists it as error number 1 with its message,
         // file and data on separate lines.
         ostl_fake::ScriptResult("OSTL_StrHashFile", kLibraryFailure, {{"no such digest", "hash.cpp", 40, "oid"}});
       },
       [](HashOps& t) {
         return t.ErrorLine(kLibraryFailure, L"Unknown hash algorithm", L"Rule 1. ",
                            L"OSTL stek, error number 1\r\nError: no such digest\r\nFile: hash.cpp\r\nData: oid\r\n");
       },
       {L"a.txt.hsh"}},
      {"report name taken, renaming off: code 80",
       [](HashOps& t) {
         t.ScriptDigest(Digest32());
         t.Write(t.Out(L"a.txt.hsh"), "older report");
       },
       [](HashOps& t) { return t.ErrorLine(80, L"The file exists", L"Rule 1. Create file " + t.Out(L"a.txt.hsh")); },
       {L"a.txt.hsh"}},
      {"a hundred report names taken",
       [c1](HashOps& t) {
         t.profile.renameConfFiles = 1;
         platform::UseScriptedRandom({5489});
         t.ScriptDigest(Digest32());
         t.Write(t.Out(L"a.txt.hsh"), "older report");
         // Only c1's report is taken, yet with this single scripted value each try gives c1 again,
         // so the attempts run out at 100.
         t.Write(t.Out(c1 + L".hsh"), "conflict");
       },
       [c1](HashOps& t) {
         return t.ErrorLine(80, L"The file exists",
                            L"Rule 1. Create file " + t.Out(c1 + L".hsh") +
                                L".\r\nCount of attempt's to rename conflict file reached 100");
       },
       {L"a.txt.hsh", c1 + L".hsh"}},
      {"data name taken, renaming off: 183, the new report deleted",
       [](HashOps& t) {
         t.ScriptDigest(Digest32());
         // "older data!" is 11 bytes, the size in the record; outAfter shows the new report
         // removed and the older file kept.
         t.Write(t.Out(L"a.txt"), "older data!");
       },
       [](HashOps& t) {
         return t.ErrorLine(183, L"Cannot create a file when that file already exists",
                            L"Rule 1. Moving file '" + t.In(L"a.txt") + L"' (size: 5) into '" + t.Out(L"a.txt") +
                                L"' (size: 11)");
       },
       {L"a.txt"}},
      {"a hundred data names taken",
       [c1](HashOps& t) {
         t.profile.renameConfFiles = 1;
         platform::UseScriptedRandom({5489});
         t.ScriptDigest(Digest32());
         t.Write(t.Out(L"a.txt"), "older data!");
         // "conflict" is 8 bytes, the size shown for the last target tried.
         t.Write(t.Out(c1), "conflict");
       },
       [c1](HashOps& t) {
         return t.ErrorLine(183, L"Cannot create a file when that file already exists",
                            L"Rule 1. Moving file '" + t.In(L"a.txt") + L"' (size: 5) into '" + t.Out(c1) +
                                L"' (size: 8).\r\nCount of attempt's to rename conflict file reached 100");
       },
       {L"a.txt", c1}},
      {"the report cannot be written: the cause code, the half report deleted",
       [](HashOps& t) {
         t.ScriptDigest(Digest32());
         platform::InjectFileFault(FileOp::Write, 1, 112);  // disk full: cause 13
       },
       [](HashOps& t) {
         // The failed write is recorded with half the full report's size; outAfter being empty
         // shows the partial report removed.
         const size_t half = t.Report32(t.Out(L"a.txt.hsh")).size() / 2;
         return t.ErrorLine(13, L"The disk is full",
                            L"Rule 1. Write into file " + t.Out(L"a.txt.hsh") + L" (size: " + std::to_wstring(half) +
                                L")");
       },
       {}},
      {"the report cannot be opened for writing",
       [](HashOps& t) {
         t.ScriptDigest(Digest32());
         platform::InjectFileFault(FileOp::Open, 3, 32);  // exclusive test, creation, then this
       },
       [](HashOps& t) {
         // Nothing was written when the open failed, hence size 0.
         return t.ErrorLine(32, L"The process cannot access the file because it is being used by another process",
                            L"Rule 1. Write into file " + t.Out(L"a.txt.hsh") + L" (size: 0)");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Write(In(L"a.txt"), "hello");
    c.arrange(*this);
    std::map<std::wstring, std::string> before;
    // Snapshot of everything already in out, so the checks below can prove that no failure changes
    // an existing file.
    for (const std::wstring& name : Names(out)) before[name] = Read(Out(name));
    ASSERT_EQ(Hash({L"a.txt"}), 0u);
    // Faults are cleared before the checks so the reads below are not hit by a fault still
    // pending.
    platform::ClearFileFaults();
    EXPECT_EQ(Names(in), std::vector<std::wstring>{});
    EXPECT_EQ(Names(err), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(Read(Err(L"a.txt")), "hello");
    // In each case out holds only what was there before: no new report or data file is left
    // behind.
    EXPECT_EQ(Names(out), c.outAfter);
    for (const auto& [name, content] : before) EXPECT_EQ(Read(Out(name)), content) << Ansi(name);
    // Every case gives the same ops record: sizes 0 and the move into the error folder.
    EXPECT_EQ(OpsRecords(), OpsLine(false, FailedMessage()));
    EXPECT_EQ(ErrorRecords(), c.errors(*this));
  }
}

}  // namespace
