#include "insights/breakdowns.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <unordered_map>

namespace zds {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// A modification time as the breakdown by age reads it: whole seconds since 1970 (negative
// before), and whether the scan learnt it at all. The one place that knows how the tree keeps
// times: as unsigned seconds with 0 for "not known", or as signed seconds with the type's least
// value for it.
struct ModifiedTime {
  bool known;
  std::int64_t seconds;
};

template <class Seconds>
ModifiedTime as_modified_time(Seconds modified) {
  if constexpr (std::is_signed_v<Seconds>) {
    return {modified != std::numeric_limits<Seconds>::min(), std::int64_t{modified}};
  } else {
    return {modified != 0, std::int64_t{modified}};
  }
}

ModifiedTime modified_time(const EntryTree& tree, EntryId id) { return as_modified_time(tree.modified(id)); }

struct Sum {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  void add(std::uint64_t size) {
    bytes = __builtin_add_overflow(bytes, size, &bytes) ? SATURATED_BYTES : bytes;
    ++files;
  }
};

// Files of equal size rank by count, then by key, so the order is the same on every run.
void rank(std::vector<BreakdownRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const BreakdownRow& a, const BreakdownRow& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    if (a.files != b.files) return a.files > b.files;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
}

std::vector<BreakdownRow> by_type(const EntryTree& tree) {
  std::unordered_map<std::string, Sum> sums;
  Sum untyped;
  std::string type;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.is_folder(id)) continue;
    type = file_type(tree.name_of(id));
    (type.empty() ? untyped : sums[type]).add(tree.counted_size(id));
  }
  std::vector<BreakdownRow> rows;
  rows.reserve(sums.size() + 1);
  for (auto& [key, sum] : sums) rows.push_back({RowKind::Named, key, {}, sum.bytes, sum.files});
  if (untyped.files > 0) rows.push_back({RowKind::NoName, {}, {}, untyped.bytes, untyped.files});
  return rows;
}

std::vector<BreakdownRow> by_owner(const EntryTree& tree) {
  const OwnerTable& owners = tree.owners();
  std::vector<Sum> sums(std::size_t{owners.size()} + 1);  // the last: files of no known owner
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.is_folder(id)) continue;
    const std::uint32_t owner = tree.owner(id);
    sums[owner == NO_OWNER ? owners.size() : owner].add(tree.counted_size(id));
  }
  std::vector<BreakdownRow> rows;
  for (std::uint32_t owner = 0; owner < owners.size(); ++owner) {
    // An owner of folders alone owns no file.
    if (sums[owner].files == 0) continue;
    rows.push_back({RowKind::Named, owners.name(owner), owners.id(owner), sums[owner].bytes, sums[owner].files});
  }
  if (const Sum& unknown = sums.back(); unknown.files > 0) {
    rows.push_back({RowKind::NoName, {}, {}, unknown.bytes, unknown.files});
  }
  return rows;
}

std::vector<BreakdownRow> by_age(const EntryTree& tree, std::int64_t started_at) {
  constexpr std::size_t bands = std::size(AGE_BANDS);
  constexpr std::size_t future = bands;
  constexpr std::size_t unknown = bands + 1;
  Sum sums[bands + 2];
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.is_folder(id)) continue;
    const ModifiedTime time = modified_time(tree, id);
    std::size_t row = unknown;
    if (time.known && time.seconds > started_at) {
      row = future;
    } else if (time.known) {
      // Whole days of age; no band of a year or more needs leap days.
      const std::int64_t days = (started_at - time.seconds) / SECONDS_PER_DAY;
      row = 0;
      while (row + 1 < bands && days > AGE_BANDS[row].to_days.value_or(0)) ++row;
    }
    sums[row].add(tree.counted_size(id));
  }
  std::vector<BreakdownRow> rows;
  for (std::size_t band = 0; band < bands; ++band) {
    const AgeBand& age = AGE_BANDS[band];
    rows.push_back({RowKind::Named, age.label, {}, sums[band].bytes, sums[band].files, age.from_days, age.to_days});
  }
  rows.push_back({RowKind::Future, "in the future", {}, sums[future].bytes, sums[future].files});
  rows.push_back({RowKind::NoName, "unknown", {}, sums[unknown].bytes, sums[unknown].files});
  return rows;
}

// The space the totals count that no file holds: the folders' own listings where the tree
// measures space on disk and the system tells it. Found as the total less the files' sizes, so
// that each breakdown adds up to the total to the byte; none when the total reached its limit.
std::uint64_t folders_own_space(const EntryTree& tree) {
  const std::uint64_t total = tree.measured_size(0);
  if (total == SATURATED_BYTES) return 0;
  std::uint64_t files = 0;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) files += tree.counted_size(id);
  }
  return files < total ? total - files : 0;
}

void add_folders_row(std::vector<BreakdownRow>& rows, std::uint64_t bytes) {
  if (bytes > 0) rows.push_back({RowKind::Folders, {}, {}, bytes, 0});
}

}  // namespace

std::string file_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string type(name.substr(dot + 1));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

std::string row_label(const BreakdownRow& row, std::string_view no_name) {
  if (row.kind == RowKind::Folders) return "(folders)";
  if (row.kind == RowKind::NoName && row.key.empty()) return std::string(no_name);
  return row.key;
}

Breakdowns compute_breakdowns(const EntryTree& tree, BreakdownChoice asked, std::int64_t started_at) {
  Breakdowns result;
  result.asked = asked;
  if (!asked.any() || tree.len() == 0) return result;
  const std::uint64_t folders = folders_own_space(tree);
  if (asked.type) {
    result.by_type = by_type(tree);
    add_folders_row(result.by_type, folders);
    rank(result.by_type);
  }
  if (asked.owner) {
    result.by_owner = by_owner(tree);
    add_folders_row(result.by_owner, folders);
    rank(result.by_owner);
  }
  if (asked.age) {
    result.by_age = by_age(tree, started_at);
    add_folders_row(result.by_age, folders);
  }
  return result;
}

}  // namespace zds
