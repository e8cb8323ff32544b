#include "scanner/walk.h"

#include <mutex>
#include <utility>

namespace zds {
namespace {

struct WalkShared {
  std::mutex lock;
  EntryTree tree;
  ListFolderFn list;
};

void walk_folder(WalkShared* shared, const NativeString& path, EntryId folder) {
  std::vector<ListedEntry> listed;
  if (const auto error = shared->list(path, listed)) {
    // A folder that vanished since its parent was listed holds nothing; anything else means
    // its contents are unknown, which the report must say.
    if (error->kind != ErrorKind::NotFound) {
      const std::lock_guard guard(shared->lock);
      shared->tree.mark_unreadable(folder);
      return;
    }
    listed.clear();
  }
  if (listed.empty()) return;

  EntryId base = 0;
  {
    // One batch per folder keeps its entries consecutive, so base + k is the k-th entry's id.
    const std::lock_guard guard(shared->lock);
    base = shared->tree.len();
    for (const ListedEntry& entry : listed) {
      shared->tree.add_entry(folder, entry.name, entry.size, entry.modified, entry.is_folder ? FOLDER : 0);
    }
  }
  for (std::size_t k = 0; k < listed.size(); ++k) {
    if (!listed[k].is_folder) continue;
    // The child's path is built from its native name, so a name that is not valid Unicode
    // still opens the real folder.
    NativeString child = join_path(path, listed[k].native_name);
    const EntryId child_id = base + static_cast<EntryId>(k);
#pragma omp task default(none) firstprivate(shared, child, child_id)
    walk_folder(shared, child, child_id);
  }
}

}  // namespace

EntryTree walk_tree(const NativeString& path, ListFolderFn list) {
  WalkShared shared;
  shared.list = list;
  shared.tree.add_entry(NO_PARENT, from_native_lossy(path), 0, 0, FOLDER);
  WalkShared* shared_ptr = &shared;
  // The end of the parallel region waits for every task started inside it, directly or not.
#pragma omp parallel default(none) firstprivate(shared_ptr, path)
#pragma omp single
  walk_folder(shared_ptr, path, 0);
  return std::move(shared.tree);
}

}  // namespace zds
