// The benchmarks' random numbers: splitmix64, tiny, and the same numbers on every platform and
// standard library, so a synthetic tree is the same everywhere (the distributions of <random>
// are not).
#pragma once

#include <cmath>
#include <cstdint>

namespace zds::bench {

inline std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
  return z ^ (z >> 31);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return mix(state_ += 0x9E37'79B9'7F4A'7C15u); }
  // Uniform in (0, 1]: never 0, so its logarithm and negative powers are finite.
  double unit() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  double normal() { return std::sqrt(-2.0 * std::log(unit())) * std::cos(6.283185307179586 * unit()); }

 private:
  std::uint64_t state_;
};

}  // namespace zds::bench
