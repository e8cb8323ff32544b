// The entry tree: every file and folder of one scan, stored as columns (one array per
// attribute) with all names back to back in one buffer. A scan of millions of entries costs 23
// bytes per entry plus its name, with no allocation per entry and no pointers between entries.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/left_out.h"
#include "model/owners.h"
#include "platform/column.h"
#include "platform/file_identity.h"
#include "platform/native_path.h"

namespace zds {

using EntryId = std::uint32_t;
inline constexpr EntryId NO_PARENT = 0xFFFF'FFFF;

inline constexpr std::uint8_t FOLDER = 1;
inline constexpr std::uint8_t UNREADABLE = 2;  // the folder could not be listed
inline constexpr std::uint8_t NOT_REGULAR = 4;  // a FIFO, socket or device node: a file of no length
inline constexpr std::uint8_t EXTRA_LINK = 8;  // a further hard-link name; its size is not summed
inline constexpr std::uint8_t REFUSED = 16;    // an UNREADABLE folder the system refused for lack of rights

inline constexpr std::size_t MAX_NAME_BYTES = 65'535;

// All names of a tree stay below 4 GiB, since their offsets are 32-bit: about a hundred million
// entries of typical names. A scan that would pass it ends with this error rather than corrupt
// every later name, and the columns keep their 23 bytes per entry.
inline constexpr std::uint64_t MAX_TREE_NAME_BYTES = 0xFFFF'FFFF;

class TooManyNames : public std::length_error {
 public:
  TooManyNames() : std::length_error("Too many names to hold: the scan's names pass 4 GiB") {}
};

struct ChildIndex;

// The two sizes of an entry: its length, and the space the file system has allocated to it
// (less for a sparse or compressed file, more for a small file that fills a whole cluster).
struct EntrySizes {
  std::uint64_t length = 0;
  std::uint64_t on_disk = 0;
};

// Which of the two sizes the totals, rankings and reports of a tree measure.
enum class SizeMeasure : std::uint8_t { Length, OnDisk };

// Which sizes a scan keeps: lengths always; with `keep_disk_sizes` also the space on disk, which
// the tree's totals and reports measure when `measure` says so.
struct SizeColumns {
  bool keep_disk_sizes = false;
  SizeMeasure measure = SizeMeasure::Length;
};

class EntryTree;

// Keeps the typed path as the root's native name when its UTF-8 name (U+FFFD for what is not
// valid Unicode) is not the real one.
void keep_real_root_name(EntryTree& tree, const NativeString& path);

// What a walk learns about the identity of the files it lists, kept until the walk is over and
// its hard links are resolved (see hard_links.h). A listing that gives the link count records
// only files with several names; one that does not (Windows) records every file's number, in
// the order of the files' ids, eight bytes a file.
struct HardLinkCandidates {
  struct Named {
    EntryId id;
    FileIdentity key;
  };
  std::vector<Named> several_names;
  Column<std::uint64_t> file_numbers;
  // Every folder with its identity, noted by a walk that crosses mounts, which may reach one
  // folder through several of them.
  std::vector<Named> folders;
};

class EntryTree {
 public:
  // `name_limit` is lowered by tests only, which cannot fill 4 GiB.
  explicit EntryTree(std::uint64_t name_limit = MAX_TREE_NAME_BYTES) : name_limit_(name_limit) {}

  // Appends an entry and returns its id. Parents must be added before their children; names
  // are cut to 65,535 bytes at a character boundary. Throws TooManyNames, leaving the tree as it
  // was, when the names would pass the tree's limit; validates nothing else: it is the hot path.
  EntryId add_entry(EntryId parent, std::string_view name, std::uint64_t size, std::uint32_t modified,
                    std::uint8_t flags) {
    return add_entry(parent, name, EntrySizes{size, size}, modified, flags);
  }
  // The same with both sizes; the space on disk is kept only by a tree that keeps disk sizes.
  EntryId add_entry(EntryId parent, std::string_view name, EntrySizes sizes, std::uint32_t modified,
                    std::uint8_t flags);

  // Keeps each entry's space on disk beside its length, eight bytes more per entry; with
  // `measure` OnDisk the totals, rankings and reports measure that space. Call on an empty tree.
  void keep_disk_sizes(SizeMeasure measure);
  bool keeps_disk_sizes() const { return keeps_disk_sizes_; }
  SizeMeasure measure() const { return measure_; }

  // Keeps each entry's identity on its volume (16 bytes more per entry), for the outputs that open
  // files again after the scan and must know that a name still leads to the file that was
  // scanned. Call on an empty tree; the scanner sets each file's identity as it adds the file.
  void keep_identities() { keeps_identities_ = true; }
  bool keeps_identities() const { return keeps_identities_; }
  // The identity the scan saw; all zeros where it learnt none (or the tree keeps none).
  FileIdentity identity(EntryId id) const { return keeps_identities_ ? identities_[id] : FileIdentity{}; }
  void set_identity(EntryId id, FileIdentity identity) {
    if (keeps_identities_) identities_[id] = identity;
  }

  // Keeps each entry's owner (4 bytes more per entry), an index into owners(), for the
  // breakdown by owner. Call on an empty tree; the scanner sets each entry's owner as it adds it.
  void keep_owners() { keeps_owners_ = true; }
  bool keeps_owners() const { return keeps_owners_; }
  // The entry's index into owners(); NO_OWNER where the scan learnt none (or the tree keeps none).
  std::uint32_t owner(EntryId id) const { return keeps_owners_ ? owners_column_[id] : NO_OWNER; }
  void set_owner(EntryId id, std::uint32_t owner) {
    if (keeps_owners_) owners_column_[id] = owner;
  }
  OwnerTable& owners() { return owners_; }
  const OwnerTable& owners() const { return owners_; }

  // Reserves room for `entries` entries and `name_bytes` bytes of names, for scanners that know
  // their counts up front; the columns then never grow by copying.
  void reserve(std::size_t entries, std::size_t name_bytes);

  std::uint32_t len() const { return static_cast<std::uint32_t>(parent_.size()); }
  // Names lie in the buffer in the order they were added; renumbering moves their places, not them.
  std::string_view name_of(EntryId id) const { return {names_.data() + name_offset_[id], name_len_[id]}; }
  bool is_folder(EntryId id) const { return (flags_[id] & FOLDER) != 0; }

  // The root's name followed by the names below it, each joined with the platform's separator
  // unless the text so far already ends in one (or is a bare drive such as "C:").
  std::string path_of(EntryId id) const;

  // Appends path_of(id) to `out`, reusing `scratch`; for callers that build millions of paths.
  void append_path(EntryId id, std::string& out, std::vector<EntryId>& scratch) const;

  // Names are kept as UTF-8, so a name that is not valid Unicode (bytes on Linux, an unpaired
  // surrogate on Windows) is stored with U+FFFD and no longer names its file. Such an entry keeps
  // its native name here as well; the common case costs nothing.
  void set_native_name(EntryId id, NativeString native_name);

  // The native name kept by set_native_name, or null when the UTF-8 name is the real one.
  const NativeString* native_name_of(EntryId id) const {
    const auto it = native_names_.find(id);
    return it == native_names_.end() ? nullptr : &it->second;
  }
  bool has_native_names() const { return !native_names_.empty(); }

  // The entry's real name as bytes: its native name where one is kept (native_bytes: the bytes on
  // Linux, WTF-8 on Windows), else the UTF-8 name. What scripts get, and what terminals escape.
  std::string raw_name_of(EntryId id) const;
  // path_of built from the real names.
  std::string raw_path_of(EntryId id) const;

  // Records that `link`, an EXTRA_LINK entry just added, names the same file as `first`: the
  // file's primary name, or its first further name when the primary is not in the tree. Exports
  // that count a file's data once per file need to know which names belong together.
  void add_link(EntryId link, EntryId first) { links_.push_back({link, first}); }
  struct Link {
    EntryId link;
    EntryId first;
  };
  // Every recorded pair, in ascending order of `link`.
  const std::vector<Link>& links() const { return links_; }
  // Restores the order of links() after pairs were recorded out of order.
  void sort_links();
  // Takes every recorded pair out, leaving none, for a caller that pairs the names anew.
  std::vector<Link> take_links() { return std::exchange(links_, {}); }

  // The path through which the scan reached the root (on Windows its absolute extended-length
  // form), where it differs from the root's name as typed.
  void set_root_native_path(NativeString path) { root_native_path_ = std::move(path); }
  const NativeString& root_native_path() const { return root_native_path_; }

  // The path that opens the entry: the root's native path joined with the native names below it.
  NativeString native_path_of(EntryId id) const;

  // Why the scanned folder itself could not be listed: the system's error text; empty when it
  // was listed (or the scan did not list folders).
  void set_root_error(std::string text) { root_error_ = std::move(text); }
  const std::string& root_error() const { return root_error_; }

  EntryId parent(EntryId id) const { return parent_[id]; }
  // The size that totals and rankings measure: the length, or the space on disk when the tree
  // measures that. For a folder, after finalize_totals, the total of its subtree.
  std::uint64_t measured_size(EntryId id) const {
    return measure_ == SizeMeasure::OnDisk ? disk_size_[id] : size_[id];
  }
  // What the entry counts for in every share and ranking: its size, and nothing for an extra
  // name of a hard-linked file, whose data the file's first name counts (so deleting the extra
  // name frees nothing). The shares of a folder's children then add up to its total.
  std::uint64_t counted_size(EntryId id) const { return (flags_[id] & EXTRA_LINK) != 0 ? 0 : measured_size(id); }
  // A file's length whichever size is measured: what snapshots record and duplicates compare.
  std::uint64_t length(EntryId id) const { return size_[id]; }
  // The space on disk; only for a tree that keeps disk sizes. A folder's own before the totals,
  // its subtree's after.
  std::uint64_t disk_size(EntryId id) const { return disk_size_[id]; }
  // Sets the root's own space on disk, which the walk learns only when it opens the root.
  void set_disk_size(EntryId id, std::uint64_t on_disk) {
    if (keeps_disk_sizes_) disk_size_[id] = on_disk;
  }
  std::uint32_t modified(EntryId id) const { return modified_[id]; }
  std::uint8_t flags(EntryId id) const { return flags_[id]; }

  void mark_unreadable(EntryId id) { flags_[id] = static_cast<std::uint8_t>(flags_[id] | UNREADABLE); }
  void mark_refused(EntryId id) { flags_[id] = static_cast<std::uint8_t>(flags_[id] | UNREADABLE | REFUSED); }
  void mark_extra_link(EntryId id) { flags_[id] = static_cast<std::uint8_t>(flags_[id] | EXTRA_LINK); }
  void clear_extra_link(EntryId id) { flags_[id] = static_cast<std::uint8_t>(flags_[id] & ~EXTRA_LINK); }

  // The full path of the name `name` in the folder `parent`, joined as path_of joins.
  std::string path_below(EntryId parent, std::string_view name) const;

  // What the scan left out of the tree (mount points, excluded entries), by folder and name.
  LeftOut& left_out() { return left_out_; }
  const LeftOut& left_out() const { return left_out_; }

  // Identities a walk noted for resolve_hard_links, which takes them.
  HardLinkCandidates& hard_link_candidates() { return hard_link_candidates_; }
  HardLinkCandidates take_hard_link_candidates() { return std::exchange(hard_link_candidates_, HardLinkCandidates{}); }

  // The bytes the tree holds: every column's reserved storage (capacity, not length), 23 bytes
  // per entry (parent, length, modified, flags, name offset and length) and 8 more with disk sizes, the
  // reserved name bytes, and the side tables (native names, hard links, noted identities, what
  // was left out).
  std::uint64_t memory_bytes() const;

  // Gives entry i the id new_id[i], for every entry: new_id must be a permutation of the ids that
  // keeps the root at 0 and every parent before its children. Columns are moved in place and
  // every side table (native names, links, what was left out) follows. Call after the scan's hard
  // links are resolved, before the totals.
  void renumber(std::span<const EntryId> new_id);

  // Totals are written by finalize_totals only.
  friend ChildIndex finalize_totals(EntryTree& tree);

 private:
  std::uint64_t native_names_bytes() const;

  Column<EntryId> parent_;
  Column<std::uint64_t> size_;
  Column<std::uint64_t> disk_size_;  // empty unless the tree keeps disk sizes
  Column<std::uint32_t> modified_;
  Column<FileIdentity> identities_;  // empty unless the tree keeps identities
  Column<std::uint32_t> owners_column_;  // empty unless the tree keeps owners
  Column<std::uint8_t> flags_;
  // Entry i's name is names_[name_offset_[i], name_offset_[i] + name_len_[i]). Names are at most
  // 65,535 bytes, so two bytes hold a length; a length column rather than "ends where the next
  // begins" lets renumbering move entries without moving a byte of their names.
  Column<std::uint32_t> name_offset_;
  Column<std::uint16_t> name_len_;
  Column<char> names_;
  std::unordered_map<EntryId, NativeString> native_names_;
  std::vector<Link> links_;
  NativeString root_native_path_;
  std::string root_error_;
  HardLinkCandidates hard_link_candidates_;
  LeftOut left_out_;
  OwnerTable owners_;
  bool keeps_disk_sizes_ = false;
  bool keeps_owners_ = false;
  bool keeps_identities_ = false;
  SizeMeasure measure_ = SizeMeasure::Length;
  std::uint64_t name_limit_;
};

}  // namespace zds
