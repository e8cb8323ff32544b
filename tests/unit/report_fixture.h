// What the report tests share: a small finished tree with a formula-like name and a subfolder.
#pragma once

#include "model/entry_tree.h"
#include "model/totals.h"

namespace zds {

inline EntryTree small_tree() {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "D:\\data", 0, 0, FOLDER);
  const EntryId sub = tree.add_entry(0, "sub", 0, 0, FOLDER);
  tree.add_entry(0, "=cmd\t\"x\".txt", 5, 0, 0);
  tree.add_entry(sub, "b.bin", 10, 0, 0);
  finalize_totals(tree);
  return tree;
}

}  // namespace zds
