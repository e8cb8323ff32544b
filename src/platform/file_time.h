// Windows file times (100 ns ticks since 1601-01-01 UTC, in NTFS records and in the FILETIME of
// the Windows API) and modification times as the tree keeps them: whole seconds since
// 1970-01-01 UTC in 32 bits. Earlier times become 0 and later ones the largest value, so no date
// ever wraps around.
#pragma once

#include <cstdint>

namespace zds {

inline constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10'000'000;
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000;
inline constexpr std::uint32_t MAX_MODIFIED = 0xFFFF'FFFF;

// The two 32-bit halves of a FILETIME as one count of ticks.
constexpr std::uint64_t filetime_ticks(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{high} << 32) | low;
}

// A file time as NTFS records store it (unsigned ticks) to seconds since 1970, clamped to 32 bits.
constexpr std::uint32_t modified_from_ntfs_time(std::uint64_t ticks) {
  const std::uint64_t seconds = ticks / FILETIME_TICKS_PER_SECOND;
  constexpr std::uint64_t epoch_seconds = FILETIME_UNIX_EPOCH / FILETIME_TICKS_PER_SECOND;
  if (seconds < epoch_seconds) return 0;
  return seconds - epoch_seconds > MAX_MODIFIED ? MAX_MODIFIED : static_cast<std::uint32_t>(seconds - epoch_seconds);
}

// A Windows file time as the API gives it (signed; negative is no time) to the same clamped form.
constexpr std::uint32_t modified_from_filetime(std::int64_t filetime) {
  return filetime < 0 ? 0 : modified_from_ntfs_time(static_cast<std::uint64_t>(filetime));
}

// POSIX seconds since 1970 (signed) to the same clamped form.
constexpr std::uint32_t modified_from_unix_seconds(std::int64_t seconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) > MAX_MODIFIED ? MAX_MODIFIED : static_cast<std::uint32_t>(seconds);
}

}  // namespace zds
