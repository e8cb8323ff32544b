/*
 * Turns finished breakdown rows into console text, one titled block for each breakdown asked for.
 * Type and owner blocks are cut to the first `top` rows in the order received, with the rest
 * summed into a closing row; age rows are all printed. Every line goes through `row`, so the
 * columns agree between blocks.
 */
#include "report/console_breakdowns.h"

#include <charconv>
#include <span>

#include "report/console_names.h"
#include "report/console_report.h"

namespace zds {
namespace {

// Width is a minimum: longer text is kept whole and pushes the rest of its line right.
std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// A zero total is divided as 1, so an empty scan gives "0.0"; 1 byte of 3 gives "33.3".
std::string percent_of(std::uint64_t bytes, std::uint64_t total) {
  const double percent = 100.0 * static_cast<double>(bytes) / static_cast<double>(total == 0 ? 1 : total);
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1).ptr;
  return std::string(buffer, end);
}

// A row as the ranked lists print theirs (size, share), then the count of files and the label.
std::string row(std::uint64_t bytes, std::uint64_t files, std::uint64_t total, const std::string& label) {
  std::string line = pad_left(format_size(bytes), 10);
  line += "  " + pad_left(percent_of(bytes, total), 5) + "%  ";
  // Both words fill eight characters, so labels start in the same column.
  line += pad_left(grouped(files), 9) + (files == 1 ? " file   " : " files  ");
  line += label;
  line += '\n';
  return line;
}

std::string label_of(const BreakdownRow& r, const char* no_name, bool on_terminal) {
  const std::string label = row_label(r, no_name);
  return on_terminal && r.kind != RowKind::Folders && !r.key.empty() ? escape_for_terminal(label) : label;
}

// The first `top` rows, then what the others hold together as one row.
std::string ranked_block(const char* title, std::span<const BreakdownRow> rows, const char* no_name,
                         const char* others, std::uint64_t total, std::uint64_t top, bool on_terminal) {
  std::string out = std::string("\n") + title + "\n";
  // The minimum is taken in 64 bits before narrowing, so a huge `top` cannot wrap to a small
  // count.
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(top, rows.size()));
  for (std::size_t i = 0; i < shown; ++i) out += row(rows[i].bytes, rows[i].files, total, label_of(rows[i], no_name, on_terminal));
  // Without this return a complete list would end in a "(0 more ...)" row. With 5 rows and `top`
  // 3, the last line reads "(2 more types)".
  if (shown == rows.size()) return out;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  for (const BreakdownRow& rest : rows.subspan(shown)) {
    // A sum past 64 bits becomes SATURATED_BYTES instead of wrapping to a small size.
    bytes = __builtin_add_overflow(bytes, rest.bytes, &bytes) ? SATURATED_BYTES : bytes;
    files += rest.files;
  }
  return out + row(bytes, files, total, "(" + grouped(rows.size() - shown) + " more " + others + ")");
}

}  // namespace

std::string print_breakdowns(const Breakdowns& breakdowns, std::uint64_t total, std::uint64_t top, bool on_terminal) {
  std::string out;
  if (breakdowns.asked.type) {
    out += ranked_block("Space by type:", breakdowns.by_type, "(no type)", "types", total, top, on_terminal);
  }
  if (breakdowns.asked.owner) {
    out += ranked_block("Space by owner:", breakdowns.by_owner, "(unknown)", "owners", total, top, on_terminal);
  }
  if (breakdowns.asked.age) {
    out += "\nSpace by age (last modified):\n";
    for (const BreakdownRow& r : breakdowns.by_age) out += row(r.bytes, r.files, total, label_of(r, "unknown", false));
  }
  return out;
}

}  // namespace zds
