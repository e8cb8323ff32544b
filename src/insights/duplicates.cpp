// The duplicate finder. Only files that share their exact size with another file are opened;
// those are hashed once, and files with equal digests are then compared byte for byte, so a group
// is never reported on the strength of a hash alone. Every file is read through the plain-file
// service, which never follows a link, and its size and last-write time are checked before and
// after each read: a file that changes while we look is never reported.
#include "insights/duplicates.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/progress.h"
#include "platform/native_path.h"

namespace zds {
namespace {

constexpr std::size_t CHUNK_BYTES = 65'536;

// A batch of whole size runs searched together, so that the workers share out many files at a
// time; batches stay small enough that no per-file state is held for the whole tree at once.
constexpr std::size_t BATCH_FILES = 4096;

// Files above one chunk are first told apart by their first block: one that differs there from
// every other file of its size is not read whole. Smaller files are read in one chunk anyway.
constexpr std::size_t FIRST_BLOCK_BYTES = 4096;

// Wasted space can exceed 64 bits (a huge file in many copies); the product is taken in 128.
__extension__ using Wasted = unsigned __int128;

Wasted wasted_space(const DuplicateGroup& group) {
  return Wasted{group.size} * (group.paths.size() - 1);
}

// Fills the first `count` bytes of the buffer; false on a read error or if the file ends early.
bool read_exactly(const FileAccess& access, PlainFile& file, std::vector<char>& buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = access.read(file, buffer.data() + filled, count - filled);
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

// A file as the report names it and as it is opened: the report keeps the real name (its bytes,
// even where they are not valid Unicode) so that a script can act on it, and on Windows every
// file is opened through the extended-length form, which keeps names that end in a dot or a
// space intact.
struct FileName {
  std::string shown;
  NativeString native;
};

FileName file_name(const EntryTree& tree, EntryId id) { return {tree.raw_path_of(id), tree.native_path_of(id)}; }

// A comparison's result and, when it failed, which of the two files failed it: a file that
// cannot be read is skipped once, however many comparisons it fails.
struct Compared {
  Comparison result;
  bool second_failed = false;
};

// The file access of one search: one hasher and three reused 64 KiB buffers, so that hashing
// thousands of files allocates nothing per file.
class FileReader {
 public:
  explicit FileReader(const FileAccess& access)
      : access_(access), hash_buffer_(CHUNK_BYTES), first_buffer_(CHUNK_BYTES), second_buffer_(CHUNK_BYTES) {}

  std::optional<HashedFile> hash(const FileName& file, std::uint64_t expected_size);
  std::optional<std::uint64_t> first_block(const FileName& file, std::uint64_t expected_size);
  Compared compare(const FileName& first, const FileName& second, std::uint64_t expected_size);

 private:
  Result<PlainFile, OsError> open(const FileName& file) const;
  const FileAccess& access_;
  Sha256 hasher_;
  std::vector<char> hash_buffer_;
  std::vector<char> first_buffer_;
  std::vector<char> second_buffer_;
};

Result<PlainFile, OsError> FileReader::open(const FileName& file) const { return access_.open(file.native); }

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
    const auto got = access_.read(*file, hash_buffer_.data(), hash_buffer_.size());
    if (!got || *got == 0) return std::nullopt;  // a read error, or the file shrank
    total += *got;
    add_progress(progress_counters.bytes, *got);
    if (total > expected_size) return std::nullopt;  // it grows while we read it
    if (!hasher_.update(hash_buffer_.data(), *got)) return std::nullopt;
  }
  const auto after = file->query_info();
  if (!after || after->size != expected_size || after->modified != before.modified) return std::nullopt;
  const auto digest = hasher_.finish();
  if (!digest) return std::nullopt;
  return HashedFile{*digest, before.identity};
}

// A fingerprint of the file's first block, for telling files of one size apart before reading
// them whole; nothing when the file cannot be read or has changed size since the scan. Two
// fingerprints that differ always come from different bytes; equal ones only make both files
// hashed whole.
std::optional<std::uint64_t> FileReader::first_block(const FileName& name, std::uint64_t expected_size) {
  auto file = open(name);
  if (!file || file->info_at_open().size != expected_size) return std::nullopt;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(FIRST_BLOCK_BYTES, expected_size));
  if (!read_exactly(access_, *file, hash_buffer_, count)) return std::nullopt;
  return std::hash<std::string_view>{}(std::string_view(hash_buffer_.data(), count));
}

Compared FileReader::compare(const FileName& first, const FileName& second, std::uint64_t expected_size) {
  auto a = open(first);
  if (!a) return {Comparison::Failed, false};
  auto b = open(second);
  if (!b) return {Comparison::Failed, true};
  const PlainFileInfo a_before = a->info_at_open();
  const PlainFileInfo b_before = b->info_at_open();
  // Hashing kept one name per file, but a name can be replaced by a link to the other file
  // since: one file is never a copy of itself.
  if (a_before.identity == b_before.identity) return {Comparison::Different};
  if (a_before.size != expected_size || b_before.size != expected_size) return {Comparison::Different};
  for (std::uint64_t done = 0; done < expected_size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, expected_size - done));
    if (!read_exactly(access_, *a, first_buffer_, count)) return {Comparison::Failed, false};
    if (!read_exactly(access_, *b, second_buffer_, count)) return {Comparison::Failed, true};
    done += count;
    if (std::memcmp(first_buffer_.data(), second_buffer_.data(), count) != 0) return {Comparison::Different};
  }
  const auto a_after = a->query_info();
  const auto b_after = b->query_info();
  if (!a_after) return {Comparison::Failed, false};
  if (!b_after) return {Comparison::Failed, true};
  const bool unchanged = a_after->size == expected_size && b_after->size == expected_size &&
                         a_after->modified == a_before.modified && b_after->modified == b_before.modified;
  return {unchanged ? Comparison::Equal : Comparison::Different};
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
    if (!tree.is_folder(id) && tree.length(id) != 0) candidates.push_back({tree.length(id), id});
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

// Runs `task(worker, i)` for every i below `count`, each exactly once, on `workers` threads that
// take the next i as they come free. Whatever a task leaves in its own slot of a result array is
// the same however the tasks were spread, so results never depend on timing. A task that throws
// (memory running out) stops the others from taking more, and the first exception is thrown here
// once all have stopped: leaving the parallel region by an exception would end the process.
template <class Task>
void run_on_workers(int workers, std::size_t count, const Task& task) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](int worker) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(worker, i);
    }
  };
  if (workers <= 1 || count <= 1) {
    work(0);
    return;
  }
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto guarded_work = [&](int worker) {
    try {
      work(worker);
    } catch (...) {
      next.store(count, std::memory_order_relaxed);
      const std::lock_guard guard(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
#pragma omp parallel num_threads(workers) default(none) shared(guarded_work)
  guarded_work(omp_get_thread_num());
  if (failure) std::rethrow_exception(failure);
}

// The files of one size that share a digest, in the order of the size table, as places in the
// batch.
using DigestTable = std::map<Sha256Digest, std::vector<std::size_t>>;

// One search: a reader per worker, the identities accepted so far and the report being filled.
// Reading runs on every worker; everything that decides what the report says (which name of a
// file stays, which files form a group, what is counted as skipped) is then done on one thread in
// the order of the size table, exactly as a search on one thread does it.
class Search {
 public:
  Search(const EntryTree& tree, const FileAccess& access, int workers) : tree_(tree), workers_(workers) {
    for (int w = 0; w < workers; ++w) readers_.emplace_back(access);
  }

  // Searches the size runs of [begin, end): whole runs of two files or more, in ascending size.
  void run_batch(const Candidate* begin, const Candidate* end) {
    files_.assign(begin, end);
    names_.clear();
    for (const Candidate& c : files_) names_.push_back(file_name(tree_, c.id));
    wanted_.assign(files_.size(), true);
    skip_by_first_block();
    std::vector<std::vector<std::size_t>> same_digest = hash_stage();
    confirm_stage(same_digest);
  }

  DuplicateReport take_report() { return std::move(report_); }

 private:
  // The files of one size from `start`: [start, end of the run).
  std::size_t run_end(std::size_t start) const {
    std::size_t stop = start + 1;
    while (stop < files_.size() && files_[stop].size == files_[start].size) ++stop;
    return stop;
  }

  // Reads the first block of every file above one chunk; a file that cannot be read is skipped,
  // and one whose first block no other file of its size shares is not wanted further.
  void skip_by_first_block() {
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (files_[i].size > CHUNK_BYTES) large.push_back(i);
    }
    if (large.empty()) return;
    std::vector<std::optional<std::uint64_t>> blocks(files_.size());
    run_on_workers(workers_, large.size(), [&](int worker, std::size_t k) {
      const std::size_t i = large[k];
      blocks[i] = readers_[static_cast<std::size_t>(worker)].first_block(names_[i], files_[i].size);
    });
    for (std::size_t start = large.front(); start < files_.size();) {  // the large files come last
      const std::size_t stop = run_end(start);
      std::unordered_map<std::uint64_t, std::size_t> seen;
      for (std::size_t i = start; i < stop; ++i) {
        if (blocks[i]) ++seen[*blocks[i]];
      }
      for (std::size_t i = start; i < stop; ++i) {
        if (!blocks[i]) ++report_.skipped;
        wanted_[i] = blocks[i] && seen[*blocks[i]] >= 2;
        // What is not hashed is done with, as far as the progress line's share of the bytes goes.
        if (!wanted_[i]) add_progress(progress_counters.bytes, files_[i].size);
      }
      start = stop;
    }
  }

  // Hashes every wanted file, largest first so that no worker is left with a large file at the
  // end; then, size by size in table order, the first name of each file stays, later names of the
  // same file (hard links) are counted and dropped, and files that share a digest are collected.
  // Returns the lists of two or more files per digest, by size and then by digest.
  std::vector<std::vector<std::size_t>> hash_stage() {
    progress_counters.stage.store(DuplicateStage::Hashing, std::memory_order_relaxed);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (wanted_[i]) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t x, std::size_t y) { return files_[x].size > files_[y].size; });
    std::vector<std::optional<HashedFile>> hashed(files_.size());
    run_on_workers(workers_, order.size(), [&](int worker, std::size_t k) {
      const std::size_t i = order[k];
      hashed[i] = readers_[static_cast<std::size_t>(worker)].hash(names_[i], files_[i].size);
      add_progress(progress_counters.files, 1);
    });
    std::vector<std::vector<std::size_t>> same_digest;
    for (std::size_t start = 0; start < files_.size();) {
      const std::size_t stop = run_end(start);
      DigestTable table;
      for (std::size_t i = start; i < stop; ++i) {
        if (!wanted_[i]) continue;
        if (!hashed[i]) {
          ++report_.skipped;
        } else if (!accepted_.insert(hashed[i]->identity).second) {
          ++report_.hardlinks_skipped;
        } else {
          table[hashed[i]->digest].push_back(i);
        }
      }
      for (auto& [digest, files] : table) {
        if (files.size() >= 2) same_digest.push_back(std::move(files));
      }
      start = stop;
    }
    return same_digest;
  }

  // Sorts the files of each digest into clusters of equal bytes, each candidate tried against the
  // first file of every cluster in creation order; clusters of two or more become groups. The
  // first file of a digest is the first cluster's, so every candidate's first comparison is with
  // it: those run on the workers beforehand, and only a candidate that differs from it (files
  // that changed, or a digest shared by different bytes) is compared further here.
  void confirm_stage(const std::vector<std::vector<std::size_t>>& same_digest) {
    progress_counters.stage.store(DuplicateStage::Comparing, std::memory_order_relaxed);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (first file, candidate)
    for (const auto& files : same_digest) {
      for (std::size_t k = 1; k < files.size(); ++k) pairs.emplace_back(files[0], files[k]);
    }
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return files_[pairs[x].first].size > files_[pairs[y].first].size;
    });
    std::vector<Compared> with_first(pairs.size());
    run_on_workers(workers_, order.size(), [&](int worker, std::size_t k) {
      const auto [first, candidate] = pairs[order[k]];
      with_first[order[k]] =
          readers_[static_cast<std::size_t>(worker)].compare(names_[first], names_[candidate], files_[first].size);
    });
    failed_.assign(files_.size(), false);
    std::size_t next_pair = 0;
    for (const auto& files : same_digest) {
      std::vector<std::vector<std::size_t>> clusters{{files[0]}};
      for (std::size_t k = 1; k < files.size(); ++k) {
        if (!join_a_cluster(clusters, files[k], with_first[next_pair++])) clusters.push_back({files[k]});
      }
      for (const auto& cluster : clusters) {
        if (cluster.size() < 2) continue;
        DuplicateGroup group{{}, files_[cluster.front()].size};
        for (const std::size_t i : cluster) group.paths.push_back(names_[i].shown);
        report_.groups.push_back(std::move(group));
      }
    }
    report_.skipped += static_cast<std::uint64_t>(std::count(failed_.begin(), failed_.end(), true));
  }

  bool join_a_cluster(std::vector<std::vector<std::size_t>>& clusters, std::size_t candidate, Compared with_first) {
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      const Compared compared =
          c == 0 ? with_first
                 : readers_.front().compare(names_[clusters[c].front()], names_[candidate], files_[candidate].size);
      if (compared.result == Comparison::Equal) {
        clusters[c].push_back(candidate);
        return true;
      }
      if (compared.result == Comparison::Failed) {
        failed_[compared.second_failed ? candidate : clusters[c].front()] = true;
      }
    }
    return false;
  }

  const EntryTree& tree_;
  const int workers_;
  std::deque<FileReader> readers_;  // one per worker; a deque, as a reader does not move
  std::unordered_set<FileIdentity, FileIdentityHash> accepted_;
  DuplicateReport report_;

  // The batch being searched: its files, their names, and which are still wanted.
  std::vector<Candidate> files_;
  std::vector<FileName> names_;
  std::vector<bool> wanted_;
  std::vector<bool> failed_;  // failed a comparison: counted as skipped once, at the end of the batch
};

}  // namespace

std::optional<HashedFile> hash_file(const std::string& path, std::uint64_t expected_size, const FileAccess& access) {
  return FileReader(access).hash({path, to_native(path)}, expected_size);
}

Comparison same_content(const std::string& first, const std::string& second, std::uint64_t expected_size,
                        const FileAccess& access) {
  return FileReader(access).compare({first, to_native(first)}, {second, to_native(second)}, expected_size).result;
}

void sort_by_wasted_space(std::vector<DuplicateGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& x, const DuplicateGroup& y) {
    return wasted_space(x) > wasted_space(y);
  });
}

DuplicateReport find_duplicates(const EntryTree& tree, const FileAccess& access, int workers) {
  const std::vector<Candidate> candidates = size_table(tree);
  const ProgressStepScope progress(ProgressStep::Duplicates, candidate_bytes(candidates));
  Search search(tree, access, workers > 0 ? workers : std::max(1, omp_get_max_threads()));
  // Runs of one file are left out; the rest go in batches of whole runs.
  std::vector<Candidate> batch;
  for (std::size_t start = 0; start < candidates.size();) {
    std::size_t stop = start + 1;
    while (stop < candidates.size() && candidates[stop].size == candidates[start].size) ++stop;
    if (stop - start >= 2) batch.insert(batch.end(), candidates.begin() + static_cast<std::ptrdiff_t>(start),
                                        candidates.begin() + static_cast<std::ptrdiff_t>(stop));
    start = stop;
    if (!batch.empty() && (batch.size() >= BATCH_FILES || start == candidates.size())) {
      search.run_batch(batch.data(), batch.data() + batch.size());
      batch.clear();
    }
  }
  DuplicateReport report = search.take_report();
  sort_by_wasted_space(report.groups);
  return report;
}

DuplicateReport find_duplicates(const EntryTree& tree) { return find_duplicates(tree, FileAccess{}, 0); }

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
