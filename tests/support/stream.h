#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// Everything written to `f` so far (a tmpfile or any other seekable stream), read from its
// start.
std::string ReadAll(std::FILE* f);

}  // namespace testsupport
