#include <cstdio>
#include <span>

#include "cli/cli.h"
#include "cmd/run_config.h"
#include "cmd/standard_streams.h"
#include "platform/style/profile.h"

int main(int argc, char** argv) {
  // Before anything opens a file, so that none of the user's takes a standard number.
  const base::Status reserved = cmd::OccupyClosedStandardFds();
  // Once, before any output: every later write follows the profile of its stream.
  style::ChooseStandardProfiles();
  if (!reserved) {
    cli::PrintError(reserved.error().Text());
    return 1;
  }
  int status = cmd::Run(std::span<const char* const>(argv, static_cast<size_t>(argc)), {});
  status = cmd::FlushStandardOutput(status);
  std::fflush(stderr);
  return status;
}
