// The parallel directory walk: one task per folder on a work-stealing pool, one lock around the
// tree, taken once per folder to insert that folder's entries as one batch.
#pragma once

#include <optional>
#include <vector>

#include "model/entry_tree.h"
#include "platform/directory.h"

namespace zds {

// Lists one folder; the platform's list_folder, or a stand-in in tests.
using ListFolderFn = std::optional<OsError> (*)(const NativeString& path, std::vector<ListedEntry>& out);

// Walks the folder at `path` (as typed; the root entry is named after it) and returns the tree.
// Folders that cannot be listed are flagged UNREADABLE; the walk itself never fails.
EntryTree walk_tree(const NativeString& path, ListFolderFn list = list_folder);

}  // namespace zds
