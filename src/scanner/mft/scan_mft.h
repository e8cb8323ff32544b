// The MFT scanner's entry points and its last stage: rebuilding the folder hierarchy, which NTFS
// stores only as a parent reference inside each name, as an entry tree rooted at record 5.
#pragma once

#include <string>
#include <string_view>

#include "model/entry_tree.h"
#include "platform/result.h"
#include "scanner/mft/decode.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/volume.h"

namespace zds {

// The tree of every record reachable from record 5, breadth-first, children in ascending record
// order, then the extra hard-link names, each linked to its file's first name in the tree. Empty
// (no root either) when record 5 is not in use. Keeps the space on disk when `sizes` asks (and
// the table recorded it).
EntryTree assemble_tree(const MftRecordTable& table, const MftBitmap& bitmap, std::string_view root_name,
                        const SizeColumns& sizes = {});

// The device path of a drive letter's volume: \\.\C: for C.
std::string volume_device_path(char letter);

// The whole MFT scan of an open volume; the root is named after `letter` (C gives C:\). A tree
// it returns always holds at least the root.
// `sizes` says whether the space on disk is kept beside the lengths.
Result<EntryTree, MftError> scan_mft_volume(Volume& volume, char letter, const SizeColumns& sizes = {});
// The same, with the root named `root_name` (a Linux mount point as typed, say), leaving out the
// links of `links`' forms.
Result<EntryTree, MftError> scan_mft_volume(Volume& volume, std::string_view root_name,
                                            LinkForms links = LinkForms::NameSurrogates, const SizeColumns& sizes = {});

// Opens the volume of drive `letter` and scans its MFT.
Result<EntryTree, MftError> scan_mft(char letter, const SizeColumns& sizes = {});

}  // namespace zds
