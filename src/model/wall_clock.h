// The time of day that snapshots and exports record. The standard clock counts from 1970-01-01
// UTC on every system, so nothing here needs the platform layer.
#pragma once

#include <chrono>
#include <cstdint>

namespace zds {

// The current time as whole seconds since 1970-01-01 UTC (0 for earlier clocks).
inline std::uint64_t unix_time_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace zds
