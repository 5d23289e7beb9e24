#pragma once

#include <cstdint>

namespace base {

// The logical processors this process may run on (its affinity mask, so `taskset` counts),
// counted once at start-up; at least 1.
int64_t AvailableProcessors();

}  // namespace base
