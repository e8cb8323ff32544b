#include "scanner/walk.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "model/hard_links.h"
#include "model/path_order.h"
#include "model/progress.h"
#include "platform/folder_handle.h"
#include "platform/growable_block.h"
#include "platform/owners.h"
#include "platform/plain_file.h"

namespace zds {
namespace {

// Folders kept open for their subfolders at once. A folder stays open until its last subfolder
// has been opened through it, so a deep chain holds a handful; the cap bounds pathological shapes
// (a deep tree with a sibling still waiting at every level), whose further folders are then
// opened by path, well below the usual limit of 1,024 descriptors per process.
constexpr int MAX_RETAINED_FOLDERS = 256;

// Workers of a walk when the user has not set OMP_NUM_THREADS: one per processor, and at least
// eight, all listing from the start. A worker whose folder's metadata is not cached waits on the
// device, which serves many requests at once (a solid-state disk dozens); with one worker per
// processor a first scan after a boot keeps only that many in flight. Eight workers halve a cold
// walk against two on two processors, and cost a warm one no time and about a megabyte (their
// listing buffers and stacks), whatever the tree's size (bench/README.md, "Cold walks").
constexpr int MIN_WORKERS = 8;

int walk_workers() {
  // A count chosen through OMP_NUM_THREADS, or set by the program (tests walk on one thread), is
  // taken as it is.
  const int chosen = omp_get_max_threads();
  const char* variable = std::getenv("OMP_NUM_THREADS");
  if ((variable != nullptr && *variable != '\0') || chosen != omp_get_num_procs()) return chosen;
  return std::max(chosen, MIN_WORKERS);
}

// The identities of a folder and of the folders above it, up to the top, for a walk that crosses
// mounts: a mount may show a folder above it again (a folder bound into itself), and the walk
// enters it once, as du does.
struct FolderChain {
  FileIdentity identity;  // all zeros where the listing told none
  std::shared_ptr<const FolderChain> up;
};

// Whether `identity` is that of a folder on the chain.
bool is_on_chain(const FolderChain* chain, const FileIdentity& identity) {
  if (identity.index == 0) return false;
  for (; chain != nullptr; chain = chain->up.get()) {
    if (chain->identity == identity) return true;
  }
  return false;
}

// A folder waiting to be listed: its parent, kept open while any of its subfolders waits, and
// its name (for the top folder, no parent and the path as typed); for a mount point the walk
// enters, the mount and device it is on (mount_id and device 0: its parent's); where the walk
// crosses mounts, the chain of folders from it up.
struct PendingFolder {
  std::shared_ptr<const OpenFolder> parent;
  NativeString name;
  EntryId id = 0;
  std::uint64_t mount_id = 0;
  std::uint64_t device = 0;
  std::shared_ptr<const FolderChain> chain = {};
};

// What listing one folder found.
struct Visit {
  std::optional<OpenFolder> folder;  // empty when it could not be opened
  std::optional<OsError> error;      // the listing is incomplete
};

// What one listing adds to the progress counters: what the total counts, so that the line's
// figures end where the report's begin. An excluded entry is not counted, nor the size of a file
// met before under another name. Counted as the entries are added, under the lock the adding
// takes anyway; published in three additions per folder.
struct FoundCounts {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  void count(bool is_folder, std::uint64_t size) {
    ++(is_folder ? folders : files);
    bytes += size;
  }
  void publish(ProgressCounters& progress) const {
    add_progress(progress.folders, folders);
    add_progress(progress.files, files);
    add_progress(progress.bytes, bytes);
  }
};

// The identity of a file with several names, for the progress line's one count of each.
struct LinkedFile {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const LinkedFile&) const = default;
};
struct LinkedFileHash {
  std::size_t operator()(const LinkedFile& file) const {
    return std::hash<std::uint64_t>{}(file.inode * 0x9E3779B97F4A7C15u ^ file.device);
  }
};

// The listing's entries in path order (sibling_before): by name, then, where the shown names
// are alike, by the names on disk. The walk adds each folder's entries in this order, so the
// tree comes out nearly numbered in path order and its renumbering only checks each folder's run;
// sorting here runs on every worker, outside the lock.
void sort_by_name(const FolderListing& listed, std::vector<std::uint32_t>& order) {
  order.resize(listed.size());
  for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&listed](std::uint32_t a, std::uint32_t b) {
    const std::string_view name_a = listed.name(a);
    const std::string_view name_b = listed.name(b);
    if (name_a != name_b) return name_a < name_b;
    if (!listed.name_is_lossy(a) && !listed.name_is_lossy(b)) return a < b;
    const std::string raw_a = listed.name_is_lossy(a) ? native_bytes(listed.native_name(a)) : std::string(name_a);
    const std::string raw_b = listed.name_is_lossy(b) ? native_bytes(listed.native_name(b)) : std::string(name_b);
    return raw_a != raw_b ? raw_a < raw_b : a < b;
  });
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
  Walk(const NativeString& path, const FolderAccess& access, const ScanOptions& options)
      : access_(access),
        exclude_(options.exclude),
        mount_rule_(options.cross_mounts, path),
        crossing_(options.cross_mounts),
        top_for_patterns_(options.exclude.matches_paths() ? pattern_path_of_top(native_bytes(path)) : std::string()),
        own_files_(options.own_files),
        progress_(options.progress != nullptr ? *options.progress : unwatched_) {
    for (const OwnFile& own : own_files_) own_names_.push_back(from_native_lossy(own.name));
    if (options.sizes.keep_disk_sizes) tree_.keep_disk_sizes(options.sizes.measure);
    if (options.keep_identities) tree_.keep_identities();
    if (options.keep_owners || (options.keep_cheap_owners && owners_come_with_listings())) tree_.keep_owners();
    tree_.add_entry(NO_PARENT, from_native_lossy(path), 0, NO_TIME, FOLDER);
    keep_real_root_name(tree_, path);
    pending_.push_back({nullptr, path, 0});
  }

  // Each worker's part. An exception must not leave it (out of the parallel region it ends the
  // process): the first is kept for take_tree to throw, and the other workers stop.
  void work() {
    bool listing = false;
    try {
      take_and_list(listing);
    } catch (...) {
      const std::lock_guard guard(lock_);
      if (!failure_) failure_ = std::current_exception();
      if (listing) --busy_;
      wake_.notify_all();
    }
  }

  // The tree, or the first exception a worker met.
  EntryTree take_tree() {
    if (failure_) {
      pending_.clear();  // lets the folders still waiting go while the count they return to lives
      std::rethrow_exception(failure_);
    }
    tree_.left_out().sort();
    return std::move(tree_);
  }

 private:
  // The loop of each worker: take a folder, list it without the lock, record it with the lock;
  // until no folder waits and none is being listed (which could still add some), or a worker
  // failed. `listing` tells whether this worker counts among the busy ones.
  void take_and_list(bool& listing) {
    FolderListing listed;
    std::vector<std::uint32_t> order;  // the listing's entries in path order
    listed.want_disk_sizes(tree_.keeps_disk_sizes());
    listed.want_identities(tree_.keeps_identities());
    listed.want_owners(tree_.keeps_owners());
    listed.use_mount_rule(&mount_rule_);
    // Outlives each round, so that a folder no subfolder needs is closed after the lock is let go.
    Visit visit;
    std::unique_lock guard(lock_);
    for (;;) {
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
      visit = open_and_list(next, listed);
      sort_by_name(listed, order);
      const EntryId id = next.id;
      std::shared_ptr<const FolderChain> chain = std::move(next.chain);
      next = {};  // lets the parent go once this was the last subfolder waiting for it

      guard.lock();
      if (!failure_) record(id, visit, listed, order, std::move(chain));
      --busy_;
      listing = false;
      if (idle_ > 0 && (!pending_.empty() || busy_ == 0)) wake_.notify_all();
    }
  }

  Visit open_and_list(const PendingFolder& pending, FolderListing& listed) const {
    auto opened = pending.parent ? access_.open_sub(*pending.parent, pending.name) : access_.open_top(pending.name);
    if (!opened) return {std::nullopt, opened.error()};
    if (pending.mount_id != 0 || pending.device != 0) opened.value().set_mount(pending.mount_id, pending.device);
    Visit visit{std::move(opened).value(), std::nullopt};
    visit.error = access_.list(*visit.folder, listed);
    return visit;
  }

  // Inserts the folder's entries as one batch in `order` (path order), which keeps them
  // consecutive and in order, and queues its subfolders. Called with the lock held.
  void record(EntryId id, Visit& visit, const FolderListing& listed, const std::vector<std::uint32_t>& order,
              std::shared_ptr<const FolderChain> chain) {
    // A folder that vanished since its parent was listed holds nothing; any other failure means
    // its contents are not all known, which the report must say, and whether rights would help.
    if (visit.error && visit.error->kind == ErrorKind::AccessDenied) {
      tree_.mark_refused(id);
    } else if (visit.error && visit.error->kind != ErrorKind::NotFound) {
      tree_.mark_unreadable(id);
    }
    if (id == 0 && visit.error && visit.error->kind != ErrorKind::NotFound) {
      tree_.set_root_error(error_text(*visit.error));
    }
    if (id == 0 && visit.folder) {
      tree_.set_root_native_path(visit.folder->path());
      tree_.set_disk_size(0, visit.folder->own_disk_size());
      // A mount below may show the top folder again.
      const FileIdentity top = visit.folder->own_identity();
      if (crossing_ && top.index != 0) tree_.hard_link_candidates().folders.push_back({0, top});
    }
    if (exclude_.matches_paths()) folder_path_ = path_for_patterns(id);
    // A mount point the walk does not enter is still recorded, unless a pattern excludes it.
    for (const FolderListing::SkippedMount& mount : listed.skipped_mounts()) {
      const std::string raw = mount.native_name.empty() ? std::string() : native_bytes(mount.native_name);
      const std::string_view on_disk = raw.empty() ? std::string_view(mount.name) : std::string_view(raw);
      if (!exclude_.empty() && exclude_.excludes(on_disk, mount.is_folder, folder_path_)) {
        tree_.left_out().add_excluded(id, mount.name, raw);
      } else {
        tree_.left_out().add_mount_point(id, mount.name, raw, !mount.is_folder);
      }
    }
    if (listed.empty()) return;
    bool has_subfolders = false;
    HardLinkCandidates& identities = tree_.hard_link_candidates();
    FoundCounts found;
    // Entries are added in path order, the k-th listed one as ids_[k] (NO_PARENT when left out).
    const bool filtering = !exclude_.empty();
    ids_.assign(listed.size(), NO_PARENT);
    auto id_at = [&](std::size_t k) { return ids_[k]; };
    LeftOut& left_out = tree_.left_out();
    // The listing's owners, each looked up in the tree's table once per folder.
    owner_of_slot_.clear();
    for (const std::string& owner : listed.owner_ids()) owner_of_slot_.push_back(tree_.owners().add(owner));
    for (const std::uint32_t k : order) {
      if (is_own_file(listed, k, visit)) continue;
      if (filtering && is_excluded(listed, k)) {
        left_out.add_excluded(id, listed.name(k),
                              listed.name_is_lossy(k) ? native_bytes(listed.native_name(k)) : std::string());
        continue;
      }
      const bool is_folder = listed.is_folder(k);
      const std::uint8_t kind = is_folder ? FOLDER : listed.is_regular(k) ? 0 : NOT_REGULAR;
      const EntryId child = tree_.add_entry(id, listed.name(k), {listed.entry_size(k), listed.disk_size(k)},
                                            listed.modified(k), kind);
      ids_[k] = child;
      found.count(is_folder, tree_.measured_size(child));
      // The name shown is not the name on disk: keep the real one, through which it is opened.
      if (listed.name_is_lossy(k)) tree_.set_native_name(child, listed.native_name(k));
      if (!is_folder && listed.has_file_numbers()) identities.file_numbers.push_back(listed.file_number(k));
      if (!is_folder && listed.has_identities()) tree_.set_identity(child, listed.identity(k));
      if (listed.has_owners()) {
        const std::uint32_t slot = listed.owner_slot(k);
        tree_.set_owner(child, slot == FolderListing::NO_SLOT ? NO_OWNER : owner_of_slot_[slot]);
      }
      has_subfolders = has_subfolders || is_folder;
    }
    for (const FolderListing::SeveralNames& named : listed.several_names()) {
      const EntryId named_id = id_at(named.index);
      if (named_id == NO_PARENT) continue;
      auto& noted = listed.is_folder(named.index) ? identities.folders : identities.several_names;
      noted.push_back({named_id, {named.device, named.inode}});
      // A file (or, crossing mounts, a folder) met before under another name adds no size, as it
      // adds none to the total.
      if (!linked_seen_.insert({named.device, named.inode}).second) found.bytes -= tree_.measured_size(named_id);
    }
    found.publish(progress_);
    if (!has_subfolders || !visit.folder) return;
    if (crossing_ && id == 0) chain = std::make_shared<const FolderChain>(FolderChain{visit.folder->own_identity(), {}});
    const std::shared_ptr<const OpenFolder> parent = share(std::move(*visit.folder));
    // Mount points the walk enters are on a mount of their own, and where it crosses mounts each
    // folder's identity is noted; both in listing order.
    const auto& entered = listed.entered_mounts();
    auto mount = entered.begin();
    const auto& several = listed.several_names();
    auto noted = several.begin();
    for (std::size_t k = 0; k < listed.size(); ++k) {
      if (!listed.is_folder(k) || id_at(k) == NO_PARENT) continue;
      PendingFolder folder{parent, listed.native_name(k), id_at(k)};
      while (mount != entered.end() && mount->index < k) ++mount;
      const bool enters_mount = mount != entered.end() && mount->index == k;
      if (enters_mount) {
        folder.mount_id = mount->mount_id;
        folder.device = mount->device;
      }
      if (crossing_) {
        while (noted != several.end() && noted->index < k) ++noted;
        const FileIdentity identity =
            noted != several.end() && noted->index == k ? FileIdentity{noted->device, noted->inode} : FileIdentity{};
        // A mount that shows a folder above it again: entered once already. The folder stays, its
        // own space counted once with the others reached again (resolve_hard_links).
        if (enters_mount && is_on_chain(chain.get(), identity)) continue;
        folder.chain = std::make_shared<const FolderChain>(FolderChain{identity, chain});
      }
      pending_.push_back(std::move(folder));
    }
  }

  // One of the run's own files in the making, which is no part of the tree. Names are compared
  // first, as shown, which costs nothing in a folder that holds none.
  bool is_own_file(const FolderListing& listed, std::size_t k, const Visit& visit) const {
    if (own_names_.empty() || listed.is_folder(k) || !visit.folder) return false;
    if (std::find(own_names_.begin(), own_names_.end(), listed.name(k)) == own_names_.end()) return false;
    return zds::is_own_file(own_files_, visit.folder->path(), listed.native_name(k));
  }

  // Patterns see names as they are on disk, so that one typed with the same bytes names a file
  // whose name is not valid Unicode.
  bool is_excluded(const FolderListing& listed, std::size_t k) const {
    const bool is_folder = listed.is_folder(k);
    if (!listed.name_is_lossy(k)) return exclude_.excludes(listed.name(k), is_folder, folder_path_);
    return exclude_.excludes(native_bytes(listed.native_name(k)), is_folder, folder_path_);
  }

  // The folder's path as patterns see it: the top's (pattern_path_of_top), then its real names
  // below it, each after a "/".
  std::string path_for_patterns(EntryId id) const {
    std::vector<EntryId> chain;
    for (EntryId at = id; at != 0; at = tree_.parent(at)) chain.push_back(at);
    std::string path = top_for_patterns_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (path.empty() || path.back() != '/') path += '/';
      path += tree_.raw_name_of(*it);
    }
    return path;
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
  const MountRule mount_rule_;
  const bool crossing_;
  const std::string top_for_patterns_;  // the walk's top as patterns see it, where they need paths
  const std::vector<OwnFile>& own_files_;
  std::vector<std::string> own_names_;  // their names as listings show them
  ProgressCounters unwatched_;  // what the walk publishes into when nobody watches
  ProgressCounters& progress_;
  std::vector<std::uint32_t> owner_of_slot_;  // the tree's owner of each of the listing's; under the lock
  std::vector<EntryId> ids_;  // the id of each entry of the listing being recorded; under the lock
  std::string folder_path_;   // of the folder being recorded, as patterns see it; under the lock
  std::unordered_set<LinkedFile, LinkedFileHash> linked_seen_;  // files of several names met; under the lock
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<PendingFolder> pending_;
  int busy_ = 0;  // workers listing a folder
  int idle_ = 0;  // workers waiting for one
  std::atomic<int> retained_{0};
  std::exception_ptr failure_;  // the first exception a worker met
  EntryTree tree_;
};

}  // namespace

bool is_own_file(const std::vector<OwnFile>& own_files, const NativeString& folder_path, const NativeString& name) {
  const auto named = [&](const OwnFile& own) { return own.name == name; };
  if (std::none_of(own_files.begin(), own_files.end(), named)) return false;
  const auto folder = FolderHandle::open(folder_path);
  if (!folder) return false;
  const auto file = PlainFile::open_in(folder.value(), name);
  if (!file) return false;
  const FileIdentity identity = file->info_at_open().identity;
  return std::any_of(own_files.begin(), own_files.end(),
                     [&](const OwnFile& own) { return own.name == name && own.identity == identity; });
}

EntryTree walk_tree(const NativeString& path, const FolderAccess& access, const ScanOptions& options) {
  const int workers = walk_workers();
  Walk walk(path, access, options);
  Walk* shared = &walk;
  share_one_heap();
  // OpenMP supplies the workers (and honours OMP_NUM_THREADS); the work itself is a plain loop.
#pragma omp parallel default(none) firstprivate(shared) num_threads(workers)
  shared->work();
  // The workers' listings are gone; their pages would otherwise stay resident beside the totals
  // and reports built next.
  return_free_memory();
  EntryTree tree = walk.take_tree();
  resolve_hard_links(tree);
  number_in_path_order(tree);
  return tree;
}

}  // namespace zds
