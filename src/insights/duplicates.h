// The duplicate finder: groups of files with identical content, confirmed by size, SHA-256 and a
// byte-for-byte comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/entry_tree.h"
#include "model/progress.h"
#include "platform/folder_handle.h"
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
  // Files that could not be read, were no plain files, changed while read, or whose name led to
  // another file than the scan saw.
  std::uint64_t skipped = 0;
  // Of those skipped, the files whose name led to another file than the scan saw (by the
  // identity the tree kept), so that a report can tell a tree that changed from files it could
  // not read.
  std::uint64_t changed_since_scan = 0;
  std::uint64_t hardlinks_skipped = 0;
};

// Finds the duplicate files of a finished scan. Reads files, changes nothing, never fails.
// Publishes its progress to `progress` where one is given.
DuplicateReport find_duplicates(const EntryTree& tree, ProgressCounters* progress = nullptr);

// The duplicate block: the summary line, then at most `top` groups.
std::string print_duplicates(const DuplicateReport& report, std::uint64_t top);

// The platform's opens and read as plain functions, for the seam below.
inline Result<FolderHandle, OsError> open_subfolder_of(const FolderHandle& parent, const NativeString& name) {
  return parent.open_subfolder(name);
}
inline Result<PlainFile, OsError> open_plain_file_in(const FolderHandle& folder, const NativeString& name,
                                                     const std::string& /*path*/) {
  return PlainFile::open_in(folder, name);
}
inline std::optional<Result<PlainFile, OsError>> open_plain_file_beneath(const FolderHandle& folder,
                                                                        const NativeString& relative,
                                                                        const std::string& /*path*/) {
  return PlainFile::open_beneath(folder, relative);
}
inline Result<std::size_t, OsError> read_plain_file(PlainFile& file, char* buffer, std::size_t capacity) {
  return file.read(buffer, capacity);
}

// The file calls of a search: the platform's own, or stand-ins in tests that disturb a file
// between two of its accesses (a file changed while it is read, a name swapped between two
// opens) or count them. A file is opened below the scan's root in one call where the system
// refuses links in every folder on the way (open_beneath), else by its name inside its folder,
// and every folder inside the one above it, from the root down; `path` is the file's whole path
// as the report shows it.
struct FileAccess {
  Result<FolderHandle, OsError> (*open_folder)(const FolderHandle& parent,
                                               const NativeString& name) = open_subfolder_of;
  Result<PlainFile, OsError> (*open)(const FolderHandle& folder, const NativeString& name,
                                     const std::string& path) = open_plain_file_in;
  std::optional<Result<PlainFile, OsError>> (*open_beneath)(const FolderHandle& root, const NativeString& relative,
                                                            const std::string& path) = open_plain_file_beneath;
  Result<std::size_t, OsError> (*read)(PlainFile& file, char* buffer, std::size_t capacity) = read_plain_file;
};

// find_duplicates through `access`, on `workers` threads (0: as many as OpenMP gives).
DuplicateReport find_duplicates(const EntryTree& tree, const FileAccess& access, int workers,
                                ProgressCounters* progress = nullptr);

struct HashedFile {
  Sha256Digest digest;
  FileIdentity identity;
};

enum class Comparison { Equal, Different, Failed };

// Orders groups by wasted space (size times copies beyond the first, without overflow), largest
// first, keeping the found order among equals.
void sort_by_wasted_space(std::vector<DuplicateGroup>& groups);

}  // namespace zds
