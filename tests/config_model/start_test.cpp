/*
 * Tests the single-instance start check. A forked child process takes the named lock under the
 * program title and keeps it until the test's LockHolder is destroyed. While the child holds it,
 * TakeSingleInstance must fail and show one warning box. Once the child has exited, the lock can
 * be taken. A second test puts a plain file where the lock folder should be, so making the lock
 * fails and an error box is shown.
 */
#include "config/model/start.h"

#include <sys/wait.h>
#include <unistd.h>

#include "config_fixture.h"

using namespace tallowen;
using namespace config_tests;

namespace {

using StartTest = ConfigFixture;

// Another process holds the program's lock until the test lets it go.
class LockHolder {
 public:
  LockHolder() {
    // The child sends its one-byte result back through ready. The release pipe carries no data:
    // the child's read returns only when the parent's write end is closed.
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      platform::NamedLockHandle lock;
      // held is 1 only when AcquireNamedLock returns 0.
      char held = platform::AcquireNamedLock(Texts().programTitle, lock) == 0 ? 1 : 0;
      (void)!::write(ready[1], &held, 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Only the write end of release is kept. Closing it in the destructor ends the child's
    // blocking read, and the child then exits.
    release_ = release[1];
    char held = 0;
    // This blocks until the child has tried the lock, so the test never checks the lock before it
    // is taken.
    EXPECT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 1);
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_);
    // waitpid comes after the close, so by the time the destructor returns the child has ended and
    // no longer holds the lock.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST_F(StartTest, SecondCopyShowsAlreadyStartedAndEndsUntilTheFirstEnds) {
  {
    LockHolder first;
    platform::NamedLockHandle lock;
    EXPECT_FALSE(TakeSingleInstance(messages_, lock));
    EXPECT_FALSE(lock.Held());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, L"ZEMRA VO KVAR Service - configuration allready started");
    EXPECT_EQ(boxes_.shown[0].caption, L"ZEMRA VO KVAR Service - configuration");
    EXPECT_EQ(boxes_.shown[0].type, uikit::MB_OK | uikit::MB_ICONWARNING);
    EXPECT_EQ(boxes_.shown[0].owner, nullptr);
  }
  // The first copy has ended: the next start takes the lock.
  platform::NamedLockHandle lock;
  // The scope above has destroyed the LockHolder, so the child has already been reaped here.
  EXPECT_TRUE(TakeSingleInstance(messages_, lock));
  EXPECT_TRUE(lock.Held());
  // The count stays 1 because a successful take shows no box.
  EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST_F(StartTest, LockThatCannotBeMadeIsReported) {
  // The lock folder's place is taken by a file.
  std::filesystem::path locks = platform::PathFromWide(platform::NamedLockPath(L"x"));
  // The folder two levels up is made so that fopen can create a file at the lock folder's own
  // path, which then cannot be used as a directory.
  std::filesystem::create_directories(locks.parent_path().parent_path());
  std::FILE* file = std::fopen(locks.parent_path().c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  platform::NamedLockHandle lock;
  EXPECT_FALSE(TakeSingleInstance(messages_, lock));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.rfind(L"Create programm process mutex.\r\n", 0), 0u) << platform::WideToUtf8(boxes_.shown[0].text);
  EXPECT_EQ(boxes_.shown[0].type & uikit::MB_ICONMASK, uikit::MB_ICONERROR);
}

}  // namespace
