// Scan dispatch: turns a folder path into an entry tree by the fastest way available.
#pragma once

#include <cstdint>
#include <string>

#include "model/entry_tree.h"
#include "platform/native_path.h"
#include "scanner/exclude.h"

namespace zds {

enum class ScanMethod { Mft, DirectoryWalk };

struct ScanResult {
  EntryTree tree;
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
  std::uint64_t scan_time_ns = 0;  // from the start of scan to the complete tree
};

// Scans the folder at `path`, as the user typed it, keeping the sizes `sizes` asks for. Never
// fails: unlistable folders are flagged in the tree. Names that `exclude` matches are left out;
// the MFT read has no such filter, so with patterns the folder is always walked. With
// `cross_mounts` the walk enters mount points (see MountRule); the MFT read describes no mount
// below its volume's root, so a volume with one is walked either way.
ScanResult scan(const NativeString& path, const SizeColumns& sizes = {}, const ExcludePatterns& exclude = {},
                bool cross_mounts = false);

}  // namespace zds
