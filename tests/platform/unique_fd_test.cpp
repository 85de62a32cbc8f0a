// unique_fd: one close per descriptor, whoever ends up holding it, and errno
// left as the failure that a closing path is about to report.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhoeverHoldsIt) {
  int raw = -1;
  {
    unique_fd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid());
    raw = first.get();
    unique_fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    unique_fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  // Given up: the new holder closes it; reset takes another.
  unique_fd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int given = held.release();
  EXPECT_FALSE(held.valid());
  EXPECT_TRUE(IsOpen(given));
  held.reset(given);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  held.reset(other);
  EXPECT_FALSE(IsOpen(given));
  EXPECT_TRUE(IsOpen(other));
  EXPECT_EQ(held.close(), 0);
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(held.close(), 0);  // nothing held: nothing to close
}

TEST(UniqueFd, ClosingKeepsErrno) {
  unique_fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  errno = ENOSPC;
  fd.reset();
  EXPECT_EQ(errno, ENOSPC);
  {
    const unique_fd gone(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    errno = EACCES;
  }
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace platform
