#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "model/entry_tree.h"
#include "platform/file_time.h"
#include "platform/native_path.h"

namespace zds {
namespace {

TEST(EntryTree, IdsAreDenseInAddOrderAndColumnsHoldWhatWasAdded) {
  EntryTree tree;
  EXPECT_EQ(tree.len(), 0u);
  EXPECT_EQ(tree.add_entry(NO_PARENT, "root", 0, 0, FOLDER), 0u);
  EXPECT_EQ(tree.add_entry(0, "", 7, 9, 0), 1u);
  EXPECT_EQ(tree.add_entry(0, "sub", 0, 3, FOLDER), 2u);
  EXPECT_EQ(tree.len(), 3u);
  EXPECT_EQ(tree.name_of(1), "");
  EXPECT_EQ(tree.name_of(2), "sub");
  EXPECT_EQ(tree.parent(2), 0u);
  EXPECT_EQ(tree.measured_size(1), 7u);
  EXPECT_EQ(tree.modified(1), 9u);
  EXPECT_TRUE(tree.is_folder(2));
  EXPECT_FALSE(tree.is_folder(1));
  tree.mark_unreadable(2);
  EXPECT_EQ(tree.flags(2), FOLDER | UNREADABLE);
}

TEST(EntryTree, LongNamesAreCutAtACharacterBoundary) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, std::string(70'000, 'a'), 0, 0, FOLDER);
  EXPECT_EQ(tree.name_of(0).size(), 65'535u);
  // 65,534 ASCII bytes and then a three-byte character: byte 65,535 falls inside it.
  const std::string euro = "\xE2\x82\xAC";
  tree.add_entry(0, std::string(65'534, 'b') + euro + "tail", 0, 0, 0);
  EXPECT_EQ(tree.name_of(1), std::string(65'534, 'b'));
  // Exactly 65,535 bytes ending in a whole character is kept whole.
  tree.add_entry(0, std::string(65'532, 'c') + euro, 0, 0, 0);
  EXPECT_EQ(tree.name_of(2).size(), 65'535u);
  EXPECT_EQ(tree.name_of(0).size(), 65'535u);  // earlier names are unaffected
}

TEST(EntryTree, NamesThatWouldPassTheLimitAreRefusedAndTheTreeStaysWhole) {
  // The limit of 4 GiB lowered to 20 bytes: the same check, without filling the memory.
  EntryTree tree(20);
  tree.add_entry(NO_PARENT, "root", 0, 0, FOLDER);
  tree.add_entry(0, "0123456789", 1, 0, 0);
  tree.add_entry(0, "abcdef", 2, 0, 0);  // 20 bytes: exactly the limit
  EXPECT_THROW(tree.add_entry(0, "x", 3, 0, 0), TooManyNames);
  tree.add_entry(0, "", 4, 0, 0);  // an empty name still fits
  ASSERT_EQ(tree.len(), 4u);
  EXPECT_EQ(tree.name_of(2), "abcdef");
  EXPECT_EQ(tree.name_of(3), "");
  EXPECT_EQ(tree.measured_size(3), 4u);
}

TEST(EntryTree, PathOfJoinsWithOneSeparator) {
  const std::string sep(1, PATH_SEPARATOR);
  struct Case {
    std::string root;
    std::string expected_child;
  };
  const Case cases[] = {
      {"data", "data" + sep + "x"},
#ifdef _WIN32
      // A root typed with "/" gets one separator below it.
      {"data/", "data\\x"},
      {"C:\\", "C:\\x"},
      {"D:/data/", "D:\\data\\x"},
      {"D:/data", "D:\\data\\x"},
      {"D:\\data", "D:\\data\\x"},
      {"C:", "C:\\x"},  // a bare drive is its root, as the walk lists it
#else
      {"data/", "data/x"},
      {"back\\", "back\\/x"},  // a backslash is an ordinary character of a Linux name
#endif
      {"", sep + "x"},
  };
  for (const Case& c : cases) {
    EntryTree tree;
    tree.add_entry(NO_PARENT, c.root, 0, 0, FOLDER);
    const EntryId dir = tree.add_entry(0, "x", 0, 0, FOLDER);
    const EntryId file = tree.add_entry(dir, "f.txt", 1, 0, 0);
    EXPECT_EQ(tree.path_of(0), c.root);
    EXPECT_EQ(tree.path_of(dir), c.expected_child) << c.root;
    EXPECT_EQ(tree.path_of(file), c.expected_child + sep + "f.txt") << c.root;
  }
}

TEST(EntryTree, MemoryBytesCountsReservedCapacityAndNeverFalls) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "abcd", 0, 0, FOLDER);
  // One reserved element per column: parent 4, length 8, modified 4, flags 1, name offset 4 and
  // name length 2, plus the reserved name bytes.
  EXPECT_GE(tree.memory_bytes(), 23u + 4u);
  std::uint64_t previous = tree.memory_bytes();
  int growth_steps = 0;
  for (int i = 0; i < 5000; ++i) {
    tree.add_entry(0, "name", 1, 0, 0);
    const std::uint64_t now = tree.memory_bytes();
    EXPECT_GE(now, previous);
    if (now != previous) ++growth_steps;
    previous = now;
  }
  // Doubling: a handful of growth steps, not one per entry.
  EXPECT_LT(growth_steps, 40);
  EXPECT_GE(previous, 5001u * (23u + 4u));
}

// What the report's Memory line shows per entry is what the columns take: 23 bytes, 31 with
// disk sizes, and whatever the side tables hold on top.
TEST(EntryTree, MemoryBytesIsWhatTheColumnsAndSideTablesTake) {
  constexpr std::size_t entries = 1000;
  for (const bool disk_sizes : {false, true}) {
    EntryTree tree;
    if (disk_sizes) tree.keep_disk_sizes(SizeMeasure::Length);
    tree.reserve(entries, 0);
    const std::uint64_t columns = tree.memory_bytes();
    EXPECT_EQ(columns, entries * (disk_sizes ? 31u : 23u)) << disk_sizes;

    tree.add_entry(NO_PARENT, "root", 0, 0, FOLDER);
    tree.add_entry(0, "a", 0, 0, 0);
    tree.add_entry(0, "b", 0, 0, EXTRA_LINK);
    const std::uint64_t with_names = tree.memory_bytes();
    EXPECT_GT(with_names, columns);
    tree.add_link(2, 1);
    const std::uint64_t with_link = tree.memory_bytes();
    EXPECT_GE(with_link, with_names + sizeof(EntryTree::Link));
    tree.set_native_name(1, NativeString(100, NativeChar{'x'}));
    EXPECT_GE(tree.memory_bytes(), with_link + 100 * sizeof(NativeChar));
  }
}

TEST(ModifiedTime, FileTimesBecomeSignedSecondsAndSnapshotsClampThemTo32Bits) {
  constexpr std::int64_t second = 10'000'000;
  struct Case {
    std::int64_t file_time;
    std::int64_t seconds;
  };
  for (const Case c : {Case{0, -11'644'473'600}, Case{-5, NO_TIME}, Case{FILETIME_UNIX_EPOCH - 1, -1},
                       Case{FILETIME_UNIX_EPOCH, 0},
                       Case{FILETIME_UNIX_EPOCH + 1'700'000'000 * second + second - 1, 1'700'000'000},
                       Case{FILETIME_UNIX_EPOCH + 4'294'967'296 * second, 4'294'967'296},
                       Case{INT64_MAX, INT64_MAX / second - 11'644'473'600}}) {
    SCOPED_TRACE(c.file_time);
    EXPECT_EQ(modified_from_filetime(c.file_time), c.seconds);
  }
  EXPECT_EQ(modified_from_ntfs_time(~0ULL), NO_TIME);
  EXPECT_EQ(snapshot_time(NO_TIME), 0u);
  EXPECT_EQ(snapshot_time(-1), 0u);
  EXPECT_EQ(snapshot_time(1'700'000'000), 1'700'000'000u);
  EXPECT_EQ(snapshot_time(4'294'967'296), 4'294'967'295u);
}

TEST(ModifiedTime, TheTreeKeepsEveryTimeExactlyAndNoTimeApartThroughRenumbering) {
  EntryTree tree;
  tree.add_entry(NO_PARENT, "root", 0, NO_TIME, FOLDER);
  const std::int64_t times[] = {0, -1, -315'619'200, 4'294'967'294, 4'294'967'295, 1LL << 40, INT64_MIN + 1, INT64_MAX};
  for (const std::int64_t t : times) tree.add_entry(0, "f", 1, t, 0);
  EXPECT_EQ(tree.modified(0), NO_TIME);
  for (EntryId id = 1; id <= std::size(times); ++id) EXPECT_EQ(tree.modified(id), times[id - 1]) << id;
  std::vector<EntryId> reversed{0};
  for (EntryId id = 1; id <= std::size(times); ++id) reversed.push_back(static_cast<EntryId>(std::size(times)) + 1 - id);
  tree.renumber(reversed);
  EXPECT_EQ(tree.modified(0), NO_TIME);
  for (EntryId id = 1; id <= std::size(times); ++id) EXPECT_EQ(tree.modified(reversed[id]), times[id - 1]) << id;
}

}  // namespace
}  // namespace zds
