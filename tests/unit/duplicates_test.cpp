#include <gtest/gtest.h>

#include "scratch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "insights/duplicate_reader.h"
#include "insights/duplicates.h"
#include "model/progress.h"
#include "platform/native_path.h"
#include "platform/sha256.h"
#include "scanner/walk.h"

namespace zds {
namespace {

// One file hashed, or two compared, by a reader of the search's own kind: what each worker of a
// search does with a file of the tree.
std::optional<HashedFile> hash_file(const EntryTree& tree, EntryId file, std::uint64_t expected_size,
                                    const FileAccess& access = {}) {
  const auto root = open_scan_root(tree);
  ProgressCounters progress;
  return FileReader(tree, access, root ? &*root : nullptr, progress).hash(file_name(tree, file), expected_size).value;
}

Comparison same_content(const EntryTree& tree, EntryId first, EntryId second, std::uint64_t expected_size,
                        const FileAccess& access = {}) {
  const auto root = open_scan_root(tree);
  ProgressCounters progress;
  return FileReader(tree, access, root ? &*root : nullptr, progress)
      .compare(file_name(tree, first), file_name(tree, second), expected_size)
      .result;
}

namespace fs = std::filesystem;

// A real folder in the temp directory and, beside it, the entry tree a scan of it would give:
// the root entry named after the folder's path, one entry per file in the order they are made.
class ScannedFolder {
 public:
  // With `keeping_identities`, the tree keeps an identity for each file, all zeros until
  // scan_identities().
  explicit ScannedFolder(const char* name, bool keeping_identities = false) : dir_(scratch_path(name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (keeping_identities) tree_.keep_identities();
    tree_.add_entry(NO_PARENT, from_native_lossy(dir_.native()), 0, 0, FOLDER);
  }
  ~ScannedFolder() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ScannedFolder(const ScannedFolder&) = delete;
  ScannedFolder& operator=(const ScannedFolder&) = delete;

  // Writes the file and records it. Names may hold one level of folder ("sub/x").
  void add_file(const std::string& name, const std::string& content) {
    write(name, content);
    record(name, content.size());
  }
  void add_hard_link(const std::string& name, const std::string& existing) {
    fs::create_hard_link(disk(existing), disk(name));
    record(name, fs::file_size(disk(name)));
  }
  // Recorded as the file of `size` bytes that a scan could have seen before the link appeared.
  void add_symlink(const std::string& name, const std::string& target, std::uint64_t size) {
    fs::create_symlink(disk(target), disk(name));
    record(name, size);
  }

  void write(const std::string& name, const std::string& content) const {
    fs::create_directories(disk(name).parent_path());
    std::ofstream(disk(name), std::ios::binary | std::ios::trunc) << content;
  }
  // Gives the file another file of the same bytes under its name, as a copy made and renamed
  // over it: the new file is made before the old one goes, so it cannot get the old identity.
  void replace_with_copy(const std::string& name) const {
    const fs::path copy = disk(name + ".copy");
    fs::copy_file(disk(name), copy);
    fs::rename(copy, disk(name));
  }

  // Records each file's identity as the file has it now, as a scan that keeps identities would.
  void scan_identities() {
    for (const auto& [name, id] : ids_) {
      if (const auto hashed = hash_file(tree_, id, tree_.length(id))) tree_.set_identity(id, hashed->identity);
    }
  }
  void set_identity(const std::string& name, FileIdentity identity) { tree_.set_identity(ids_.at(name), identity); }
  FileIdentity identity(const std::string& name) const { return tree_.identity(ids_.at(name)); }

  fs::path disk(const std::string& name) const { return dir_ / fs::path(to_native(name)); }
  // The path the finder reports for a recorded name.
  const std::string& path(const std::string& name) const { return paths_.at(name); }
  EntryId id(const std::string& name) const { return ids_.at(name); }
  const EntryTree& tree() const { return tree_; }

  // Records a file of `size` bytes, whether or not it exists.
  void record(const std::string& name, std::uint64_t size) {
    EntryId parent = 0;
    std::string leaf = name;
    if (const auto slash = name.find('/'); slash != std::string::npos) {
      const std::string folder = name.substr(0, slash);
      if (!folders_.contains(folder)) {
        folders_[folder] = tree_.add_entry(0, folder, 0, 0, FOLDER);
      }
      parent = folders_[folder];
      leaf = name.substr(slash + 1);
    }
    ids_[name] = tree_.add_entry(parent, leaf, size, 0, 0);
    paths_[name] = tree_.path_of(ids_[name]);
  }

 private:
  fs::path dir_;
  EntryTree tree_;
  std::map<std::string, EntryId> folders_;
  std::map<std::string, EntryId> ids_;
  std::map<std::string, std::string> paths_;
};

// The finder's file calls, watched: `opened` runs after each open that succeeds, `chunk_read`
// after each read with the bytes read from that file so far, and a test disturbs the files from
// there (a file changed while it is read, a name swapped between two opens). Read on one worker
// unless told otherwise, so that the accesses come in a set order.
struct WatchedFiles {
  std::function<void(const std::string& path)> opened;
  std::function<void(const std::string& path, std::uint64_t bytes_read)> chunk_read;
  int workers = 1;
};

// The file calls are plain functions, so the watcher of the search under way is kept here.
class Watching {
 public:
  explicit Watching(const WatchedFiles& watched) {
    const std::lock_guard guard(lock);
    current = &watched;
    reading.clear();
  }
  ~Watching() { current = nullptr; }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  struct Reading {
    std::string path;
    std::uint64_t bytes_read = 0;
  };

  static Result<PlainFile, OsError> open(const FolderHandle& folder, const NativeString& name,
                                         const std::string& path) {
    return watched(PlainFile::open_in(folder, name), path);
  }

  static std::optional<Result<PlainFile, OsError>> open_beneath(const FolderHandle& root, const NativeString& relative,
                                                                const std::string& path) {
    auto file = PlainFile::open_beneath(root, relative);
    if (!file) return file;
    return watched(std::move(*file), path);
  }

  static Result<PlainFile, OsError> watched(Result<PlainFile, OsError> file, const std::string& path) {
    if (!file) return file;
    {
      const std::lock_guard guard(lock);
      reading[file->info_at_open().identity] = {path, 0};
    }
    if (current->opened) current->opened(path);
    return file;
  }

  static Result<std::size_t, OsError> read(PlainFile& file, char* buffer, std::size_t capacity) {
    auto got = file.read(buffer, capacity);
    if (!got || *got == 0) return got;
    Reading now;
    {
      const std::lock_guard guard(lock);
      Reading& r = reading[file.info_at_open().identity];
      r.bytes_read += *got;
      now = r;
    }
    if (current->chunk_read) current->chunk_read(now.path, now.bytes_read);
    return got;
  }

 public:
  static constexpr FileAccess ACCESS{open_subfolder_of, open, open_beneath, read};

 private:
  static inline std::mutex lock;
  static inline const WatchedFiles* current = nullptr;
  // By file identity: a search reads at most two files at once, never two names of one file.
  static inline std::unordered_map<FileIdentity, Reading, FileIdentityHash> reading;
};

DuplicateReport find_watched(const EntryTree& tree, const WatchedFiles& watched,
                             ProgressCounters* progress = nullptr) {
  const Watching watching(watched);
  return find_duplicates(tree, Watching::ACCESS, watched.workers, progress);
}

Comparison compare_watched(const ScannedFolder& folder, const std::string& first, const std::string& second,
                           std::uint64_t expected_size, const WatchedFiles& watched) {
  const Watching watching(watched);
  return same_content(folder.tree(), folder.id(first), folder.id(second), expected_size, Watching::ACCESS);
}

// Counts what the finder opens and reads.
struct Accesses {
  std::uint64_t opens = 0;
  std::set<std::string> read;
  WatchedFiles hooks() {
    return {[this](const std::string&) { ++opens; },
            [this](const std::string& path, std::uint64_t) { read.insert(path); }};
  }
};

std::vector<std::vector<std::string>> group_paths(const DuplicateReport& report) {
  std::vector<std::vector<std::string>> groups;
  for (const DuplicateGroup& group : report.groups) groups.push_back(group.paths);
  return groups;
}

std::vector<std::uint64_t> group_sizes(const DuplicateReport& report) {
  std::vector<std::uint64_t> sizes;
  for (const DuplicateGroup& group : report.groups) sizes.push_back(group.size);
  return sizes;
}

std::string repeated(std::size_t count, char c) { return std::string(count, c); }

enum class AfterScan { Delete, Grow, BecomeFolder };

struct FileSpec {
  std::string name;
  std::string content;
  std::string hard_link_of;  // when set, a further name of that file instead of new content
};

struct FinderCase {
  const char* title;
  std::vector<FileSpec> files;
  std::vector<std::pair<std::string, AfterScan>> after_scan;
  std::vector<std::vector<std::string>> groups;  // by name, in the expected order
  std::uint64_t skipped = 0;
  std::uint64_t hardlinks_skipped = 0;
  bool opens_nothing = false;
  std::vector<std::string> never_read;
};

void disturb(ScannedFolder& folder, const std::string& name, AfterScan what) {
  switch (what) {
    case AfterScan::Delete: fs::remove(folder.disk(name)); break;
    case AfterScan::Grow: folder.write(name, "0123456789+"); break;
    case AfterScan::BecomeFolder:
      fs::remove(folder.disk(name));
      fs::create_directory(folder.disk(name));
      break;
  }
}

TEST(FindDuplicates, GroupsOnlyFilesWhoseBytesAreEqualAndCountsWhatItSkips) {
  const std::string big = repeated(200'000, 'q');  // four chunks
  const std::vector<FinderCase> cases = {
      {"no shared size: nothing is opened; empty files share size 0 yet are never candidates",
       {{"a", "x", {}}, {"b", "yy", {}}, {"c", "zzz", {}}, {"e1", "", {}}, {"e2", "", {}}},
       {}, {}, 0, 0, true, {}},
      {"equal content: one group, paths in the order of their entry ids",
       {{"z", "0123456789", {}}, {"a", "0123456789", {}}, {"m", "different!", {}}},
       {}, {{"z", "a"}}, 0, 0, false, {}},
      {"equal size, different content, even in the last byte of the last chunk",
       {{"a", "aaaa", {}}, {"b", "aaab", {}}, {"c", big, {}}, {"d", big.substr(1) + "r", {}}},
       {}, {}, 0, 0, false, {}},
      {"many chunks, several copies, in a subfolder too",
       {{"a", big, {}}, {"sub/b", big, {}}, {"c", big, {}}},
       {}, {{"a", "sub/b", "c"}}, 0, 0, false, {}},
      {"two names of one file alone: no group, one hard link skipped",
       {{"a", "0123456789", {}}, {"b", {}, "a"}},
       {}, {}, 0, 1, false, {}},
      {"two names of one file and a copy: the first name and the copy",
       {{"a", "0123456789", {}}, {"b", {}, "a"}, {"c", "0123456789", {}}},
       {}, {{"a", "c"}}, 0, 1, false, {}},
      {"deleted after the scan, one file of its size left",
       {{"a", "0123456789", {}}, {"b", "0123456789", {}}},
       {{"b", AfterScan::Delete}}, {}, 1, 0, false, {}},
      {"deleted after the scan, two copies left",
       {{"a", "0123456789", {}}, {"b", "0123456789", {}}, {"c", "0123456789", {}}},
       {{"b", AfterScan::Delete}}, {{"a", "c"}}, 1, 0, false, {}},
      {"resized after the scan: skipped and never hashed",
       {{"a", "0123456789", {}}, {"b", "0123456789", {}}},
       {{"b", AfterScan::Grow}}, {}, 1, 0, false, {"b"}},
      {"replaced by a folder after the scan",
       {{"a", "0123456789", {}}, {"b", "0123456789", {}}, {"c", "0123456789", {}}},
       {{"a", AfterScan::BecomeFolder}}, {{"b", "c"}}, 1, 0, false, {"a"}},
  };
  int n = 0;
  for (const FinderCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScannedFolder folder(("zds-dup-case-" + std::to_string(n++)).c_str());
    for (const FileSpec& f : c.files) {
      if (f.hard_link_of.empty()) {
        folder.add_file(f.name, f.content);
      } else {
        folder.add_hard_link(f.name, f.hard_link_of);
      }
    }
    for (const auto& [name, what] : c.after_scan) disturb(folder, name, what);

    Accesses seen;
    const DuplicateReport report = find_watched(folder.tree(), seen.hooks());
    // Unwatched, the search reads on every worker, and must say exactly the same.
    const DuplicateReport unwatched = find_duplicates(folder.tree());
    EXPECT_EQ(group_paths(unwatched), group_paths(report));
    EXPECT_EQ(unwatched.skipped, report.skipped);
    EXPECT_EQ(unwatched.hardlinks_skipped, report.hardlinks_skipped);

    std::map<std::string, std::uint64_t> size_of;
    for (const FileSpec& f : c.files) {
      size_of[f.name] = f.hard_link_of.empty() ? f.content.size() : size_of[f.hard_link_of];
    }
    std::vector<std::vector<std::string>> expected;
    std::vector<std::uint64_t> expected_sizes;
    for (const auto& names : c.groups) {
      expected.emplace_back();
      for (const std::string& name : names) expected.back().push_back(folder.path(name));
      expected_sizes.push_back(size_of[names[0]]);
    }
    EXPECT_EQ(group_paths(report), expected);
    EXPECT_EQ(group_sizes(report), expected_sizes);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(report.hardlinks_skipped, c.hardlinks_skipped);
    if (c.opens_nothing) {
      EXPECT_EQ(seen.opens, 0u);
    }
    for (const std::string& name : c.never_read) EXPECT_FALSE(seen.read.contains(folder.path(name))) << name;
  }
}

TEST(FindDuplicates, AFileWhoseFirstBlockNoOtherSharesIsNotReadWhole) {
  // Three chunks each; "first" differs from the copies in its first byte, "last" in its last.
  const std::string big = repeated(150'000, 'f');
  ScannedFolder folder("zds-dup-first-block");
  folder.add_file("a", big);
  folder.add_file("first", "F" + big.substr(1));
  folder.add_file("b", big);
  folder.add_file("last", big.substr(1) + "L");
  folder.add_hard_link("a2", "a");
  std::map<std::string, std::uint64_t> most_read;
  WatchedFiles hooks;
  hooks.chunk_read = [&](const std::string& path, std::uint64_t bytes_read) {
    most_read[path] = std::max(most_read[path], bytes_read);
  };
  const DuplicateReport report = find_watched(folder.tree(), hooks);
  EXPECT_EQ(group_paths(report), (std::vector<std::vector<std::string>>{{folder.path("a"), folder.path("b")}}));
  EXPECT_EQ(report.skipped, 0u);
  EXPECT_EQ(report.hardlinks_skipped, 1u);
  EXPECT_LT(most_read[folder.path("first")], big.size());
  for (const char* name : {"a", "b", "last", "a2"}) EXPECT_EQ(most_read[folder.path(name)], big.size()) << name;
}

TEST(FindDuplicates, ManySizesOnEveryWorkerGiveTheGroupsOfOneThread) {
  // Sizes from one byte to several chunks, three files each: two copies and, every third size, a
  // third copy, else a file that differs in one byte; enough files that the workers share them.
  ScannedFolder folder("zds-dup-many");
  std::vector<std::vector<std::string>> expected_by_size;
  std::vector<std::uint64_t> sizes;
  for (std::size_t n = 1; n <= 60; ++n) {
    const std::size_t size = n * n * 61;  // up to 219,600 bytes
    const std::string content = repeated(size, static_cast<char>('a' + n % 26));
    std::string other = content;
    other[(n * 7919) % size] = '!';
    const std::string tag = std::to_string(n);
    folder.add_file("x/" + tag, content);
    folder.add_file("y/" + tag, n % 3 == 0 ? content : other);
    folder.add_file("z/" + tag, content);
    expected_by_size.push_back({folder.path("x/" + tag)});
    if (n % 3 == 0) expected_by_size.back().push_back(folder.path("y/" + tag));
    expected_by_size.back().push_back(folder.path("z/" + tag));
    sizes.push_back(size);
  }
  // Largest wasted space first: three-file groups of a size before two-file groups of it.
  std::vector<std::size_t> order(sizes.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return sizes[x] * (expected_by_size[x].size() - 1) > sizes[y] * (expected_by_size[y].size() - 1);
  });
  std::vector<std::vector<std::string>> expected;
  for (const std::size_t k : order) expected.push_back(expected_by_size[k]);
  EXPECT_EQ(group_paths(find_duplicates(folder.tree())), expected);
}

TEST(FindDuplicates, OrdersGroupsByWastedSpaceKeepingTheFoundOrderOfTies) {
  ScannedFolder folder("zds-dup-order");
  // Made in ascending size, so the found order is 100, 200, 200,000, 1,000,000 bytes.
  for (const char* name : {"h1", "h2", "h3"}) folder.add_file(name, repeated(100, 'h'));
  for (const char* name : {"t1", "sub/t2"}) folder.add_file(name, repeated(200, 't'));
  for (const char* name : {"m1", "m2", "m3", "m4", "m5"}) folder.add_file(name, repeated(200'000, 'm'));
  for (const char* name : {"g1", "g2"}) folder.add_file(name, repeated(1'000'000, 'g'));

  const DuplicateReport report = find_duplicates(folder.tree());
  ASSERT_EQ(report.groups.size(), 4u);
  // Wasted: 1,000,000, then 800,000, then 200 and 200 in the order found.
  EXPECT_EQ(report.groups[0].size, 1'000'000u);
  EXPECT_EQ(report.groups[1].size, 200'000u);
  EXPECT_EQ(report.groups[1].paths.size(), 5u);
  EXPECT_EQ(report.groups[2].paths,
            (std::vector<std::string>{folder.path("h1"), folder.path("h2"), folder.path("h3")}));
  EXPECT_EQ(report.groups[3].paths, (std::vector<std::string>{folder.path("t1"), folder.path("sub/t2")}));
}

TEST(FindDuplicates, PublishesItsStageAndTheBytesHashedOutOfTheCandidateBytes) {
  ScannedFolder folder("zds-dup-progress");
  folder.add_file("alone", repeated(70'000, 'a'));  // no other file of its size: never read
  folder.add_file("x1", repeated(70'001, 'x'));
  folder.add_file("x2", repeated(70'001, 'x'));
  folder.add_file("y1", "yy");
  folder.add_file("y2", "yz");
  struct Seen {
    ProgressStep step = ProgressStep::None;
    std::uint64_t total_bytes = 0;
    std::uint64_t most_bytes = 0;
    std::uint64_t most_files = 0;
    bool compared = false;
  } seen;
  ProgressCounters progress;
  const WatchedFiles hooks{nullptr, [&seen, &progress](const std::string&, std::uint64_t) {
                            const ProgressCounters& p = progress;
                            seen.step = p.step.load();
                            seen.total_bytes = p.total_bytes.load();
                            seen.most_bytes = std::max(seen.most_bytes, p.bytes.load());
                            seen.most_files = std::max(seen.most_files, p.files.load());
                            seen.compared = seen.compared || p.stage.load() == DuplicateStage::Comparing;
                          }};
  const DuplicateReport report = find_watched(folder.tree(), hooks, &progress);
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(seen.step, ProgressStep::Duplicates);
  EXPECT_EQ(seen.total_bytes, 2 * 70'001u + 4u);
  EXPECT_EQ(seen.most_bytes, 2 * 70'001u + 4u);
  EXPECT_EQ(seen.most_files, 4u);  // all four hashed before the twins are compared
  EXPECT_TRUE(seen.compared);
  EXPECT_EQ(progress.step.load(), ProgressStep::None);  // the search is over
}

TEST(DuplicateOrder, ComparesBeyondSixtyFourBitsAndKeepsTiesInOrder) {
  // Enough ties, in two shapes, that an unstable sort would reorder them; the two largest last.
  std::vector<DuplicateGroup> groups;
  std::vector<std::string> expected = {"e", "a"};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "tie" + std::to_string(i);
    groups.push_back(i % 2 == 0 ? DuplicateGroup{{name, "x"}, 2} : DuplicateGroup{{name, "x", "y"}, 1});
    expected.push_back(name);
  }
  constexpr std::uint64_t HALF = std::uint64_t{1} << 63;
  groups.push_back({{"a", "b"}, HALF});       // 2^63 wasted
  groups.push_back({{"e", "f", "g"}, HALF});  // 2^64: zero if it wrapped around in 64 bits
  sort_by_wasted_space(groups);
  std::vector<std::string> firsts;
  for (const DuplicateGroup& g : groups) firsts.push_back(g.paths[0]);
  EXPECT_EQ(firsts, expected);
}

// A change to file "b" as the finder ends reading it, in the first or the second stage (told apart by
// how often the file has been read to its end): a new last-write time, or more bytes with the time
// put back as it was, as a careful writer could leave it.
enum class Change { NewTime, GrowsSameTime };

struct ChangeWhileRead {
  const char* title;
  Change change;
  int at_read;
  std::uint64_t skipped;
};

TEST(FindDuplicates, AFileThatChangesWhileItIsReadIsNeverReported) {
  const std::string content = repeated(150'000, 'w');  // three chunks
  for (const ChangeWhileRead& c : {ChangeWhileRead{"new time while hashed: skipped", Change::NewTime, 1, 1},
                                   ChangeWhileRead{"new time while compared: no match", Change::NewTime, 2, 0},
                                   ChangeWhileRead{"grows while hashed: skipped", Change::GrowsSameTime, 1, 1},
                                   ChangeWhileRead{"grows while compared: no match", Change::GrowsSameTime, 2, 0}}) {
    SCOPED_TRACE(c.title);
    ScannedFolder folder("zds-dup-change");
    folder.add_file("a", content);
    folder.add_file("b", content);
    const fs::path b = folder.disk("b");
    // A whole second, which every file system and clock here keeps exactly.
    const fs::file_time_type stamp = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(b));
    fs::last_write_time(b, stamp);
    int reads_of_b = 0;
    bool changed = false;
    WatchedFiles hooks;
    // After the last chunk, when only the checks on the open file can still see the change.
    hooks.chunk_read = [&](const std::string& path, std::uint64_t bytes_read) {
      if (path != folder.path("b") || bytes_read != content.size() || ++reads_of_b != c.at_read) return;
      changed = true;
      if (c.change == Change::NewTime) {
        fs::last_write_time(b, stamp + std::chrono::hours(1));
      } else {
        std::ofstream(b, std::ios::binary | std::ios::app) << "more";
        fs::last_write_time(b, stamp);
      }
    };
    const DuplicateReport report = find_watched(folder.tree(), hooks);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(report.groups.empty());
    EXPECT_EQ(report.skipped, c.skipped);
  }
}

struct Vanishing {
  const char* title;
  std::vector<std::string> files;  // all with the same bytes when hashed
  const char* victim;              // deleted once all are hashed
  const char* rewritten;           // given other bytes of the same length then, or null
  std::vector<std::string> group;
  std::uint64_t skipped;
};

TEST(FindDuplicates, AFileGoneBeforeItIsComparedIsSkippedOnceHoweverManyComparisonsItFails) {
  for (const Vanishing& v : {
           Vanishing{"a gone candidate fails against the one cluster there is", {"a", "b", "c"}, "b", nullptr, {"a", "c"}, 1},
           Vanishing{"a gone first path fails against each later candidate, which then group together",
                     {"a", "b", "c"}, "a", nullptr, {"b", "c"}, 1},
           Vanishing{"a gone candidate fails against two clusters", {"a", "b", "c", "d"}, "d", "b", {"a", "c"}, 1},
       }) {
    SCOPED_TRACE(v.title);
    ScannedFolder folder("zds-dup-vanish");
    for (const std::string& name : v.files) folder.add_file(name, "0123456789");
    WatchedFiles hooks;
    hooks.chunk_read = [&](const std::string& path, std::uint64_t) {
      if (path != folder.path(v.files.back()) || !fs::exists(folder.disk(v.victim))) return;
      fs::remove(folder.disk(v.victim));
      if (v.rewritten != nullptr) folder.write(v.rewritten, "ABCDEFGHIJ");
    };
    const DuplicateReport report = find_watched(folder.tree(), hooks);
    EXPECT_EQ(group_paths(report),
              (std::vector<std::vector<std::string>>{{folder.path(v.group[0]), folder.path(v.group[1])}}));
    EXPECT_EQ(report.skipped, v.skipped);
  }
}

TEST(FindDuplicates, AnExceptionOnOneWorkerStopsTheSearchAndLeavesIt) {
  // As when memory runs out on one worker: the search throws, the process goes on.
  ScannedFolder folder("zds-dup-throw");
  for (int i = 0; i < 40; ++i) folder.add_file("f" + std::to_string(i), "0123456789");
  WatchedFiles hooks;
  hooks.workers = 2;
  const std::string failing = folder.path("f20");
  hooks.opened = [&](const std::string& path) {
    if (path == failing) throw std::bad_alloc();
  };
  EXPECT_THROW(find_watched(folder.tree(), hooks), std::bad_alloc);
}

TEST(FindDuplicates, ANameSwappedForALinkToItsTwinIsNotACopyOfItself) {
  // Between hashing and comparing, "b" becomes a second name of "a": the bytes still compare
  // equal, but one file is not a duplicate of itself.
  ScannedFolder folder("zds-dup-swap");
  folder.add_file("a", "0123456789");
  folder.add_file("b", "0123456789");
  int opens_of_a = 0;
  WatchedFiles hooks;
  hooks.opened = [&](const std::string& path) {
    if (path != folder.path("a") || ++opens_of_a != 2) return;
    fs::remove(folder.disk("b"));
    fs::create_hard_link(folder.disk("a"), folder.disk("b"));
  };
  const DuplicateReport report = find_watched(folder.tree(), hooks);
  EXPECT_EQ(opens_of_a, 2);
  EXPECT_TRUE(report.groups.empty());
  EXPECT_EQ(report.skipped, 0u);
  EXPECT_EQ(report.hardlinks_skipped, 0u);
}

#ifndef _WIN32
TEST(FindDuplicates, ASymbolicLinkIsSkippedNeverFollowed) {
  // Followed, the link would hash as "a" itself and count as a hard link instead.
  ScannedFolder folder("zds-dup-symlink");
  folder.add_file("a", "0123456789");
  folder.add_symlink("link", "a", 10);
  folder.add_file("b", "0123456789");
  const DuplicateReport report = find_duplicates(folder.tree());
  EXPECT_EQ(group_paths(report), (std::vector<std::vector<std::string>>{{folder.path("a"), folder.path("b")}}));
  EXPECT_EQ(report.skipped, 1u);
  EXPECT_EQ(report.hardlinks_skipped, 0u);
  EXPECT_FALSE(hash_file(folder.tree(), folder.id("link"), 10).has_value());
}
#endif

enum class ScannedIdentity { Real, Unknown, NumberOnly };
enum class Replaced { Never, AfterTheScan, AfterItIsHashed };

struct IdentityCase {
  const char* title;
  ScannedIdentity scanned;  // what the tree keeps for "b"
  Replaced replaced;        // when "b" gets another file of the same bytes
  std::vector<std::string> group;
  std::uint64_t changed_since_scan;  // and as many skipped
};

TEST(FindDuplicates, AFileThatIsNoLongerTheOneScannedIsSkippedAsChanged) {
  for (const IdentityCase& c : {
           IdentityCase{"replaced after the scan", ScannedIdentity::Real, Replaced::AfterTheScan, {"a", "c"}, 1},
           IdentityCase{"replaced between hashing and comparing: counted once",
                        ScannedIdentity::Real,
                        Replaced::AfterItIsHashed,
                        {"a", "c"},
                        1},
           IdentityCase{"replaced, but the scan learnt no identity for it",
                        ScannedIdentity::Unknown,
                        Replaced::AfterTheScan,
                        {"a", "b", "c"},
                        0},
           IdentityCase{"only the file number known, and it is the file's",
                        ScannedIdentity::NumberOnly,
                        Replaced::Never,
                        {"a", "b", "c"},
                        0},
           IdentityCase{"only the file number known, and another file has the name",
                        ScannedIdentity::NumberOnly,
                        Replaced::AfterTheScan,
                        {"a", "c"},
                        1},
       }) {
    SCOPED_TRACE(c.title);
    ScannedFolder folder("zds-dup-identity", true);
    for (const char* name : {"a", "b", "c"}) folder.add_file(name, "0123456789");
    folder.scan_identities();
    const FileIdentity b = folder.identity("b");
    ASSERT_NE(b, FileIdentity{});
    if (c.scanned == ScannedIdentity::Unknown) folder.set_identity("b", {});
    if (c.scanned == ScannedIdentity::NumberOnly) folder.set_identity("b", {0, b.index});
    if (c.replaced == Replaced::AfterTheScan) folder.replace_with_copy("b");
    WatchedFiles hooks;
    bool replaced = false;
    // The three are hashed in turn on one worker: when "c" is opened, "b" has been hashed and
    // closed (a file still open could not be replaced on Windows).
    hooks.opened = [&](const std::string& path) {
      if (c.replaced != Replaced::AfterItIsHashed || path != folder.path("c") || replaced) return;
      folder.replace_with_copy("b");
      replaced = true;
    };
    const DuplicateReport report = find_watched(folder.tree(), hooks);
    std::vector<std::string> group;
    for (const std::string& name : c.group) group.push_back(folder.path(name));
    EXPECT_EQ(group_paths(report), std::vector<std::vector<std::string>>{group});
    EXPECT_EQ(report.skipped, c.changed_since_scan);
    EXPECT_EQ(report.changed_since_scan, c.changed_since_scan);
  }
}

// A scratch folder for a tree that a real walk scans, removed at the end.
class WalkedFolder {
 public:
  explicit WalkedFolder(const char* name) : base_(scratch_path(name)) {
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  ~WalkedFolder() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  WalkedFolder(const WalkedFolder&) = delete;
  WalkedFolder& operator=(const WalkedFolder&) = delete;

  // Writes the file, its folders made as needed; `name` is relative to the base folder.
  void write(const std::string& name, const std::string& content) const {
    fs::create_directories(disk(name).parent_path());
    std::ofstream(disk(name), std::ios::binary | std::ios::trunc) << content;
  }
  fs::path disk(const std::string& name) const { return (base_ / fs::path(to_native(name))).make_preferred(); }
  // The path the finder reports for a file of the tree walked from `root`.
  std::string shown(const std::string& name) const { return from_native_lossy(disk(name).native()); }
  EntryTree walk(const std::string& root) const { return walk_tree(disk(root).native()); }

 private:
  fs::path base_;
};

// The finder's file calls where no file can be opened below the root in one call (as on Windows),
// its folder opens counted.
struct CountedFolders {
  static Result<FolderHandle, OsError> open(const FolderHandle& parent, const NativeString& name) {
    ++opens;
    return parent.open_subfolder(name);
  }
  static std::optional<Result<PlainFile, OsError>> not_in_one_call(const FolderHandle&, const NativeString&,
                                                                   const std::string&) {
    return std::nullopt;
  }
  static inline std::atomic<int> opens{0};
  static constexpr FileAccess ACCESS{open, open_plain_file_in, not_in_one_call, read_plain_file};
};

TEST(FindDuplicates, OpensEachFolderOnceForAllItsFilesWhileItIsHeld) {
  WalkedFolder base("zds-dup-folders");
  // Eight folders deep, and one beside them: files of three sizes, one above the first block.
  std::string deep = "top";
  for (int level = 1; level <= 8; ++level) deep += "/d" + std::to_string(level);
  const std::string big = repeated(70'000, 'b');
  for (const char* name : {"p1", "p2", "p3"}) base.write(deep + "/" + name, "pppp");
  for (const char* name : {"q1", "q2"}) base.write(deep + "/" + name, "qqqqqqqq");
  for (const char* name : {"r1", "r2"}) base.write(deep + "/" + name, big);
  base.write("top/side/p4", "pppp");
  CountedFolders::opens = 0;
  const DuplicateReport report = find_duplicates(base.walk("top"), CountedFolders::ACCESS, 1);
  EXPECT_EQ(group_sizes(report), (std::vector<std::uint64_t>{70'000, 4, 8}));
  EXPECT_EQ(report.skipped, 0u);
  EXPECT_EQ(CountedFolders::opens, 9);

  // Twice as many folders as a reader holds, each file's copy in another folder: every group is
  // still found, and folders let go are opened again when needed.
  WalkedFolder wide("zds-dup-wide");
  constexpr std::size_t FOLDERS = HELD_FOLDERS * 2;
  for (std::size_t k = 0; k < FOLDERS / 2; ++k) {
    const std::string content = repeated(10 + k, 'w');
    wide.write("top/x" + std::to_string(k) + "/f", content);
    wide.write("top/y" + std::to_string(k) + "/f", content);
  }
  CountedFolders::opens = 0;
  const DuplicateReport many = find_duplicates(wide.walk("top"), CountedFolders::ACCESS, 1);
  EXPECT_EQ(many.groups.size(), FOLDERS / 2);
  EXPECT_EQ(many.skipped, 0u);
  EXPECT_GT(CountedFolders::opens, static_cast<int>(FOLDERS));
}

// What takes the place of a folder of the tree after the scan.
enum class Swap { LinkToAFolderOutside, PlainFile };

TEST(FindDuplicates, AFolderSwappedAfterTheScanLeadsNoReadOutOfTheTree) {
  // The files below "mid" differ. The link that replaces "mid" leads to a folder outside the tree
  // whose files of the same names and sizes are copies of each other: followed, they would be
  // reported under the tree's paths, and deleting one would delete a file outside. Windows test
  // programs under Wine cannot make a link, so there the folder becomes a file only.
  std::vector<Swap> swaps = {Swap::PlainFile};
#ifndef _WIN32
  swaps.push_back(Swap::LinkToAFolderOutside);
#endif
  // Files opened below the root in one call where the system can, and one folder at a time.
  for (const auto& [access, how] : {std::pair{FileAccess{}, "the platform's opens"},
                                    std::pair{CountedFolders::ACCESS, "one folder at a time"}}) {
    for (const Swap swap : swaps) {
      SCOPED_TRACE(how);
      SCOPED_TRACE(swap == Swap::PlainFile ? "a plain file" : "a link to a folder outside");
      WalkedFolder base("zds-dup-swapped");
      base.write("top/kept/a", "kept");
      base.write("top/kept/b", "kept");
      base.write("top/mid/inner/x", "abcd");
      base.write("top/mid/inner/y", "wxyz");
      base.write("outside/inner/x", "same");
      base.write("outside/inner/y", "same");
      const EntryTree tree = base.walk("top");
      fs::rename(base.disk("top/mid"), base.disk("mid-was"));
      if (swap == Swap::PlainFile) {
        base.write("top/mid", "now a file");
      } else {
        fs::create_directory_symlink(base.disk("outside"), base.disk("top/mid"));
      }

      const DuplicateReport report = find_duplicates(tree, access, 0);
      ASSERT_EQ(report.groups.size(), 1u);
      // In the walk's order, which is the listing's.
      std::vector<std::string> group = report.groups[0].paths;
      std::sort(group.begin(), group.end());
      EXPECT_EQ(group, (std::vector<std::string>{base.shown("top/kept/a"), base.shown("top/kept/b")}));
      EXPECT_EQ(report.skipped, 2u);
      EXPECT_EQ(report.changed_since_scan, 0u);
    }
  }
}

TEST(DuplicateHashFile, DigestsTheWholeFileAndGivesTheSameIdentityToHardLinks) {
  ScannedFolder folder("zds-dup-hash");
  const std::string content = repeated(150'001, 'h');
  folder.add_file("a", content);
  folder.add_hard_link("b", "a");
  folder.add_file("c", content);
  fs::create_directory(folder.disk("dir"));
  folder.record("dir", 0);
  folder.record("missing", 1);
  const auto hash = [&](const char* name, std::uint64_t size) {
    return hash_file(folder.tree(), folder.id(name), size);
  };

  const auto a = hash("a", content.size());
  const auto b = hash("b", content.size());
  const auto c = hash("c", content.size());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->digest, sha256_of(content));
  EXPECT_EQ(c->digest, a->digest);
  EXPECT_EQ(b->identity, a->identity);
  EXPECT_NE(c->identity, a->identity);

  EXPECT_FALSE(hash("a", content.size() - 1));  // the scan saw another size
  EXPECT_FALSE(hash("dir", 0));
  EXPECT_FALSE(hash("missing", 1));
}

struct CompareCase {
  const char* title;
  std::string first;
  std::string second;  // "-" for no such file
  std::uint64_t expected_size;
  Comparison result;
};

TEST(DuplicateSameContent, ComparesBytesAndTellsChangedFilesFromFailures) {
  const std::string big = repeated(150'000, 'c');
  const std::vector<CompareCase> cases = {
      {"equal over several chunks", big, big, big.size(), Comparison::Equal},
      {"differ in the last byte", big, big.substr(1) + "d", big.size(), Comparison::Different},
      {"differ in the first byte", "x123", "y123", 4, Comparison::Different},
      {"second file has another size than the scan saw", "1234", "12345", 4, Comparison::Different},
      {"second file is gone", "1234", "-", 4, Comparison::Failed},
  };
  int n = 0;
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScannedFolder folder(("zds-dup-compare-" + std::to_string(n++)).c_str());
    folder.add_file("first", c.first);
    if (c.second != "-") {
      folder.add_file("second", c.second);
    } else {
      folder.record("second", c.expected_size);
    }
    const EntryTree& tree = folder.tree();
    EXPECT_EQ(same_content(tree, folder.id("first"), folder.id("second"), c.expected_size), c.result);
    EXPECT_EQ(same_content(tree, folder.id("second"), folder.id("first"), c.expected_size), c.result);
  }

  ScannedFolder folder("zds-dup-compare-self");
  folder.add_file("a", "1234");
  folder.add_hard_link("b", "a");
  EXPECT_EQ(same_content(folder.tree(), folder.id("a"), folder.id("a"), 4), Comparison::Different);
  EXPECT_EQ(same_content(folder.tree(), folder.id("a"), folder.id("b"), 4), Comparison::Different);
}

TEST(DuplicateSameContent, AFileCutShortWhileComparedIsAFailure) {
  ScannedFolder folder("zds-dup-cut");
  const std::string big = repeated(150'000, 'k');
  folder.add_file("a", big);
  folder.add_file("b", big);
  WatchedFiles hooks;
  hooks.chunk_read = [&](const std::string& path, std::uint64_t done) {
    if (path == folder.path("b") && done == 65'536) fs::resize_file(folder.disk("b"), 70'000);
  };
  EXPECT_EQ(compare_watched(folder, "a", "b", big.size(), hooks), Comparison::Failed);
}

struct PrintCase {
  std::uint64_t top;
  std::string expected;
};

TEST(PrintDuplicates, WritesTheSummaryAndAtMostTopGroups) {
  DuplicateReport report;
  report.groups = {{{"/d/a.iso", "/d/old/a.iso", "/d/copy of a.iso"}, 1'048'576}, {{"C:\\x", "C:\\y"}, 7}};
  report.skipped = 3;
  report.hardlinks_skipped = 12;
  const std::string summary = "Duplicate groups: 2 \xC2\xB7 skipped: 3 \xC2\xB7 hard links skipped: 12\n";
  const std::string first = "1048576 bytes \xC3\x97 3 files\n  /d/a.iso\n  /d/old/a.iso\n  /d/copy of a.iso\n";
  const std::string second = "7 bytes \xC3\x97 2 files\n  C:\\x\n  C:\\y\n";
  for (const PrintCase& c : {PrintCase{0, summary}, PrintCase{1, summary + first},
                             PrintCase{2, summary + first + second}, PrintCase{100, summary + first + second}}) {
    EXPECT_EQ(print_duplicates(report, c.top), c.expected) << "top " << c.top;
  }
  EXPECT_EQ(print_duplicates(DuplicateReport{}, 10),
            "Duplicate groups: 0 \xC2\xB7 skipped: 0 \xC2\xB7 hard links skipped: 0\n");
}

}  // namespace
}  // namespace zds
