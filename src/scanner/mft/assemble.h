// The MFT scan's last stage: rebuilding the folder hierarchy, which NTFS stores only as a parent
// reference inside each name, as an entry tree rooted at record 5.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/entry_tree.h"
#include "scanner/mft/decode.h"
#include "scanner/mft/layout.h"

namespace zds {

// The tree of every record reachable from record 5, breadth-first, children in ascending record
// order, then the further hard-link names. Of a file's names in the tree, the first in path
// order keeps its size and the others are EXTRA_LINK names paired with it. Empty
// (no root either) when record 5 is not in use. Keeps the space on disk when `sizes` asks (and
// the table recorded it).
EntryTree assemble_tree(const MftRecordTable& table, const MftBitmap& bitmap, std::string_view root_name,
                        const SizeColumns& sizes = {});

// How many names the tree should hold besides its root: every named record but the root itself,
// and every further name of a file (a folder's further names are left out by design). Any that
// the tree lacks were never reached from the root.
std::uint64_t names_to_place(const MftRecordTable& table, const MftBitmap& bitmap);

}  // namespace zds
