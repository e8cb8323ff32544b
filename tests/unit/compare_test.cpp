#include <gtest/gtest.h>

#include <algorithm>

#include "insights/compare.h"

namespace zds {
namespace {

Snapshot snapshot(std::string root, std::initializer_list<std::pair<const char*, SnapshotItem>> files) {
  Snapshot s;
  s.root = std::move(root);
  for (const auto& [key, item] : files) s.files.add(key, item);
  s.files.seal();
  return s;
}

std::string block(const Snapshot& before, const Snapshot& after, std::uint64_t top = 20) {
  const auto changes = compare_snapshots(before, after);
  return changes ? print_changes(*changes, top) : "failed: " + changes.error();
}

TEST(CompareSnapshots, ReportsAddedRemovedAndModifiedOrderedByMagnitudeThenPath) {
  const Snapshot before = snapshot("/r", {{"old.log", {2048, 1}},
                                          {"notes.txt", {5, 1}},
                                          {"grew", {100, 1}},
                                          {"shrank", {7, 1}},
                                          {"same", {9, 9}},
                                          {"a.txt", {10, 1}},
                                          {"minus", {50, 1}}});
  const Snapshot after = snapshot("/r", {{"docs/a.txt", {1024, 2}},
                                         {"notes.txt", {5, 2}},
                                         {"grew", {150, 2}},
                                         {"shrank", {0, 1}},
                                         {"same", {9, 9}},
                                         {"A.txt", {10, 1}},
                                         {"plus", {50, 1}}});
  EXPECT_EQ(block(before, after),
            "Snapshot changes: 9\n"
            "-2048 bytes removed old.log\n"
            "+1024 bytes added docs/a.txt\n"
            "+50 bytes modified grew\n"  // equal magnitudes: by path only, whatever the sign
            "-50 bytes removed minus\n"
            "+50 bytes added plus\n"
            "+10 bytes added A.txt\n"
            "-10 bytes removed a.txt\n"
            "-7 bytes modified shrank\n"
            "+0 bytes modified notes.txt\n");
  EXPECT_EQ(block(before, after, 1), "Snapshot changes: 9\n-2048 bytes removed old.log\n");
  EXPECT_EQ(block(before, after, 0), "Snapshot changes: 9\n");
  EXPECT_EQ(block(before, before), "Snapshot changes: 0\n");
  // Ordering only the changes a console shows gives the same lines as ordering them all.
  for (std::uint64_t top = 0; top <= 10; ++top) {
    const auto some = compare_snapshots(before, after, top);
    ASSERT_TRUE(some);
    EXPECT_EQ(print_changes(*some, top), block(before, after, top)) << top;
  }

  const auto changes = compare_snapshots(before, after);
  ASSERT_TRUE(changes);
  EXPECT_EQ((*changes)[2].before, 100u);
  EXPECT_EQ((*changes)[2].after, 150u);
  EXPECT_EQ((*changes)[1].before, 0u);
}

std::string folder_block(const Snapshot& before, const Snapshot& after, std::uint64_t top = 20) {
  const auto changes = compare_snapshots(before, after);
  return changes ? print_folder_changes(*changes, top) : "failed: " + changes.error();
}

constexpr const char* FOLDER_HEADING =
    "Folder changes (skipping folders where one subfolder holds 90%+ of the change): ";

TEST(FolderChanges, SumsBelowEachFolderLargestFirstWithoutWrappersOrBalancedFolders) {
  const Snapshot before = snapshot("/r", {{"a.b", {7, 1}},
                                          {"a/sub/y", {1000, 1}},
                                          {"a/sub/z", {50, 1}},
                                          {"a/x", {100, 1}},
                                          {"b/deep/m", {10, 1}},
                                          {"b/k", {300, 1}},
                                          {"c/only/w", {500, 1}},
                                          {"t/time", {9, 1}}});
  const Snapshot after = snapshot("/r", {{"a.b", {8, 1}},  // in the root, which is never listed
                                         {"a/log", {200, 1}},
                                         {"a/sub/y", {1900, 1}},
                                         {"a/x", {100, 1}},
                                         {"b/deep/m", {310, 1}},  // b balances out: not listed
                                         {"b/k", {0, 1}},
                                         {"t/time", {9, 2}}});  // a new time moves no bytes
  EXPECT_EQ(folder_block(before, after), std::string(FOLDER_HEADING) +
                                             "4\n"
                                             "+1050 bytes a\n"
                                             "+850 bytes a/sub\n"
                                             "-500 bytes c/only\n"  // c, all of it in c/only, is not
                                             "+300 bytes b/deep\n");
  EXPECT_EQ(folder_block(before, after, 1), std::string(FOLDER_HEADING) + "4\n+1050 bytes a\n");
  EXPECT_EQ(folder_block(before, after, 0), std::string(FOLDER_HEADING) + "4\n");
  EXPECT_EQ(folder_block(before, before), std::string(FOLDER_HEADING) + "0\n");
  // Ordering only the folders a console shows gives the same lines as ordering them all.
  for (std::uint64_t top = 0; top <= 5; ++top) {
    const auto some = compare_snapshots(before, after, top);
    ASSERT_TRUE(some);
    EXPECT_EQ(print_folder_changes(*some, top), folder_block(before, after, top)) << top;
  }
  EXPECT_FALSE(SnapshotChanges().compared());
}

TEST(FolderChanges, WrapperRuleAndOrderOfEqualChanges) {
  struct Change {
    const char* key;
    std::int64_t before;  // -1: not in that snapshot
    std::int64_t after;
  };
  struct Case {
    std::vector<Change> changes;
    std::string lines;
  };
  const Case cases[] = {
      // A subfolder with exactly 90% of the change makes a wrapper; a little less does not.
      {{{"p/q/f", -1, 900}, {"p/f", -1, 100}}, "+900 bytes p/q\n"},
      {{{"p/q/f", -1, 900}, {"p/f", -1, 101}}, "+1001 bytes p\n+900 bytes p/q\n"},
      // All growth or all shrinkage: the same test as the largest folders make.
      {{{"p/q/f", 900, -1}, {"p/f", 100, -1}}, "-900 bytes p/q\n"},
      // A file with most of the change keeps its folder.
      {{{"p/f", -1, 990}, {"p/q/f", -1, 10}}, "+1000 bytes p\n+10 bytes p/q\n"},
      // Mixed signs: what moved outside the busiest subfolder counts by its size.
      {{{"m/s/f", -1, 1000}, {"m/f", 10, -1}}, "+1000 bytes m/s\n"},
      {{{"m/s/f", -1, 1000}, {"m/t/f", 900, -1}}, "+1000 bytes m/s\n-900 bytes m/t\n+100 bytes m\n"},
      // Equal changes in the order of their files' keys ("a-x/" before "a/"), a folder before
      // the folders inside it (a/b, all of whose change is in a/b/c, is a wrapper).
      {{{"a/f", -1, 5}, {"a-x/f", 5, -1}, {"a/b/c/f", -1, 5}, {"a/g", 5, -1}},
       "-5 bytes a-x\n+5 bytes a\n+5 bytes a/b/c\n"},
      // Keys as a loaded snapshot may hold them: empty components and a trailing "/".
      {{{"x//f", -1, 3}, {"y/", -1, 2}}, "+3 bytes x/\n+2 bytes y\n"},
  };
  for (const Case& c : cases) {
    Snapshot before;
    Snapshot after;
    before.root = after.root = "/r";
    std::vector<const Change*> in_order;
    for (const Change& change : c.changes) in_order.push_back(&change);
    std::sort(in_order.begin(), in_order.end(),
              [](const Change* a, const Change* b) { return std::string_view(a->key) < std::string_view(b->key); });
    for (const Change* change : in_order) {
      if (change->before >= 0) before.files.add(change->key, {static_cast<std::uint64_t>(change->before), 1});
      if (change->after >= 0) after.files.add(change->key, {static_cast<std::uint64_t>(change->after), 1});
    }
    before.files.seal();
    after.files.seal();
    const std::string block = folder_block(before, after);
    EXPECT_EQ(block.substr(block.find('\n') + 1), c.lines) << c.changes.front().key;
  }
}

TEST(CompareSnapshots, ExtremeSizesGiveExactDeltas) {
  const Snapshot before = snapshot("/r", {{"huge", {UINT64_MAX, 1}}, {"tiny", {0, 1}}});
  const Snapshot after = snapshot("/r", {{"huge", {0, 1}}, {"tiny", {UINT64_MAX, 1}}});
  EXPECT_EQ(block(before, after),
            "Snapshot changes: 2\n"
            "-18446744073709551615 bytes modified huge\n"
            "+18446744073709551615 bytes modified tiny\n");
  EXPECT_EQ(delta_text(-(static_cast<SizeDelta>(1) << 100)), "-1267650600228229401496703205376");
}

TEST(CompareSnapshots, RootsMustNameTheSameFolder) {
  const Snapshot data = snapshot("\\\\?\\C:\\Data", {});
  struct Case {
    const char* root;
    bool same;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Data", true},
#ifdef _WIN32
      {"\\\\?\\C:\\DATA", true},  // Windows folder names ignore ASCII letter case
      {"\\\\?\\c:\\data", true},
#else
      {"\\\\?\\C:\\DATA", false},  // Linux folder names are case-sensitive
#endif
      {"\\\\?\\D:\\Data", false},
      {"\\\\?\\C:\\Data\\Old", false},
      {"\\\\?\\C:\\Data\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block(data, snapshot(c.root, {})),
              c.same ? "Snapshot changes: 0\n" : "failed: Snapshots must describe the same folder")
        << c.root;
  }
  // A non-ASCII letter in another case is another folder.
  EXPECT_EQ(block(snapshot("/\xC3\x84", {}), snapshot("/\xC3\xA4", {})),
            "failed: Snapshots must describe the same folder");
  Snapshot other_version = snapshot("\\\\?\\C:\\Data", {});
  other_version.version = 2;
  EXPECT_EQ(block(data, other_version), "failed: Snapshots must describe the same folder");
}

}  // namespace
}  // namespace zds
