// EXEC on real folders with real programs (cp, cat, find, sleep, touch; never a
// shell): names with blanks, quotes, ';' and "$(...)" reaching the program as
// one argument, the per-file checks, the wait for the program, programs that
// cannot start, the OEM conversion and the stop event.
#include "service/ops/exec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/result_codes.h"
#include "fixtures/poll.h"
#include "ops/road_fixture.h"
#include "platform/sync.h"

namespace {

using fixtures::HeldOpen;
using Names_ = std::vector<std::wstring>;

constexpr const wchar_t* kCopyTemplate = L"/usr/bin/cp :|$F| :|$OUT|";

class Exec : public roadtest::RoadTest {
 public:
  uint32_t Run(std::vector<std::wstring> names) { return ExecuteCommand(Call(names)); }

  std::wstring Executing(const std::wstring& commandLine) const {
    return L"Rule 1. Executing file '" + commandLine + L"' in directory '" + in + L"'";
  }
  std::wstring CopyLine(const std::wstring& name) const { return L"/usr/bin/cp " + In(name) + L" " + out; }
  std::wstring Moved(const std::wstring& name) const { return L". File moved to error directory with name " + Err(name); }

  // Runs cp for each of the files named (made with their own content): each
  // is copied, one success record each, and the inputs stay for the program
  // to consume.
  void ExpectEachCopied(const Names_& names) {
    for (const std::wstring& name : names) Write(In(name), "data of " + roadtest::Ansi(name));
    Rule().execName = kCopyTemplate;
    EXPECT_EQ(Run(names), 0u);
    std::string expected;
    for (const std::wstring& name : names) {
      EXPECT_EQ(Read(Out(name)), "data of " + roadtest::Ansi(name)) << roadtest::Ansi(name);
      expected += OpsLine(true, Executing(CopyLine(name)));
    }
    EXPECT_EQ(OpsRecords(), expected);
    EXPECT_EQ(ErrorRecords(), "");
    Names_ sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Names(in), sorted);
    EXPECT_EQ(Names(out), sorted);
  }
};

TEST(ExecNames, BaseNameAndExtensionSplitAtTheFirstDot) {
  struct Case {
    std::wstring name, base, extension;
  };
  const Case cases[] = {
      {L"a.txt", L"a", L"txt"},
      {L"report.tar.gz", L"report", L"tar.gz"},
      {L"README", L"README", L""},
      {L".profile", L".profile", L""},
      // A '.' with nothing after it stays in the base name: base and
      // extension always join back into the name.
      {L"end.", L"end.", L""},
      {L"a..b", L"a", L".b"},
  };
  for (const Case& c : cases) {
    std::wstring base, extension;
    SplitExecName(c.name, base, extension);
    EXPECT_EQ(base, c.base) << roadtest::Ansi(c.name);
    EXPECT_EQ(extension, c.extension) << roadtest::Ansi(c.name);
  }
}

TEST_F(Exec, EveryFileNameReachesTheProgramAsOneArgument) {
  ExpectEachCopied({L"a b.txt", L"it's \"q\".txt", L"x;y.txt", L"$(touch pwned).txt", L"Отчёт 1.txt"});
  // Nothing ran a shell.
  EXPECT_FALSE(platform::PathExists(L"pwned"));
}

TEST_F(Exec, FileNamesWithoutAnExtensionNameTheFileItself) { ExpectEachCopied({L".profile", L"README", L"end."}); }

TEST_F(Exec, PerFileChecksBeforeTheRun) {
  Rule().execName = kCopyTemplate;
  const auto first = [&] { return Executing(L"/usr/bin/cp :|$F| :|$OUT|"); };

  // A claimed name is skipped with its record; a missing one is recorded.
  Write(In(L"a.txt.xtp"), "half");
  EXPECT_EQ(Run({L"a.txt.xtp", L"gone.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(false, first()) + OpsLine(false, first()));
  EXPECT_EQ(ErrorRecords(),
            ErrorLine(ResultTempFileSkipped, L"File '" + In(L"a.txt.xtp") + L"' with temporate extension xtp was skipped",
                      L"") +
                ErrorLine(ResultFileNotFound, L"File '" + In(L"gone.txt") + L"' was selected for handling but was not found",
                          L""));
  EXPECT_EQ(Names(in), Names_{L"a.txt.xtp"});
  EXPECT_EQ(Names(out), Names_{});

  // An existing "Path Out"/name sends the input to the error folder with 80,
  // though the command line does not use that name.
  NewCase();
  Rule().execName = kCopyTemplate;
  Write(In(L"a.txt"), "new");
  Write(Out(L"a.txt"), "old");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(false, first() + Moved(L"a.txt")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(80, L"The file exists", L"Rule 1. Create file " + Out(L"a.txt")));
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Read(Err(L"a.txt")), "new");
  EXPECT_EQ(Read(Out(L"a.txt")), "old");

  // With "Rename conf files" a free conflict name lets the program run.
  NewCase();
  Rule().execName = L"/usr/bin/touch :|$OUT|/ran-:|$N|";
  profile.renameConfFiles = 1;
  Write(In(L"a.txt"), "new");
  Write(Out(L"a.txt"), "old");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(true, Executing(L"/usr/bin/touch " + out + L"/ran-a")));
  EXPECT_EQ(Names(in), Names_{L"a.txt"});
  EXPECT_EQ(Names(out), (Names_{L"a.txt", L"ran-a"}));

  // A file that another process holds open is not run; the platform refuses
  // its move into the error folder as well, so it stays for a later pass.
  NewCase();
  Rule().execName = kCopyTemplate;
  Write(In(L"held.txt"), "hello");
  {
    HeldOpen holder(In(L"held.txt"));
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(Run({L"held.txt"}), 0u);
  }
  EXPECT_EQ(Names(in), Names_{L"held.txt"});
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(OpsRecords(), OpsLine(false, first() + Moved(L"held.txt")));
  const std::string errors = ErrorRecords();
  const std::string openLine = "Rule 1. Open file " + roadtest::Ansi(In(L"held.txt")) + " (size: ";
  EXPECT_NE(errors.find("Error 0x20 - The process cannot access the file because it is being used by another "
                        "process. " + openLine),
            std::string::npos)
      << errors;
}

TEST_F(Exec, AProgramThatCannotStart) {
  // Per file: the input goes to the error folder.
  Rule().execName = L"/nowhere/conv :|$F|";
  Write(In(L"a.txt"), "hello");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(false, Executing(L"/nowhere/conv " + In(L"a.txt")) + Moved(L"a.txt")));
  EXPECT_EQ(ErrorRecords(), ErrorLine(3, L"The system cannot find the path specified", L""));
  EXPECT_EQ(Names(in), Names_{});
  EXPECT_EQ(Read(Err(L"a.txt")), "hello");

  // Single run: one record per pass, every file stays.
  NewCase();
  Rule().execName = L"/nowhere/sweep :|$IN|";
  Write(In(L"a.txt"), "hello");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  const std::string failed = OpsLine(false, Executing(L"/nowhere/sweep " + in));
  EXPECT_EQ(OpsRecords(), failed + failed);
  EXPECT_EQ(Names(in), Names_{L"a.txt"});
  EXPECT_EQ(Names(err), Names_{});

  // An empty template names no program.
  NewCase();
  Write(In(L"a.txt"), "hello");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_EQ(OpsRecords(), OpsLine(false, Executing(L"")));
  EXPECT_EQ(Names(in), Names_{L"a.txt"});
}

TEST_F(Exec, ASingleRunIsWaitedForAndTakesTheFolderAsOneArgument) {
  // find runs sleep and then touch: "done" exists only once the whole program
  // has ended, and find sees the folder only when its name stays one argument.
  const std::wstring odd = in + L"/in dir; $(touch pwned)";
  ASSERT_EQ(platform::CreateFolderTree(odd), 0u);
  Rule().pathIn = odd;
  Rule().execName = L"/usr/bin/find :|$IN| -maxdepth 0 -exec /usr/bin/sleep 0.3 ; -exec /usr/bin/touch :|$OUT|/done ;";
  Write(odd + L"/a.txt", "hello");
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  EXPECT_TRUE(platform::PathExists(Out(L"done")));
  EXPECT_EQ(Names(odd), Names_{L"a.txt"});
  EXPECT_EQ(OpsRecords(), OpsLine(true, L"Rule 1. Executing file '/usr/bin/find " + odd +
                                            L" -maxdepth 0 -exec /usr/bin/sleep 0.3 ; -exec /usr/bin/touch " + out +
                                            L"/done ;' in directory '" + odd + L"'"));
  EXPECT_FALSE(platform::PathExists(L"pwned"));
  EXPECT_FALSE(platform::PathExists(in + L"/pwned"));
}

TEST(ExecWait, MinutesToMillisecondsWithoutWrapping) {
  EXPECT_EQ(ExecWaitMilliseconds(0), platform::INFINITE);
  EXPECT_EQ(ExecWaitMilliseconds(1), 60000u);
  EXPECT_EQ(ExecWaitMilliseconds(5), 300000u);
  EXPECT_EQ(ExecWaitMilliseconds(71582), 4294920000u);
  // 71583 minutes would wrap to a wait of a few seconds.
  EXPECT_EQ(ExecWaitMilliseconds(71583), platform::INFINITE - 1);
  EXPECT_EQ(ExecWaitMilliseconds(0xFFFFFFFFu), platform::INFINITE - 1);
}

TEST_F(Exec, TheOemFlagPassesEveryArgumentThroughTheOemPage) {
  // 'Ж' is in both pages and reaches cp; '€' is not in the OEM page and
  // reaches it as '?', so its file is not found and not copied.
  Rule().execName = L"/usr/bin/cp :|$O2C$F| :|$OUT|";
  Write(In(L"Ж.txt"), "zhe");
  Write(In(L"€.txt"), "euro");
  EXPECT_EQ(Run({L"Ж.txt", L"€.txt"}), 0u);
  EXPECT_EQ(Read(Out(L"Ж.txt")), "zhe");
  EXPECT_EQ(Names(out), Names_{L"Ж.txt"});
  EXPECT_EQ(Names(in), (Names_{L"Ж.txt", L"€.txt"}));
}

TEST_F(Exec, TheStopEventRunsNothing) {
  Write(In(L"a.txt"), "hello");
  platform::Event stop(true, true);
  g_stopEvent.store(&stop);
  Rule().execName = kCopyTemplate;
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  Rule().execName = L"/usr/bin/touch :|$OUT|/done";
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  g_stopEvent.store(nullptr);
  EXPECT_EQ(Names(out), Names_{});
  EXPECT_EQ(OpsRecords(), "");
}

TEST_F(Exec, AStopRequestEndsTheWaitAndLeavesTheProgramRunning) {
  // The program marks its start, reads a named pipe (the gate) to its end,
  // then marks its end: it cannot end before the test opens the gate, so
  // the call must come back on the stop request alone. Timed waits need the
  // real clock (the fixture's stands still).
  platform::UseRealClock();
  const std::string gate = platform::PathFromWide(Out(L"gate"));
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // Opening the gate for writing and closing it gives its reader the end of
  // the pipe; the open fails until the reader has the pipe open.
  const auto openGate = [&] {
    return fixtures::PollUntil([&] {
      const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    });
  };
  Rule().execName = L"/usr/bin/find :|$IN| -maxdepth 0 -exec /usr/bin/touch :|$OUT|/started ; -exec /usr/bin/cat "
                    L":|$OUT|/gate ; -exec /usr/bin/touch :|$OUT|/ended ;";
  Write(In(L"a.txt"), "hello");
  platform::Event stop(true, false);
  g_stopEvent.store(&stop);
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    if (fixtures::PollUntil([&] { return platform::PathExists(Out(L"started")); })) platform::SetEvent(stop);
    // A call that does not come back on the stop is let go through the gate:
    // the program ends first, and the test fails below instead of hanging.
    if (!fixtures::PollUntil([&] { return returned.load(); }, std::chrono::minutes(2))) openGate();
  });
  EXPECT_EQ(Run({L"a.txt"}), 0u);
  returned = true;
  const bool endedBeforeReturn = platform::PathExists(Out(L"ended"));
  stopper.join();
  g_stopEvent.store(nullptr);
  EXPECT_TRUE(platform::PathExists(Out(L"started")));
  EXPECT_FALSE(endedBeforeReturn);
  std::string records;
  for (const std::wstring& name : Names(logs)) records += Read(logs + L"/" + name);
  EXPECT_NE(records.find("| Success | Rule 1. Executing file '/usr/bin/find "), std::string::npos);
  // The program was left running: once the gate opens it goes on to its end.
  EXPECT_TRUE(openGate());
  EXPECT_TRUE(fixtures::PollUntil([&] { return platform::PathExists(Out(L"ended")); }));
}

TEST_F(Exec, AnUnwritableLogEndsTheCall) {
  Rule().execName = kCopyTemplate;
  Write(In(L"a.txt"), "hello");
  ASSERT_EQ(platform::RemoveFolderTree(logs), 0u);
  EXPECT_NE(Run({L"a.txt", L"b.txt"}), 0u);
}

}  // namespace
