// Snapshots: the stored form of one scan (every file's path relative to the scanned folder, its
// size and modification time), saved with --snapshot and loaded again with --compare.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insights/snapshot_files.h"
#include "model/entry_tree.h"
#include "model/progress.h"
#include "platform/column.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

inline constexpr std::uint32_t SNAPSHOT_VERSION = 1;
inline constexpr std::uint64_t SNAPSHOT_MAX_FILE_BYTES = 536'870'912;  // 512 MiB

inline constexpr const char* INCOMPLETE_SCAN_MESSAGE =
    "Scan is incomplete or contains unreadable folders. Rescan an accessible folder first.";
// What follows that message when a folder could not be read: then the first such folder's path.
inline constexpr const char* FIRST_UNREADABLE = " First unreadable folder: ";

struct Snapshot {
  std::uint32_t version = SNAPSHOT_VERSION;
  std::string root;  // canonical path of the scanned folder
  std::uint64_t captured_at = 0;
  SnapshotFiles files;
};

// Snapshot of a finished scan. Refuses a tree with an unreadable folder (its subtree is
// unknown), and fails with the system's error text when the canonical root cannot be read.
Result<Snapshot, std::string> build_snapshot(const EntryTree& tree);

// Writes the compact JSON document of the snapshot, handing it to `sink` in pieces of about
// 64 KiB; stops at the first piece the sink refuses (returns false for).
bool write_snapshot_json(const Snapshot& snapshot, const std::function<bool(std::string_view)>& sink);

// Loads a snapshot file, checking its size (at most SNAPSHOT_MAX_FILE_BYTES) before reading
// anything, its syntax and fields (messages with line and column) and its contents. A pipe is
// read to its end; a device is refused with the system's error text. The bytes read are published
// to `progress` where one is given.
Result<Snapshot, std::string> load_snapshot(const std::string& path, ProgressCounters* progress = nullptr);

// As load_snapshot, from standard input (a pipe or a file; a terminal is refused).
Result<Snapshot, std::string> load_snapshot_from_standard_input(ProgressCounters* progress = nullptr);

// Loads a snapshot held in memory, exactly as load_snapshot loads a file holding these bytes.
Result<Snapshot, std::string> load_snapshot_bytes(std::string_view bytes);

// Where load_snapshot_from takes its bytes: up to `capacity` of them into `buffer`; 0 at the end.
using SnapshotReader = std::function<Result<std::size_t, OsError>(char* buffer, std::size_t capacity)>;

// The loading that load_snapshot and load_snapshot_bytes share, after their size test: reads at
// most `max_bytes` (never more than SNAPSHOT_MAX_FILE_BYTES), and fails with the too-large
// message when there is more to read. `size_hint` is the size the source claimed (0: unknown),
// only used to plan memory. Tests lower `max_bytes` to reach the limit cheaply.
Result<Snapshot, std::string> load_snapshot_from(const SnapshotReader& read, std::uint64_t size_hint,
                                                 std::uint64_t max_bytes = SNAPSHOT_MAX_FILE_BYTES);

// Whether a loaded file key is acceptable: not empty, not starting with "/", no "." or ".."
// component, and on Windows no backslash or colon.
bool is_valid_file_key(std::string_view key);

// Names that are not valid UTF-8 (bytes on Linux, unpaired surrogates on Windows, in WTF-8) go
// into keys and the root losslessly: every byte that is no part of a well-formed UTF-8 sequence
// becomes U+0000 followed by the byte's two lower-case hexadecimal digits. No name holds U+0000,
// so valid UTF-8 stays as it is and every text stands for one name.
std::string snapshot_text(std::string_view bytes);

// The bytes a key or root stands for. A U+0000 that is not followed by two lower-case
// hexadecimal digits (never written, but a loaded file may hold it) stands for itself.
std::string bytes_of_snapshot_text(std::string_view text);

}  // namespace zds
