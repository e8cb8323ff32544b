// The monotonic clock that times the scan and the sum-and-sort step, and the processor time of
// the calling thread, which tells a walk whether its listings wait on the device.
#pragma once

#include <cstdint>

namespace zds {

// Nanoseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t monotonic_nanoseconds();

// Processor time the calling thread has used, in nanoseconds; 0 where the system keeps none fine
// enough to compare with a millisecond of wall time (Windows counts it in scheduler ticks).
std::uint64_t thread_processor_nanoseconds();

class Stopwatch {
 public:
  Stopwatch() : start_(monotonic_nanoseconds()) {}
  std::uint64_t elapsed_nanoseconds() const { return monotonic_nanoseconds() - start_; }

 private:
  std::uint64_t start_;
};

}  // namespace zds
