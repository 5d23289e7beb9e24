#include <cstdio>
#include <span>

#include "cmd/run_config.h"

int main(int argc, char** argv) {
  const int status = cmd::Run(std::span<const char* const>(argv, static_cast<size_t>(argc)), {});
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
