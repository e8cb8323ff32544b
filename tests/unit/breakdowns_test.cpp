/*
 * Builds small trees by hand and checks how compute_breakdowns sums them into rows by type, owner
 * and age. aged_tree makes the same entries for two of the tests, measured once by length and once
 * by space on disk, and finalizes the totals before the tree is read. Ages are taken against the
 * fixed STARTED, so results do not depend on the clock. The other tests cover file_type and the
 * owners of a renumbered tree.
 */
#include "insights/breakdowns.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>
#include <utility>

#include "model/path_order.h"

namespace zds {
namespace {

// Small enough that this moment, and the day after it, fit the unsigned 32-bit seconds that
// aged_tree casts to.
constexpr std::int64_t STARTED = 2'000'000'000;
// What the tree takes for "no time known": 0 in unsigned seconds, the least value in signed ones.
using Seconds = decltype(std::declval<EntryTree>().modified(0));
constexpr Seconds NO_TIME_KNOWN = std::is_signed_v<Seconds> ? std::numeric_limits<Seconds>::min() : Seconds{0};
constexpr std::int64_t DAY = 86'400;

// In "..x" the last dot is the second character, so it counts and the type is "x". "Ü" stays as it
// is: lowercasing does not reach it.
TEST(Breakdowns, TypeIsTheLowercasedTextAfterALastDotThatIsNeitherFirstNorLast) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "gz"}, {"Photo.JPG", "jpg"}, {".bashrc", ""},  {"README", ""},
      {"end.", ""},             {"..x", "x"},         {"a.b.Ü", "Ü"},  {"x..y", "y"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(file_type(name), type) << name;
}

// Files of two owners and one unknown, one file under two names, ages on each side of a band's
// edge, one in the future and one of unknown time.
EntryTree aged_tree(SizeMeasure measure = SizeMeasure::Length) {
  EntryTree tree;
  // Owners, and disk sizes where asked for, are switched on before the first entry goes in.
  tree.keep_owners();
  if (measure == SizeMeasure::OnDisk) tree.keep_disk_sizes(measure);
  const std::uint32_t ann = tree.owners().add("1000");
  const std::uint32_t bob = tree.owners().add("1001");
  tree.owners().set_name(ann, "ann");
  // Gives each entry 100 bytes more on disk than its length, so the two measures cannot be
  // confused and folders of length 0 still take space.
  auto add = [&](EntryId parent, const char* name, std::uint64_t size, std::int64_t age_days, std::uint32_t owner,
                 std::uint8_t flags = 0) {
    // A positive age lies before STARTED; -1 gives a time one day after it.
    const auto modified = static_cast<std::uint32_t>(STARTED - age_days * DAY);
    const EntryId id = tree.add_entry(parent, name, {size, size + 100}, modified, flags);
    tree.set_owner(id, owner);
    return id;
  };
  add(NO_PARENT, "/data", 0, 0, ann, FOLDER);
  const EntryId sub = add(0, "sub", 0, 0, bob, FOLDER);
  add(0, "a.txt", 100, 30, ann);
  add(0, "b.TXT", 50, 31, bob);
  add(0, "c.bin", 1'000, 3000, ann, EXTRA_LINK);  // a further name of a file: none of its data
  add(sub, "d", 7, -1, NO_OWNER);
  // Added without the helper, which would work out a time and set an owner.
  tree.add_entry(sub, "e.txt", {3, 103}, NO_TIME_KNOWN, 0);  // no time, no owner
  finalize_totals(tree);
  return tree;
}

TEST(Breakdowns, RowsSumCountedSizesAndEveryNameCountsAsAFile) {
  const EntryTree tree = aged_tree();
  const Breakdowns got = compute_breakdowns(tree, {true, true, true}, STARTED);
  ASSERT_EQ(got.by_type.size(), 3u);
  EXPECT_EQ(got.by_type[0].key, "txt");
  // The types "txt" and "TXT" share a row: 100 + 50 + 3 = 153.
  EXPECT_EQ(got.by_type[0].bytes, 153u);
  EXPECT_EQ(got.by_type[0].files, 3u);
  EXPECT_EQ(got.by_type[1].kind, RowKind::NoName);
  EXPECT_EQ(got.by_type[1].bytes, 7u);
  EXPECT_EQ(got.by_type[2].key, "bin");  // an extra name: a file, none of the data
  EXPECT_EQ(got.by_type[2].bytes, 0u);
  EXPECT_EQ(got.by_type[2].files, 1u);

  ASSERT_EQ(got.by_owner.size(), 3u);
  EXPECT_EQ(got.by_owner[0].key, "ann");
  EXPECT_EQ(got.by_owner[0].id, "1000");
  EXPECT_EQ(got.by_owner[0].bytes, 100u);
  EXPECT_EQ(got.by_owner[0].files, 2u);
  EXPECT_EQ(got.by_owner[1].key, "1001");  // no name known: the id stands for it
  EXPECT_EQ(got.by_owner[1].bytes, 50u);
  EXPECT_EQ(got.by_owner[2].kind, RowKind::NoName);  // "d" and "e.txt", whose owner is not known
  EXPECT_EQ(got.by_owner[2].bytes, 10u);
  EXPECT_EQ(got.by_owner[2].files, 2u);

  // Six age bands, then the future, then unknown times; bands without files keep their rows.
  ASSERT_EQ(got.by_age.size(), 8u);
  // In order: a.txt at 30 days, b.TXT at 31, three empty bands, c.bin with a file but no bytes, d
  // in the future, and e.txt without a time.
  const std::uint64_t want_bytes[] = {100, 50, 0, 0, 0, 0, 7, 3};
  const std::uint64_t want_files[] = {1, 1, 0, 0, 0, 1, 1, 1};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(got.by_age[i].bytes, want_bytes[i]) << i;
    EXPECT_EQ(got.by_age[i].files, want_files[i]) << i;
  }
  EXPECT_EQ(got.by_age[6].kind, RowKind::Future);
  EXPECT_EQ(got.by_age[7].key, "unknown");
}

TEST(Breakdowns, OnDiskTheFoldersOwnSpaceIsARowOfItsOwnAndEveryBlockAddsUpToTheTotal) {
  EntryTree tree = aged_tree(SizeMeasure::OnDisk);
  const Breakdowns got = compute_breakdowns(tree, {true, true, true}, STARTED);
  for (const auto* rows : {&got.by_type, &got.by_owner, &got.by_age}) {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool folders = false;
    for (const BreakdownRow& row : *rows) {
      bytes += row.bytes;
      files += row.files;
      if (row.kind == RowKind::Folders) {
        folders = true;
        // Two folders, "/data" and "sub", at 100 bytes each.
        EXPECT_EQ(row.bytes, 200u);
        EXPECT_EQ(row.files, 0u);
      }
    }
    EXPECT_TRUE(folders);
    // On disk the files take 200 + 150 + 107 + 103 = 560 bytes, c.bin adding none, and the
    // folders' 200 make 760.
    EXPECT_EQ(bytes, tree.measured_size(0));
    EXPECT_EQ(files, count_files(tree));
  }
  EXPECT_EQ(got.by_age.back().kind, RowKind::Folders);
}

TEST(Breakdowns, OwnersFollowTheirEntriesWhenTheTreeIsRenumbered) {
  EntryTree tree;
  tree.keep_owners();
  tree.add_entry(NO_PARENT, "/r", 0, 0, FOLDER);
  // "z" goes in before "a", so path order has to swap their ids; owners left at the old ids would
  // then belong to the wrong names.
  const EntryId z = tree.add_entry(0, "z", 1, 1, 0);
  const EntryId a = tree.add_entry(0, "a", 2, 1, 0);
  tree.set_owner(z, tree.owners().add("7"));
  tree.set_owner(a, tree.owners().add("8"));
  number_in_path_order(tree);
  // Makes sure the swap took place, without which the owner checks would prove nothing.
  ASSERT_EQ(tree.name_of(1), "a");
  EXPECT_EQ(tree.owners().id(tree.owner(1)), "8");
  EXPECT_EQ(tree.owners().id(tree.owner(2)), "7");
  EXPECT_EQ(tree.owner(0), NO_OWNER);
}

}  // namespace
}  // namespace zds
