// The space a user could free: folders and files of a finished scan that a rule names as safe
// to delete, each with the evidence for it. A report only: nothing here deletes, and nothing but
// the first bytes of a CACHEDIR.TAG is read.
//
// The rules are conservative, since a false "can go" costs a user their data and a miss costs
// nothing: a folder of a build output's name without its project file beside it, a cache tag
// without the standard's signature, a temporary file written recently, never match. Each entry
// is counted once: below a matched folder nothing matches again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insights/duplicates.h"
#include "model/scan_result.h"

namespace zds {

// In the order in which they are tried on a folder, and in which reports list them.
enum class ReclaimRule : std::uint8_t { CacheTag, Trash, BuildOutput, PackageCache, Temp, OldWindows, DuplicateCopies };
inline constexpr std::size_t RECLAIM_RULES = 7;

// "cache-tag", "trash", "build-output", ...
std::string_view rule_name(ReclaimRule rule);

// One matched folder, or for the rules that match files (temp, duplicate-copies, and the .deb
// files of apt's archive) the folder that holds the matched files: `bytes` and `files` count only
// those files then.
struct ReclaimMatch {
  EntryId folder = 0;
  ReclaimRule rule = ReclaimRule::CacheTag;
  std::string evidence;  // the marker's path, or the rule's fixed location
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

struct ReclaimRuleTotal {
  std::uint64_t bytes = 0;
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
};

struct ReclaimReport {
  std::uint64_t bytes = 0;
  std::array<ReclaimRuleTotal, RECLAIM_RULES> rules = {};
  std::vector<ReclaimMatch> matches;  // in path order
  bool duplicates_searched = false;   // duplicate-copies needs the duplicate search's groups
  // With ReclaimInputs::mark_entries, the rule of every entry by id: the rule of the match whose
  // folder holds it, or of the match that counts the file; NO_RULE elsewhere.
  std::vector<std::uint8_t> entry_rules;
};

inline constexpr std::uint8_t NO_RULE = 0xFF;

// Where the scanned folder lies: its folders below the root of its volume, and which of them
// (as a count of leading names) are roots of volumes themselves. The fixed locations of the
// rules (tmp, Windows\Temp, $Recycle.Bin, ...) are found only at such a root.
struct ScanPlace {
  std::vector<std::string> names;         // the scanned folder's names from the top, not its own root
  std::vector<std::size_t> volume_roots;  // 0 is the top; names.size() when the scanned folder is one
  bool fold_case = false;                 // names match regardless of case (Windows, and NTFS read through its MFT)
  bool windows = false;                   // the scan's target is Windows: the Linux system locations do not apply
};

// The place of a scanned folder from its canonical path (\\?\C:\Data, \\?\UNC\server\share\x,
// /home/ann) and whether the folder is itself a volume's root (a mount point).
ScanPlace scan_place(std::string_view canonical_root, bool root_is_volume_root, bool windows, bool fold_case);

// Reads the first bytes of a file of the tree, at most `count`; none when it cannot be read.
using ReadStart = std::optional<std::string> (*)(const EntryTree& tree, EntryId file, std::size_t count,
                                                 const void* context);

// The platform's own read: the file opened below the scan's root, never through a link. `context`
// is unused.
std::optional<std::string> read_file_start(const EntryTree& tree, EntryId file, std::size_t count, const void* context);

struct ReclaimInputs {
  const ScanResult& scan;  // finalised
  ScanPlace place;
  const DuplicateReport* duplicates = nullptr;  // the groups of --duplicates, when it ran
  ReadStart read_start = read_file_start;
  const void* read_context = nullptr;
  bool mark_entries = false;  // fill ReclaimReport::entry_rules, a byte per entry
};

// Every match of every rule over the finished scan. Temp files count as not modified for their
// rule's days when the scan began that many days after their last write.
ReclaimReport find_reclaimable(const ReclaimInputs& inputs);

inline constexpr std::string_view CACHEDIR_TAG_SIGNATURE = "Signature: 8a477f597d28d172789f06886806bc55";

}  // namespace zds
