#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "model/totals.h"
#include "scanner/walk.h"

namespace zds {
namespace {

// One entry of a fake listing.
struct ListedEntry {
  NativeString native_name;
  std::string name;  // UTF-8, as the listing would show it
  std::uint64_t size = 0;
  std::uint32_t modified = 0;
  bool is_folder = false;
  bool name_is_lossy = false;  // `name` is not the native name
  std::uint64_t inode = 0;     // a file with several names: which file it is (0: one name)
};

// A file system made of listings keyed by native folder path, for the walk's listing seam.
struct FakeFolder {
  std::vector<ListedEntry> entries;
  std::optional<OsError> error;
};
std::map<NativeString, FakeFolder>& fake_fs() {
  static std::map<NativeString, FakeFolder> fs;
  return fs;
}

// Opening touches nothing: the fake answers for a folder when it is listed.
std::optional<OsError> fake_list(const OpenFolder& folder, FolderListing& out) {
  const auto it = fake_fs().find(folder.path());
  if (it == fake_fs().end()) return OsError{2, ErrorKind::NotFound};
  for (const ListedEntry& e : it->second.entries) {
    out.add(e.name, e.name_is_lossy ? &e.native_name : nullptr, e.size, e.modified, e.is_folder);
    if (e.inode != 0) out.note_several_names(1, e.inode);
  }
  return it->second.error;
}
const FolderAccess FAKE{
    [](const NativeString& path) -> Result<OpenFolder, OsError> { return OpenFolder(path); },
    [](const OpenFolder& parent, const NativeString& name) -> Result<OpenFolder, OsError> {
      return OpenFolder(join_path(parent.path(), name));
    },
    fake_list,
};

ListedEntry file(const char* name, std::uint64_t size) {
  return {to_native(name), name, size, 1'700'000'000, false};
}
ListedEntry folder(const NativeString& native_name, std::string name) {
  const bool lossy = to_native(name) != native_name;
  return {native_name, std::move(name), 0, 5, true, lossy};
}

NativeString native(const char* utf8) { return to_native(utf8); }

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_fs().clear(); }
};

TEST_F(WalkTest, BuildsTheTreeNumberedInPathOrder) {
  const NativeString root = native("top");
  fake_fs()[root] = {{file("b.txt", 20), folder(native("sub"), "sub"), file("a.txt", 10), folder(native("empty"), "empty")}, {}};
  fake_fs()[join_path(root, native("sub"))] = {{folder(native("deeper"), "deeper"), file("d", 40), file("c", 30)}, {}};
  fake_fs()[join_path(join_path(root, native("sub")), native("deeper"))] = {{file("e", 50)}, {}};
  fake_fs()[join_path(root, native("empty"))] = {{}, {}};

  EntryTree tree = walk_tree(root, FAKE);
  ASSERT_EQ(tree.len(), 9u);
  EXPECT_EQ(tree.flags(0), FOLDER);
  // Whatever the listing order and the order in which folders were listed: each folder right
  // before what it holds, siblings by name.
  const std::vector<std::string> in_id_order = {"top", "top/a.txt", "top/b.txt", "top/empty", "top/sub",
                                                "top/sub/c", "top/sub/d", "top/sub/deeper", "top/sub/deeper/e"};
  for (EntryId id = 0; id < tree.len(); ++id) {
    std::string path = tree.path_of(id);
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(path, in_id_order[id]);
  }
  EXPECT_EQ(tree.modified(1), 1'700'000'000u);
  for (EntryId id = 0; id < tree.len(); ++id) EXPECT_EQ(tree.flags(id) & UNREADABLE, 0) << tree.path_of(id);
  finalize_totals(tree);
  EXPECT_EQ(tree.measured_size(0), 150u);
  EXPECT_EQ(count_files(tree), 5u);
}

TEST_F(WalkTest, ProgressCountsWhatTheTotalCounts) {
  // A file of three names counts its size once, and what a pattern leaves out counts nothing.
  ListedEntry linked = file("a", 1000);
  linked.inode = 7;
  ListedEntry other_name = file("a2", 1000);
  other_name.inode = 7;
  const NativeString root = native("top");
  fake_fs()[root] = {{linked, file("b", 10), folder(native("sub"), "sub"), file("x.o", 500)}, {}};
  fake_fs()[join_path(root, native("sub"))] = {{other_name, file("c", 5), other_name}, {}};
  fake_fs()[join_path(root, native("sub"))].entries[2].name = "a3";
  fake_fs()[join_path(root, native("sub"))].entries[2].native_name = native("a3");

  ProgressCounters progress;
  ScanOptions options;
  options.exclude = ExcludePatterns({"*.o"});
  options.progress = &progress;
  EntryTree tree = walk_tree(root, FAKE, options);
  finalize_totals(tree);
  EXPECT_EQ(tree.measured_size(0), 1015u);
  EXPECT_EQ(progress.bytes.load(), tree.measured_size(0));
  EXPECT_EQ(progress.files.load(), count_files(tree));  // every name, as the Files line counts
  EXPECT_EQ(progress.folders.load(), 1u);
}

TEST_F(WalkTest, UnlistableFoldersAreMarkedAndVanishedOnesAreEmpty) {
  const NativeString root = native("r");
  fake_fs()[root] = {{folder(native("locked"), "locked"), folder(native("gone"), "gone"), file("f", 1)}, {}};
  fake_fs()[join_path(root, native("locked"))] = {{}, OsError{5, ErrorKind::AccessDenied}};
  // "gone" has no listing: the fake answers not-found, as for a folder deleted mid-walk.
  EntryTree tree = walk_tree(root, FAKE);
  ASSERT_EQ(tree.len(), 4u);  // f, gone, locked
  EXPECT_EQ(tree.flags(3), FOLDER | UNREADABLE | REFUSED);  // refused for lack of rights
  EXPECT_EQ(tree.flags(2), FOLDER);
  finalize_totals(tree);
  EXPECT_EQ(count_unreadable(tree), 1u);
}

TEST_F(WalkTest, AListingThatFailedPartWayKeepsWhatWasReadAndIsMarked) {
  // As when some entries' details cannot be read, or the listing call fails after a first batch.
  const NativeString root = native("r");
  fake_fs()[root] = {{folder(native("half"), "half")}, {}};
  fake_fs()[join_path(root, native("half"))] = {{file("seen", 3), folder(native("sub"), "sub")},
                                                OsError{5, ErrorKind::Other}};
  fake_fs()[join_path(join_path(root, native("half")), native("sub"))] = {{file("deep", 4)}, {}};
  EntryTree tree = walk_tree(root, FAKE);
  ASSERT_EQ(tree.len(), 5u);
  EXPECT_EQ(tree.flags(1), FOLDER | UNREADABLE);  // an I/O error: no rights would help
  EXPECT_EQ(tree.flags(3), FOLDER);
  finalize_totals(tree);
  EXPECT_EQ(tree.measured_size(0), 7u);
  EXPECT_EQ(count_unreadable(tree), 1u);
}

TEST_F(WalkTest, UnlistableRootGivesAMarkedRootAlone) {
  fake_fs()[native("r")] = {{}, OsError{13, ErrorKind::Other}};
  const EntryTree tree = walk_tree(native("r"), FAKE);
  ASSERT_EQ(tree.len(), 1u);
  EXPECT_EQ(tree.flags(0), FOLDER | UNREADABLE);
}

TEST_F(WalkTest, FolderWithANameThatIsNotUnicodeIsListedThroughItsNativeName) {
  // An unpaired surrogate on Windows, a byte that is no UTF-8 on Linux.
#ifdef _WIN32
  const NativeString bad_name = NativeString(L"x") + static_cast<wchar_t>(0xD800);
#else
  const NativeString bad_name = "x\xFF";
#endif
  const NativeString root = native("r");
  fake_fs()[root] = {{folder(bad_name, from_native_lossy(bad_name))}, {}};
  fake_fs()[join_path(root, bad_name)] = {{file("inside", 7)}, {}};
  fake_fs()[root].entries.push_back(file("plain", 1));
  ListedEntry bad_file = file("y", 2);
  bad_file.native_name = bad_name + native("f");
  bad_file.name = from_native_lossy(bad_file.native_name);
  bad_file.name_is_lossy = true;
  fake_fs()[join_path(root, bad_name)].entries.push_back(bad_file);
  EntryTree tree = walk_tree(root, FAKE);
  ASSERT_EQ(tree.len(), 5u);
  EXPECT_EQ(tree.name_of(2), "x\xEF\xBF\xBD");  // after "plain", in path order
  EXPECT_EQ(tree.flags(2), FOLDER);
  EXPECT_EQ(tree.name_of(3), "inside");
  // Every path rebuilt from the tree for opening uses the real names, not their shown form.
  EXPECT_EQ(tree.native_path_of(4), join_path(join_path(root, bad_name), bad_name + native("f")));
  EXPECT_EQ(tree.native_path_of(1), join_path(root, native("plain")));
}

TEST_F(WalkTest, WideAndDeepTreesAreWalkedCompletely) {
  // 50 folders of 40 files each, plus a chain 300 folders deep.
  const NativeString root = native("r");
  FakeFolder& top = fake_fs()[root];
  for (int i = 0; i < 50; ++i) {
    const std::string name = "w" + std::to_string(i);
    top.entries.push_back(folder(native(name.c_str()), name));
    FakeFolder& wide = fake_fs()[join_path(root, native(name.c_str()))];
    for (int j = 0; j < 40; ++j) wide.entries.push_back(file("f", 1));
  }
  top.entries.push_back(folder(native("d"), "d"));
  NativeString deep = join_path(root, native("d"));
  for (int depth = 0; depth < 300; ++depth) {
    fake_fs()[deep] = {{folder(native("d"), "d"), file("g", 2)}, {}};
    deep = join_path(deep, native("d"));
  }
  EntryTree tree = walk_tree(root, FAKE);
  finalize_totals(tree);
  EXPECT_EQ(count_files(tree), 50u * 40u + 300u);
  EXPECT_EQ(tree.measured_size(0), 50u * 40u + 600u);
  EXPECT_EQ(count_folders(tree), 1u + 50u + 301u);
}

TEST_F(WalkTest, ListingsThatWaitOnTheDeviceSpreadOverMoreWorkersThanProcessors) {
  // Listings that sleep, as on a cold disk: a waiting worker holds no processor, so unless the
  // count was chosen a walk has at least eight, and they all list from the start. The tree must
  // still come out whole.
  const int processors = omp_get_num_procs();
  const bool chosen = std::getenv("OMP_NUM_THREADS") != nullptr || omp_get_max_threads() != processors;
  const int workers = chosen ? omp_get_max_threads() : std::max(processors, 8);
  const NativeString root = native("r");
  for (int i = 0; i < 120; ++i) {
    const std::string name = "w" + std::to_string(i);
    fake_fs()[root].entries.push_back(folder(native(name.c_str()), name));
    fake_fs()[join_path(root, native(name.c_str()))] = {{file("f", 1)}, {}};
  }
  static std::mutex seen_lock;
  static std::set<std::thread::id> listers;
  listers.clear();
  FolderAccess waiting = FAKE;
  waiting.list = [](const OpenFolder& folder, FolderListing& out) -> std::optional<OsError> {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      const std::lock_guard guard(seen_lock);
      listers.insert(std::this_thread::get_id());
    }
    return fake_list(folder, out);
  };
  EntryTree tree = walk_tree(root, waiting);
  finalize_totals(tree);
  EXPECT_EQ(count_files(tree), 120u);
  EXPECT_EQ(count_folders(tree), 121u);
  EXPECT_GT(static_cast<int>(listers.size()), std::min(processors, workers - 1));
}

TEST_F(WalkTest, AnExceptionInOneWorkerStopsTheWalkAndLeavesIt) {
  // As when memory runs out while a listing grows: the walk throws, the process goes on.
  const NativeString root = native("r");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "w" + std::to_string(i);
    fake_fs()[root].entries.push_back(folder(native(name.c_str()), name));
    fake_fs()[join_path(root, native(name.c_str()))] = {{file("f", 1), folder(native("d"), "d")}, {}};
  }
  FolderAccess failing = FAKE;
  failing.list = [](const OpenFolder& folder, FolderListing& out) -> std::optional<OsError> {
    if (folder.path() == join_path(native("r"), native("w150"))) throw std::bad_alloc();
    return fake_list(folder, out);
  };
  EXPECT_THROW(walk_tree(root, failing), std::bad_alloc);
}

}  // namespace
}  // namespace zds
