#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace base {

UniqueFd::UniqueFd(int fd, CloseFunc close) : fd_(fd), close_(close ? close : ::close) {}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close_(fd_);
}

Status UniqueFd::Close(std::string_view context) {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return Ok();
  // Not retried on EINTR: Linux has released the descriptor by then.
  if (close_(fd) != 0) return Fail(ErrnoError(errno, "{}", context));
  return Ok();
}

}  // namespace base
