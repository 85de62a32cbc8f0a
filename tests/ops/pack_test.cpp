// PACK on real folders under a fixed clock: the count and size limits, the
// waiting time kept in the rule's timer across passes, the archive read back
// with minizip (entries, contents, OEM names, times), archive name conflicts,
// a file held by another process, and failures that leave no partial archive.
#include "service/ops/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <map>
#include <regex>

#include "common/result_codes.h"
#include "ops/road_fixture.h"
#include "platform/win32_error.h"
#include "service/engine/archive_codec.h"
#include "service/engine/error_folder.h"

namespace {

using roadtest::Ansi;
using roadtest::Wide;
using Names_ = std::vector<std::wstring>;

// One entry as read back: its stored (8-bit) name, data and time fields.
struct Entry {
  // Stored name exactly as minizip returns it, without conversion, so OEM-coded names are compared
  // byte for byte.
  std::string name;
  std::string data;
  // Date fields as minizip splits them from the entry's header.
  tm_unz date{};
  // Compression method code from the entry's header, compared against Z_DEFLATED.
  uLong method = 0;
};

// Every entry of an archive, in order, read with minizip; fails the test on
// any reading fault (CRC included).
std::vector<Entry> ReadArchive(const std::wstring& path) {
  std::vector<Entry> entries;
  // minizip opens by 8-bit path, so the wide path is converted first.
  unzFile zip = unzOpen64(platform::PathFromWide(path).c_str());
  EXPECT_NE(zip, nullptr) << Ansi(path);
  // When the open fails, the expectation above has already failed the test, and returning an empty
  // list keeps the loop from using a null handle.
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    // Zeroed buffer for the entry name, passed to minizip together with its size.
    char name[512] = {};
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    Entry entry;
    entry.name = name;
    entry.date = info.tmu_date;
    entry.method = info.compression_method;
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buffer[65536];
    // Reads in 64 KiB pieces until unzReadCurrentFile returns 0 at the entry's end or a negative
    // error code.
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.data.append(buffer, n);
    // Closing the entry is where minizip reports a CRC mismatch after a full read, so this check
    // covers the data as well as the close.
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << name;
    entries.push_back(entry);
  }
  unzClose(zip);
  return entries;
}

// Deterministic filler: each byte is the seed plus a value below 61, and the i / 1000 term shifts
// the cycle every thousand bytes so the data is not one short repeat. Example: i = 0 gives the
// seed, i = 1 gives seed + 7, and i = 1000 gives seed + 7001 % 61 = seed + 47.
std::string Pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + (i * 7 + i / 1000) % 61);
  return data;
}

class Pack : public roadtest::RoadTest {
 public:
  // Builds the fixture's call for the given names, sets the archive extension, and returns
  // PackFiles' result code unchanged.
  uint32_t Run(Names_ names, const std::wstring& ext = L"zip") {
    OperationCall call = Call(names);
    call.archiveExt = ext;
    return PackFiles(call);
  }
  // Runs with the list the folder holds, sorted by name.
  uint32_t RunFolder(const std::wstring& ext = L"zip") { return Run(Names(in), ext); }
  void Make(const std::wstring& name, const std::string& content) { Write(In(name), content); }
  // Text of the operation record. The count is the number of listed files the call received, not
  // how many were packed, as the tests with failed and skipped files show.
  std::wstring Message(size_t count, const std::wstring& archive, const std::string& size) const {
    return L"Rule 1. Packing '" + std::to_wstring(count) + L"' files from directory '" + in + L"' to archive '" +
           archive + L"' (size: " + Wide(size) + L")";
  }
  // Success record for a finished archive. Its size is the byte length of the archive as read back
  // from disk, so it depends on what the archive really holds.
  std::string Closing(size_t count, const std::wstring& archive) const {
    return OpsLine(true, Message(count, archive, std::to_string(Read(archive).size())));
  }
  // The local clock as the rule's timer holds it (the fixture's zone is UTC).
  static uint64_t StampNow() { return platform::FileTimeNow() / 10000 * 10000; }
};

// With archCount 2 and three files in name order, a.txt and b.txt fill the batch and c.txt stays
// for a later pass.
TEST_F(Pack, CountLimitPacksTheFirstNamesAndLeavesTheRest) {
  Rule().archName = L"batch";
  Rule().archCount = 2;
  Make(L"a.txt", "alpha");
  Make(L"b.txt", Pattern(3000, 'b'));
  Make(L"c.txt", "gamma");
  ASSERT_EQ(RunFolder(), 0u);

  const std::wstring archive = Out(L"batch.zip");
  const std::vector<Entry> entries = ReadArchive(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].data, "alpha");
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_EQ(entries[1].data, Pattern(3000, 'b'));
  // The 3000-byte pattern is stored deflated rather than raw.
  EXPECT_EQ(entries[1].method, static_cast<uLong>(Z_DEFLATED));
  EXPECT_EQ(Names(in), (Names_{L"c.txt"}));
  EXPECT_EQ(OpsRecords(), Closing(2, archive));
  EXPECT_EQ(ErrorRecords(), "");
  EXPECT_EQ(Rule().packTimer, 0u) << "a full batch leaves the timer alone";
}

// The archive of several inputs takes the bits they all have, as `cp`
// would give each one: a 0600 input among 0644 ones makes it 0600.
TEST_F(Pack, TheArchiveIsNoMoreOpenThanTheStrictestInput) {
  Rule().archName = L"batch";
  Rule().archCount = 3;
  // umask 022 makes the inputs start as 0644 before their modes are set; the old mask is saved so
  // it can be put back.
  const mode_t previous = ::umask(022);
  Make(L"a.txt", "alpha");
  Make(L"b.txt", "beta");
  Make(L"c.txt", "gamma");
  ASSERT_EQ(::chmod(platform::PathFromWide(In(L"a.txt")).c_str(), 0644), 0);
  ASSERT_EQ(::chmod(platform::PathFromWide(In(L"b.txt")).c_str(), 0640), 0);
  ASSERT_EQ(::chmod(platform::PathFromWide(In(L"c.txt")).c_str(), 0604), 0);
  // The result is kept and the mask restored before asserting, because a failing ASSERT returns at
  // once and would leave the process mask changed for later tests.
  const uint32_t result = RunFolder();
  ::umask(previous);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(ErrorRecords(), "");
  struct stat st {};
  ASSERT_EQ(::stat(platform::PathFromWide(Out(L"batch.zip")).c_str(), &st), 0);
  // 0644 & 0640 & 0604 = 0600, because only the owner's read and write bits are set in every
  // input.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
}

TEST_F(Pack, EmptyListAndTooFewWithoutTimeoutPackNothing) {
  Rule().archCount = 5;
  // An empty list is not an error and creates nothing.
  EXPECT_EQ(Run({}), 0u);
  for (const char* name : {"a", "b", "c"}) Make(Wide(name), name);
  // Three passes an hour apart, with archTimeout left as the fixture sets it, never reach
  // archCount 5, so nothing is packed and the timer is never stamped.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(RunFolder(), 0u);
    platform::AdvanceManualClock(3600 * 1000);
  }
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(in).size(), 3u);
  EXPECT_EQ(Rule().packTimer, 0u);
  EXPECT_EQ(OpsRecords(), "");
}

TEST_F(Pack, TimeoutCountsFromTheFirstPassThatFoundTooFew) {
  struct Case {
    int32_t timeoutMinutes;
  };
  // Each case starts from a fresh fixture through NewCase, with the timer cleared and three files,
  // which is fewer than archCount 5.
  for (const Case c : {Case{10}, Case{60}}) {
    SCOPED_TRACE(c.timeoutMinutes);
    NewCase();
    Rule().archCount = 5;
    Rule().archTimeout = static_cast<uint32_t>(c.timeoutMinutes);
    Rule().packTimer = 0;
    for (const char* name : {"a", "b", "c"}) Make(Wide(name), name);

    ASSERT_EQ(RunFolder(), 0u);
    const uint64_t first = StampNow();
    EXPECT_EQ(Rule().packTimer, first) << "the first pass only stamps the timer";
    // Stops one second short: for 10 minutes the clock moves 600000 - 1000 = 599000 ms, so the
    // wait is not yet over and the timer keeps its first stamp.
    platform::AdvanceManualClock(static_cast<uint64_t>(c.timeoutMinutes) * 60000 - 1000);
    ASSERT_EQ(RunFolder(), 0u);
    EXPECT_EQ(Rule().packTimer, first);
    EXPECT_EQ(Names(out), Names_{});

    // The last second brings the wait to exactly the timeout, which is enough to pack the three
    // files.
    platform::AdvanceManualClock(1000);
    ASSERT_EQ(RunFolder(), 0u);
    EXPECT_EQ(Rule().packTimer, StampNow()) << "set again to the moment of packing";
    EXPECT_EQ(Names(in), Names_{});
    ASSERT_EQ(Names(out).size(), 1u);
    EXPECT_EQ(ReadArchive(Out(Names(out)[0])).size(), 3u);
    // The record is searched for rather than compared whole, because the archive's default name is
    // only known from the folder.
    EXPECT_NE(OpsRecords().find(Ansi(Message(3, Out(Names(out)[0]), std::to_string(Read(Out(Names(out)[0])).size())))),
              std::string::npos);
  }
}

TEST_F(Pack, TheTimerIsReadAsASignedCountAndDefaultNamesFollowTheClock) {
  // "ArchTimeout" 0xFFFFFFFF is -1: wait without end.
  Rule().archCount = 3;
  // Read as signed, this value is -1, so the single file waits without end and the timer stays at
  // zero instead of being stamped.
  Rule().archTimeout = 0xFFFFFFFFu;
  Make(L"a", "a");
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Rule().packTimer, 0u);
  // "ArchCount" -1: every listed file; an empty name: the clock's default name.
  Rule().archCount = 0xFFFFFFFFu;
  // With archCount meaning all files and an empty extension, the one file is packed under the
  // clock's default name with no extension added.
  ASSERT_EQ(RunFolder(L""), 0u);
  EXPECT_EQ(Names(out), (Names_{L"2026.12.13 9.5.7"}));
}

TEST_F(Pack, SizeLimitDropsLargeAndClaimedNamesAndEndsTheBatchPastTheLimit) {
  Rule().archName = L"sized";
  Rule().archSize = 100;
  // In list order: 40, 150, 50 and 30 KB, and a claimed name.
  const Names_ list = {L"k40", L"k150", L"k50", L"k30", L"old.xtp"};
  Make(L"k40", Pattern(40 * 1024, 'a'));
  Make(L"k150", Pattern(150 * 1024, 'b'));
  Make(L"k50", Pattern(50 * 1024, 'c'));
  Make(L"k30", Pattern(30 * 1024, 'd'));
  Make(L"old.xtp", "claimed earlier");
  // Running total against the limit of 100: k40 gives 40; k150 alone is over 100 and is dropped;
  // k50 brings the total to 90; k30 brings it to 120, is still packed and ends the batch; old.xtp
  // stays in place with no record.
  ASSERT_EQ(Run(list), 0u);

  const std::vector<Entry> entries = ReadArchive(Out(L"sized.zip"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "k40");
  EXPECT_EQ(entries[1].name, "k50");
  EXPECT_EQ(entries[2].name, "k30");
  EXPECT_EQ(entries[2].data, Pattern(30 * 1024, 'd'));
  EXPECT_EQ(Names(in), (Names_{L"k150", L"old.xtp"}));
  EXPECT_EQ(OpsRecords(), Closing(3, Out(L"sized.zip"))) << "no record for the dropped names";
  EXPECT_EQ(ErrorRecords(), "");

  // Only files above the limit: nothing packed, nothing written.
  NewCase();
  Rule().archSize = 100;
  Make(L"big", Pattern(101 * 1024, 'e'));
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(OpsRecords(), "");
}

TEST_F(Pack, WithoutSizeLimitAClaimedNameIsRecordedAsSkipped) {
  Rule().archName = L"b";
  Make(L"a.txt", "a");
  Make(L"z.xtp", "claimed");
  ASSERT_EQ(Run({L"a.txt", L"z.xtp"}), 0u);
  const std::wstring archive = Out(L"b.zip");
  EXPECT_EQ(ReadArchive(archive).size(), 1u);
  // A failure record for the claimed name comes first, then the closing record, and both count the
  // two listed files; the archive size in the failure record is written as 0.
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(2, archive, "0")) + Closing(2, archive));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultTempFileSkipped, L"File '" + In(L"z.xtp") + L"' with temporate extension xtp was skipped",
                      L""));
}

TEST_F(Pack, EntriesCarryOemNamesTimesAndExactContents) {
  // The bars around YYYYMMDD_hhmmss mark a pattern filled from the fixture clock, giving the name
  // checked below, from which the colon is gone.
  Rule().archName = L"Arch_:|YYYYMMDD_hhmmss|";
  const std::wstring cyrillic = L"\u041e\u0442\u0447\u0451\u0442.txt";  // "Отчёт.txt"
  Make(cyrillic, "report");
  Make(L"empty", "");
  // The sizes cover an empty file, an exact mebibyte and one ending 17 bytes past half a mebibyte,
  // so entries of uneven length are read back whole.
  Make(L"mega", Pattern(1024 * 1024, 'm'));
  Make(L"odd", Pattern(512 * 1024 + 17, 'o'));
  // 2026-03-07 10:20:30 UTC, the fixture's local time.
  ASSERT_EQ(platform::SetLastWriteTime(In(L"empty"), platform::FileTimeFromUnix(1772878830)), 0u);
  ASSERT_EQ(RunFolder(L"pk"), 0u);

  const std::wstring archive = Out(L"Arch_20261213_090507.pk");
  // Keyed by name because only the set of entries is checked here, not their order.
  std::map<std::string, Entry> byName;
  for (const Entry& entry : ReadArchive(archive)) byName[entry.name] = entry;
  ASSERT_EQ(byName.size(), 4u);
  const std::string oemName = "\x8E\xE2\xE7\xF1\xE2.txt";  // CP866
  ASSERT_EQ(byName.count(oemName), 1u);
  EXPECT_EQ(byName[oemName].data, "report");
  EXPECT_EQ(byName["empty"].data, "");
  EXPECT_EQ(byName["mega"].data, Pattern(1024 * 1024, 'm'));
  EXPECT_EQ(byName["odd"].data, Pattern(512 * 1024 + 17, 'o'));
  const tm_unz& date = byName["empty"].date;
  EXPECT_EQ(date.tm_year, 2026u);
  // tm_mon counts from zero, so the third month reads 2.
  EXPECT_EQ(date.tm_mon, 2u);
  EXPECT_EQ(date.tm_mday, 7u);
  EXPECT_EQ(date.tm_hour, 10u);
  EXPECT_EQ(date.tm_min, 20u);
  EXPECT_EQ(date.tm_sec, 30u);
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(OpsRecords(), Closing(4, archive));
}

TEST_F(Pack, ATakenArchiveNameFailsThePassOrTakesAConflictName) {
  // The backslash and slash around the name are removed, so the archive is daily.zip, which
  // already exists.
  Rule().archName = L"\\daily/";
  Write(Out(L"daily.zip"), "earlier archive");
  Make(L"a", "a");
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(in), (Names_{L"a"})) << "nothing claimed";
  // The earlier archive is neither overwritten nor renamed.
  EXPECT_EQ(Read(Out(L"daily.zip")), "earlier archive");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(1, Out(L"daily.zip"), "0")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"daily.zip")));

  // With renameConfFiles set, the taken name makes the new archive take a conflict name of the
  // form daily~hex.zip beside the old one.
  profile.renameConfFiles = 1;
  ASSERT_EQ(RunFolder(), 0u);
  Names_ archives = Names(out);
  ASSERT_EQ(archives.size(), 2u);
  // Folder order is not relied on, so the new archive is whichever of the two names is not
  // daily.zip.
  const std::wstring renamed = archives[0] == L"daily.zip" ? archives[1] : archives[0];
  EXPECT_TRUE(std::regex_match(Ansi(renamed), std::regex("daily~[0-9a-f]{1,8}\\.zip"))) << Ansi(renamed);
  EXPECT_EQ(ReadArchive(Out(renamed)).size(), 1u);
  EXPECT_EQ(Read(Out(L"daily.zip")), "earlier archive");
}

TEST_F(Pack, AllConflictNamesTakenIsRecordedAndNothingIsClaimed) {
  Rule().archName = L"daily";
  profile.renameConfFiles = 1;
  Write(Out(L"daily.zip"), "x");
  // Every random value is 7, so MakeConflictName here and each retry inside PackFiles produce the
  // same suffix; 200 values cover this call and the hundred attempts the error text reports.
  platform::UseScriptedRandom(std::vector<uint32_t>(200, 7));  // every try makes the same name
  std::wstring taken = Out(L"daily" + MakeConflictName(L"") + L".zip");
  // Occupying that name means every conflict name tried is taken.
  Write(taken, "y");
  Make(L"a", "a");
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(in), (Names_{L"a"}));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(80, L"The file exists",
                      L"Rule 1. Create file " + taken + L".\r\nCount of attempt's to rename conflict file reached 100"));
}

TEST_F(Pack, AFileHeldByAnotherProcessIsLeftForALaterPass) {
  Rule().archName = L"held";
  Make(L"a", "a");
  Make(L"b", "b");
  // b is held open by another process for the whole first pass.
  fixtures::HeldOpen holder(In(L"b"));
  ASSERT_TRUE(holder.Held());
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(ReadArchive(Out(L"held.zip")).size(), 1u);
  EXPECT_EQ(Names(in), (Names_{L"b"})) << "the held file keeps its name";
  EXPECT_EQ(Names(err), Names_{});
  // The held file is only recorded under its failed rename and is not moved to the error folder.
  EXPECT_NE(ErrorRecords().find("Rename file '" + Ansi(In(L"b"))), std::string::npos) << ErrorRecords();
  EXPECT_NE(OpsRecords().find(Ansi(Message(2, Out(L"held.zip"), "0"))), std::string::npos);

  // Once the file is released, the next pass packs b into a new archive with its content intact.
  holder.Release();
  Rule().archName = L"later";
  ASSERT_EQ(RunFolder(), 0u);
  const std::vector<Entry> entries = ReadArchive(Out(L"later.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "b");
}

TEST_F(Pack, AReadOnlyFileGoesToTheErrorFolderAndTheBatchGoesOn) {
  Rule().archName = L"ro";
  Make(L"a", "a");
  Make(L"b", "b");
  Make(L"c", "c");
  // b cannot be claimed while it is read-only, so it is moved to the error folder while a and c
  // are still packed.
  ASSERT_EQ(platform::SetReadOnly(In(L"b"), true), 0u);
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(ReadArchive(Out(L"ro.zip")).size(), 2u);
  EXPECT_EQ(Names(err), (Names_{L"b"}));
  EXPECT_EQ(Names(in), Names_{});
  const std::wstring archive = Out(L"ro.zip");
  // One failure record naming b's error-folder path comes first, then the closing record, and both
  // count the three listed files.
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(3, archive, "0") + L". File moved to error directory with name " +
                                             Err(L"b")) +
                              Closing(3, archive));
}

TEST_F(Pack, ABatchWhoseFilesAllFailStillClosesAnEmptyArchive) {
  Rule().archName = L"none";
  Make(L"a", "a");
  Make(L"b", "b");
  for (const wchar_t* name : {L"a", L"b"}) ASSERT_EQ(platform::SetReadOnly(In(name), true), 0u);
  ASSERT_EQ(RunFolder(), 0u);
  const std::wstring archive = Out(L"none.zip");
  // Only the end record of the central directory: minizip's reader refuses
  // an archive without entries, so its bytes are compared.
  EXPECT_EQ(Read(archive), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(Names(err), (Names_{L"a", L"b"}));
  // Each failure names only its own target.
  const std::wstring moved = L". File moved to error directory with name ";
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(2, archive, "0") + moved + Err(L"a")) +
                              OpsLine(false, Message(2, archive, "0") + moved + Err(L"b")) + Closing(2, archive));
}

TEST_F(Pack, ARecordThatCannotBeWrittenEndsTheCallWithoutAnArchive) {
  Rule().archName = L"fatal";
  Make(L"a", "a");
  Make(L"b", "b");
  ASSERT_EQ(platform::SetReadOnly(In(L"b"), true), 0u);
  // The log folder lies below the regular file a, so no record can be written; unlike the other
  // failures, this one makes PackFiles return nonzero.
  LogSink badLogs{In(L"a") + L"/logs", L"sales"};  // below a regular file
  Names_ names = Names(in);
  EXPECT_NE(PackFiles(MakeOperationCall(names, contexts, 0, profile, badLogs, settings)), 0u);
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(in), (Names_{L"a"})) << "the packed file takes its name back";
  // b's move to the error folder happened before the failing record and is not undone.
  EXPECT_EQ(Names(err), (Names_{L"b"}));
}

TEST_F(Pack, AFailedReadLeavesNoPartialArchive) {
  Rule().archName = L"broken";
  Make(L"a", Pattern(1000, 'a'));
  Make(L"b", Pattern(700 * 1024, 'b'));
  Make(L"c", "c");
  // The second read of b (its last piece) fails after its entry was begun.
  platform::InjectFileFault(platform::FileOp::Read, 3, platform::ERROR_READ_FAULT);
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(out), Names_{}) << "the archive is deleted";
  EXPECT_EQ(Names(err), (Names_{L"b"}));
  EXPECT_EQ(Names(in), (Names_{L"a", L"c"})) << "a takes its name back, c was not reached";
  // a's content is unchanged after it takes its name back.
  EXPECT_EQ(Read(In(L"a")), Pattern(1000, 'a'));
  const std::wstring archive = Out(L"broken.zip");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(3, archive, "0") + L". File moved to error directory with name " +
                                             Err(L"b")));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(platform::ERROR_READ_FAULT, L"The system cannot read from the specified device",
                      L"Rule 1. Read file " + In(L"b") + L" (size: " + std::to_wstring(700 * 1024) + L")"));

  // The next pass packs what is left.
  platform::ClearFileFaults();
  ASSERT_EQ(RunFolder(), 0u);
  const std::vector<Entry> entries = ReadArchive(archive);
  // Only a and c remain, with a first in name order.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, Pattern(1000, 'a'));
}

TEST_F(Pack, AnArchiveThatCannotBeWrittenIsDeleted) {
  Rule().archName = L"full";
  Make(L"a", Pattern(5000, 'a'));
  Make(L"b", Pattern(5000, 'b'));
  // The first write, the header of a's entry, fails: the disk is full.
  platform::InjectFileFault(platform::FileOp::Write, 1, platform::ERROR_DISK_FULL);
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(out), Names_{}) << "no partial archive";
  // Only a, whose entry failed, goes to the error folder.
  EXPECT_EQ(Names(err), (Names_{L"a"}));
  EXPECT_EQ(Names(in), (Names_{L"b"})) << "b was not reached and keeps its name";
  const std::wstring archive = Out(L"full.zip");
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(2, archive, "0") + L". File moved to error directory with name " +
                                             Err(L"a")));
  // The archive's size: its writer still holds it open, so it cannot be
  // opened to be sized ("0").
  EXPECT_EQ(ErrorRecords(), ErrorLine(ArchiveErrArchivedWrite, L"Archived data writing to file failure",
                                      L"Rule 1. Archive file '" + In(L"a") + L"' (size: 5000) into file '" + archive +
                                          L"' (size: 0)"));
}

TEST_F(Pack, AnArchiveFolderThatCannotTakeTheArchiveIsRecorded) {
  Rule().archName = L"x";
  // The archive folder does not exist, so creating the archive fails before any file is claimed.
  Rule().pathOut = out + L"/missing";
  Make(L"a", "a");
  ASSERT_EQ(RunFolder(), 0u);
  EXPECT_EQ(Names(in), (Names_{L"a"}));
  const std::wstring archive = out + L"/missing/x.zip";
  EXPECT_EQ(OpsRecords(), OpsLine(false, Message(1, archive, "0")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(ArchiveErrArchivedCreate, L"Archived data file creation failure", L""));
}

TEST_F(Pack, AFileOfFourGibibytesIsRefusedNotTruncated) {
  Rule().archName = L"huge";
  Make(L"small", "s");
  Make(L"huge", "");
  // A sparse file of 0x100000000 bytes, one past the largest 32-bit size, reaches the size check
  // without writing 4 GiB of data.
  ASSERT_EQ(::truncate(platform::PathFromWide(In(L"huge")).c_str(), 0x100000000LL), 0);
  ASSERT_EQ(RunFolder(), 0u);
  const std::vector<Entry> entries = ReadArchive(Out(L"huge.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "small");
  // The oversized file is moved to the error folder while the small one is packed alone.
  EXPECT_EQ(Names(err), (Names_{L"huge"}));
  EXPECT_NE(ErrorRecords().find("Rule 1. Get size of file " + Ansi(In(L"huge"))), std::string::npos);
}

TEST_F(Pack, TheStopEventDeletesTheArchiveAndReturnsTheFiles) {
  Rule().archName = L"stopped";
  Make(L"a", "a");
  platform::Event stop(true, true);
  // The stop event is installed for this run only and cleared right after, so later tests run
  // without it.
  g_stopEvent.store(&stop);
  ASSERT_EQ(RunFolder(), 0u);
  g_stopEvent.store(nullptr);
  // A stop leaves neither an archive nor a record, and a keeps its name.
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(Names(in), (Names_{L"a"}));
  EXPECT_EQ(OpsRecords(), "");
}

}  // namespace
