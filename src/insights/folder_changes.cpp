#include "insights/folder_changes.h"

#include <algorithm>

#include "insights/snapshot_files.h"
#include "platform/unicode.h"

namespace zds {

void FolderSums::add(std::string_view key, SizeDelta delta, std::uint32_t before_at, std::uint32_t after_at,
                     bool key_in_after) {
  // A change of time alone moves no bytes anywhere.
  if (delta == 0) return;
  if (open_.empty()) open_.push_back({});  // the root: its path is empty
  const std::size_t shared = shared_prefix_length(last_key_, key);
  while (open_.size() > 1 && open_.back().end > shared) close_last();
  for (std::size_t slash = key.find('/', open_.back().end); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    Open folder;
    folder.place = {0, before_at, after_at, static_cast<std::uint32_t>(slash), key_in_after};
    folder.end = static_cast<std::uint32_t>(slash + 1);
    open_.push_back(folder);
  }
  open_.back().place.delta += delta;
  open_.back().moved += magnitude(delta);
  last_key_.assign(key);
}

void FolderSums::close_last() {
  const Open folder = open_.back();
  open_.pop_back();
  Open& parent = open_.back();
  parent.place.delta += folder.place.delta;
  parent.moved += folder.moved;
  parent.busiest_subfolder = std::max(parent.busiest_subfolder, folder.moved);
  if (folder.place.delta == 0) return;
  // Integer test, as the ranking of the largest folders makes it: no rounding at the edge.
  const bool wrapper = 10 * (folder.moved - folder.busiest_subfolder) <= magnitude(folder.place.delta);
  if (!wrapper) kept_.push_back(folder.place);
}

std::vector<ChangedFolder> FolderSums::finish() {
  while (open_.size() > 1) close_last();
  open_.clear();
  last_key_.clear();
  return std::move(kept_);
}

}  // namespace zds
