#include "report/console_report.h"

#include <algorithm>
#include <charconv>

#include "platform/native_path.h"
#include "report/console_breakdowns.h"
#include "report/console_names.h"

namespace zds {
namespace {

// Who may read a volume directly: administrators on Windows; on Linux, whoever may read the
// mount's device or image file, which for a device usually means root. The same holds for
// folders that only their owner or those rights may list. The scan tells whether a refusal met
// a program without those rights; only then is a hint given.
constexpr const char* MFT_RIGHTS_HINT = IS_WINDOWS ? "(run as administrator to read the MFT directly; much faster)"
                                                   : "(run as root to read the MFT directly; much faster)";
constexpr const char* UNREADABLE_HINT = IS_WINDOWS ? " (try running as administrator)" : " (try running as root)";

constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};

// Fixed-point text of a double, rounded to nearest and independent of the C locale.
std::string fixed(double value, int decimals) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string seconds(std::uint64_t nanoseconds) {
  const double value =
      static_cast<double>(nanoseconds / 1'000'000'000u) + static_cast<double>(nanoseconds % 1'000'000'000u) / 1e9;
  return fixed(value, 3) + " s";
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  // Totals stop at 2^64 - 1 rather than wrap, so that value says only "this much or more".
  if (bytes == SATURATED_BYTES) return "at least 16384.0 PB";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 1;
  while (value >= 1024.0 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  return fixed(value, 1) + " " + UNITS[unit];
}

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string skipped_text(const LeftOut& left_out) {
  std::string text;
  const std::size_t mounts = left_out.mount_points().size();
  const std::size_t excluded = left_out.excluded().size();
  if (mounts > 0) text = grouped(mounts) + (mounts == 1 ? " mount point" : " mount points");
  if (excluded > 0) {
    if (!text.empty()) text += ", ";
    text += grouped(excluded) + (excluded == 1 ? " excluded entry" : " excluded entries");
  }
  return text;
}

std::string print_row(const EntryTree& tree, EntryId id, std::string_view label) {
  const std::uint64_t total = tree.measured_size(0) == 0 ? 1 : tree.measured_size(0);
  const std::uint64_t size = tree.counted_size(id);
  const double percent = 100.0 * static_cast<double>(size) / static_cast<double>(total);
  std::string line = pad_left(format_size(size), 10);
  line += "  ";
  line += pad_left(fixed(percent, 1), 5);
  line += "%  ";
  line += tree.is_folder(id) ? "DIR " : "    ";
  line += label;
  line += '\n';
  return line;
}

std::string print_report(const ReportInputs& in) {
  const EntryTree& tree = in.scan.tree;
  const std::uint64_t unreadable = count_unreadable(tree);
  const std::uint64_t memory = tree.memory_bytes();
  const double per_entry = static_cast<double>(memory) / static_cast<double>(std::max<std::uint32_t>(tree.len(), 1));

  const std::string shown_path = in.on_terminal ? escape_for_terminal(in.scan_path) : std::string(in.scan_path);
  // Files and pipes get the names as they are on disk, which a script can open.
  auto name = [&](EntryId id) { return in.on_terminal ? terminal_name_of(tree, id) : tree.raw_name_of(id); };
  auto path = [&](EntryId id) { return in.on_terminal ? terminal_path_of(tree, id) : tree.raw_path_of(id); };

  std::string out;
  out += "Path:        " + shown_path + "\n";
  out += "Total size:  " + format_size(tree.measured_size(0)) + "\n";
  if (tree.measure() == SizeMeasure::OnDisk) out += "Sizes:       on disk\n";
  out += "Files:       " + std::to_string(count_files(tree)) + "\n";
  out += "Folders:     " + std::to_string(count_folders(tree)) + "\n";
  if (unreadable > 0) {
    out += "Unreadable:  " + std::to_string(unreadable) + (unreadable == 1 ? " folder" : " folders");
    if (in.scan.unreadable_for_rights) out += UNREADABLE_HINT;
    out += "\n";
  }
  if (const std::string skipped = skipped_text(tree.left_out()); !skipped.empty()) {
    out += "Skipped:     " + skipped + "\n";
  }
  out += "Scan time:   " + seconds(in.scan.scan_time_ns) + "\n";
  out += std::string("Method:      ") + (in.scan.method == ScanMethod::Mft ? "MFT" : "directory walk") + "\n";
  if (in.scan.mft_access_denied) {
    out += std::string("             ") + MFT_RIGHTS_HINT + "\n";
  }
  out += "Sum + sort:  " + seconds(in.sum_sort_ns) + "\n";
  out += "Memory:      " + format_size(memory) + " (" + fixed(per_entry, 0) + " bytes per entry)\n";

  out += "\nLargest items in " + shown_path + ":\n";
  for (const EntryId id : top_children(tree, in.index, 0, in.top)) out += print_row(tree, id, name(id));
  out += "\nLargest folders anywhere (skipping folders where one subfolder holds 90%+):\n";
  for (const EntryId id : largest_folders(tree, in.index, in.top)) out += print_row(tree, id, path(id));
  out += "\nLargest files:\n";
  for (const EntryId id : largest_files(tree, in.top)) out += print_row(tree, id, path(id));
  if (in.breakdowns != nullptr) out += print_breakdowns(*in.breakdowns, tree.measured_size(0), in.top, in.on_terminal);
  // Which folders the Unreadable line counts: the first few in path order, the JSON report has
  // them all.
  if (unreadable > 0) {
    out += "\nUnreadable folders:\n";
    const std::vector<EntryId> folders = unreadable_folders(tree);
    const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(in.top, folders.size()));
    for (std::size_t i = 0; i < shown; ++i) out += path(folders[i]) + "\n";
    if (shown < folders.size()) out += "(and " + std::to_string(folders.size() - shown) + " more)\n";
  }
  return out;
}

}  // namespace zds
