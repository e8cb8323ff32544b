// Windows file times (100 ns ticks since 1601-01-01 UTC, in NTFS records and in the FILETIME of
// the Windows API) and modification times as the tree keeps them: whole seconds since
// 1970-01-01 UTC, signed, so that a file dated before 1970 or after 2106 keeps its real time, and
// NO_TIME where a scan learnt none.
#pragma once

#include <cstdint>
#include <limits>

namespace zds {

inline constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10'000'000;
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000;
// No time is known: no listing gave one (the scanned folder itself, a record without its
// standard information). Below every real time, which starts in 1601 at the earliest.
inline constexpr std::int64_t NO_TIME = std::numeric_limits<std::int64_t>::min();
// The largest time a snapshot holds (its format's unsigned 32 bits, 2106-02-07).
inline constexpr std::uint32_t MAX_SNAPSHOT_TIME = 0xFFFF'FFFF;

// The two 32-bit halves of a FILETIME as one count of ticks.
constexpr std::uint64_t filetime_ticks(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{high} << 32) | low;
}

// A file time as NTFS records store it (unsigned ticks) to seconds since 1970, rounded down. A
// time with the top bit set is none the system would give a file: NO_TIME.
constexpr std::int64_t modified_from_ntfs_time(std::uint64_t ticks) {
  if (ticks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return NO_TIME;
  constexpr std::int64_t epoch_seconds = 11'644'473'600;  // FILETIME_UNIX_EPOCH in seconds
  return static_cast<std::int64_t>(ticks / FILETIME_TICKS_PER_SECOND) - epoch_seconds;
}

// A Windows file time as the API gives it (signed; negative is no time) to seconds since 1970.
constexpr std::int64_t modified_from_filetime(std::int64_t filetime) {
  return filetime < 0 ? NO_TIME : modified_from_ntfs_time(static_cast<std::uint64_t>(filetime));
}

// A modification time as a snapshot stores it: unsigned 32-bit seconds, earlier times (and no
// time) as 0 and later ones as the largest value, which every reader of the format accepts.
constexpr std::uint32_t snapshot_time(std::int64_t seconds) {
  if (seconds < 0) return 0;
  return seconds > std::int64_t{MAX_SNAPSHOT_TIME} ? MAX_SNAPSHOT_TIME : static_cast<std::uint32_t>(seconds);
}

}  // namespace zds
