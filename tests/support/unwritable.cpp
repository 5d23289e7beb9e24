#include "tests/support/unwritable.h"

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

std::FILE* OpenUnwritable(Unwritable kind) {
  std::FILE* f = nullptr;
  switch (kind) {
    case Unwritable::kFull:
      f = std::fopen("/dev/full", "w");
      break;
    case Unwritable::kClosed: {
      f = std::tmpfile();
      const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (f == nullptr || readOnly < 0 || dup2(readOnly, fileno(f)) < 0) {
        if (f != nullptr) std::fclose(f);
        f = nullptr;
      }
      if (readOnly >= 0) close(readOnly);
      break;
    }
    case Unwritable::kBrokenPipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
      close(ends[0]);
      f = fdopen(ends[1], "w");
      if (f == nullptr) close(ends[1]);
      break;
    }
  }
  if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

IgnoreSigpipe::IgnoreSigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_);
}

IgnoreSigpipe::~IgnoreSigpipe() { sigaction(SIGPIPE, &previous_, nullptr); }

}  // namespace testsupport
