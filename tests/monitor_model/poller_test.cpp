// The poll loop's body and the loop, against log folders the service's own
// writer filled; the file times are set explicitly wherever "changed" matters.
#include "monitor/model/poller.h"

#include <gtest/gtest.h>

#include "monitor/model/discovery.h"
#include "monitor/model/settings.h"
#include "monitor_fixture.h"
#include "service/engine/messages.h"

using quessel::LinesHandOff;
using quessel::LinesMode;
using quessel::LogKind;

namespace {

// Records what the poller hands over; can be made to abort.
class RecordingOutput : public quessel::PollerOutput {
 public:
  // Each hand-off is kept; once abortAfter is nonzero and that many have arrived, the flag is set
  // and false is returned, which makes PollOnce end the poll with false; abortAfter 0 never
  // aborts.
  bool Deliver(LinesHandOff handOff) override {
    handOffs.push_back(std::move(handOff));
    if (abortAfter > 0 && handOffs.size() >= abortAfter) aborted = true;
    return !aborted;
  }
  // Stays true once Deliver has set it.
  bool Aborted() const override { return aborted; }
  // Boxes are collected, not shown, so tests can check their text and owned flag.
  void Show(const quessel::MonitorBox& box) override { boxes.push_back(box); }

  std::vector<LinesHandOff> handOffs;
  std::vector<quessel::MonitorBox> boxes;
  size_t abortAfter = 0;
  bool aborted = false;
};

class PollerTest : public monitortest::MonitorTest {
 protected:
  // Builds the profile list discovery would build, with the errors log named by " - errors"; each
  // profile starts with fresh read positions, so the first poll reads every file as new.
  void Follow(std::initializer_list<const wchar_t*> profiles) {
    state.logPath = logs;
    for (const wchar_t* name : profiles) {
      quessel::ProfileLogState profile;
      profile.name = name;
      profile.errorsLogName = std::wstring(name) + L" - errors";
      state.profiles.push_back(profile);
    }
  }
  // One poll; what it handed over.
  std::vector<LinesHandOff> Poll() {
    // Only the hand-offs are cleared per poll; boxes pile up across polls until a test clears
    // them.
    output.handOffs.clear();
    EXPECT_TRUE(quessel::PollOnce(state, output));
    return output.handOffs;
  }
  // A service start: its start line makes the errors log.
  void Start(const std::wstring& profile) { Record(profile, 0, kLogServiceStart); }
  // Changes only the file's write time, making a file look changed without new bytes; 0 means the
  // call succeeded.
  void Touch(const std::wstring& name, platform::FileTime time) {
    ASSERT_EQ(platform::SetLastWriteTime(In(name), time), 0u);
  }
  // Joins the lines of one kind from all hand-offs, in delivery order, across file parts and
  // pieces.
  static std::vector<std::wstring> All(const std::vector<LinesHandOff>& handOffs, LogKind kind) {
    std::vector<std::wstring> lines;
    for (const LinesHandOff& h : handOffs)
      if (h.kind == kind) lines.insert(lines.end(), h.lines.begin(), h.lines.end());
    return lines;
  }

  quessel::PollerState state;
  RecordingOutput output;
};

TEST_F(PollerTest, SeveralPartsAreReadInOrderThenOnlyFromTheHighestPart) {
  Follow({L"main"});
  Start(L"main");
  sizeLimit = 1;  // 1000 bytes a file
  // At this limit the start line and 30 records fill three parts: the day's unsuffixed file, .01
  // and .02.
  for (int i = 0; i < 30; ++i) Record(L"main", 0, L"Rule 1. File 'f" + std::to_wstring(i) + L".txt' (size: 10) hashed");
  ASSERT_TRUE(platform::FileExists(In(L"2026.12.13.02 main.txt")));
  ASSERT_FALSE(platform::FileExists(In(L"2026.12.13.03 main.txt")));

  std::vector<LinesHandOff> first = Poll();
  ASSERT_EQ(first.size(), 4u);  // three parts of operations, then the errors file
  EXPECT_EQ(first[0].lines, Lines(L"2026.12.13 main.txt"));
  EXPECT_EQ(first[1].lines, Lines(L"2026.12.13.01 main.txt"));
  EXPECT_EQ(first[2].lines, Lines(L"2026.12.13.02 main.txt"));
  EXPECT_EQ(first[3].kind, LogKind::Errors);
  EXPECT_EQ(first[0].mode, LinesMode::NewFile);
  // 31 lines are the start line and the 30 records; the stored part becomes the highest one read.
  EXPECT_EQ(All(first, LogKind::Operations).size(), 31u);
  EXPECT_EQ(state.profiles[0].operations.part, 2);

  // Earlier parts are not probed again, whatever their times.
  Touch(L"2026.12.13 main.txt", platform::FileTimeNow() + 10'000'000'000ULL);
  EXPECT_TRUE(Poll().empty());
  Record(L"main", 2, L"Rule 1. one more");
  // The failed record goes to both logs: part .02 gives a one-line Growth hand-off, the errors
  // file another, and no box appears.
  const std::vector<LinesHandOff> next = Poll();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].mode, LinesMode::Growth);
  ASSERT_EQ(next[0].lines.size(), 1u);  // one new line, not the file again
  EXPECT_NE(next[0].lines[0].find(L"one more"), std::wstring::npos);
  EXPECT_EQ(next[1].kind, LogKind::Errors);
  EXPECT_EQ(next[1].lines.size(), 1u);
  EXPECT_TRUE(output.boxes.empty());
}

TEST_F(PollerTest, ANewDayAfterTheLastPartIsReadOnePollLaterAndOlderDaysNeverAgain) {
  Follow({L"main"});
  At(2026, 12, 12, 23, 0, 0);
  Start(L"main");
  sizeLimit = 1;
  // At 1000 bytes a file, 45 records reach part .03 of the previous day.
  for (int i = 0; i < 45; ++i) Record(L"main", 0, L"Rule 1. File 'f" + std::to_wstring(i) + L".txt' (size: 10) hashed");
  ASSERT_TRUE(platform::FileExists(In(L"2026.12.12.03 main.txt")));
  Poll();
  ASSERT_EQ(state.profiles[0].operations.part, 3);

  At(2026, 12, 13, 0, 0, 5);
  Start(L"main");
  Record(L"main", 0, L"Rule 1. new day");
  ASSERT_TRUE(platform::FileExists(In(L"2026.12.13 main.txt")));
  // The previous day changes too: it is never read again.
  Append(L"2026.12.12.03 main.txt", "23:59:59 12/12/2026 | Profile: main | Success | late\r\n");
  EXPECT_TRUE(All(Poll(), LogKind::Operations).empty());  // part 0 is below the stored part 3
  // The poll that sees the new day only lowers the stored part to 0; the new file is read whole on
  // the next poll.
  EXPECT_EQ(state.profiles[0].operations.part, 0);
  const std::vector<LinesHandOff> read = Poll();
  EXPECT_EQ(All(read, LogKind::Operations), Lines(L"2026.12.13 main.txt"));
  EXPECT_EQ(read.front().mode, LinesMode::NewFile);
  // The late line appended to the previous day's part .03 is never handed over.
  EXPECT_TRUE(Poll().empty());
}

TEST_F(PollerTest, UnchangedFilesAreNotHandedOverAndATimeChangeAloneHandsOverNothingNew) {
  Follow({L"main"});
  Start(L"main");
  Record(L"main", 0, L"one");
  ASSERT_EQ(Poll().size(), 2u);
  EXPECT_TRUE(Poll().empty());
  // A later write time alone triggers a read of the operations file, but with no bytes past the
  // stored position the Growth hand-off has no lines; the untouched errors file is skipped.
  Touch(L"2026.12.13 main.txt", platform::FileTimeNow() + 10'000'000ULL);
  const std::vector<LinesHandOff> touched = Poll();
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_TRUE(touched[0].lines.empty());
  EXPECT_EQ(touched[0].mode, LinesMode::Growth);
}

TEST_F(PollerTest, ALastLineIsHandedOverOnceCompleteAndAShortenedFileIsReadAgain) {
  Follow({L"main"});
  Start(L"main");
  Record(L"main", 0, L"one");
  Poll();
  // A line without its CRLF is held back: the change gives an empty hand-off, and the line comes
  // whole once the rest is appended.
  Append(L"2026.12.13 main.txt", "09:05:07 13/12/2026 | Profile: main | Succ");
  const std::vector<LinesHandOff> partial = Poll();
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_TRUE(partial[0].lines.empty());
  Append(L"2026.12.13 main.txt", "ess | two\r\n");
  const std::vector<LinesHandOff> completed = Poll();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].lines, std::vector<std::wstring>{L"09:05:07 13/12/2026 | Profile: main | Success | two"});

  // After the deletion the writer's new file holds one line, shorter than the stored position, so
  // the poller starts over in Reread mode and hands over just that line.
  ASSERT_EQ(platform::DeleteFile(In(L"2026.12.13 main.txt")), 0u);
  Record(L"main", 0, L"three");
  const std::vector<LinesHandOff> reread = Poll();
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].mode, LinesMode::Reread);
  EXPECT_EQ(reread[0].lines.size(), 1u);
}

TEST_F(PollerTest, OnlyAProfilesOwnFilesAreRead) {
  Follow({L"sales", L"errors"});
  // Names chosen to collide: "north sales" ends with "sales", "errors" is itself a followed
  // profile, and "x - errors" and "x" yield files that look like another profile's errors log.
  for (const wchar_t* profile : {L"sales", L"north sales", L"errors", L"x - errors", L"x"}) {
    Start(profile);
    Record(profile, 0, std::wstring(L"written by ") + profile);
  }
  const std::vector<LinesHandOff> read = Poll();
  for (const LinesHandOff& h : read) {
    // Each operations line must carry its own profile's name between separators, so no hand-off
    // mixes profiles.
    const std::wstring own = state.profiles[h.profile].name;
    if (h.kind != LogKind::Operations) continue;
    for (const std::wstring& line : h.lines)
      EXPECT_NE(line.find(L"| " + std::wstring(kMsgProfileWord) + own + L" | "), std::wstring::npos) << platform::WideToUtf8(line);
  }
  EXPECT_EQ(All(read, LogKind::Operations).size(), 4u);  // two lines of each profile
  // Four hand-offs: the operations and errors log of each followed profile, nothing from the
  // others.
  EXPECT_EQ(read.size(), 4u);
  EXPECT_TRUE(output.boxes.empty());
}

TEST_F(PollerTest, AFolderNamedLikeALogIsNotReadAndADeletedKindShowsItsBoxEveryPoll) {
  Follow({L"main"});
  Start(L"main");
  Record(L"main", 0, L"one");
  // A folder named like a later day's log is not taken as the newest day, so the real file is
  // read.
  ASSERT_EQ(platform::CreateFolder(In(L"2026.12.14 main.txt")), 0u);
  EXPECT_EQ(All(Poll(), LogKind::Operations), Lines(L"2026.12.13 main.txt"));

  ASSERT_EQ(platform::DeleteFile(In(L"2026.12.13 main - errors.txt")), 0u);
  Record(L"main", 0, L"two");
  for (int poll = 0; poll < 2; ++poll) {
    output.boxes.clear();
    // While the errors log is missing the whole profile is skipped, and the same box is shown
    // again at each poll.
    EXPECT_TRUE(Poll().empty());  // the operations are not read either
    ASSERT_EQ(output.boxes.size(), 1u);
    EXPECT_EQ(output.boxes[0].text,
              monitortest::Filled(quessel::kSearchByTemplate, quessel::LogSearchTemplate(logs, L"main - errors")) +
                  L".\r\nError 0x2 - The system cannot find the file specified.\r\n");
    EXPECT_TRUE(output.boxes[0].owned);
  }
  Start(L"main");
  output.boxes.clear();
  // Once the errors log is back the operations kept their position: "two" and the new start line
  // arrive once each, and the box stops.
  EXPECT_EQ(All(Poll(), LogKind::Operations).size(), 2u);  // "two" and the start line, once each
  EXPECT_TRUE(output.boxes.empty());
}

TEST_F(PollerTest, AFileThatCannotBeOpenedIsSkippedWithItsBox) {
  Follow({L"main"});
  Start(L"main");
  // The injected fault makes the operations file's open fail; the box starts with the kOpeningFile
  // text and carries the system error, and the poll goes on.
  platform::InjectFileFault(platform::FileOp::Open, 1, 5);
  const std::vector<LinesHandOff> read = Poll();
  ASSERT_EQ(output.boxes.size(), 1u);
  const std::wstring opening = monitortest::Filled(quessel::kOpeningFile, L"");
  EXPECT_EQ(output.boxes[0].text.substr(0, opening.size()), opening);
  EXPECT_NE(output.boxes[0].text.find(L"Error 0x5 - Access is denied."), std::wstring::npos);
  EXPECT_EQ(read.size(), 1u);  // the errors file is still read
}

TEST_F(PollerTest, ALongReadIsHandedOverInPiecesAndAnAbortStopsThePoll) {
  Follow({L"main"});
  Start(L"main");
  std::string big;
  const std::string line = "09:05:07 13/12/2026 | Profile: main | Success | " + std::string(200, 'x') + "\r\n";
  while (big.size() < quessel::kHandOffBytes + quessel::kHandOffBytes / 2) big += line;
  // big holds equal lines adding up to more than one and a half hand-off limits, so a single read
  // must be split.
  Append(L"2026.12.13 main.txt", big);
  const std::vector<LinesHandOff> read = Poll();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].mode, LinesMode::NewFile);
  EXPECT_EQ(read[1].mode, LinesMode::Growth);
  // Pieces of one read: the first NewFile, the rest Growth; big is a whole number of equal lines,
  // so the division counts them exactly, plus the start line, and the third hand-off is the errors
  // file.
  EXPECT_EQ(read[0].lines.size() + read[1].lines.size(), big.size() / line.size() + 1);  // and the start line

  // The window closes during the first hand-off of the next poll.
  Append(L"2026.12.13 main.txt", line);
  Record(L"main", 5, L"failed");
  output.handOffs.clear();
  // The first Deliver returns false, so PollOnce stops at once and returns false; the errors line
  // from "failed" is not handed over in this poll.
  output.abortAfter = 1;
  EXPECT_FALSE(quessel::PollOnce(state, output));
  EXPECT_EQ(output.handOffs.size(), 1u);
}

// Answers the loop's waits from a script and records them.
class ScriptedStop : public quessel::StopSignal {
 public:
  // Keeps a reference to the state to record idle at each wait, so the state must outlive this
  // object.
  explicit ScriptedStop(std::vector<bool> answers, quessel::PollerState& state) : answers_(answers), state_(state) {}
  bool WaitForStop(uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    idleAtWait.push_back(state_.idle);
    // Past the script's end every wait answers stop, so a short or empty script always ends the
    // loop.
    const bool stop = next_ >= answers_.size() || answers_[next_];
    ++next_;
    return stop;
  }
  std::vector<uint32_t> waits;
  std::vector<bool> idleAtWait;

 private:
  std::vector<bool> answers_;
  size_t next_ = 0;
  quessel::PollerState& state_;
};

TEST_F(PollerTest, TheLoopPollsBetweenItsWaitsAndTakesAZeroPeriodAsOneSecond) {
  Follow({L"main"});
  Start(L"main");
  ASSERT_EQ(quessel::SaveMonitorTimeout(1, Report()), quessel::SaveTimeoutResult::Stored);
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath, platform::KEY_ALL_ACCESS,
                                   key),
            0u);
  // Writes 0 as a 4-byte REG_DWORD straight into the value, bypassing SaveMonitorTimeout, to test
  // how the loop takes a zero period.
  const uint32_t zero = 0;
  ASSERT_EQ(platform::RegSetValueEx(key, L"Monitor timeout", platform::REG_DWORD, &zero, 4), 0u);
  platform::RegCloseKey(key);

  ScriptedStop stop({false, false, false, true}, state);
  EXPECT_EQ(quessel::MonitorThreadProc(state, stop, output), 0u);
  // Each cycle is a 1 ms wait while not idle and a period wait while idle; the zero period becomes
  // 1000 ms, and the fourth answer stops the loop in the second period wait, after two polls.
  EXPECT_EQ(stop.waits, (std::vector<uint32_t>{1, 1000, 1, 1000}));
  EXPECT_EQ(stop.idleAtWait, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(state.idle);
  EXPECT_EQ(output.handOffs.size(), 2u);  // both logs once: the second poll found nothing changed
}

TEST_F(PollerTest, WithoutTheMonitorKeyTheThreadEndsAfterAnUnownedBox) {
  Follow({L"main"});
  ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, quessel::kMonitorKeyPath), 0u);
  ScriptedStop stop({}, state);
  // Without the key the thread returns 1 before any wait, after one box, not owned, naming the key
  // path.
  EXPECT_EQ(quessel::MonitorThreadProc(state, stop, output), 1u);
  EXPECT_TRUE(stop.waits.empty());
  ASSERT_EQ(output.boxes.size(), 1u);
  EXPECT_FALSE(output.boxes[0].owned);
  EXPECT_EQ(output.boxes[0].text,
            monitortest::Filled(quessel::kOpenRegisterKey, L"HKEY_CURRENT_USER\\SOFTWARE\\ORLANT\\halvarnwatch") +
                L".\r\nError 0x2 - The system cannot find the file specified.\r\n");
}

TEST_F(PollerTest, PagesFedByThePollerShowEveryRecordOnce) {
  Follow({L"main"});
  Start(L"main");
  Record(L"main", 0, L"first");
  quessel::OperationsPage page;
  // Feeds only operations hand-offs, in the mode the poller chose, as a window would.
  auto feed = [&] {
    for (const LinesHandOff& h : Poll())
      if (h.kind == LogKind::Operations) quessel::OnOperationsRead(page, h.lines, h.mode);
  };
  feed();
  Record(L"main", 0, L"same second");
  feed();
  At(8, 0, 0);
  Record(L"main", 2, L"after the clock went back");
  feed();
  feed();
  // Four feeds, three records and the start line: the same-second record and the one after the
  // clock went back each appear once, and the last feed adds nothing.
  ASSERT_EQ(page.rows.size(), 4u);  // the start line first
  EXPECT_EQ(page.rows[2].text, L"same second");
  EXPECT_EQ(page.rows[3].text, L"after the clock went back");
}

TEST(SelectLastDayTest, KeepsTheNewestDaysOwnFilesByRisingPart) {
  struct Case {
    std::vector<std::wstring> names;
    std::vector<std::wstring> kept;
    int64_t maximumPart;
  };
  // Parts sort by number, so 99 comes before 100; only the newest day is kept even when older days
  // have higher parts; names with another profile, a one-digit month, no space, two part numbers
  // or another extension are dropped; no file of p gives an empty list and 0.
  const Case cases[] = {
      {{L"2026.12.13.100 p.txt", L"2026.12.13.99 p.txt", L"2026.12.13 p.txt"},
       {L"2026.12.13 p.txt", L"2026.12.13.99 p.txt", L"2026.12.13.100 p.txt"},
       100},
      {{L"2026.12.14 p.txt", L"2026.12.13.05 p.txt", L"2025.12.31.07 p.txt"}, {L"2026.12.14 p.txt"}, 0},
      {{L"2026.12.13.01 p.txt", L"2026.12.13.01 north p.txt", L"2026.12.13 x - p.txt", L"2026.1.13 p.txt",
        L"2026.12.13p.txt", L"2026.12.13.01.02 p.txt", L"2026.12.13 p.txt.bak"},
       {L"2026.12.13.01 p.txt"},
       1},
      {{L"2027.01.01 other.txt"}, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<quessel::LogFile> kept;
    EXPECT_EQ(quessel::SelectLastDayLogFiles(kept, c.names, L"p"), c.maximumPart);
    std::vector<std::wstring> names;
    for (const quessel::LogFile& file : kept) names.push_back(file.name);
    EXPECT_EQ(names, c.kept);
  }
}

TEST_F(PollerTest, DiscoveryFindsProfilesWithBothLogs) {
  for (const wchar_t* profile : {L"main", L"north sales", L"x - errors", L"a.b"}) Start(profile);
  Record(L"test", 0, L"operations only");  // no errors log: not shown
  ASSERT_EQ(platform::CreateFolder(In(L"2026.12.13 folder.txt")), 0u);
  ASSERT_EQ(platform::CreateFolder(In(L"2026.12.13 folder - errors.txt")), 0u);
  std::vector<quessel::ProfileLogState> profiles;
  // Profiles need both logs as files: the operations-only profile and both folders are left out,
  // the call returns 0 and shows no box.
  ASSERT_EQ(quessel::DiscoverProfiles(logs, profiles, Report()), 0u);
  std::vector<std::wstring> names;
  for (const quessel::ProfileLogState& p : profiles) names.push_back(p.name);
  // "a.b" is cut to "a", which has no errors log of that name; "x - errors" looks like an errors log.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"main", L"north sales"}));
  EXPECT_EQ(profiles[0].errorsLogName, L"main - errors");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(ProfileNamesTest, OnlyExactLogNamesThatCanNameAProfileAreTaken) {
  const std::vector<std::wstring> names = {
      L"2026.12.13 back\\slash.txt",  L"2026.12.13 back\\slash - errors.txt",
      L"2026.12.13 ctl\x01.txt",        L"2026.12.13 ctl\x01 - errors.txt",
      L"2026.12.13 tab\tname.txt",      L"2026.12.13 tab\tname - errors.txt",
      L"2026.12.1x loose.txt",          L"2026.12.13 loose - errors.txt",
      L"2026.12.13 ok.txt",             L"2026.12.13.01 ok - errors.txt",
  };
  // Backslash, control and tab characters rule a name out, as does a malformed day, which leaves
  // "loose" with no operations log; "ok" pairs with an errors log in part .01.
  const std::vector<quessel::ProfileLogState> profiles = quessel::ProfilesFromLogNames(names);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, L"ok");
}

TEST_F(PollerTest, AnEmptyFolderShowsTheDiscoveryBox) {
  std::vector<quessel::ProfileLogState> profiles;
  // With no log file the call returns 2 and shows one box: the failed search, its system error and
  // kNoLogFilesFound.
  EXPECT_EQ(quessel::DiscoverProfiles(logs, profiles, Report()), 2u);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, monitortest::Filled(quessel::kSearchLogFiles, logs) +
                                     L".\r\nError 0x2 - The system cannot find the file specified.\r\n" +
                                     quessel::kNoLogFilesFound);
}

}  // namespace
