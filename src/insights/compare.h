// What changed between an earlier snapshot and the current scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "insights/snapshot.h"
#include "platform/result.h"

namespace zds {

// Wide enough for the difference of any two 64-bit sizes.
__extension__ typedef __int128 SizeDelta;

struct FileChange {
  std::string path;       // the file key
  std::string_view kind;  // "added", "removed" or "modified" (static text)
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  SizeDelta delta = 0;    // after - before, exact
};

using SnapshotChanges = std::vector<FileChange>;

inline constexpr const char* DIFFERENT_FOLDER_MESSAGE = "Snapshots must describe the same folder";

// Every file added, removed or modified (size or time) from `before` to `after`, ordered by the
// size of the change, largest first, then by path. Fails when the snapshots describe different
// folders.
Result<SnapshotChanges, std::string> compare_snapshots(const Snapshot& before, const Snapshot& after);

// The comparison block: the count of all changes, then at most `top` lines.
std::string print_changes(const SnapshotChanges& changes, std::uint64_t top);

// A signed 128-bit value in decimal, with a leading "-" when negative.
std::string delta_text(SizeDelta delta);

}  // namespace zds
