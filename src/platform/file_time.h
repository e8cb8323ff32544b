// Modification times as the tree keeps them: whole seconds since 1970-01-01 UTC in 32 bits.
// Earlier times become 0 and later ones the largest value, so no date ever wraps around.
#pragma once

#include <cstdint>

namespace zds {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000;
inline constexpr std::uint32_t MAX_MODIFIED = 0xFFFF'FFFF;

// A Windows file time (100 ns since 1601) to seconds since 1970, clamped to 32 bits.
constexpr std::uint32_t modified_from_filetime(std::int64_t filetime) {
  if (filetime < FILETIME_UNIX_EPOCH) return 0;
  const auto seconds = static_cast<std::uint64_t>(filetime - FILETIME_UNIX_EPOCH) / 10'000'000u;
  return seconds > MAX_MODIFIED ? MAX_MODIFIED : static_cast<std::uint32_t>(seconds);
}

// POSIX seconds since 1970 (signed) to the same clamped form.
constexpr std::uint32_t modified_from_unix_seconds(std::int64_t seconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) > MAX_MODIFIED ? MAX_MODIFIED : static_cast<std::uint32_t>(seconds);
}

}  // namespace zds
