/*
 * Reads the POSIX monotonic clock as nanoseconds.
 */
#include <time.h>

#include "platform/clock.h"

namespace zds {

std::uint64_t monotonic_nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, since a 32-bit tv_sec would overflow.
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace zds
