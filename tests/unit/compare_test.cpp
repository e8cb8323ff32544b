#include <gtest/gtest.h>

#include "insights/compare.h"

namespace zds {
namespace {

Snapshot snapshot(std::string root, std::initializer_list<std::pair<const char*, Item>> files) {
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
