/*
 * Builds the block as one string and returns it, leaving the printing to the caller. Sizes and
 * counts per rule come ready from the report and are listed in enum order. The matches are then
 * ranked through pointers into the report, which must outlive the call but is never reordered.
 */
#include "report/reclaimable_report.h"

#include <algorithm>
#include <charconv>

#include "report/console_names.h"
#include "report/console_report.h"

namespace zds {
namespace {

// Text already at or past the width stays whole, so a long value shifts its line rather than
// losing digits.
std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string pad_right(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// An empty whole divides by 1, so 0 of 0 gives 0.0; 1 of 8 gives 12.5.
std::string percent_of(std::uint64_t part, std::uint64_t whole) {
  const double value = 100.0 * static_cast<double>(part) / static_cast<double>(whole == 0 ? 1 : whole);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return grouped(count) + " " + (count == 1 ? one : many);
}

// Widest rule name, "duplicate-copies", and two spaces.
constexpr std::size_t RULE_WIDTH = 18;

}  // namespace

std::string print_reclaimable(const ReclaimReport& report, const EntryTree& tree, std::uint64_t top, bool on_terminal) {
  std::string out = "\nReclaimable (report only, nothing was deleted):\n";
  out += "Total:  " + format_size(report.bytes) + "\n";
  for (std::size_t r = 0; r < RECLAIM_RULES; ++r) {
    const auto rule = static_cast<ReclaimRule>(r);
    out += "  " + pad_right(std::string(rule_name(rule)), RULE_WIDTH);
    // Without the search a zero would read as no duplicates found, so the line names the option
    // instead.
    if (rule == ReclaimRule::DuplicateCopies && !report.duplicates_searched) {
      out += "(with --duplicates)\n";
      continue;
    }
    const ReclaimRuleTotal& total = report.rules[r];
    out += pad_left(format_size(total.bytes), 10) + "  " + counted(total.folders, "folder", "folders") + ", " +
           counted(total.files, "file", "files") + "\n";
  }
  std::vector<const ReclaimMatch*> largest;
  for (const ReclaimMatch& match : report.matches) largest.push_back(&match);
  // Largest first; among equals, path order.
  std::stable_sort(largest.begin(), largest.end(),
                   [](const ReclaimMatch* a, const ReclaimMatch* b) { return a->bytes > b->bytes; });
  // The cast runs only when top is below the count, so it cannot truncate; a top of 0 drops the
  // second list.
  if (largest.size() > top) largest.resize(static_cast<std::size_t>(top));
  if (largest.empty()) return out;
  out += "\nLargest reclaimable folders:\n";
  // Entry 0 is the root, so shares are of the entire scan.
  const std::uint64_t whole = tree.measured_size(0);
  for (const ReclaimMatch* match : largest) {
    out += pad_left(format_size(match->bytes), 10) + "  " + pad_left(percent_of(match->bytes, whole), 5) + "%  " +
           pad_right(std::string(rule_name(match->rule)), RULE_WIDTH) +
           (on_terminal ? terminal_path_of(tree, match->folder) : tree.raw_path_of(match->folder)) + "\n";
  }
  return out;
}

}  // namespace zds
