#pragma once

#include <string_view>

#include "base/error.h"

namespace base {

// Owns one file descriptor (or none, when negative) and closes it when destroyed, ignoring a
// failure there: a path that ends that way has already failed, or only read. Neither copied nor
// moved, so that no descriptor is closed twice.
class UniqueFd {
 public:
  // How the descriptor is closed: close(2), or in tests one that fails.
  using CloseFunc = int (*)(int);

  explicit UniqueFd(int fd, CloseFunc close = nullptr);
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Closes now, reporting a failure as "<context>: <system text>": a write that did not reach
  // the file may show only here. The descriptor is released either way; a second call does
  // nothing.
  Status Close(std::string_view context);

 private:
  int fd_;
  CloseFunc close_;
};

}  // namespace base
