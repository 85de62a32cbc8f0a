#include "platform/folder_users.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/win32_error.h"

using namespace platform;

namespace {

class FolderUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/halvarn-users-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("HALVARN_PLATFORM_ROOT", (root_ + "/root").c_str(), 1);
    folder_ = WideFromPath(root_ + "/in");
    ASSERT_EQ(CreateFolder(folder_), 0u);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::unsetenv("HALVARN_PLATFORM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A child process that serves `folder` until it is killed.
  void StartServing(const std::wstring& folder) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(report[0]);
      FolderUse use;
      const char joined = use.Join(folder) == ERROR_SUCCESS ? 0 : 1;
      if (::write(report[1], &joined, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(report[1]);
    char joined = 1;
    EXPECT_EQ(::read(report[0], &joined, 1), 1);
    ::close(report[0]);
    EXPECT_EQ(joined, 0);
  }

  void KillServing() {
    ASSERT_EQ(::kill(child_, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child_, nullptr, 0), child_);
    child_ = -1;
  }

  std::string root_;
  std::wstring folder_;
  pid_t child_ = -1;
};

TEST_F(FolderUseTest, AnotherProcessServesTheFolderUntilItDies) {
  // Alone, joined or not: nobody else.
  EXPECT_FALSE(OthersUseFolder(folder_));
  {
    FolderUse use;
    ASSERT_EQ(use.Join(folder_), 0u);
    EXPECT_FALSE(OthersUseFolder(folder_));

    // Another process, under another spelling of the folder (a symlink).
    const std::wstring link = WideFromPath(root_ + "/link");
    ASSERT_EQ(::symlink((root_ + "/in").c_str(), PathFromWide(link).c_str()), 0);
    StartServing(link);
    EXPECT_TRUE(OthersUseFolder(folder_));
    EXPECT_FALSE(OthersUseFolder(WideFromPath(root_)));  // another folder
    // Killed: the kernel drops its lock, nothing to clean.
    KillServing();
    EXPECT_FALSE(OthersUseFolder(folder_));
  }
  // Not joined here: another process is still seen.
  StartServing(folder_);
  EXPECT_TRUE(OthersUseFolder(folder_));
  KillServing();
  EXPECT_FALSE(OthersUseFolder(folder_));
  // Nothing was put into the folder itself.
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/in"));
}

TEST_F(FolderUseTest, ALockIsTestedWithoutBeingTaken) {
  const std::wstring path = folder_ + L"/note";
  EXPECT_FALSE(IsLockHeld(path));  // missing
  FileHandle held;
  ASSERT_EQ(OpenLocked(path, true, held), 0u);
  EXPECT_TRUE(IsLockHeld(path));
  EXPECT_TRUE(IsLockHeld(path));  // the test took nothing
  CloseFile(held);
  EXPECT_FALSE(IsLockHeld(path));
  FileHandle again;
  EXPECT_EQ(OpenLocked(path, false, again), 0u);
}

}  // namespace
