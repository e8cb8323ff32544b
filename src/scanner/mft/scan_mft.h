// The MFT scanner's entry points: locate the MFT, read and decode it, assemble the tree, and
// refuse the result when the records describe a damaged volume.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "model/entry_tree.h"
#include "model/progress.h"
#include "platform/result.h"
#include "scanner/mft/assemble.h"
#include "scanner/mft/decode.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/volume.h"

namespace zds {

// The whole MFT scan of an open volume; the root is named after `letter` (C gives C:\). A tree
// it returns always holds at least the root.
// `sizes` says whether the space on disk is kept beside the lengths.
Result<EntryTree, MftError> scan_mft_volume(Volume& volume, char letter, const SizeColumns& sizes = {});
// The same, with the root named `root_name` (a Linux mount point as typed, say), leaving out the
// symbolic links of `symlinks`' forms.
// With `identities`, each file's identity is kept in that form (the Windows form's volume is
// read from the boot sector); with `owners`, each entry's owner SID, through $Secure. The files
// of `leave_out` are not there for the scan.
struct MftLeaveOut {
  MftIdentities form;
  std::span<const FileIdentity> files;
};
Result<EntryTree, MftError> scan_mft_volume(Volume& volume, std::string_view root_name,
                                            SymlinkForms symlinks = SymlinkForms::NameSurrogates,
                                            const SizeColumns& sizes = {},
                                            const std::optional<MftIdentities>& identities = {},
                                            ProgressCounters* progress = nullptr, bool owners = false,
                                            const MftLeaveOut& leave_out = {});

}  // namespace zds
