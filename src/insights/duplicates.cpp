// The duplicate finder. Only files that share their exact size with another file are opened;
// those are hashed once, and files with equal digests are then compared byte for byte, so a group
// is never reported on the strength of a hash alone. Every file is read through the plain-file
// service, which never follows a link, and its size and last-write time are checked before and
// after each read: a file that changes while we look is never reported.
#include "insights/duplicates.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#include "model/progress.h"
#include "platform/native_path.h"

namespace zds {
namespace {

constexpr std::size_t CHUNK_BYTES = 65'536;

// Wasted space can exceed 64 bits (a huge file in many copies); the product is taken in 128.
__extension__ using Wasted = unsigned __int128;

Wasted wasted_space(const DuplicateGroup& group) {
  return Wasted{group.size} * (group.paths.size() - 1);
}

// Fills the first `count` bytes of the buffer; false on a read error or if the file ends early.
bool read_exactly(PlainFile& file, std::vector<char>& buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = file.read(buffer.data() + filled, count - filled);
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

// A file as the report shows it and as it is opened: a name that is not valid Unicode is shown
// with U+FFFD but opened by its real name, and on Windows every file is opened through the
// extended-length form, which keeps names that end in a dot or a space intact.
struct FileName {
  std::string shown;
  NativeString native;
};

FileName file_name(const EntryTree& tree, EntryId id) { return {tree.path_of(id), tree.native_path_of(id)}; }

// The file access of one search: one hasher and three reused 64 KiB buffers, so that hashing
// thousands of files allocates nothing per file.
class FileReader {
 public:
  explicit FileReader(const FinderHooks& hooks)
      : hooks_(hooks), hash_buffer_(CHUNK_BYTES), first_buffer_(CHUNK_BYTES), second_buffer_(CHUNK_BYTES) {}

  std::optional<HashedFile> hash(const FileName& file, std::uint64_t expected_size);
  Comparison compare(const FileName& first, const FileName& second, std::uint64_t expected_size);

 private:
  Result<PlainFile, OsError> open(const FileName& file) const;
  void chunk_read(const std::string& path, std::uint64_t bytes_read) const {
    if (hooks_.chunk_read) hooks_.chunk_read(path, bytes_read);
  }
  const FinderHooks& hooks_;
  Sha256 hasher_;
  std::vector<char> hash_buffer_;
  std::vector<char> first_buffer_;
  std::vector<char> second_buffer_;
};

Result<PlainFile, OsError> FileReader::open(const FileName& file) const {
  auto opened = PlainFile::open(file.native);
  if (opened && hooks_.opened) hooks_.opened(file.shown);
  return opened;
}

std::optional<HashedFile> FileReader::hash(const FileName& name, std::uint64_t expected_size) {
  auto file = open(name);
  if (!file) return std::nullopt;
  const PlainFileInfo before = file->info_at_open();
  // A size other than the scan's means the file changed since: not worth reading.
  if (before.size != expected_size || !hasher_.begin()) return std::nullopt;
  // Reading stops at the expected size rather than at the end of the file: the size asked of the
  // handle afterwards shows a file that grew just as well, without one more read of every file.
  std::uint64_t total = 0;
  while (total < expected_size) {
    const auto got = file->read(hash_buffer_.data(), hash_buffer_.size());
    if (!got || *got == 0) return std::nullopt;  // a read error, or the file shrank
    total += *got;
    add_progress(progress_counters.bytes, *got);
    chunk_read(name.shown, total);
    if (total > expected_size) return std::nullopt;  // it grows while we read it
    if (!hasher_.update(hash_buffer_.data(), *got)) return std::nullopt;
  }
  const auto after = file->query_info();
  if (!after || after->size != expected_size || after->modified != before.modified) return std::nullopt;
  const auto digest = hasher_.finish();
  if (!digest) return std::nullopt;
  return HashedFile{*digest, before.identity};
}

Comparison FileReader::compare(const FileName& first, const FileName& second, std::uint64_t expected_size) {
  auto a = open(first);
  if (!a) return Comparison::Failed;
  auto b = open(second);
  if (!b) return Comparison::Failed;
  const PlainFileInfo a_before = a->info_at_open();
  const PlainFileInfo b_before = b->info_at_open();
  // Hashing kept one name per file, but a name can be replaced by a link to the other file
  // since: one file is never a copy of itself.
  if (a_before.identity == b_before.identity) return Comparison::Different;
  if (a_before.size != expected_size || b_before.size != expected_size) return Comparison::Different;
  for (std::uint64_t done = 0; done < expected_size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, expected_size - done));
    if (!read_exactly(*a, first_buffer_, count) || !read_exactly(*b, second_buffer_, count)) {
      return Comparison::Failed;
    }
    done += count;
    chunk_read(first.shown, done);
    chunk_read(second.shown, done);
    if (std::memcmp(first_buffer_.data(), second_buffer_.data(), count) != 0) return Comparison::Different;
  }
  const auto a_after = a->query_info();
  const auto b_after = b->query_info();
  if (!a_after || !b_after) return Comparison::Failed;
  const bool unchanged = a_after->size == expected_size && b_after->size == expected_size &&
                         a_after->modified == a_before.modified && b_after->modified == b_before.modified;
  return unchanged ? Comparison::Equal : Comparison::Different;
}

struct Candidate {
  std::uint64_t size;
  EntryId id;
};

// Every non-empty file of the tree, by ascending size and, within a size, in id order: the size
// table, kept as one sorted array rather than a map of lists.
std::vector<Candidate> size_table(const EntryTree& tree) {
  std::vector<Candidate> candidates;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id) && tree.size(id) != 0) candidates.push_back({tree.size(id), id});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.size < y.size; });
  return candidates;
}

// The bytes of every file that shares its size with another: what the hash stage reads at most.
std::uint64_t candidate_bytes(const std::vector<Candidate>& candidates) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool shares_size = (i > 0 && candidates[i - 1].size == candidates[i].size) ||
                             (i + 1 < candidates.size() && candidates[i + 1].size == candidates[i].size);
    if (shares_size) bytes += candidates[i].size;
  }
  return bytes;
}

// The files of one size that share a digest, in the order they were hashed.
using DigestTable = std::map<Sha256Digest, std::vector<FileName>>;

// One search: the reader, the identities accepted so far and the report being filled.
class Search {
 public:
  Search(const EntryTree& tree, const FinderHooks& hooks) : tree_(tree), reader_(hooks) {}

  void run_size(const Candidate* begin, const Candidate* end) {
    const DigestTable table = hash_stage(begin, end);
    for (const auto& [digest, files] : table) {
      if (files.size() >= 2) confirm_stage(files, begin->size);
    }
  }

  DuplicateReport take_report() { return std::move(report_); }

 private:
  // Hashes every file of one size; the first name of each file stays, later names of the same
  // file (hard links) are counted and dropped.
  DigestTable hash_stage(const Candidate* begin, const Candidate* end) {
    DigestTable table;
    progress_counters.stage.store(DuplicateStage::Hashing, std::memory_order_relaxed);
    for (const Candidate* c = begin; c != end; ++c) {
      FileName file = file_name(tree_, c->id);
      const auto hashed = reader_.hash(file, c->size);
      add_progress(progress_counters.files, 1);
      if (!hashed) {
        ++report_.skipped;
      } else if (!accepted_.insert(hashed->identity).second) {
        ++report_.hardlinks_skipped;
      } else {
        table[hashed->digest].push_back(std::move(file));
      }
    }
    return table;
  }

  // Sorts the files of one digest into clusters of equal bytes, each candidate tried against the
  // first file of every cluster in creation order; clusters of two or more become groups.
  void confirm_stage(const std::vector<FileName>& files, std::uint64_t size) {
    std::vector<std::vector<const FileName*>> clusters;
    progress_counters.stage.store(DuplicateStage::Comparing, std::memory_order_relaxed);
    for (const FileName& candidate : files) {
      if (!join_a_cluster(clusters, candidate, size)) clusters.push_back({&candidate});
    }
    for (const auto& cluster : clusters) {
      if (cluster.size() < 2) continue;
      DuplicateGroup group{{}, size};
      for (const FileName* file : cluster) group.paths.push_back(file->shown);
      report_.groups.push_back(std::move(group));
    }
  }

  bool join_a_cluster(std::vector<std::vector<const FileName*>>& clusters, const FileName& candidate,
                      std::uint64_t size) {
    for (auto& cluster : clusters) {
      const Comparison result = reader_.compare(*cluster.front(), candidate, size);
      if (result == Comparison::Equal) {
        cluster.push_back(&candidate);
        return true;
      }
      if (result == Comparison::Failed) ++report_.skipped;
    }
    return false;
  }

  const EntryTree& tree_;
  FileReader reader_;
  std::unordered_set<FileIdentity, FileIdentityHash> accepted_;
  DuplicateReport report_;
};

}  // namespace

std::optional<HashedFile> hash_file(const std::string& path, std::uint64_t expected_size, const FinderHooks& hooks) {
  return FileReader(hooks).hash({path, to_native(path)}, expected_size);
}

Comparison same_content(const std::string& first, const std::string& second, std::uint64_t expected_size,
                        const FinderHooks& hooks) {
  return FileReader(hooks).compare({first, to_native(first)}, {second, to_native(second)}, expected_size);
}

void sort_by_wasted_space(std::vector<DuplicateGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& x, const DuplicateGroup& y) {
    return wasted_space(x) > wasted_space(y);
  });
}

DuplicateReport find_duplicates(const EntryTree& tree, const FinderHooks& hooks) {
  const std::vector<Candidate> candidates = size_table(tree);
  const ProgressStepScope progress(ProgressStep::Duplicates, candidate_bytes(candidates));
  Search search(tree, hooks);
  for (std::size_t start = 0; start < candidates.size();) {
    std::size_t stop = start + 1;
    while (stop < candidates.size() && candidates[stop].size == candidates[start].size) ++stop;
    if (stop - start >= 2) search.run_size(candidates.data() + start, candidates.data() + stop);
    start = stop;
  }
  DuplicateReport report = search.take_report();
  sort_by_wasted_space(report.groups);
  return report;
}

DuplicateReport find_duplicates(const EntryTree& tree) { return find_duplicates(tree, FinderHooks{}); }

std::string print_duplicates(const DuplicateReport& report, std::uint64_t top) {
  // " \xC2\xB7 " is a space, U+00B7 MIDDLE DOT and a space; "\xC3\x97" is U+00D7 MULTIPLICATION SIGN.
  std::string text = "Duplicate groups: " + std::to_string(report.groups.size()) + " \xC2\xB7 skipped: " +
                     std::to_string(report.skipped) + " \xC2\xB7 hard links skipped: " +
                     std::to_string(report.hardlinks_skipped) + "\n";
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(top, report.groups.size()));
  for (std::size_t g = 0; g < shown; ++g) {
    const DuplicateGroup& group = report.groups[g];
    text += std::to_string(group.size) + " bytes \xC3\x97 " + std::to_string(group.paths.size()) + " files\n";
    for (const std::string& path : group.paths) text += "  " + path + "\n";
  }
  return text;
}

}  // namespace zds
