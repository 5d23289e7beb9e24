#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs the ffmpeg command line (quiet, overwriting) with `args`, each passed as one argument.
// Returns its exit status. Tests use it to make fixtures and for independent decodes.
int RunFFmpeg(const std::vector<std::string>& args);

// The file decoded by the ffmpeg command line to mono 64-bit samples at its own rate
// (`-ac 1 -f f64le`). Throws std::runtime_error when ffmpeg fails.
std::vector<double> DecodeMonoF64(const std::string& path);

}  // namespace testsupport
