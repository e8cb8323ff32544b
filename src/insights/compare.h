// What changed between an earlier snapshot and the current scan.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "insights/folder_changes.h"
#include "insights/snapshot.h"
#include "platform/result.h"

namespace zds {

// One change, spelled out for printing and reports.
struct FileChange {
  std::string path;       // the file key
  std::string_view kind;  // "added", "removed" or "modified" (static text)
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  SizeDelta delta = 0;    // after - before, exact
};

// A folder's change: the sum of the changes of the files below it.
struct FolderChange {
  std::string path;  // the folder's path below the scanned one, components joined by "/"
  SizeDelta delta = 0;
};

// Every change between two snapshots, held as places in their file tables rather than as copied
// paths: 24 bytes a change, where a change with a path of its own took over a hundred, and a
// comparison with an empty folder changes every file. A change is spelled out only when it is
// read. Both snapshots must outlive the changes.
class SnapshotChanges {
 public:
  SnapshotChanges() = default;  // no comparison: no changes

  std::size_t size() const { return changes_.size(); }
  bool empty() const { return changes_.empty(); }
  // The i-th change; among the ones put in order (see compare_snapshots), the i-th largest.
  FileChange operator[](std::size_t i) const;

  // Whether two snapshots were compared (a default-made list compared nothing).
  bool compared() const { return before_ != nullptr; }

  // The folders whose files changed on balance (see FolderSums::finish), ordered as the changes
  // are: the i-th folder; among the ones put in order, the i-th largest change.
  std::size_t folder_count() const { return folders_.size(); }
  FolderChange folder(std::size_t i) const;

 private:
  enum class Kind : std::uint8_t { Added, Removed, Modified };
  struct Change {
    std::uint64_t magnitude;  // |after - before|, which always fits in 64 bits
    // Where the merge of the two ordered tables stood: the change's own file is at `before_at` in
    // the earlier table (removed, modified) or at `after_at` in the later one (added). Their sum
    // grows with every step of the merge, so it orders changes by path.
    std::uint32_t before_at;
    std::uint32_t after_at;
    Kind kind;
  };
  friend Result<SnapshotChanges, std::string> compare_snapshots(const Snapshot&, const Snapshot&, std::uint64_t);

  const SnapshotFiles* before_ = nullptr;
  const SnapshotFiles* after_ = nullptr;
  std::vector<Change> changes_;
  std::vector<ChangedFolder> folders_;
};

inline constexpr const char* DIFFERENT_FOLDER_MESSAGE = "Snapshots must describe the same folder";
inline constexpr std::uint64_t ALL_CHANGES = std::numeric_limits<std::uint64_t>::max();

// Every file added, removed or modified (size or time) from `before` to `after`, and the folders
// whose files changed on balance. The `ordered` largest changes come first, ordered by the size
// of the change, largest first, then by path; the rest follow in no set order, since ordering
// them all is wasted on a console that shows a few. The same holds for the folders. Fails when
// the snapshots describe different folders.
Result<SnapshotChanges, std::string> compare_snapshots(const Snapshot& before, const Snapshot& after,
                                                       std::uint64_t ordered = ALL_CHANGES);

// How a path is shown; the identity when empty.
using PathShown = std::function<std::string(std::string_view)>;

// The comparison block: the count of all changes, then at most `top` lines.
std::string print_changes(const SnapshotChanges& changes, std::uint64_t top, const PathShown& spell = {});

// The block of the folders that changed most: their count, then at most `top` lines.
std::string print_folder_changes(const SnapshotChanges& changes, std::uint64_t top, const PathShown& spell = {});

// A signed 128-bit value in decimal, with a leading "-" when negative.
std::string delta_text(SizeDelta delta);

}  // namespace zds
