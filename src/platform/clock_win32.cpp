#include "platform/clock.h"
#include "platform/win32.h"

namespace zds {

std::uint64_t monotonic_nanoseconds() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER now{};
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
  // Split to keep ticks × 10^9 from overflowing on long uptimes.
  return ticks / per_second * 1'000'000'000u + ticks % per_second * 1'000'000'000u / per_second;
}

}  // namespace zds
