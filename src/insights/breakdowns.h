// Where the space goes by kind rather than by place: the files' counted sizes summed by type
// (the text after the last dot of the name), by owner and by age. Every row holds what the totals
// count for its files (a hard-linked file's data once, with its first name in path order; the
// space on disk when the tree measures that), so the rows of a breakdown add up to the total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/totals.h"

namespace zds {

// The breakdowns a run asked for (--by type,owner,age).
struct BreakdownChoice {
  bool type = false;
  bool owner = false;
  bool age = false;
  bool any() const { return type || owner || age; }
  bool operator==(const BreakdownChoice&) const = default;
};

enum class RowKind : std::uint8_t {
  Named,    // a type, an owner, an age band with days
  NoName,   // files without a type, files whose owner the scan could not learn, of unknown age
  Future,   // files modified after the scan began
  Folders,  // the folders' own space, which the totals count where the system tells it (--size-on-disk on Linux)
};

struct BreakdownRow {
  RowKind kind = RowKind::Named;
  std::string key;  // the type ("gz"), the owner's name, the age band ("31-90 days"); empty for the others
  std::string id;   // the owner's id (a uid, a SID's text); empty for types and ages
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  // Of an age band: its first and last day of age; no last day for the oldest.
  std::optional<std::uint32_t> from_days = {};
  std::optional<std::uint32_t> to_days = {};
};

// Type and owner rows come largest first (equal sizes by more files, then by key); age rows in
// the fixed order of AGE_BANDS, then files of the future and of unknown age, each always there.
// A Folders row comes where its size ranks it (by age: last), and only when it holds space.
struct Breakdowns {
  std::vector<BreakdownRow> by_type;   // empty unless asked
  std::vector<BreakdownRow> by_owner;  // empty unless asked
  std::vector<BreakdownRow> by_age;    // empty unless asked
  BreakdownChoice asked;
};

// The bands of age in days since last modified, measured from the scan's start.
struct AgeBand {
  const char* label;
  std::uint32_t from_days;
  std::optional<std::uint32_t> to_days;
};
inline constexpr AgeBand AGE_BANDS[] = {
    {"up to 30 days", 0, 30},  {"31-90 days", 31, 90},  {"91-365 days", 91, 365},
    {"1-2 years", 366, 730},   {"2-5 years", 731, 1825}, {"older than 5 years", 1826, std::nullopt},
};

// A file's type: the text after the last dot of its name, ASCII letters lowercased, when that dot
// is neither the first nor the last character; empty when it has none (".bashrc", "README").
std::string file_type(std::string_view name);

// What a report shows for a row: its key, or for the rows without one `no_name` ("(no type)",
// "(unknown)"), and "(folders)" for the folders' own space.
std::string row_label(const BreakdownRow& row, std::string_view no_name);

// The breakdowns `asked` of a finalised tree; `started_at` is the scan's start in seconds since
// 1970-01-01 UTC, from which ages are measured. By owner needs a tree that kept owners.
Breakdowns compute_breakdowns(const EntryTree& tree, BreakdownChoice asked, std::int64_t started_at);

}  // namespace zds
