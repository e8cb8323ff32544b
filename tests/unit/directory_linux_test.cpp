#include <gtest/gtest.h>

#include "scratch.h"

#include <fcntl.h>
#include <limits.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scanner/walk.h"

namespace zds {
namespace {

namespace fs = std::filesystem;

constexpr int LEVELS = 300;
constexpr int SWAPPED_LEVEL = 280;  // below the folders the walk keeps open, past PATH_MAX

// 50-byte names. At every level the chain goes on in "z…", and a sibling "a…" waits: listed
// before it, so a walk on one worker goes down the chain first and keeps every folder open for
// its waiting sibling, until the cap on open folders makes it open the rest by path.
std::string level_name(char first, int level) {
  std::string name = first + std::to_string(level);
  name.resize(50, '-');
  return name;
}

// What the walk's stand-in folder calls need to know: one test at a time uses them.
struct SwapState {
  int parent_fd = -1;  // the folder holding the swapped one
  std::string link_target;
  bool swapped = false;
  bool parent_had_descriptor = true;
  std::size_t path_length = 0;
};
SwapState& swap_state() {
  static SwapState state;
  return state;
}

// Lists through the real call, then hands the entries on sorted by name, so that the order does
// not depend on the file system's.
std::optional<OsError> sorted_list(const OpenFolder& folder, FolderListing& out) {
  FolderListing listed;
  const auto error = list_folder(folder, listed);
  std::vector<std::size_t> order(listed.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return listed.name(x) < listed.name(y); });
  for (const std::size_t k : order) {
    const NativeString native = listed.native_name(k);
    out.add(listed.name(k), listed.name_is_lossy(k) ? &native : nullptr, listed.entry_size(k), listed.modified(k),
            listed.is_folder(k));
  }
  return error;
}

// Opens through the real call; just before the chosen folder is opened (its parent is listed, so
// the walk takes it for a folder), it is moved away and a link to another folder takes its name.
Result<OpenFolder, OsError> swapping_open_sub(const OpenFolder& parent, const NativeString& name) {
  SwapState& state = swap_state();
  if (name == level_name('z', SWAPPED_LEVEL)) {
    state.parent_had_descriptor = parent.has_descriptor();
    state.path_length = join_path(parent.path(), name).size();
    state.swapped = ::renameat(state.parent_fd, name.c_str(), state.parent_fd, "moved-away") == 0 &&
                    ::symlinkat(state.link_target.c_str(), state.parent_fd, name.c_str()) == 0;
  }
  return open_subfolder(parent, name);
}

TEST(DirectoryLinux, AFolderSwappedForALinkDeepInALongPathIsNotFollowed) {
  const fs::path root = scratch_path("zds-deep-swap");
  const fs::path elsewhere = scratch_path("zds-deep-elsewhere");
  fs::remove_all(elsewhere);
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "secret") << "must not be found";

  // Built through descriptors: the paths pass what the kernel takes in one call.
  SwapState& state = swap_state();
  state = {};
  state.link_target = elsewhere.native();
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= LEVELS; ++level) {
    ASSERT_EQ(::mkdirat(fd, level_name('a', level).c_str(), 0755), 0);
    ASSERT_EQ(::mkdirat(fd, level_name('z', level).c_str(), 0755), 0);
    const int next = ::openat(fd, level_name('z', level).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    if (level == SWAPPED_LEVEL) {
      state.parent_fd = fd;
    } else {
      ::close(fd);
    }
    fd = next;
  }
  ::close(fd);

  const FolderAccess access{open_folder, swapping_open_sub, sorted_list};
  const int workers = omp_get_max_threads();
  omp_set_num_threads(1);
  const EntryTree tree = walk_tree(root.native(), access);
  omp_set_num_threads(workers);
  ::close(state.parent_fd);

  ASSERT_TRUE(state.swapped);
  // The route under test: the parent was let go for the cap, and the path is too long for one call.
  EXPECT_FALSE(state.parent_had_descriptor);
  EXPECT_GT(state.path_length, static_cast<std::size_t>(PATH_MAX));
  bool found_swapped = false;
  for (EntryId id = 0; id < tree.len(); ++id) {
    EXPECT_NE(tree.name_of(id), "secret");
    if (tree.name_of(id) == level_name('z', SWAPPED_LEVEL)) {
      found_swapped = true;
      EXPECT_EQ(tree.flags(id), FOLDER | UNREADABLE);
    }
  }
  EXPECT_TRUE(found_swapped);
  // Every level down to the swapped folder, with its sibling, and nothing below it.
  EXPECT_EQ(tree.len(), 1u + 2u * SWAPPED_LEVEL);

  // std::filesystem goes by whole paths, which here pass what the kernel takes.
  EXPECT_EQ(std::system(("rm -rf '" + root.native() + "' '" + elsewhere.native() + "'").c_str()), 0);
}

}  // namespace
}  // namespace zds
