/*
 * Builds entry trees by hand and checks the folder rows that folder_tree derives from them, then
 * the text print_folder_tree makes of those rows. Folders go in with 0 bytes; finalize_totals sums
 * their sizes and returns the child index, which folder_tree reads together with the same tree.
 * Expected rows name entries by id, which follows the order of the add_entry calls.
 */
#include <gtest/gtest.h>

#include "model/folder_tree.h"
#include "platform/native_path.h"
#include "report/console_tree.h"

namespace zds {
namespace {

struct TreeFixture {
  EntryTree tree;
  ChildIndex index;

  TreeFixture() {
    tree.add_entry(NO_PARENT, "R", 0, 0, FOLDER);                    // 0
    const EntryId small = tree.add_entry(0, "small", 0, 0, FOLDER);  // 1
    const EntryId big = tree.add_entry(0, "big", 0, 0, FOLDER);      // 2
    tree.add_entry(0, "f.txt", 1000, 0, 0);                          // 3: a file, larger than any folder
    tree.add_entry(0, "empty", 0, 0, FOLDER);                        // 4
    const EntryId tie = tree.add_entry(0, "tie\x1b", 0, 0, FOLDER);  // 5: as large as small
    const EntryId deep = tree.add_entry(big, "deep", 0, 0, FOLDER);  // 6
    tree.add_entry(big, "b", 5, 0, 0);
    tree.add_entry(deep, "d", 100, 0, 0);
    tree.add_entry(small, "s", 10, 0, 0);
    tree.add_entry(tie, "t", 10, 0, 0);
    // Has to follow the last add_entry: only here do the folders get their sizes, big for example
    // 5 + 100 = 105.
    index = finalize_totals(tree);
  }

  std::vector<std::pair<EntryId, std::uint32_t>> rows(std::uint64_t depth) const {
    std::vector<std::pair<EntryId, std::uint32_t>> out;
    for (const FolderTreeRow& row : folder_tree(tree, index, depth)) out.emplace_back(row.id, row.depth);
    return out;
  }
};

TEST(FolderTree, FoldersOnlyEachUnderItsParentLargestFirstDownToTheDepth) {
  const TreeFixture f;
  using Rows = std::vector<std::pair<EntryId, std::uint32_t>>;
  EXPECT_EQ(f.rows(0), (Rows{{0, 0}}));
  // Equal sizes keep the child lists' order (small was listed before tie).
  EXPECT_EQ(f.rows(1), (Rows{{0, 0}, {2, 1}, {1, 1}, {5, 1}, {4, 1}}));
  // Depth 2 adds only deep (6), which comes straight after its parent big, ahead of big's
  // siblings.
  const Rows all{{0, 0}, {2, 1}, {6, 2}, {1, 1}, {5, 1}, {4, 1}};
  EXPECT_EQ(f.rows(2), all);
  EXPECT_EQ(f.rows(UINT64_MAX), all);
}

TEST(FolderTree, ChainsDeeperThanAnyCallStackAreWalked) {
  EntryTree chain;
  EntryId at = chain.add_entry(NO_PARENT, "R", 0, 0, FOLDER);
  for (int i = 0; i < 100'000; ++i) at = chain.add_entry(at, "d", 0, 0, FOLDER);
  chain.add_entry(at, "f", 1, 0, 0);
  const ChildIndex index = finalize_totals(chain);
  const auto rows = folder_tree(chain, index, UINT64_MAX);
  // The root and its 100,000 nested folders; the file f gets no row.
  ASSERT_EQ(rows.size(), 100'001u);
  EXPECT_EQ(rows.back().depth, 100'000u);
  // The root is level 0, so a limit of 7 gives levels 0 to 7.
  EXPECT_EQ(folder_tree(chain, index, 7).size(), 8u);
}

TEST(PrintFolderTree, RowsAsTheRankingsPrintThemIndentedByLevel) {
  const TreeFixture f;
  const auto rows = folder_tree(f.tree, f.index, 2);
  // Shares are of the root's 1,125 bytes, so big's 105 are 9.3%. The 1,000 bytes of f.txt count in
  // that total without a row of their own.
  EXPECT_EQ(print_folder_tree(f.tree, rows, 2, "R\n", false),
            "\n"
            "Folder tree to depth 2:\n"
            "    1.1 KB  100.0%  DIR R\n\n"
            "     105 B    9.3%  DIR   big\n"
            "     100 B    8.9%  DIR     deep\n"
            "      10 B    0.9%  DIR   small\n"
            "      10 B    0.9%  DIR   tie\x1b\n"
            "       0 B    0.0%  DIR   empty\n");
  // On a terminal names cannot drive it, the scan path included.
  const std::string shown = print_folder_tree(f.tree, rows, 2, "R\n", true);
  EXPECT_NE(shown.find(IS_WINDOWS ? "DIR R<U+000A>\n" : "DIR R\\n\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(IS_WINDOWS ? "DIR   tie<U+001B>\n" : "DIR   tie\\x1b\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace zds
