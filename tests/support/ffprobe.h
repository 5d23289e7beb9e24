#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Runs a shell command; returns its exit status and puts its standard output (and standard error
// when `mergeStderr`) into `out`.
int RunCommand(const std::string& command, std::string* out, bool mergeStderr = false);

// A path quoted for the shell.
std::string ShellQuote(const std::string& path);

// ffprobe's view of each stream of a media file ("-show_streams -count_frames"), one key/value
// map per stream in stream order. Empty when ffprobe fails.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path);

}  // namespace testsupport
