// The parallel directory walk: workers take folders from one shared stack of pending folders and
// list them; one lock around the tree and the stack, taken once per folder, inserts the folder's
// entries as one batch and pushes its subfolders.
#pragma once

#include <optional>
#include <vector>

#include "model/entry_tree.h"
#include "platform/directory.h"
#include "scanner/scan_options.h"

namespace zds {

// The folder calls of a walk: the platform's own, or stand-ins in tests.
struct FolderAccess {
  Result<OpenFolder, OsError> (*open_top)(const NativeString& path) = open_folder;
  Result<OpenFolder, OsError> (*open_sub)(const OpenFolder& parent, const NativeString& name) = open_subfolder;
  std::optional<OsError> (*list)(const OpenFolder& folder, FolderListing& out) = list_folder;
};

// Walks the folder at `path` (as typed; the root entry is named after it) and returns the tree,
// numbered in path order. Folders whose contents could not be listed completely are flagged
// UNREADABLE; the walk itself never fails. Its stack use does not depend on the depth of the tree.
// Entries whose name `options.exclude` matches are left out, folders with all they hold. Every
// name of a file with several names in the tree but the first in path order is an EXTRA_LINK
// name. With `options.sizes` asking for it, each entry's space on disk is kept too, and with
// `options.keep_identities` each file's identity. Mount points are entered as MountRule says
// (with `options.cross_mounts` all but the kernel's own); the tree's left_out() lists those
// skipped and the names excluded.
// Whether the file `name` in the folder at `folder_path` is one of `own_files`: its name is one of
// theirs and, opened, it is that very file. Costs a system call only for a name that matches.
bool is_own_file(const std::vector<OwnFile>& own_files, const NativeString& folder_path, const NativeString& name);

EntryTree walk_tree(const NativeString& path, const FolderAccess& access = {}, const ScanOptions& options = {});

}  // namespace zds
