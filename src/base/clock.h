#pragma once

#include <chrono>
#include <cstdint>

namespace base {

// Time spans are signed 64-bit nanosecond counts, read from the monotonic clock.
using Duration = std::chrono::nanoseconds;
using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

inline MonoTime Now() { return MonoClock::now(); }
inline Duration Since(MonoTime start) {
  return std::chrono::duration_cast<Duration>(MonoClock::now() - start);
}

}  // namespace base
