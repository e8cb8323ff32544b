// The folder tree to a depth, as `du -d N` answers it: every folder down to a number of levels
// below the scanned one, each right after its parent, largest first among its siblings. Read
// from the finished tree and its child lists alone; the disk is not walked again.
#pragma once

#include <cstdint>
#include <vector>

#include "model/totals.h"

namespace zds {

struct FolderTreeRow {
  EntryId id;
  std::uint32_t depth;  // 0 for the scanned folder, 1 for the folders directly inside it, ...
};

// Every folder at most `depth` levels below the root, in depth-first order: a folder, then its
// subfolders' rows, the subfolders in child-list order (largest first, as every ranking orders
// siblings). Files are left out. Needs a finalised tree.
std::vector<FolderTreeRow> folder_tree(const EntryTree& tree, const ChildIndex& index, std::uint64_t depth);

}  // namespace zds
