// Snapshots: the stored form of one scan (every file's path relative to the scanned folder, its
// size and modification time), saved with --snapshot and loaded again with --compare.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/entry_tree.h"
#include "platform/result.h"

namespace zds {

inline constexpr std::uint32_t SNAPSHOT_VERSION = 1;
inline constexpr std::uint64_t SNAPSHOT_MAX_FILE_BYTES = 536'870'912;  // 512 MiB

inline constexpr const char* INCOMPLETE_SCAN_MESSAGE =
    "Scan is incomplete or contains unreadable folders. Rescan an accessible folder first.";

struct Item {
  std::uint64_t size = 0;
  std::uint32_t modified = 0;
  bool operator==(const Item&) const = default;
};

// The files of a snapshot, ordered by key byte by byte. Held as one sorted flat table with all
// keys in one buffer: about 24 bytes per file plus its key, with logarithmic lookups.
class FileMap {
 public:
  void reserve(std::size_t files, std::size_t key_bytes);

  // Adds a file. Call seal() after the last add and before any read; of several files with the
  // same key, the one added last is kept.
  void add(std::string_view key, Item item);
  void seal();

  std::size_t size() const { return records_.size(); }
  std::string_view key(std::size_t i) const {
    return {keys_.data() + records_[i].key_offset, records_[i].key_len};
  }
  Item item(std::size_t i) const { return {records_[i].size, records_[i].modified}; }
  std::optional<Item> find(std::string_view key) const;

  // Memory held, for the benchmarks.
  std::uint64_t memory_bytes() const { return keys_.capacity() + records_.capacity() * sizeof(Record); }

 private:
  struct Record {
    std::uint64_t key_offset;
    std::uint64_t size;
    std::uint32_t key_len;
    std::uint32_t modified;
  };
  std::vector<char> keys_;
  std::vector<Record> records_;
};

struct Snapshot {
  std::uint32_t version = SNAPSHOT_VERSION;
  std::string root;  // canonical path of the scanned folder
  std::uint64_t captured_at = 0;
  FileMap files;
};

// Snapshot of a finished scan. Refuses a tree with an unreadable folder (its subtree is
// unknown), and fails with the system's error text when the canonical root cannot be read.
Result<Snapshot, std::string> build_snapshot(const EntryTree& tree);

// The file key of a file entry: its path below the scanned folder, names joined by "/".
std::string file_key(const EntryTree& tree, EntryId id);

// Writes the compact JSON document of the snapshot, handing it to `sink` in pieces of about
// 64 KiB; stops at the first piece the sink refuses (returns false for).
bool write_snapshot_json(const Snapshot& snapshot, const std::function<bool(std::string_view)>& sink);

// Saves the snapshot to a new file at `path` (never replacing anything), flushed to storage.
// Fails with the system's error text; a partly written file stays.
std::optional<std::string> save_snapshot(const Snapshot& snapshot, const std::string& path);

// Loads a snapshot file, checking its size (at most SNAPSHOT_MAX_FILE_BYTES) before reading
// anything, its syntax and fields (messages with line and column) and its contents.
Result<Snapshot, std::string> load_snapshot(const std::string& path);

// Whether a loaded file key is acceptable: not empty, not starting with "/", no "." or ".."
// component, and on Windows no backslash or colon.
bool is_valid_file_key(std::string_view key);

}  // namespace zds
