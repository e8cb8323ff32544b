// The monotonic clock that times the scan and the sum-and-sort step.
#pragma once

#include <cstdint>

namespace zds {

// Nanoseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t monotonic_nanoseconds();

class Stopwatch {
 public:
  Stopwatch() : start_(monotonic_nanoseconds()) {}
  std::uint64_t elapsed_nanoseconds() const { return monotonic_nanoseconds() - start_; }

 private:
  std::uint64_t start_;
};

}  // namespace zds
