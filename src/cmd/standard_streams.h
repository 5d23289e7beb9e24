#pragma once

#include <cstdio>

#include "base/error.h"

// The process's standard descriptors at start-up and standard output at the end.
namespace cmd {

// Opens /dev/null on each of fd 0, 1 and 2 that the process was started without, read-only (a
// pipe's read end where /dev/null cannot be opened). Otherwise the first file the program opens
// (the thumbnail, the video) would take a free standard number and text meant for standard
// output would land in it; this way a write to a closed standard output fails with EBADF and is
// reported like any other failed write.
base::Status OccupyClosedStandardFds();

// Flushes `out` (standard output) before the process ends. A failure is reported on `err`
// (cli::PrintOutputError) and turns a successful `status` into 1; any other status stays.
int FlushStandardOutput(int status, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace cmd
