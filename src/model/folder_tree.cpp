#include "model/folder_tree.h"

#include <span>

namespace zds {

std::vector<FolderTreeRow> folder_tree(const EntryTree& tree, const ChildIndex& index, std::uint64_t depth) {
  std::vector<FolderTreeRow> rows;
  if (tree.len() == 0) return rows;
  rows.push_back({0, 0});
  // The children still to visit at each open level, innermost last: an explicit stack, so that a
  // chain of folders of any depth costs memory, not the call stack.
  std::vector<std::span<const EntryId>> pending;
  if (depth > 0) pending.push_back(children_of(index, 0));
  while (!pending.empty()) {
    std::span<const EntryId>& siblings = pending.back();
    if (siblings.empty()) {
      pending.pop_back();
      continue;
    }
    const EntryId id = siblings.front();
    siblings = siblings.subspan(1);
    if (!tree.is_folder(id)) continue;
    const auto level = static_cast<std::uint32_t>(pending.size());
    rows.push_back({id, level});
    if (level < depth) pending.push_back(children_of(index, id));
  }
  return rows;
}

}  // namespace zds
