#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "model/totals.h"

namespace zds {
namespace {

std::vector<EntryId> ids(std::span<const EntryId> span) { return {span.begin(), span.end()}; }

TEST(FinalizeTotals, RootOnlyTreeHasNoChildrenAndEmptyRankings) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const ChildIndex index = finalize_totals(tree);
  EXPECT_EQ(tree.measured_size(0), 0u);
  EXPECT_EQ(count_files(tree), 0u);
  EXPECT_EQ(file_counts(tree), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(index.children.size(), 0u);
  EXPECT_TRUE(children_of(index, 0).empty());
  EXPECT_TRUE(largest_folders(tree, index, 20).empty());
  EXPECT_TRUE(largest_files(tree, 20).empty());
  EXPECT_EQ(count_folders(tree), 1u);
}

TEST(FinalizeTotals, SumsBottomUpLeavingExtraLinkSizesOutAndOrdersChildren) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);     // 0
  tree.add_entry(0, "a", 100, 0, 0);                // 1
  tree.add_entry(0, "D", 0, 0, FOLDER);             // 2
  tree.add_entry(0, "big", 300, 0, 0);              // 3
  tree.add_entry(2, "E", 0, 0, FOLDER);             // 4
  tree.add_entry(2, "link", 5000, 0, EXTRA_LINK);   // 5
  tree.add_entry(4, "deep", 250, 0, 0);             // 6
  tree.mark_unreadable(4);
  const ChildIndex index = finalize_totals(tree);

  EXPECT_EQ(tree.measured_size(4), 250u);
  EXPECT_EQ(tree.measured_size(2), 250u);  // the extra link name adds nothing to D...
  EXPECT_EQ(tree.measured_size(0), 650u);
  // The extra link name is counted as a file.
  EXPECT_EQ(file_counts(tree), (std::vector<std::uint32_t>{4, 1, 2, 1, 1, 1, 1}));
  EXPECT_EQ(count_files(tree), 4u);
  EXPECT_EQ(index.children.size(), 6u);
  for (const EntryId file : {1u, 3u, 5u, 6u}) EXPECT_TRUE(children_of(index, file).empty()) << file;
  EXPECT_EQ(ids(children_of(index, 4)), (std::vector<EntryId>{6}));
  EXPECT_EQ(ids(children_of(index, 0)), (std::vector<EntryId>{3, 2, 1}));
  EXPECT_EQ(ids(children_of(index, 2)), (std::vector<EntryId>{4, 5}));  // the extra name counts nothing
  EXPECT_EQ(ids(top_children(tree, index, 0, 2)), (std::vector<EntryId>{3, 2}));
  EXPECT_EQ(ids(top_children(tree, index, 0, 0)), (std::vector<EntryId>{}));
  EXPECT_EQ(ids(top_children(tree, index, 0, UINT64_MAX)), (std::vector<EntryId>{3, 2, 1}));
  // The extra name holds none of the file's bytes: deleting it frees nothing.
  EXPECT_EQ(tree.counted_size(5), 0u);
  EXPECT_EQ(largest_files(tree, 2), (std::vector<EntryId>{3, 6}));
  EXPECT_EQ(largest_files(tree, 1000), (std::vector<EntryId>{3, 6, 1, 5}));
  EXPECT_EQ(count_folders(tree), 3u);
  EXPECT_EQ(count_unreadable(tree), 1u);
}

TEST(FinalizeTotals, LargeGroupsAreOrderedToo) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  for (std::uint64_t i = 0; i < 100; ++i) tree.add_entry(0, "f", (i * 37) % 101, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  const auto children = children_of(index, 0);
  ASSERT_EQ(children.size(), 100u);
  for (std::size_t i = 1; i < children.size(); ++i) EXPECT_GE(tree.measured_size(children[i - 1]), tree.measured_size(children[i]));
}

// Child groups are found through each folder's rank among the folders, counted per 64 entries:
// a tree of a few hundred entries, folders scattered across many words, checked against the
// parent column.
TEST(FinalizeTotals, EveryFolderFindsExactlyItsChildrenAcrossRankWords) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  std::vector<EntryId> folders{0};
  for (std::uint32_t i = 1; i < 700; ++i) {
    const EntryId parent = folders[(i * 7919u) % folders.size()];
    const bool folder = i % 3 == 0 || (i > 128 && i < 200);
    const EntryId id = tree.add_entry(parent, "e", folder ? 0 : i, 0, folder ? FOLDER : 0);
    if (folder) folders.push_back(id);
  }
  const ChildIndex index = finalize_totals(tree);
  for (EntryId id = 0; id < tree.len(); ++id) {
    std::multiset<EntryId> expected;
    for (EntryId k = 1; k < tree.len(); ++k) {
      if (tree.parent(k) == id) expected.insert(k);
    }
    const auto found = children_of(index, id);
    EXPECT_EQ(std::multiset<EntryId>(found.begin(), found.end()), expected) << id;
  }
}

// A folder F under the root holding one subfolder and one file of the given sizes.
bool folder_is_ranked(std::uint64_t subfolder_bytes, std::uint64_t file_bytes, bool with_file = true) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const EntryId f = tree.add_entry(0, "F", 0, 0, FOLDER);
  const EntryId sub = tree.add_entry(f, "sub", 0, 0, FOLDER);
  if (subfolder_bytes > 0) tree.add_entry(sub, "inner", subfolder_bytes, 0, 0);
  if (with_file) tree.add_entry(f, "file", file_bytes, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  for (const EntryId id : largest_folders(tree, index, 10)) {
    if (id == f) return true;
  }
  return false;
}

TEST(LargestFolders, WrappersAroundOneBigSubfolderAreSkipped) {
  struct Case {
    std::uint64_t subfolder, file;
    bool with_file;
    bool ranked;
  };
  const Case cases[] = {
      {900, 100, true, false},  // exactly 90%: skipped
      {900, 101, true, true},   // just under 90%: kept
      {10, 990, true, true},    // the largest child is a file
      {0, 0, false, false},     // single empty subfolder: 0 >= 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_is_ranked(c.subfolder, c.file, c.with_file), c.ranked)
        << c.subfolder << " / " << c.file;
  }
}

TEST(LargestFolders, RankedBySizeWithRootNeverRankedAndEmptyFoldersKept) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const EntryId empty = tree.add_entry(0, "empty", 0, 0, FOLDER);
  const EntryId a = tree.add_entry(0, "a", 0, 0, FOLDER);
  const EntryId b = tree.add_entry(0, "b", 0, 0, FOLDER);
  tree.add_entry(a, "x", 10, 0, 0);
  tree.add_entry(b, "y", 20, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  EXPECT_EQ(largest_folders(tree, index, 10), (std::vector<EntryId>{b, a, empty}));
  EXPECT_EQ(largest_folders(tree, index, 1), (std::vector<EntryId>{b}));
  EXPECT_TRUE(largest_folders(tree, index, 0).empty());
}

TEST(LargestFiles, SelectsTheLargestAndSortsThem) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  const std::uint64_t sizes[] = {5, 90, 1, 70, 30, 90, 0, 60};
  for (const std::uint64_t s : sizes) tree.add_entry(0, "f", s, 0, 0);
  tree.add_entry(0, "dir", 0, 0, FOLDER);
  finalize_totals(tree);
  const auto top3 = largest_files(tree, 3);
  ASSERT_EQ(top3.size(), 3u);
  EXPECT_EQ(tree.measured_size(top3[0]), 90u);
  EXPECT_EQ(tree.measured_size(top3[1]), 90u);
  EXPECT_EQ(tree.measured_size(top3[2]), 70u);
  EXPECT_EQ(largest_files(tree, 100).size(), 8u);  // folders are never listed
  EXPECT_TRUE(largest_files(tree, 0).empty());
}

// The walk's ids across folders follow the timing of its threads; the rankings must still come
// out in one order. Siblings were listed together, so their ids are the listing's order.
TEST(FinalizeTotals, EqualSizesRankInPathOrderWhateverTheIds) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);  // 0
  tree.add_entry(0, "b", 0, 0, FOLDER);          // 1
  tree.add_entry(0, "a", 0, 0, FOLDER);          // 2
  tree.add_entry(0, "z", 7, 0, 0);               // 3
  tree.add_entry(0, "c", 7, 0, 0);               // 4
  tree.add_entry(1, "x", 7, 0, 0);               // 5: r/b/x
  tree.add_entry(2, "y", 7, 0, 0);               // 6: r/a/y
  tree.add_entry(2, "sub", 0, 0, FOLDER);        // 7: r/a/sub, empty
  tree.add_entry(1, "sub", 0, 0, FOLDER);        // 8: r/b/sub, empty
  const ChildIndex index = finalize_totals(tree);

  EXPECT_EQ(ids(children_of(index, 0)), (std::vector<EntryId>{1, 2, 3, 4}));  // all 7: as listed
  EXPECT_EQ(largest_files(tree, 4), (std::vector<EntryId>{6, 5, 4, 3}));      // a/y, b/x, c, z
  EXPECT_EQ(largest_files(tree, 2), (std::vector<EntryId>{6, 5}));            // the cut, by path too
  EXPECT_EQ(largest_folders(tree, index, 4), (std::vector<EntryId>{2, 1, 7, 8}));
  // Past the small-ranking heap, the selection among all files orders the same way.
  EXPECT_EQ(largest_files(tree, 1000), (std::vector<EntryId>{6, 5, 4, 3}));
}

}  // namespace
}  // namespace zds
