// The console block of --depth: the folder tree to a depth, after the standard report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/folder_tree.h"

namespace zds {

// An empty line, "Folder tree to depth N:", then one row per folder as the rankings print them,
// the name indented two spaces per level: the scanned folder as `scan_path`, the others by their
// own names, escaped for a terminal when `on_terminal`.
std::string print_folder_tree(const EntryTree& tree, const std::vector<FolderTreeRow>& rows, std::uint64_t depth,
                              std::string_view scan_path, bool on_terminal);

}  // namespace zds
