// The duplicate finder: groups of files with identical content, confirmed by size, SHA-256 and a
// byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/entry_tree.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"

namespace zds {

struct DuplicateGroup {
  // Full paths (EntryTree::raw_path_of: the real names, bytes that need not be UTF-8), at least two.
  std::vector<std::string> paths;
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

// PlainFile::read as a plain function, for the seam below.
inline Result<std::size_t, OsError> read_plain_file(PlainFile& file, char* buffer, std::size_t capacity) {
  return file.read(buffer, capacity);
}

// The file calls of a search: the platform's own, or stand-ins in tests that disturb a file
// between two of its accesses (a file changed while it is read, a name swapped between two
// opens).
struct FileAccess {
  Result<PlainFile, OsError> (*open)(const NativeString& path) = PlainFile::open;
  Result<std::size_t, OsError> (*read)(PlainFile& file, char* buffer, std::size_t capacity) = read_plain_file;
};

// find_duplicates through `access`, on `workers` threads (0: as many as OpenMP gives).
DuplicateReport find_duplicates(const EntryTree& tree, const FileAccess& access, int workers);

struct HashedFile {
  Sha256Digest digest;
  FileIdentity identity;
};

// The SHA-256 of a plain file that has `expected_size` bytes from before reading it to after;
// nothing when the file cannot be read, is no plain file, or changed (size or last-write time).
std::optional<HashedFile> hash_file(const std::string& path, std::uint64_t expected_size,
                                    const FileAccess& access = {});

enum class Comparison { Equal, Different, Failed };

// Compares two plain files byte for byte over `expected_size` bytes. A file that changed, or two
// names of one same file, give Different; a file that cannot be opened or read gives Failed.
Comparison same_content(const std::string& first, const std::string& second, std::uint64_t expected_size,
                        const FileAccess& access = {});

// Orders groups by wasted space (size times copies beyond the first, without overflow), largest
// first, keeping the found order among equals.
void sort_by_wasted_space(std::vector<DuplicateGroup>& groups);

}  // namespace zds
