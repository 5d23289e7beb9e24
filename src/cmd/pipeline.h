#pragma once

#include "cmd/run_config.h"

namespace cmd {

// The run itself: thumbnail, pass 1 and pass 2 under the live view, then the final output.
// Returns the exit status; it may end the process itself when the worker must be left behind.
int generateVideo(const runConfig& cfg);

}  // namespace cmd
