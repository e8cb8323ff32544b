#include <gtest/gtest.h>

#include <vector>

#include "cli/console_report.h"
#include "model/hard_links.h"
#include "model/totals.h"

namespace zds {
namespace {

bool is_extra(const EntryTree& tree, EntryId id) { return (tree.flags(id) & EXTRA_LINK) != 0; }

// r/{z/a, b/c, b/d, e}: ids are given in an order unlike the path order, as a walk whose workers
// listed z before b would give them.
EntryTree four_names() {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);  // 0
  tree.add_entry(0, "z", 0, 0, FOLDER);          // 1
  tree.add_entry(0, "b", 0, 0, FOLDER);          // 2
  tree.add_entry(0, "e", 7, 0, 0);               // 3
  tree.add_entry(1, "a", 100, 0, 0);             // 4  r/z/a
  tree.add_entry(2, "d", 100, 0, 0);             // 5  r/b/d
  tree.add_entry(2, "c", 100, 0, 0);             // 6  r/b/c
  return tree;
}

TEST(HardLinks, NamesOfOneFileKeepTheSizeOnlyUnderTheFirstInPathOrder) {
  struct Case {
    const char* label;
    bool numbered_files;  // a listing without link counts numbers every file
  };
  for (const Case c : {Case{"noted names", false}, Case{"numbered files", true}}) {
    SCOPED_TRACE(c.label);
    EntryTree tree = four_names();
    LinkCandidates& noted = tree.link_candidates();
    if (c.numbered_files) {
      // Files in id order: e, a, d, c. The number 0 says nothing and groups nothing.
      for (const std::uint64_t number : {0u, 42u, 42u, 42u}) noted.file_numbers.push_back(number);
    } else {
      for (const EntryId id : {5u, 4u, 6u}) noted.several_names.push_back({id, {3, 42}});
    }
    resolve_hard_links(tree);
    EXPECT_FALSE(is_extra(tree, 6));  // r/b/c sorts first
    EXPECT_TRUE(is_extra(tree, 4));
    EXPECT_TRUE(is_extra(tree, 5));
    EXPECT_FALSE(is_extra(tree, 3));
    ASSERT_EQ(tree.links().size(), 2u);
    EXPECT_EQ(tree.links()[0].link, 4u);
    EXPECT_EQ(tree.links()[0].first, 6u);
    EXPECT_EQ(tree.links()[1].link, 5u);
    EXPECT_EQ(tree.links()[1].first, 6u);
    const ChildIndex index = finalize_totals(tree);
    EXPECT_EQ(tree.size(0), 107u);
    EXPECT_EQ(tree.size(1), 0u);
    EXPECT_EQ(tree.size(2), 100u);
    EXPECT_EQ(count_files(tree), 4u);  // every name is still a file of the tree
  }
}

TEST(HardLinks, FilesOnOtherDevicesOrWithOneNameInTheTreeStayWhole) {
  EntryTree tree = four_names();
  LinkCandidates& noted = tree.link_candidates();
  noted.several_names.push_back({4, {1, 9}});  // the other names are outside the scan
  noted.several_names.push_back({5, {1, 8}});
  noted.several_names.push_back({6, {2, 8}});  // same inode, other device
  resolve_hard_links(tree);
  for (EntryId id = 0; id < tree.len(); ++id) EXPECT_FALSE(is_extra(tree, id)) << id;
  EXPECT_TRUE(tree.links().empty());
}

TEST(Totals, SumsStayAtTheLargestSizeInsteadOfWrapping) {
  EntryTree tree;
  tree.keep_disk_sizes(SizeMeasure::Length);
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  tree.add_entry(0, "d", 0, 0, FOLDER);
  constexpr std::uint64_t huge = (std::uint64_t{1} << 63) - 1;
  for (const char* name : {"a", "b", "c"}) tree.add_entry(1, name, {huge, 4096}, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  EXPECT_EQ(tree.size(1), UINT64_MAX);
  EXPECT_EQ(tree.size(0), UINT64_MAX);
  EXPECT_EQ(tree.disk_size(0), 3u * 4096);
  // Shares stay within 0 to 100 %.
  EXPECT_EQ(print_row(tree, 1, "d"), "at least 16384.0 PB  100.0%  DIR d\n");
  EXPECT_EQ(print_row(tree, 2, "a"), " 8192.0 PB   50.0%      a\n");
}

TEST(Totals, TreesThatMeasureSpaceOnDiskSumAndRankByItButKeepLengths) {
  EntryTree tree;
  tree.keep_disk_sizes(SizeMeasure::OnDisk);
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  tree.set_disk_size(0, 4096);
  tree.add_entry(0, "sparse", {10'000'000'000, 0}, 0, 0);
  tree.add_entry(0, "small", {10, 4096}, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  EXPECT_EQ(tree.size(0), 8192u);
  EXPECT_EQ(tree.length(0), 10'000'000'010u);
  EXPECT_EQ(children_of(index, 0)[0], 2u);  // ranked by the space they take
  EXPECT_EQ(tree.length(1), 10'000'000'000u);
  EXPECT_EQ(tree.size(1), 0u);
}

}  // namespace
}  // namespace zds
