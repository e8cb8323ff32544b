// The duplicate finder. Only files that share their exact size with another file are opened;
// those are hashed once, and files with equal digests are then compared byte for byte, so a group
// is never reported on the strength of a hash alone. Every file is read through the plain-file
// service by its name inside its folder, the folders opened from the scan's root down without
// following a link (duplicate_reader.h), and its size and last-write time are checked before and
// after each read: a file that changes while we look is never reported.
#include "insights/duplicates.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "insights/duplicate_reader.h"
#include "model/progress.h"

namespace zds {
namespace {

// A batch of whole size runs searched together, so that the workers share out many files at a
// time; batches stay small enough that no per-file state is held for the whole tree at once.
constexpr std::size_t BATCH_FILES = 4096;

// Wasted space can exceed 64 bits (a huge file in many copies); the product is taken in 128.
__extension__ using Wasted = unsigned __int128;

Wasted wasted_space(const DuplicateGroup& group) {
  return Wasted{group.size} * (group.paths.size() - 1);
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
  Search(const EntryTree& tree, const FileAccess& access, int workers, ProgressCounters& progress)
      : tree_(tree), workers_(workers), progress_(progress), root_(open_scan_root(tree)) {
    // One root for every worker, held for the whole search: all of them read the same tree.
    const FolderHandle* root = root_ ? &*root_ : nullptr;
    for (int w = 0; w < workers; ++w) {
      readers_.emplace_back(tree, access, root, progress, held_folders_per_worker(workers));
    }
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
    std::vector<Read<std::uint64_t>> blocks(files_.size());
    run_on_workers(workers_, large.size(), [&](int worker, std::size_t k) {
      const std::size_t i = large[k];
      blocks[i] = readers_[static_cast<std::size_t>(worker)].first_block(names_[i], files_[i].size);
    });
    for (std::size_t start = large.front(); start < files_.size();) {  // the large files come last
      const std::size_t stop = run_end(start);
      std::unordered_map<std::uint64_t, std::size_t> seen;
      for (std::size_t i = start; i < stop; ++i) {
        if (blocks[i].value) ++seen[*blocks[i].value];
      }
      for (std::size_t i = start; i < stop; ++i) {
        if (!blocks[i].value) count_skipped(blocks[i].miss);
        wanted_[i] = blocks[i].value && seen[*blocks[i].value] >= 2;
        // What is not hashed is done with, as far as the progress line's share of the bytes goes.
        if (!wanted_[i]) add_progress(progress_.bytes, files_[i].size);
      }
      start = stop;
    }
  }

  // Hashes every wanted file, largest first so that no worker is left with a large file at the
  // end; then, size by size in table order, the first name of each file stays, later names of the
  // same file (hard links) are counted and dropped, and files that share a digest are collected.
  // Returns the lists of two or more files per digest, by size and then by digest.
  std::vector<std::vector<std::size_t>> hash_stage() {
    progress_.stage.store(DuplicateStage::Hashing, std::memory_order_relaxed);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (wanted_[i]) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t x, std::size_t y) { return files_[x].size > files_[y].size; });
    std::vector<Read<HashedFile>> hashed(files_.size());
    run_on_workers(workers_, order.size(), [&](int worker, std::size_t k) {
      const std::size_t i = order[k];
      hashed[i] = readers_[static_cast<std::size_t>(worker)].hash(names_[i], files_[i].size);
      add_progress(progress_.files, 1);
    });
    std::vector<std::vector<std::size_t>> same_digest;
    for (std::size_t start = 0; start < files_.size();) {
      const std::size_t stop = run_end(start);
      DigestTable table;
      for (std::size_t i = start; i < stop; ++i) {
        if (!wanted_[i]) continue;
        const std::optional<HashedFile>& file = hashed[i].value;
        if (!file) {
          count_skipped(hashed[i].miss);
        } else if (!accepted_.insert(file->identity).second) {
          ++report_.hardlinks_skipped;
        } else {
          table[file->digest].push_back(i);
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
    progress_.stage.store(DuplicateStage::Comparing, std::memory_order_relaxed);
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
    failed_.assign(files_.size(), std::nullopt);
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
    for (const std::optional<Miss>& miss : failed_) {
      if (miss) count_skipped(*miss);
    }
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
        std::optional<Miss>& failed = failed_[compared.second_failed ? candidate : clusters[c].front()];
        // A file that is no longer the scanned one says so at every open; any other failure
        // stands for what it was first.
        if (!failed || compared.miss == Miss::ChangedSinceScan) failed = compared.miss;
      }
    }
    return false;
  }

  void count_skipped(Miss miss) {
    ++report_.skipped;
    if (miss == Miss::ChangedSinceScan) ++report_.changed_since_scan;
  }

  const EntryTree& tree_;
  const int workers_;
  ProgressCounters& progress_;
  const Result<FolderHandle, OsError> root_;
  std::deque<FileReader> readers_;  // one per worker; a deque, as a reader does not move
  std::unordered_set<FileIdentity, FileIdentityHash> accepted_;
  DuplicateReport report_;

  // The batch being searched: its files, their names, and which are still wanted.
  std::vector<Candidate> files_;
  std::vector<FileName> names_;
  std::vector<bool> wanted_;
  // Why a file failed a comparison, if it did: counted as skipped once, at the end of the batch.
  std::vector<std::optional<Miss>> failed_;
};

}  // namespace

void sort_by_wasted_space(std::vector<DuplicateGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& x, const DuplicateGroup& y) {
    return wasted_space(x) > wasted_space(y);
  });
}

DuplicateReport find_duplicates(const EntryTree& tree, const FileAccess& access, int workers,
                                ProgressCounters* progress) {
  const std::vector<Candidate> candidates = size_table(tree);
  ProgressCounters unwatched;
  ProgressCounters& published = progress != nullptr ? *progress : unwatched;
  const ProgressStepScope step(published, ProgressStep::Duplicates, candidate_bytes(candidates));
  Search search(tree, access, workers > 0 ? workers : std::max(1, omp_get_max_threads()), published);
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

DuplicateReport find_duplicates(const EntryTree& tree, ProgressCounters* progress) {
  return find_duplicates(tree, FileAccess{}, 0, progress);
}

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
