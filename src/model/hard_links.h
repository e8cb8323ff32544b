// Hard links found by a walk. A listing names files, not the data behind them, so a file with
// several names in the scanned tree is met once per name; counted each time it would inflate
// every folder above it (a backup tree made with hard links many times over). After the walk,
// every name of one file but the first becomes an EXTRA_LINK name of it, exactly as the MFT
// read records further names: listed with its size, not added to its folders.
#pragma once

#include "model/entry_tree.h"

namespace zds {

// Groups the names the walk noted by file identity and marks all but one of each group
// EXTRA_LINK, recording each such name against the one that keeps the size. The name that
// keeps it is the first in path order, so that which one it is never depends on the order in
// which the walk's workers happened to list folders. Drops the noted identities.
void resolve_hard_links(EntryTree& tree);

}  // namespace zds
