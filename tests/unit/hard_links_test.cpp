#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/hard_links.h"
#include "model/path_order.h"
#include "model/totals.h"
#include "report/console_report.h"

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
    HardLinkCandidates& noted = tree.hard_link_candidates();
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
    EXPECT_EQ(tree.measured_size(0), 107u);
    EXPECT_EQ(tree.measured_size(1), 0u);
    EXPECT_EQ(tree.measured_size(2), 100u);
    EXPECT_EQ(count_files(tree), 4u);  // every name is still a file of the tree
  }
}

// A tree rooted at "r" holding the given paths ("a/f": folder a, file f), added in the order
// given, each folder when first named. Returns the id of each path.
std::vector<EntryId> add_paths(EntryTree& tree, const std::vector<std::string>& paths) {
  std::map<std::string, EntryId> folders{{"", tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER)}};
  std::vector<EntryId> ids;
  for (const std::string& path : paths) {
    std::string at;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string folder = path.substr(0, slash);
      if (!folders.contains(folder)) {
        folders[folder] = tree.add_entry(folders[at], path.substr(start, slash - start), 0, 0, FOLDER);
      }
      at = folder;
    }
    ids.push_back(tree.add_entry(folders[at], path.substr(start), 1000, 0, 0));
  }
  return ids;
}

// Pairs of names of one file, the first in path order first. Compared as whole strings, the
// separator would decide the first three (and differently on Windows, where it is '\'); folder
// by folder, the shorter name comes first, as the folders themselves are ordered.
struct PathPair {
  const char* first;
  const char* second;
};
constexpr PathPair PATH_PAIRS[] = {
    {"a/f", "aB/f"},       {"a/g", "a.1/g"}, {"hl/a/x", "hl/a-b/x"},
    {"a/g", "a b/g"},      {"a/y/z", "b/x"},  // decided at the first folder, whatever lies deeper
    {"z/x", "\xC3\xA9/x"},                    // bytes compare unsigned: U+00E9 after 'z'
    {"d/e/f", "d/f"},                         // the names differ where both have one: e before f
};

TEST(PathOrder, FolderByFolderByBytesTheSameOnEveryPlatform) {
  for (const PathPair& pair : PATH_PAIRS) {
    SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
    for (const bool first_added_first : {true, false}) {
      EntryTree tree;
      const auto ids =
          first_added_first ? add_paths(tree, {pair.first, pair.second}) : add_paths(tree, {pair.second, pair.first});
      const EntryId first = first_added_first ? ids[0] : ids[1];
      const EntryId second = first_added_first ? ids[1] : ids[0];
      EXPECT_TRUE(path_before(tree, first, second));
      EXPECT_FALSE(path_before(tree, second, first));
    }
  }
  EntryTree tree;
  const auto ids = add_paths(tree, {"d/x"});
  EXPECT_TRUE(path_before(tree, tree.parent(ids[0]), ids[0]));  // a folder before what it holds
  EXPECT_FALSE(path_before(tree, ids[0], ids[0]));
}

// The walk (names grouped by identity) and the MFT read (further names paired with the record's
// first name, whichever it is) choose the same name to keep the size: the first in path order.
TEST(PathOrder, NumberingFollowsPathOrderAndCarriesEverySideTable) {
  EntryTree tree = four_names();
  EntryTree with_columns;
  with_columns.keep_disk_sizes(SizeMeasure::Length);
  with_columns.keep_identities();
  for (EntryId id = 0; id < tree.len(); ++id) {
    const EntryId parent = tree.parent(id);
    with_columns.add_entry(parent, tree.name_of(id), {tree.length(id), 1000 + tree.length(id)}, id, tree.flags(id));
    with_columns.set_identity(id, {9, 100 + id});
  }
  with_columns.set_native_name(6, to_native("c"));
  with_columns.mark_extra_link(5);
  with_columns.add_link(5, 4);
  with_columns.left_out().add_mount_point(2, "mnt");
  with_columns.left_out().add_mount_point(1, "mnt");
  number_in_path_order(with_columns);

  // r, r/b, r/b/c, r/b/d, r/e, r/z, r/z/a; old ids 0, 2, 6, 5, 3, 1, 4.
  const std::vector<std::string> names = {"r", "b", "c", "d", "e", "z", "a"};
  const std::vector<EntryId> parents = {NO_PARENT, 0, 1, 1, 0, 0, 5};
  const std::vector<EntryId> old_ids = {0, 2, 6, 5, 3, 1, 4};
  for (EntryId id = 0; id < with_columns.len(); ++id) {
    EXPECT_EQ(with_columns.name_of(id), names[id]);
    EXPECT_EQ(with_columns.parent(id), parents[id]);
    EXPECT_EQ(with_columns.modified(id), old_ids[id]);
    EXPECT_EQ(with_columns.disk_size(id), 1000 + with_columns.length(id));
    EXPECT_EQ(with_columns.identity(id), (FileIdentity{9, 100 + old_ids[id]}));
    if (id > 0) {
      EXPECT_TRUE(path_before(with_columns, id - 1, id)) << id;
    }
  }
  EXPECT_EQ(with_columns.flags(3), EXTRA_LINK);
  ASSERT_EQ(with_columns.links().size(), 1u);
  EXPECT_EQ(with_columns.links()[0].link, 3u);
  EXPECT_EQ(with_columns.links()[0].first, 6u);
  ASSERT_NE(with_columns.native_name_of(2), nullptr);
  EXPECT_EQ(with_columns.native_name_of(6), nullptr);
  const auto& mounts = with_columns.left_out().mount_points();
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].parent, 1u);  // r/b/mnt, then r/z/mnt
  EXPECT_EQ(mounts[1].parent, 5u);
}

TEST(HardLinks, EveryScannerKeepsTheSizeUnderTheFirstNameInPathOrder) {
  for (const PathPair& pair : PATH_PAIRS) {
    SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
    for (const int scanner : {0, 1, 2}) {
      EntryTree tree;
      // The later name in path order is met first: listed first, or the record's first name.
      const auto ids = add_paths(tree, {pair.second, pair.first});
      const EntryId keeper = ids[1];
      const EntryId other = ids[0];
      if (scanner == 0) {
        for (const EntryId id : ids) tree.hard_link_candidates().several_names.push_back({id, {1, 77}});
        resolve_hard_links(tree);
      } else if (scanner == 1) {
        for (const std::uint64_t number : {77u, 77u}) tree.hard_link_candidates().file_numbers.push_back(number);
        resolve_hard_links(tree);
      } else {
        tree.mark_extra_link(keeper);
        tree.add_link(keeper, other);
        keep_first_in_path_order(tree);
      }
      EXPECT_FALSE(is_extra(tree, keeper)) << scanner;
      EXPECT_TRUE(is_extra(tree, other)) << scanner;
      ASSERT_EQ(tree.links().size(), 1u);
      EXPECT_EQ(tree.links()[0].link, other);
      EXPECT_EQ(tree.links()[0].first, keeper);
      finalize_totals(tree);
      EXPECT_EQ(tree.measured_size(tree.parent(keeper)), 1000u);
      EXPECT_EQ(tree.measured_size(0), 1000u);
      EXPECT_EQ(tree.counted_size(other), 0u);
    }
  }
}

TEST(HardLinks, TheMftReadRepairsEveryPairOfAFileOfManyNames) {
  EntryTree tree;
  const auto ids = add_paths(tree, {"m/x", "c/x", "a/x", "b/x", "solo"});
  // The record's first name is m/x; its further names are paired with it.
  for (const EntryId id : {ids[1], ids[2], ids[3]}) {
    tree.mark_extra_link(id);
    tree.add_link(id, ids[0]);
  }
  keep_first_in_path_order(tree);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(is_extra(tree, ids[k]), k != 2) << k;
  EXPECT_FALSE(is_extra(tree, ids[4]));
  ASSERT_EQ(tree.links().size(), 3u);
  for (const EntryTree::Link& link : tree.links()) EXPECT_EQ(link.first, ids[2]);
  EXPECT_EQ(tree.links()[0].link, ids[0]);  // in ascending order of the further name
  EXPECT_EQ(tree.links()[1].link, ids[1]);
  EXPECT_EQ(tree.links()[2].link, ids[3]);
}

TEST(HardLinks, FilesOnOtherDevicesOrWithOneNameInTheTreeStayWhole) {
  EntryTree tree = four_names();
  HardLinkCandidates& noted = tree.hard_link_candidates();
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
  EXPECT_EQ(tree.measured_size(1), UINT64_MAX);
  EXPECT_EQ(tree.measured_size(0), UINT64_MAX);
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
  EXPECT_EQ(tree.measured_size(0), 8192u);
  EXPECT_EQ(tree.length(0), 10'000'000'010u);
  EXPECT_EQ(children_of(index, 0)[0], 2u);  // ranked by the space they take
  EXPECT_EQ(tree.length(1), 10'000'000'000u);
  EXPECT_EQ(tree.measured_size(1), 0u);
}

}  // namespace
}  // namespace zds
