// A synthetic scan for the snapshot and report benchmarks: an entry tree shaped like a real disk,
// the same on every machine, and a second version of it with a small share of its files added,
// removed or modified, as a later scan of the same folder would find it.
#pragma once

#include <cstdint>
#include <string>

#include "model/entry_tree.h"

namespace zds::bench {

// Which files differ in the later version, by the file's place in the generation order: about a
// third of a percent each are removed, modified (size and time) and joined by a new file.
inline constexpr std::uint32_t CHANGE_BASIS = 10'000;  // the share is counted in 1/10,000ths
inline constexpr std::uint32_t REMOVED_BELOW = 33;
inline constexpr std::uint32_t MODIFIED_BELOW = 67;
inline constexpr std::uint32_t ADDED_BELOW = 100;

struct ScanShape {
  std::string root;        // the root entry's name: the scanned folder's path
  std::uint32_t files = 0;
  std::uint32_t folders = 0;  // the root included
  bool later = false;         // the later version, with the changes above
};

struct SyntheticScan {
  EntryTree tree;
  std::uint64_t files = 0;  // file entries in the tree
  std::uint64_t removed = 0, modified = 0, added = 0;  // in the later version
  std::uint32_t max_depth = 0;  // of any entry, the root being 0
  double mean_file_depth = 0;
  std::uint32_t widest = 0;  // most entries directly in one folder
};

// Builds the tree, parents before children as add_entry requires, folder by folder breadth first
// with files and subfolders mixed, as the directory walk adds them.
SyntheticScan make_scan(const ScanShape& shape);

// Folders for a scan of `files` files: one for every nine files, as on a typical disk.
inline std::uint32_t folders_for_files(std::uint32_t files) { return files / 9 + 1; }

// Uniform in [0, n) from a hash of (salt, index): per-entry decisions that do not draw from the
// generator's own stream, so the earlier and later versions keep every other choice in step.
std::uint32_t hashed_below(std::uint64_t salt, std::uint64_t index, std::uint32_t n);

}  // namespace zds::bench
