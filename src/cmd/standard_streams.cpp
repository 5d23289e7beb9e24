#include "cmd/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/cli.h"

namespace cmd {
namespace {

// Puts `got` on `fd` unless it is there already.
base::Status moveTo(int got, int fd) {
  if (got == fd) return base::Ok();
  if (dup2(got, fd) < 0) {
    const int err = errno;
    close(got);
    return base::Fail(base::ErrnoError(err, "reserving descriptor {}", fd));
  }
  close(got);
  return base::Ok();
}

// A descriptor whose reads end at once and whose writes fail.
base::Status occupy(int fd) {
  // Not close-on-exec: like any standard descriptor.
  if (const int null = open("/dev/null", O_RDONLY); null >= 0) return moveTo(null, fd);
  const int openErr = errno;
  int ends[2];
  if (pipe(ends) != 0) return base::Fail(base::ErrnoError(openErr, "opening /dev/null"));
  close(ends[1]);  // no writer: reads see the end at once
  return moveTo(ends[0], fd);
}

}  // namespace

base::Status OccupyClosedStandardFds() {
  // In order, so that each open takes the lowest free number, which is the one being filled.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (auto st = occupy(fd); !st) return st;
  }
  return base::Ok();
}

int FlushStandardOutput(int status, std::FILE* out, std::FILE* err) {
  if (auto flushed = cli::Flush(out); !flushed) {
    cli::PrintOutputError(flushed.error(), err);
    if (status == 0) return 1;
  }
  return status;
}

}  // namespace cmd
