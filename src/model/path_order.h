// Path order: the one order of full paths that every part of the program uses where an order of
// paths decides something, above all which name of a hard-linked file keeps its size (the walk,
// the Windows walk and the MFT read all ask it), and the order of equal sizes in the rankings.
// Paths are compared folder by folder, each name by its UTF-8 bytes, so the separator never
// takes part: "a/f" comes before "aB/f" and before "a.1/g" on every platform and with either
// scanner, as the folders themselves are ordered.
#pragma once

#include "model/entry_tree.h"

namespace zds {

// Whether entry `a`'s path comes before entry `b`'s: below the deepest folder the two share, by
// the names on each one's side, compared as unsigned bytes; a folder comes before what it holds.
// Two names whose shown form is alike (U+FFFD stood in for bytes that were not valid Unicode)
// are told apart by their real names' bytes, and last by id.
bool path_before(const EntryTree& tree, EntryId a, EntryId b);

// The same for two entries of one folder: by name, then by the real names' bytes, then by id.
bool sibling_before(const EntryTree& tree, EntryId a, EntryId b);

// Numbers the entries in path order: afterwards a < b exactly when path_before(a, b), so that
// anything ordered by id (the CSV rows, the ncdu export's numbers, the files of a duplicate
// group) is the same on every scan of an unchanged tree, whatever the order in which the walk's
// workers met its folders. Cheapest when every folder's entries were added together and in path
// order, as the walk adds them; any tree is taken. Call once hard links are resolved, before the
// totals.
void number_in_path_order(EntryTree& tree);

}  // namespace zds
