// The duplicate finder: groups of files with identical content, confirmed by size, SHA-256 and a
// byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/entry_tree.h"

namespace zds {

struct DuplicateGroup {
  std::vector<std::string> paths;  // full paths, at least two
  std::uint64_t size = 0;          // of each single file
};

struct DuplicateReport {
  std::vector<DuplicateGroup> groups;  // largest wasted space first
  std::uint64_t skipped = 0;
  std::uint64_t hardlinks_skipped = 0;
  bool cancelled = false;  // the search always runs to its end
};

// Finds the duplicate files of a finished scan. Reads files, changes nothing, never fails.
DuplicateReport find_duplicates(const EntryTree& tree);

// The duplicate block: the summary line, then at most `top` groups.
std::string print_duplicates(const DuplicateReport& report, std::uint64_t top);

}  // namespace zds
