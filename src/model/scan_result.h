// The scan result: one document that every output and every later analysis reads, and nothing
// re-derives. The tree is numbered in path order (so any order by id is the same on every run of
// an unchanged tree), carries each file's identity where an output needs it, and what was left
// out; beside it the child lists, how the scan went, and where it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/entry_tree.h"
#include "model/totals.h"
#include "platform/native_path.h"

namespace zds {

enum class ScanMethod { Mft, DirectoryWalk };

// Where a scan came from and what changes what it counts: enough to tell two scans of one
// folder apart, or to know that two reports can be compared at all.
struct ScanProvenance {
  std::string root_typed;  // the folder as typed on the command line
  // The folder in one form however it was typed (/data, /data/ and ./data; Q:\, Q: and q:/): its
  // canonical path, in root_form. Bytes as the system names them (WTF-8 on Windows), so that two
  // folders whose names are not valid Unicode stay two.
  std::string root;
  std::string volume;      // the volume read: "C:" for an MFT read of drive C, the device on Linux; else empty
  std::string host;        // the machine's name, where an output asks for it
  std::uint64_t started_at = 0;  // seconds since 1970-01-01 UTC, taken before the scan began
  SizeMeasure measure = SizeMeasure::Length;
  bool cross_mounts = false;
  std::vector<std::string> exclude;  // the patterns in force, as given
};

struct ScanResult {
  EntryTree tree;
  // Every folder's children, largest first; filled by finalize_scan, empty before.
  ChildIndex index = {};
  ScanMethod method = ScanMethod::DirectoryWalk;
  // An MFT read was tried and refused for lack of rights, which running as administrator (root)
  // would give: the report hints so.
  bool mft_access_denied = false;
  // Why an MFT read that was tried gave way to the walk, when no hint says it: the system's
  // error text, or what is wrong with the volume ("1 damaged record"). Empty when the MFT was
  // read, never tried, refused as above, or the volume holds no NTFS.
  std::string mft_not_used = {};
  // Some folder could not be listed because the system refused it, and the program runs without
  // the rights that running as administrator (root) gives: only then does a hint help.
  bool unreadable_for_rights = false;
  std::uint64_t scan_time_ns = 0;      // from the start of scan to the complete tree
  std::uint64_t sum_sort_ns = 0;       // what finalize_scan took
  std::uint64_t unreadable_folders = 0;  // folders flagged UNREADABLE, counted by finalize_scan
  ScanProvenance provenance = {};
};

// A canonical folder path (native bytes) as people write it: no separator at the end but a
// root's own; on Windows without the extended-length prefix (\\?\C:\Data is C:\Data, \\?\UNC\srv\share
// is \\srv\share), with backslashes only and the drive letter in capitals.
std::string root_form(std::string_view canonical, bool windows = IS_WINDOWS);

// Sums the totals and builds the child lists of a scan's tree (finalize_totals), counting the
// time it takes and the unreadable folders. Run once, on a tree of at least one entry; from here
// on the result is only read.
void finalize_scan(ScanResult& result);

}  // namespace zds
