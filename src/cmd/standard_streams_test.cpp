#include "cmd/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/style/width.h"
#include "tests/support/stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unwritable.h"

namespace cmd {
namespace {

// Closes `closed`, reserves the standard numbers, then checks from inside the child: each closed
// number is open read-only (a write fails with EBADF, a read ends at once), the others are
// untouched, and a file opened afterwards gets a number above 2. Exits 0 when all holds, else
// names the first fault on standard error (which may be among the closed) and exits 1.
[[noreturn]] void reserveAndCheck(const std::vector<int>& closed, const std::string& file) {
  std::vector<int> flagsBefore(3);
  for (int fd = 0; fd <= 2; ++fd) flagsBefore[static_cast<size_t>(fd)] = fcntl(fd, F_GETFL);
  // A copy of standard error for the verdict, whatever becomes of fd 2.
  const int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  auto fail = [report](const char* what, int fd) {
    dprintf(report, "fd %d: %s\n", fd, what);
    std::_Exit(1);
  };
  for (int fd : closed) close(fd);
  if (!OccupyClosedStandardFds()) fail("OccupyClosedStandardFds failed", -1);
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) fail("still closed", fd);
    bool wasClosed = false;
    for (int c : closed) wasClosed = wasClosed || c == fd;
    if (!wasClosed) {
      if (flags != flagsBefore[static_cast<size_t>(fd)]) fail("an open number was changed", fd);
      continue;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) fail("not read-only", fd);
    errno = 0;
    if (write(fd, "x", 1) != -1 || errno != EBADF) fail("a write did not fail with EBADF", fd);
    char c;
    if (read(fd, &c, 1) != 0) fail("a read did not end at once", fd);
  }
  const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (opened <= STDERR_FILENO) fail("a new file took a standard number", opened);
  std::_Exit(0);
}

class OccupyClosedStandardFdsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  testsupport::TempDir dir_;
};

TEST_F(OccupyClosedStandardFdsDeathTest, ClosedNumbersAreHeldAndOpenOnesLeftAlone) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"standard output", {1}},
      {"standard error", {2}},
      {"input and output", {0, 1}},
      {"all three", {0, 1, 2}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.File(std::string("user-file-") + c.name);
    EXPECT_EXIT(reserveAndCheck(c.closed, file), ::testing::ExitedWithCode(0), "");
  }
}

// The last flush before the process ends: a failure is named and fails a successful run, except
// for a broken pipe, which says nothing; a failing status stays what it was.
TEST(FlushStandardOutputTest, FailedFlushIsReportedAndFailsSuccess) {
  struct Case {
    const char* name;
    testsupport::Unwritable kind;
    int status;
    int want;
    const char* err;
  };
  const testsupport::IgnoreSigpipe ignoreSigpipe;
  using testsupport::Unwritable;
  const Case cases[] = {
      {"full", Unwritable::kFull, 0, 1,
       "Error: writing to standard output: No space left on device\n"},
      {"closed", Unwritable::kClosed, 0, 1,
       "Error: writing to standard output: Bad file descriptor\n"},
      {"broken pipe", Unwritable::kBrokenPipe, 0, 1, ""},
      {"full after a parse error", Unwritable::kFull, 80, 80,
       "Error: writing to standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = testsupport::OpenUnwritable(c.kind);
    ASSERT_NE(out, nullptr);
    std::FILE* err = std::tmpfile();
    std::fputs("held in the buffer", out);
    EXPECT_EQ(FlushStandardOutput(c.status, out, err), c.want);
    EXPECT_EQ(style::StripAnsi(testsupport::ReadAll(err)), c.err);
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(FlushStandardOutputTest, WorkingOutputKeepsTheStatusAndItsBytes) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs("held in the buffer", out);
  for (int status : {0, 1, 80}) EXPECT_EQ(FlushStandardOutput(status, out, err), status);
  EXPECT_EQ(testsupport::ReadAll(out), "held in the buffer");
  EXPECT_EQ(testsupport::ReadAll(err), "");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace cmd
