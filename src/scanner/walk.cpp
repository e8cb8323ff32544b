#include "scanner/walk.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "model/hard_links.h"
#include "model/progress.h"
#include "platform/clock.h"
#include "platform/growable_block.h"

namespace zds {
namespace {

// Folders kept open for their subfolders at once. A folder stays open until its last subfolder
// has been opened through it, so a deep chain holds a handful; the cap bounds pathological shapes
// (a deep tree with a sibling still waiting at every level), whose further folders are then
// opened by path, well below the usual limit of 1,024 descriptors per process.
constexpr int MAX_RETAINED_FOLDERS = 256;

// Workers of a walk when the user has not set OMP_NUM_THREADS. A worker whose folder's metadata
// is not cached waits on the device, which serves many requests at once (a solid-state disk
// dozens); with one worker per processor a first scan after a boot keeps only that many in
// flight. Measured on two processors (bench/README.md): eight workers halve a cold walk and
// cost a warm one nothing.
constexpr int MIN_WORKERS = 8;

// The workers beyond one per processor only help while listings wait on the device; on a warm
// tree each would hold a listing and heap pages of its own for nothing. So they wait until the
// eager workers have seen their listings waiting in a few windows of listings: listing time well
// above all the processor time the thread used meanwhile. Windows keeps no fine thread clock
// (the reading is 0), so there any window with a millisecond of listing counts, and the extra
// workers join early in any sizable walk, as they always did.
constexpr int LISTINGS_PER_WINDOW = 8;
constexpr std::uint64_t WINDOW_AT_LEAST_NS = 1'000'000;
constexpr int WAITING_WINDOWS_TO_WAKE_ALL = 4;

// How many workers a walk starts, and how many of them list from the start.
struct WorkerCounts {
  int all;
  int eager;
};

WorkerCounts walk_workers() {
  // A count chosen through OMP_NUM_THREADS, or set by the program (tests walk on one thread), is
  // taken as it is, every worker eager.
  const int chosen = omp_get_max_threads();
  const char* variable = std::getenv("OMP_NUM_THREADS");
  if ((variable != nullptr && *variable != '\0') || chosen != omp_get_num_procs()) return {chosen, chosen};
  return {std::max(chosen, MIN_WORKERS), chosen};
}

// A folder waiting to be listed: its parent, kept open while any of its subfolders waits, and
// its name (for the top folder, no parent and the path as typed).
struct PendingFolder {
  std::shared_ptr<const OpenFolder> parent;
  NativeString name;
  EntryId id = 0;
};

// What listing one folder found.
struct Visit {
  std::optional<OpenFolder> folder;  // empty when it could not be opened
  std::optional<OsError> error;      // the listing is incomplete
};

// Adds a listing to the progress counters: a few additions per folder, outside the lock.
void publish_found(const FolderListing& listed) {
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < listed.size(); ++k) {
    folders += listed.is_folder(k) ? 1u : 0u;
    bytes += listed.entry_size(k);
  }
  add_progress(progress_counters.folders, folders);
  add_progress(progress_counters.files, listed.size() - folders);
  add_progress(progress_counters.bytes, bytes);
}

// Gives a retained folder's place back when the last subfolder that needed it lets it go.
struct ReleaseRetained {
  std::atomic<int>* retained;
  void operator()(const OpenFolder* folder) const {
    delete folder;
    if (retained != nullptr) retained->fetch_sub(1, std::memory_order_relaxed);
  }
};

// One walk. Folders wait on a stack rather than as nested tasks, so that no worker's stack grows
// with the depth of the tree; taking the most recent first keeps the walk close to depth-first,
// which holds few folders open and few pending at a time.
class Walk {
 public:
  Walk(const NativeString& path, const FolderAccess& access, const SizeColumns& sizes, const ExcludePatterns& exclude,
       int eager_workers)
      : access_(access), exclude_(exclude), eager_workers_(eager_workers) {
    if (sizes.keep_disk_sizes) tree_.keep_disk_sizes(sizes.measure);
    tree_.add_entry(NO_PARENT, from_native_lossy(path), 0, 0, FOLDER);
    pending_.push_back({nullptr, path, 0});
  }

  // Each worker's part. An exception must not leave it (out of the parallel region it ends the
  // process): the first is kept for take_tree to throw, and the other workers stop.
  void work(int worker) {
    bool listing = false;
    try {
      take_and_list(worker, listing);
    } catch (...) {
      const std::lock_guard guard(lock_);
      if (!failure_) failure_ = std::current_exception();
      if (listing) --busy_;
      wake_.notify_all();
      wake_held_.notify_all();
    }
  }

  // The tree, or the first exception a worker met.
  EntryTree take_tree() {
    if (failure_) {
      pending_.clear();  // lets the folders still waiting go while the count they return to lives
      std::rethrow_exception(failure_);
    }
    return std::move(tree_);
  }

 private:
  // The loop of each worker: take a folder, list it without the lock, record it with the lock;
  // until no folder waits and none is being listed (which could still add some), or a worker
  // failed. `listing` tells whether this worker counts among the busy ones.
  void take_and_list(int worker, bool& listing) {
    FolderListing listed;
    listed.want_disk_sizes(tree_.keeps_disk_sizes());
    // Outlives each round, so that a folder no subfolder needs is closed after the lock is let go.
    Visit visit;
    const bool held = worker >= eager_workers_;
    WaitWatch watch;
    std::unique_lock guard(lock_);
    for (;;) {
      while (held && !all_workers_ && !failure_ && !(pending_.empty() && busy_ == 0)) wake_held_.wait(guard);
      while (pending_.empty() && busy_ > 0 && !failure_) {
        ++idle_;
        wake_.wait(guard);
        --idle_;
      }
      if (pending_.empty() || failure_) break;
      PendingFolder next = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      listing = true;
      guard.unlock();

      listed.clear();
      const std::uint64_t started = monotonic_nanoseconds();
      visit = open_and_list(next, listed);
      const bool waited = !held && watch.listed_and_waited(monotonic_nanoseconds() - started);
      publish_found(listed);
      const EntryId id = next.id;
      next = {};  // lets the parent go once this was the last subfolder waiting for it

      guard.lock();
      if (!failure_) record(id, visit, listed);
      --busy_;
      listing = false;
      if (waited && !all_workers_ && ++waiting_windows_ >= WAITING_WINDOWS_TO_WAKE_ALL) {
        all_workers_ = true;
        wake_held_.notify_all();
      }
      if (idle_ > 0 && (!pending_.empty() || busy_ == 0)) wake_.notify_all();
      if (busy_ == 0 && pending_.empty()) wake_held_.notify_all();
    }
  }

  // Counts one worker's listings in windows, and tells at the end of a window whether they
  // spent most of their time waiting: their wall time against all the processor time the thread
  // used in the window (which also covers its other work, so a warm walk never looks waiting).
  class WaitWatch {
   public:
    bool listed_and_waited(std::uint64_t listing_ns) {
      listing_ns_ += listing_ns;
      if (++listed_ < LISTINGS_PER_WINDOW) return false;
      const std::uint64_t used = thread_processor_nanoseconds();
      const bool waited = listing_ns_ >= WINDOW_AT_LEAST_NS && listing_ns_ > 3 * (used - used_at_);
      listed_ = 0;
      listing_ns_ = 0;
      used_at_ = used;
      return waited;
    }

   private:
    int listed_ = 0;
    std::uint64_t listing_ns_ = 0;
    std::uint64_t used_at_ = thread_processor_nanoseconds();
  };

  Visit open_and_list(const PendingFolder& pending, FolderListing& listed) const {
    auto opened = pending.parent ? access_.open_sub(*pending.parent, pending.name) : access_.open_top(pending.name);
    if (!opened) return {std::nullopt, opened.error()};
    Visit visit{std::move(opened).value(), std::nullopt};
    visit.error = access_.list(*visit.folder, listed);
    return visit;
  }

  // Inserts the folder's entries as one batch, which keeps them consecutive (base + k is the
  // k-th entry's id), and queues its subfolders. Called with the lock held.
  void record(EntryId id, Visit& visit, const FolderListing& listed) {
    // A folder that vanished since its parent was listed holds nothing; any other failure means
    // its contents are not all known, which the report must say, and whether rights would help.
    if (visit.error && visit.error->kind == ErrorKind::AccessDenied) {
      tree_.mark_refused(id);
    } else if (visit.error && visit.error->kind != ErrorKind::NotFound) {
      tree_.mark_unreadable(id);
    }
    if (id == 0 && visit.folder) {
      tree_.set_root_native_path(visit.folder->path());
      tree_.set_disk_size(0, visit.folder->own_disk_size());
    }
    if (listed.empty()) return;
    const EntryId base = tree_.len();
    bool has_subfolders = false;
    LinkCandidates& identities = tree_.link_candidates();
    // With names left out, the k-th listed entry is no longer base + k: ids_ maps them.
    const bool filtering = !exclude_.empty();
    if (filtering) ids_.assign(listed.size(), NO_PARENT);
    auto id_at = [&](std::size_t k) { return filtering ? ids_[k] : base + static_cast<EntryId>(k); };
    for (std::size_t k = 0; k < listed.size(); ++k) {
      if (filtering && exclude_.excludes(listed.name(k))) continue;
      const bool is_folder = listed.is_folder(k);
      const std::uint8_t kind = is_folder ? FOLDER : listed.is_regular(k) ? 0 : NOT_REGULAR;
      const EntryId child = tree_.add_entry(id, listed.name(k), {listed.entry_size(k), listed.disk_size(k)},
                                            listed.modified(k), kind);
      if (filtering) ids_[k] = child;
      // The name shown is not the name on disk: keep the real one, through which it is opened.
      if (listed.name_is_lossy(k)) tree_.set_native_name(child, listed.native_name(k));
      if (!is_folder && listed.has_file_numbers()) identities.file_numbers.push_back(listed.file_number(k));
      has_subfolders = has_subfolders || is_folder;
    }
    for (const FolderListing::SeveralNames& named : listed.several_names()) {
      const EntryId named_id = id_at(named.index);
      if (named_id != NO_PARENT) identities.several_names.push_back({named_id, {named.device, named.inode}});
    }
    if (!has_subfolders || !visit.folder) return;
    const std::shared_ptr<const OpenFolder> parent = share(std::move(*visit.folder));
    for (std::size_t k = 0; k < listed.size(); ++k) {
      if (listed.is_folder(k) && id_at(k) != NO_PARENT) pending_.push_back({parent, listed.native_name(k), id_at(k)});
    }
  }

  // Keeps a listed folder for its subfolders: open while the cap allows, by path otherwise.
  std::shared_ptr<const OpenFolder> share(OpenFolder folder) {
    std::atomic<int>* counted = nullptr;
    if (folder.has_descriptor()) {
      if (retained_.load(std::memory_order_relaxed) < MAX_RETAINED_FOLDERS) {
        retained_.fetch_add(1, std::memory_order_relaxed);
        counted = &retained_;
      } else {
        folder.close_descriptor();
      }
    }
    return {new OpenFolder(std::move(folder)), ReleaseRetained{counted}};
  }

  const FolderAccess& access_;
  const ExcludePatterns& exclude_;
  std::vector<EntryId> ids_;  // the id of each listed entry while names are left out; under the lock
  std::mutex lock_;
  std::condition_variable wake_;
  // The workers from `eager_workers_` on wait here until listings are seen to wait on the device.
  const int eager_workers_;
  std::condition_variable wake_held_;
  int waiting_windows_ = 0;
  bool all_workers_ = false;
  std::vector<PendingFolder> pending_;
  int busy_ = 0;  // workers listing a folder
  int idle_ = 0;  // workers waiting for one
  std::atomic<int> retained_{0};
  std::exception_ptr failure_;  // the first exception a worker met
  EntryTree tree_;
};

}  // namespace

EntryTree walk_tree(const NativeString& path, const FolderAccess& access, const SizeColumns& sizes,
                    const ExcludePatterns& exclude) {
  const WorkerCounts workers = walk_workers();
  Walk walk(path, access, sizes, exclude, workers.eager);
  Walk* shared = &walk;
  share_one_heap();
  // OpenMP supplies the workers (and honours OMP_NUM_THREADS); the work itself is a plain loop.
#pragma omp parallel default(none) firstprivate(shared) num_threads(workers.all)
  shared->work(omp_get_thread_num());
  // The workers' listings are gone; their pages would otherwise stay resident beside the totals
  // and reports built next.
  return_free_memory();
  EntryTree tree = walk.take_tree();
  resolve_hard_links(tree);
  return tree;
}

}  // namespace zds
