#pragma once

#include <csignal>
#include <cstdio>

// Streams on which every write fails the way standard output's writes do when it is full, closed
// or a pipe whose reader has gone.
namespace testsupport {

enum class Unwritable {
  kFull,        // /dev/full: ENOSPC
  kClosed,      // a "w" stream whose descriptor is read-only /dev/null, as a closed standard
                // output is once the program has reserved its number: EBADF
  kBrokenPipe,  // a pipe with no reader: EPIPE while SIGPIPE is ignored (IgnoreSigpipe)
};

// A fully buffered stream for writing of that kind (close it with fclose); nullptr on failure.
std::FILE* OpenUnwritable(Unwritable kind);

// Ignores SIGPIPE for its lifetime, so that a write to a broken pipe fails with EPIPE instead
// of ending the test.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe();
  ~IgnoreSigpipe();
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace testsupport
