#include "base/processors.h"

#include <sched.h>

#include <thread>

namespace base {
namespace {

int64_t countProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int64_t>(n) : 1;
}

// Counted once, before main: pools are sized for the machine the process started on.
const int64_t kProcessorsAtStart = countProcessors();

}  // namespace

int64_t AvailableProcessors() { return kProcessorsAtStart; }

}  // namespace base
