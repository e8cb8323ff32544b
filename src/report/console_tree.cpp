/*
 * Turns folder rows, in the order given, into text by passing each indented name to print_row as
 * its label, so the size and percentage columns stay aligned at every depth.
 */
#include "report/console_tree.h"

#include "report/console_names.h"
#include "report/console_report.h"

namespace zds {

std::string print_folder_tree(const EntryTree& tree, const std::vector<FolderTreeRow>& rows, std::uint64_t depth,
                              std::string_view scan_path, bool on_terminal) {
  std::string out = "\nFolder tree to depth " + std::to_string(depth) + ":\n";
  std::string label;
  for (const FolderTreeRow& row : rows) {
    // Replaces the previous row's label; depth 3 gives six spaces.
    label.assign(2 * std::size_t{row.depth}, ' ');
    // Id 0 is the scanned folder, labelled with the caller's path.
    if (row.id == 0) {
      label += on_terminal ? escape_for_terminal(scan_path) : std::string(scan_path);
    } else {
      label += on_terminal ? terminal_name_of(tree, row.id) : std::string(tree.name_of(row.id));
    }
    out += print_row(tree, row.id, label);
  }
  return out;
}

}  // namespace zds
