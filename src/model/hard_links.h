// Hard links: which name of a file with several keeps its size. A listing names files, not the
// data behind them, so a walk meets such a file once per name; counted each time it would
// inflate every folder above it (a backup tree made with hard links many times over). After the
// walk, every name of one file but the first in path order becomes an EXTRA_LINK name of it,
// and the MFT read, which knows a record's names, settles on the same first name: an extra
// name counts nothing of its own, neither in its folders nor in any share or ranking.
#pragma once

#include "model/entry_tree.h"

namespace zds {

// Groups the names the walk noted by file identity and marks all but one of each group
// EXTRA_LINK, recording each such name against the one that keeps the size. The name that
// keeps it is the first in path order (path_order.h), so that which one it is never depends on
// the order in which the walk's workers happened to list folders. Drops the noted identities.
void resolve_hard_links(EntryTree& tree);

// For a tree whose links() pair every further name of a file with one name of it (as the MFT
// read pairs them with the record's first name), makes the file's first name in path order the
// one that keeps its size, as resolve_hard_links does for a walk: one file gets the same keeper
// whichever way its volume was scanned. That name loses EXTRA_LINK, every other name has it, and
// the pairs are made anew with the keeper.
void keep_first_in_path_order(EntryTree& tree);

}  // namespace zds
