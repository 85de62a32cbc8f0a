/*
 * Tests named locks shared between processes: a forked child takes a lock and holds it until
 * SIGKILL, while the test process checks that the same name is refused and that the lock is freed
 * once the holder dies. Each test points HALVARN_PLATFORM_ROOT at a fresh temporary folder, and
 * TearDown kills and reaps any holder still alive. The last test covers how names map to lock
 * files and which Win32 codes failures give.
 */
#include "platform/instance_lock.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/locations.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace {

constexpr const wchar_t* kName = L"ZEMRA VO KVAR Service - configuration";

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", root_.c_str(), 1);
  }
  // Kills and reaps a holder left running when a test stops early, so no child outlives the
  // fixture.
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Starts a child process that takes the lock, reports its result (one
  // byte: 0 taken, else not) and then holds it until it is killed.
  char StartHolder(const std::wstring& name) {
    // The pipe makes the parent wait until the child has tried the lock.
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(report[0]);
      NamedLockHandle held;
      const char taken = AcquireNamedLock(name, held) == ERROR_SUCCESS ? 0 : 1;
      // The child ends only through _exit or SIGKILL and never returns into the test framework;
      // pause keeps it, and its handle, alive.
      if (::write(report[1], &taken, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(report[1]);
    char taken = 1;
    EXPECT_EQ(::read(report[0], &taken, 1), 1);
    ::close(report[0]);
    return taken;
  }

  void KillHolder() {
    // SIGKILL gives the child no chance to release the lock, so only its death can free it;
    // reaping it first makes sure it is gone before the next acquire.
    ASSERT_EQ(::kill(child_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child_, &status, 0), child_);
    EXPECT_TRUE(WIFSIGNALED(status));
    child_ = -1;
  }

  std::string root_;
  pid_t child_ = -1;
};

TEST_F(InstanceLockTest, HeldByAnotherProcessUntilItDies) {
  ASSERT_EQ(StartHolder(kName), 0);
  NamedLockHandle second;
  // The failed call leaves the handle not held, and the same handle is reused once the holder is
  // dead.
  EXPECT_EQ(AcquireNamedLock(kName, second), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(second.Held());
  // Another name is another lock.
  NamedLockHandle other;
  EXPECT_EQ(AcquireNamedLock(L"Quessel", other), ERROR_SUCCESS);

  KillHolder();  // the kernel releases the dead holder's lock
  EXPECT_EQ(AcquireNamedLock(kName, second), ERROR_SUCCESS);
  EXPECT_TRUE(second.Held());
}

TEST_F(InstanceLockTest, ReleasedByReleaseOrDestructionAndRefusedTwiceInOneProcess) {
  {
    NamedLockHandle first;
    ASSERT_EQ(AcquireNamedLock(kName, first), ERROR_SUCCESS);
    NamedLockHandle again;
    // A second handle in the same process is refused too.
    EXPECT_EQ(AcquireNamedLock(kName, again), ERROR_ALREADY_EXISTS);
    ReleaseNamedLock(first);
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(AcquireNamedLock(kName, again), ERROR_SUCCESS);
    NamedLockHandle moved = std::move(again);
    EXPECT_TRUE(moved.Held());
    EXPECT_FALSE(again.Held());
  }
  // Every handle is gone: another process can take it.
  EXPECT_EQ(StartHolder(kName), 0);
}

TEST_F(InstanceLockTest, NamesMapToTheirOwnFilesAndFailuresHaveWin32Codes) {
  const std::wstring locks = UserDataFolder() + L"/locks/";
  // A slash becomes %2F and a percent sign %25, so an escaped name cannot reach another name's
  // file; ".." only gains ".lock" and names no folder.
  EXPECT_EQ(NamedLockPath(L"a/b"), locks + L"a%2Fb.lock");
  EXPECT_EQ(NamedLockPath(L"a%2Fb"), locks + L"a%252Fb.lock");
  EXPECT_EQ(NamedLockPath(L".."), locks + L"...lock");
  NamedLockHandle handle;
  EXPECT_EQ(AcquireNamedLock(L"", handle), ERROR_INVALID_PARAMETER);
  // A name too long for a file name.
  EXPECT_EQ(AcquireNamedLock(std::wstring(300, L'x'), handle), ERROR_FILENAME_EXCED_RANGE);
  // The locks folder cannot be made: a file stands where it should be.
  std::filesystem::remove_all(PathFromWide(UserDataFolder() + L"/locks"));
  // A plain file named locks is put where the locks folder belongs, so making that folder fails
  // with ERROR_FILE_EXISTS.
  std::filesystem::create_directories(PathFromWide(UserDataFolder()));
  std::ofstream(PathFromWide(UserDataFolder() + L"/locks")) << "not a folder";
  EXPECT_EQ(AcquireNamedLock(kName, handle), ERROR_FILE_EXISTS);
  EXPECT_FALSE(handle.Held());
}

}  // namespace
