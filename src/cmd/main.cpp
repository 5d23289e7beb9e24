#include <cstdio>
#include <span>

#include "cmd/run_config.h"
#include "platform/style/profile.h"

int main(int argc, char** argv) {
  // Once, before any output: every later write follows the profile of its stream.
  style::ChooseStandardProfiles();
  const int status = cmd::Run(std::span<const char* const>(argv, static_cast<size_t>(argc)), {});
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
