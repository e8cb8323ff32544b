#include "report/parquet_table.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "insights/reclaimable.h"
#include "insights/snapshot.h"
#include "platform/native_path.h"
#include "report/report_context.h"
#include "report/version.h"

namespace zds {
namespace {

enum Column : std::size_t {
  HOST,
  SCAN_TIME,
  ROOT,
  PATH,
  PARENT,
  NAME,
  DEPTH,
  KIND,
  BYTES,
  BYTES_ON_DISK,
  MODIFIED,
  FILES,
  COUNTED,
  LEFT_OUT,
  OWNER,
  OWNER_ID,
  RECLAIMABLE,  // with --reclaimable only
};

// The kind of a row for a name the scan left out; its left_out column says why.
constexpr std::string_view LEFT_OUT_KIND = "left out";

constexpr std::int64_t MICROSECONDS = 1'000'000;

// Seconds since 1970 as the timestamps' microseconds. A time the type cannot hold (beyond some
// 290,000 years from 1970, which only a hand-set time on a file system that keeps 64-bit
// seconds reaches) stays at the nearest one it can.
std::int64_t timestamp_micros(std::int64_t seconds) {
  constexpr std::int64_t limit = INT64_MAX / MICROSECONDS;
  return std::clamp(seconds, -limit, limit) * MICROSECONDS;
}

// The schema, in the order of Column. Only the encodings that every engine reads: strings that
// repeat (host, root, kind, owners, and parent, the same for all entries of a folder) through a
// dictionary; the rest PLAIN, which Snappy then shrinks (a path repeats most of the row before).
std::vector<ParquetColumn> table_columns(bool reclaimable) {
  using T = ParquetType;
  using M = ParquetMeaning;
  using E = ParquetEncoding;
  std::vector<ParquetColumn> columns = {
      {"host", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"scan_time", T::Int64, M::TimestampMicrosUtc, E::Plain, false},
      {"root", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"path", T::ByteArray, M::Utf8String, E::Plain, false},
      {"parent", T::ByteArray, M::Utf8String, E::Dictionary, true},
      {"name", T::ByteArray, M::Utf8String, E::Plain, false},
      {"depth", T::Int32, M::None, E::Plain, false},
      {"kind", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"bytes", T::Int64, M::None, E::Plain, false},
      {"bytes_on_disk", T::Int64, M::None, E::Plain, true},
      {"modified", T::Int64, M::TimestampMicrosUtc, E::Plain, true},
      {"files", T::Int64, M::None, E::Plain, true},
      {"counted", T::Boolean, M::None, E::Plain, false},
      {"left_out", T::ByteArray, M::Utf8String, E::Dictionary, true},
      {"owner", T::ByteArray, M::Utf8String, E::Dictionary, true},
      {"owner_id", T::ByteArray, M::Utf8String, E::Dictionary, true},
  };
  if (reclaimable) columns.push_back({"reclaimable", T::ByteArray, M::Utf8String, E::Dictionary, true});
  return columns;
}

std::string_view kind_of(const EntryTree& tree, EntryId id) {
  if (tree.is_folder(id)) return "directory";
  return (tree.flags(id) & NOT_REGULAR) != 0 ? "other" : "file";
}

// Sizes above 2^63 - 1 (a sparse file may claim one) stay at the largest signed value rather
// than turn negative: the format's integers are signed.
std::int64_t signed_size(std::uint64_t size) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
}

// The first eight bytes of a name as one number, zeros past its end: names whose numbers differ
// are in the order of their numbers, so most comparisons of a sort touch no name.
std::uint64_t name_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t at = 0; at < sizeof prefix; ++at)
    prefix = prefix << 8 | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0U);
  return prefix;
}

// An entry of a folder as the table lists it: one of the tree's, or a name the scan left out.
struct Child {
  std::string_view name;  // as the table writes it
  EntryId id = 0;         // the tree's entry, unless left_out says otherwise
  std::string_view left_out;
};

// A folder on the way down: its path and its entries in name order, with the next to visit.
struct Level {
  std::string path;
  std::vector<Child> children;
  std::size_t next = 0;
};

// A name the scan left out of its tree, and why.
struct LeftOutName {
  EntryId parent = 0;
  std::string name;  // as the table writes it
  std::string_view reason;
};

class TableRows {
 public:
  TableRows(const ParquetTableInputs& inputs, ParquetWriter& writer)
      : in_(inputs),
        writer_(writer),
        files_(folder_file_counts(inputs.tree, inputs.index)),
        root_(snapshot_text(inputs.root)) {
    const EntryTree& tree = in_.tree;
    if (tree.has_native_names()) {
      for (EntryId id = 0; id < tree.len(); ++id) {
        if (tree.native_name_of(id) != nullptr) real_names_.emplace(id, snapshot_text(tree.raw_name_of(id)));
      }
    }
    const LeftOut& left_out = tree.left_out();
    for (const auto& [names, reason] : {std::pair{&left_out.mount_points(), MOUNT_POINT},
                                        std::pair{&left_out.excluded(), EXCLUDED}}) {
      for (const LeftOut::Name& name : *names)
        left_out_.push_back({name.parent, snapshot_text(left_out.name_of(name)), reason});
    }
    std::stable_sort(left_out_.begin(), left_out_.end(),
                     [](const LeftOutName& a, const LeftOutName& b) { return a.parent < b.parent; });
    const OwnerTable& owners = tree.owners();
    for (std::uint32_t owner = 0; owner < owners.size(); ++owner)
      owners_.push_back({snapshot_text(owners.name(owner)), snapshot_text(owners.id(owner))});
  }

  bool write_all() {
    std::size_t depth = 0;
    enter(depth, 0, root_);
    if (!row(0, root_, nullptr, 0)) return false;
    while (true) {
      Level& level = levels_[depth];
      if (level.next == level.children.size()) {
        if (depth == 0) return true;
        --depth;
        continue;
      }
      const Child child = level.children[level.next++];
      path_ = level.path;
      append_path_component(path_, child.name);
      if (!child.left_out.empty()) {
        if (!left_out_row(child, path_, level.path, depth + 1)) return false;
        continue;
      }
      if (!row(child.id, path_, &level.path, depth + 1)) return false;
      if (in_.tree.is_folder(child.id)) enter(++depth, child.id, path_);
    }
  }

 private:
  static constexpr std::string_view MOUNT_POINT = "mount point";
  static constexpr std::string_view EXCLUDED = "excluded";
  static constexpr std::string_view UNREADABLE_FOLDER = "unreadable";

  // The entry's name in the table: the snapshot's escape of its real name where that is not
  // valid UTF-8, so that two such names never become one path.
  std::string_view name_of(EntryId id) const {
    if (!real_names_.empty()) {
      if (const auto real = real_names_.find(id); real != real_names_.end()) return real->second;
    }
    return in_.tree.name_of(id);
  }

  // Makes `folder` the level at `depth`, reusing the storage of an earlier visit there.
  void enter(std::size_t depth, EntryId folder, const std::string& path) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Level& level = levels_[depth];
    level.path = path;
    sorting_.clear();
    for (const EntryId child : children_of(in_.index, folder)) {
      const std::string_view name = name_of(child);
      sorting_.push_back({name_prefix(name), {name, child, {}}});
    }
    const auto left = std::equal_range(left_out_.begin(), left_out_.end(), LeftOutName{folder, {}, {}},
                                       [](const LeftOutName& a, const LeftOutName& b) { return a.parent < b.parent; });
    for (auto it = left.first; it != left.second; ++it) sorting_.push_back({name_prefix(it->name), {it->name, 0, it->reason}});
    std::sort(sorting_.begin(), sorting_.end(), [](const Sorting& a, const Sorting& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int order = a.child.name.compare(b.child.name);
      if (order != 0) return order < 0;
      return a.child.left_out != b.child.left_out ? a.child.left_out < b.child.left_out : a.child.id < b.child.id;
    });
    level.children.clear();
    for (const Sorting& child : sorting_) level.children.push_back(child.child);
    level.next = 0;
  }

  void common_columns(std::string_view path, const std::string* parent, std::string_view name, std::size_t depth) {
    writer_.add_string(HOST, in_.host);
    writer_.add_int(SCAN_TIME, static_cast<std::int64_t>(in_.scan_time) * MICROSECONDS);
    writer_.add_string(ROOT, root_);
    writer_.add_string(PATH, path);
    if (parent != nullptr)
      writer_.add_string(PARENT, *parent);
    else
      writer_.add_null(PARENT);
    writer_.add_string(NAME, name);
    writer_.add_int(DEPTH, static_cast<std::int64_t>(depth));
  }

  bool row(EntryId id, std::string_view path, const std::string* parent, std::size_t depth) {
    const EntryTree& tree = in_.tree;
    common_columns(path, parent, name_of(id), depth);
    writer_.add_string(KIND, kind_of(tree, id));
    writer_.add_int(BYTES, signed_size(tree.length(id)));
    if (tree.keeps_disk_sizes())
      writer_.add_int(BYTES_ON_DISK, signed_size(tree.disk_size(id)));
    else
      writer_.add_null(BYTES_ON_DISK);
    // No time where the scan learnt none, as for the root of a walk, which no listing shows.
    if (const std::int64_t modified = tree.modified(id); modified != NO_TIME)
      writer_.add_int(MODIFIED, timestamp_micros(modified));
    else
      writer_.add_null(MODIFIED);
    if (tree.is_folder(id))
      writer_.add_int(FILES, files_[in_.index.folder_rank(id)]);
    else
      writer_.add_null(FILES);
    writer_.add_bool(COUNTED, (tree.flags(id) & EXTRA_LINK) == 0);
    if ((tree.flags(id) & UNREADABLE) != 0)
      writer_.add_string(LEFT_OUT, UNREADABLE_FOLDER);
    else
      writer_.add_null(LEFT_OUT);
    // A file's owner where the scan kept owners and learnt this one; a folder's is not told, as
    // the breakdown by owner counts files alone.
    const std::uint32_t owner = tree.is_folder(id) ? NO_OWNER : tree.owner(id);
    if (owner != NO_OWNER) {
      writer_.add_string(OWNER, owners_[owner].name);
      writer_.add_string(OWNER_ID, owners_[owner].id);
    } else {
      writer_.add_null(OWNER);
      writer_.add_null(OWNER_ID);
    }
    if (in_.reclaimable_rules != nullptr) {
      const std::uint8_t rule = (*in_.reclaimable_rules)[id];
      if (rule != NO_RULE)
        writer_.add_string(RECLAIMABLE, rule_name(static_cast<ReclaimRule>(rule)));
      else
        writer_.add_null(RECLAIMABLE);
    }
    return writer_.end_row();
  }

  // A name the scan did not enter: no size, time or count of its own.
  bool left_out_row(const Child& child, std::string_view path, const std::string& parent, std::size_t depth) {
    common_columns(path, &parent, child.name, depth);
    writer_.add_string(KIND, LEFT_OUT_KIND);
    writer_.add_int(BYTES, 0);
    writer_.add_null(BYTES_ON_DISK);
    writer_.add_null(MODIFIED);
    writer_.add_null(FILES);
    writer_.add_bool(COUNTED, false);
    writer_.add_string(LEFT_OUT, child.left_out);
    writer_.add_null(OWNER);
    writer_.add_null(OWNER_ID);
    // A name left out holds nothing counted, so nothing of it could be freed.
    if (in_.reclaimable_rules != nullptr) writer_.add_null(RECLAIMABLE);
    return writer_.end_row();
  }

  const ParquetTableInputs& in_;
  ParquetWriter& writer_;
  std::vector<std::uint32_t> files_;  // by folder rank
  std::string root_;                  // as the table writes it
  std::unordered_map<EntryId, std::string> real_names_;  // escaped, of names not valid UTF-8
  std::vector<LeftOutName> left_out_;                    // by parent
  struct OwnerText {
    std::string name;  // as --by owner shows it
    std::string id;    // the uid or the SID text
  };
  std::vector<OwnerText> owners_;  // by index into the tree's owners, as the table writes them
  std::vector<Level> levels_;  // the folders from the root down to the current one
  std::string path_;
  struct Sorting {
    std::uint64_t prefix = 0;  // name_prefix of the name
    Child child;
  };
  std::vector<Sorting> sorting_;  // the entries of the folder being entered
};

}  // namespace

bool write_parquet_table(const ParquetTableInputs& inputs, const TextSink& sink) {
  ParquetWriter writer(table_columns(inputs.reclaimable_rules != nullptr), sink,
                       std::string(PROGRAM_NAME) + " version " + std::string(PROGRAM_VERSION), inputs.limits);
  TableRows rows(inputs, writer);
  return rows.write_all() && writer.finish();
}

bool write_parquet_table(const ReportContext& context, const TextSink& sink) {
  const ScanResult& scan = context.scan;
  ParquetTableInputs inputs{scan.provenance.host, scan.provenance.root, scan.tree, scan.index,
                            scan.provenance.started_at};
  if (context.reclaimable != nullptr) inputs.reclaimable_rules = &context.reclaimable->entry_rules;
  return write_parquet_table(inputs, sink);
}

}  // namespace zds
