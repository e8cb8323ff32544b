#include "report/parquet_table.h"

#include <algorithm>
#include <vector>

#include "insights/reclaimable.h"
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
  RECLAIMABLE,  // with --reclaimable only
};

constexpr std::int64_t MICROSECONDS = 1'000'000;

// The schema, in the order of Column. Strings that repeat on every row (host, root, kind) go
// through a dictionary; paths, parents and names, which share long prefixes with the row
// before, as shared prefix and suffix; depth and scan time, which barely change, and sizes,
// which need far fewer than 64 bits, as bit-packed deltas.
std::vector<ParquetColumn> table_columns(bool reclaimable) {
  using T = ParquetType;
  using M = ParquetMeaning;
  using E = ParquetEncoding;
  std::vector<ParquetColumn> columns = {
      {"host", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"scan_time", T::Int64, M::TimestampMicrosUtc, E::DeltaBinaryPacked, false},
      {"root", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"path", T::ByteArray, M::Utf8String, E::DeltaByteArray, false},
      {"parent", T::ByteArray, M::Utf8String, E::DeltaByteArray, true},
      {"name", T::ByteArray, M::Utf8String, E::DeltaByteArray, false},
      {"depth", T::Int32, M::None, E::DeltaBinaryPacked, false},
      {"kind", T::ByteArray, M::Utf8String, E::Dictionary, false},
      {"bytes", T::Int64, M::None, E::DeltaBinaryPacked, false},
      {"bytes_on_disk", T::Int64, M::None, E::DeltaBinaryPacked, true},
      {"modified", T::Int64, M::TimestampMicrosUtc, E::Plain, true},
      {"files", T::Int64, M::None, E::Plain, true},
      {"counted", T::Boolean, M::None, E::Plain, false},
  };
  if (reclaimable) columns.push_back({"reclaimable", T::ByteArray, M::Utf8String, E::DeltaByteArray, true});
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

// A folder on the way down: its path and its children in name order, with the next to visit.
struct Level {
  EntryId folder = 0;
  std::string path;
  std::vector<EntryId> children;
  std::size_t next = 0;
};

class TableRows {
 public:
  TableRows(const ParquetTableInputs& inputs, ParquetWriter& writer)
      : in_(inputs), writer_(writer), files_(folder_file_counts(inputs.tree, inputs.index)) {}

  bool write_all() {
    const EntryTree& tree = in_.tree;
    std::size_t depth = 0;
    enter(depth, 0, std::string(tree.name_of(0)));
    if (!row(0, levels_[0].path, nullptr, 0)) return false;
    while (true) {
      Level& level = levels_[depth];
      if (level.next == level.children.size()) {
        if (depth == 0) return true;
        --depth;
        continue;
      }
      const EntryId id = level.children[level.next++];
      path_ = level.path;
      append_path_component(path_, tree.name_of(id));
      if (!row(id, path_, &level.path, depth + 1)) return false;
      if (tree.is_folder(id)) enter(++depth, id, path_);
    }
  }

 private:
  // Makes `folder` the level at `depth`, reusing the storage of an earlier visit there.
  void enter(std::size_t depth, EntryId folder, const std::string& path) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Level& level = levels_[depth];
    level.folder = folder;
    level.path = path;
    sorting_.clear();
    for (const EntryId child : children_of(in_.index, folder))
      sorting_.push_back({name_prefix(in_.tree.name_of(child)), child});
    std::sort(sorting_.begin(), sorting_.end(), [&](const Sorting& a, const Sorting& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int order = in_.tree.name_of(a.id).compare(in_.tree.name_of(b.id));
      return order != 0 ? order < 0 : a.id < b.id;
    });
    level.children.clear();
    for (const Sorting& child : sorting_) level.children.push_back(child.id);
    level.next = 0;
  }

  bool row(EntryId id, std::string_view path, const std::string* parent, std::size_t depth) {
    const EntryTree& tree = in_.tree;
    writer_.add_string(HOST, in_.host);
    writer_.add_int(SCAN_TIME, static_cast<std::int64_t>(in_.scan_time) * MICROSECONDS);
    writer_.add_string(ROOT, tree.name_of(0));
    writer_.add_string(PATH, path);
    if (parent != nullptr)
      writer_.add_string(PARENT, *parent);
    else
      writer_.add_null(PARENT);
    writer_.add_string(NAME, tree.name_of(id));
    writer_.add_int(DEPTH, static_cast<std::int64_t>(depth));
    writer_.add_string(KIND, kind_of(tree, id));
    writer_.add_int(BYTES, signed_size(tree.length(id)));
    if (tree.keeps_disk_sizes())
      writer_.add_int(BYTES_ON_DISK, signed_size(tree.disk_size(id)));
    else
      writer_.add_null(BYTES_ON_DISK);
    // 0 is what the scan records when it learnt no time, as for the root, which it never lists.
    if (tree.modified(id) != 0)
      writer_.add_int(MODIFIED, std::int64_t{tree.modified(id)} * MICROSECONDS);
    else
      writer_.add_null(MODIFIED);
    if (tree.is_folder(id))
      writer_.add_int(FILES, files_[in_.index.folder_rank(id)]);
    else
      writer_.add_null(FILES);
    writer_.add_bool(COUNTED, (tree.flags(id) & EXTRA_LINK) == 0);
    if (in_.reclaimable_rules != nullptr) {
      const std::uint8_t rule = (*in_.reclaimable_rules)[id];
      if (rule != NO_RULE)
        writer_.add_string(RECLAIMABLE, rule_name(static_cast<ReclaimRule>(rule)));
      else
        writer_.add_null(RECLAIMABLE);
    }
    return writer_.end_row();
  }

  const ParquetTableInputs& in_;
  ParquetWriter& writer_;
  std::vector<std::uint32_t> files_;  // by folder rank
  std::vector<Level> levels_;         // the folders from the root down to the current one
  std::string path_;
  struct Sorting {
    std::uint64_t prefix = 0;  // name_prefix of the name
    EntryId id = 0;
  };
  std::vector<Sorting> sorting_;  // the children of the folder being entered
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
  ParquetTableInputs inputs{scan.provenance.host, scan.tree, scan.index, scan.provenance.started_at};
  if (context.reclaimable != nullptr) inputs.reclaimable_rules = &context.reclaimable->entry_rules;
  return write_parquet_table(inputs, sink);
}

}  // namespace zds
