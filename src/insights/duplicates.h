// The duplicate finder: groups of files with identical content, confirmed by size, SHA-256 and a
// byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/entry_tree.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"

namespace zds {

struct DuplicateGroup {
  std::vector<std::string> paths;  // full paths, at least two
  std::uint64_t size = 0;          // of each single file
};

struct DuplicateReport {
  std::vector<DuplicateGroup> groups;  // largest wasted space first
  std::uint64_t skipped = 0;
  std::uint64_t hardlinks_skipped = 0;
};

// Finds the duplicate files of a finished scan. Reads files, changes nothing, never fails.
DuplicateReport find_duplicates(const EntryTree& tree);

// The duplicate block: the summary line, then at most `top` groups.
std::string print_duplicates(const DuplicateReport& report, std::uint64_t top);

// A seam for tests: watches, and lets a test disturb, the finder's file accesses (a file changed
// while it is read, a name swapped between two reads). Empty in a real run.
struct FinderHooks {
  std::function<void(const std::string& path)> opened;                                // after each open
  std::function<void(const std::string& path, std::uint64_t bytes_read)> chunk_read;  // after each chunk
  // The workers that read, when set; otherwise one when a hook above is set (so that it sees the
  // accesses in a set order), else as many as OpenMP gives.
  int workers = 0;
};

// find_duplicates with the test seam.
DuplicateReport find_duplicates(const EntryTree& tree, const FinderHooks& hooks);

struct HashedFile {
  Sha256Digest digest;
  FileIdentity identity;
};

// The SHA-256 of a plain file that has `expected_size` bytes from before reading it to after;
// nothing when the file cannot be read, is no plain file, or changed (size or last-write time).
std::optional<HashedFile> hash_file(const std::string& path, std::uint64_t expected_size,
                                    const FinderHooks& hooks = {});

enum class Comparison { Equal, Different, Failed };

// Compares two plain files byte for byte over `expected_size` bytes. A file that changed, or two
// names of one same file, give Different; a file that cannot be opened or read gives Failed.
Comparison same_content(const std::string& first, const std::string& second, std::uint64_t expected_size,
                        const FinderHooks& hooks = {});

// Orders groups by wasted space (size times copies beyond the first, without overflow), largest
// first, keeping the found order among equals.
void sort_by_wasted_space(std::vector<DuplicateGroup>& groups);

}  // namespace zds
