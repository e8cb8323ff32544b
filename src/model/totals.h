// Folder totals, ordered child lists and the three rankings of the console report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/entry_tree.h"

namespace zds {

// What a folder total holds once it would pass 2^64 - 1 bytes: the sum stops there rather than
// wrap, so this value means "at least this much", and reports say so.
inline constexpr std::uint64_t SATURATED_BYTES = UINT64_MAX;

// Every folder's children, largest first, in one flat array. Only folders have children, and
// they are a tenth of a typical tree, so group starts are kept per folder: folder f's children
// are children[starts[r] .. starts[r + 1]), where r is f's rank among the folders, read from a
// bit per entry and a count per 64 entries. That is about 4.6 bytes per entry where a start for
// every entry would take 8. Read it through children_of.
struct ChildIndex {
  std::vector<EntryId> children;
  std::vector<std::uint32_t> starts;        // one per folder, and the end
  std::vector<std::uint64_t> folder_bits;   // bit i % 64 of word i / 64: entry i is a folder
  std::vector<std::uint32_t> folders_before;  // folders among the entries below 64 × word

  bool is_folder(EntryId id) const { return (folder_bits[id / 64] >> (id % 64) & 1) != 0; }
  // The rank of a folder among the folders, in id order.
  std::uint32_t folder_rank(EntryId id) const;
};

// Sums sizes bottom-up into every folder (EXTRA_LINK sizes left out) and builds the child lists.
// Needs at least one entry; run once per tree.
ChildIndex finalize_totals(EntryTree& tree);

std::span<const EntryId> children_of(const ChildIndex& index, EntryId id);

// The files in each entry's subtree, every name of a hard-linked file counted (a file counts
// itself). Computed on demand: only the treemap needs a count for every folder, and a column of
// them would cost every scan four bytes per entry.
std::vector<std::uint32_t> file_counts(const EntryTree& tree);

// The same count for folders only, indexed by ChildIndex::folder_rank: four bytes a folder where
// file_counts takes four an entry.
std::vector<std::uint32_t> folder_file_counts(const EntryTree& tree, const ChildIndex& index);

// The files of the whole tree, the root's entry of file_counts.
std::uint64_t count_files(const EntryTree& tree);
std::uint64_t count_folders(const EntryTree& tree);
std::uint64_t count_unreadable(const EntryTree& tree);
// The unreadable folders that the system refused for lack of rights.
std::uint64_t count_refused(const EntryTree& tree);

// The full paths of the mount points the scan did not enter, sorted.
std::vector<std::string> skipped_mount_paths(const EntryTree& tree);

// The folders flagged UNREADABLE, in path order (the same on every scan of an unchanged tree,
// whatever the order in which the walk met them).
std::vector<EntryId> unreadable_folders(const EntryTree& tree);

// The first min(n, children) children of `id`, largest first.
std::span<const EntryId> top_children(const EntryTree& tree, const ChildIndex& index, EntryId id, std::uint64_t n);

// Up to n folders below the root, largest first, leaving out folders whose largest child is a
// folder holding 90% or more of them (wrappers around one big subfolder).
std::vector<EntryId> largest_folders(const EntryTree& tree, const ChildIndex& index, std::uint64_t n);

// Up to n files, largest first.
std::vector<EntryId> largest_files(const EntryTree& tree, std::uint64_t n);

}  // namespace zds
