// How the duplicate finder reads the files of a scan: never through a link in any folder on the
// way, so that no folder replaced by a link or junction since the scan can lead a read out of the
// tree, and at any depth. Where the system can refuse links in every component of one call
// (Linux's openat2), each file is opened by its path below the scan's root in that one call, as
// cheap as the open of a whole path. Otherwise (Windows, older kernels, paths too long for one
// call) each file is opened by its own name inside its folder, the folders opened one name at a
// time from the root down; every worker keeps the folders it used last open, so the files of one
// folder cost one open each, however deep the folder lies. A file whose identity is no longer the
// one the scan saw is not read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "insights/duplicates.h"
#include "model/entry_tree.h"
#include "model/progress.h"
#include "platform/folder_handle.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"

namespace zds {

inline constexpr std::size_t CHUNK_BYTES = 65'536;

// Files above one chunk are first told apart by their first block: one that differs there from
// every other file of its size is not read whole. Smaller files are read in one chunk anyway.
inline constexpr std::size_t FIRST_BLOCK_BYTES = 4096;

// How many folders a reader keeps open at most: enough for the folders a worker moves between
// while it reads one batch of a tree's largest files.
inline constexpr std::size_t HELD_FOLDERS = 64;

// How many folders each of `workers` readers keeps open: HELD_FOLDERS, as long as all of them
// together hold at most 512, far below the 1,024 descriptors a Linux process may have open by
// default however many processors the machine has; never fewer than 8.
std::size_t held_folders_per_worker(int workers);

// A file of the scan as the report names it and as it is opened: the report keeps the real name
// (its bytes, even where they are not valid Unicode) so that a script can act on it.
struct FileName {
  std::string shown;
  EntryId id = 0;
};

FileName file_name(const EntryTree& tree, EntryId id);

// Why a file gave nothing: it could not be read (or was no plain file, or changed while read), or
// its name now leads to another file than the one the scan saw.
enum class Miss : std::uint8_t { Failed, ChangedSinceScan };

// What reading one file gave: the value, or nothing and why.
template <class T>
struct Read {
  std::optional<T> value;
  Miss miss = Miss::Failed;  // when there is no value
};

// A comparison's result and, when it failed, which of the two files failed it and why: a file
// that cannot be read is skipped once, however many comparisons it fails.
struct Compared {
  Comparison result;
  bool second_failed = false;
  Miss miss = Miss::Failed;
};

// The root folder of a scan, opened as the walk opened it: by the path through which the scan
// reached it, links followed as typed.
Result<FolderHandle, OsError> open_scan_root(const EntryTree& tree);

// The folders one reader holds open, by entry id: at most `capacity` of them besides the root,
// the least recently used let go first.
class FolderCache {
 public:
  // `root`: the scan's root folder, held by the caller for as long as the cache is used; null
  // when it could not be opened, and then no folder can be.
  FolderCache(const EntryTree& tree, const FileAccess& access, const FolderHandle* root, std::size_t capacity);

  // The open folder `id`, opened down from its deepest held ancestor one name at a time, each
  // folder opened on the way kept; null when a folder on the way cannot be opened (gone, no
  // longer a folder, or now a link, junction or other reparse point).
  const FolderHandle* folder(EntryId id);

 private:
  struct Held {
    EntryId id;
    std::uint64_t last_used;
    FolderHandle handle;
  };
  Held* find(EntryId id);
  const FolderHandle& keep(EntryId id, FolderHandle handle);

  const EntryTree& tree_;
  const FileAccess& access_;
  const FolderHandle* root_;
  std::size_t capacity_;
  std::vector<Held> held_;  // never more than capacity_, reserved up front: a kept handle never moves
  std::uint64_t clock_ = 0;
  std::vector<EntryId> below_;  // the folders still to open, deepest first
};

// The file access of one worker: its folders, one hasher and three reused 64 KiB buffers, so that
// hashing thousands of files allocates nothing per file.
class FileReader {
 public:
  // The bytes it reads are published to `progress`.
  FileReader(const EntryTree& tree, const FileAccess& access, const FolderHandle* root, ProgressCounters& progress,
             std::size_t held_folders = HELD_FOLDERS);

  // The SHA-256 and the identity of a file that has `expected_size` bytes before and after it is
  // read, with its last-write time unchanged.
  Read<HashedFile> hash(const FileName& file, std::uint64_t expected_size);

  // A fingerprint of the file's first block, for telling files of one size apart before reading
  // them whole. Two fingerprints that differ always come from different bytes; equal ones only
  // make both files hashed whole.
  Read<std::uint64_t> first_block(const FileName& file, std::uint64_t expected_size);

  // Compares two files byte for byte, as same_content does.
  Compared compare(const FileName& first, const FileName& second, std::uint64_t expected_size);

 private:
  Result<PlainFile, Miss> open(const FileName& file);
  std::optional<Result<PlainFile, OsError>> open_beneath_root(const FileName& file);
  bool read_exactly(PlainFile& file, std::vector<char>& buffer, std::size_t count);

  const EntryTree& tree_;
  const FileAccess& access_;
  const FolderHandle* root_;
  ProgressCounters& progress_;
  FolderCache folders_;
  NativeString relative_;         // the path below the root of the file being opened
  std::vector<EntryId> up_;       // its folders, from the file up
  Sha256 hasher_;
  std::vector<char> hash_buffer_;
  std::vector<char> first_buffer_;
  std::vector<char> second_buffer_;
};

}  // namespace zds
