#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include <gtest/gtest.h>

namespace base {
namespace {

// A copy or a move would leave two holders closing one descriptor.
static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(!std::is_move_constructible_v<UniqueFd> && !std::is_move_assignable_v<UniqueFd>);

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Releases the descriptor and then reports EIO, as a file system that lost a write does.
int closeLosingAWrite(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

TEST(UniqueFdTest, ClosesOnceWhicheverWayItEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    const UniqueFd read(fds[0]);
    EXPECT_TRUE(read.Valid());
    EXPECT_EQ(read.Get(), fds[0]);
  }
  EXPECT_FALSE(isOpen(fds[0]));

  UniqueFd write(fds[1]);
  EXPECT_TRUE(write.Close("close pipe").has_value());
  EXPECT_FALSE(isOpen(fds[1]));
  EXPECT_FALSE(write.Valid());
  EXPECT_TRUE(write.Close("close pipe").has_value());  // nothing left to close

  UniqueFd none(-1);
  EXPECT_FALSE(none.Valid());
  EXPECT_TRUE(none.Close("close nothing").has_value());
}

TEST(UniqueFdTest, AFailingCloseIsReportedWithItsErrno) {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  UniqueFd f(fd, closeLosingAWrite);
  const Status st = f.Close("close out.png");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "close out.png: Input/output error");
  ASSERT_NE(As<ErrnoErrorNode>(st.error()), nullptr);
  EXPECT_EQ(As<ErrnoErrorNode>(st.error())->Errno(), EIO);
  EXPECT_FALSE(f.Valid());
  EXPECT_FALSE(isOpen(fd));
}

}  // namespace
}  // namespace base
