#include "cmd/pipeline.h"

#include <cstdio>

namespace cmd {

int generateVideo(const runConfig& /*cfg*/) {
  std::fputs("Error: rendering is not built yet\n", stderr);
  return 1;
}

}  // namespace cmd
