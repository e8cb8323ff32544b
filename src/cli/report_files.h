// The two machine-readable reports: JSON (totals, changes, duplicates) and CSV (every entry).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "insights/compare.h"
#include "insights/duplicates.h"
#include "model/entry_tree.h"
#include "model/folder_tree.h"
#include "platform/text_sink.h"

namespace zds {

// The folder tree of --depth, for the JSON report; none without rows.
struct FolderTreeReport {
  const std::vector<FolderTreeRow>* rows = nullptr;
  std::uint64_t depth = 0;
};

struct JsonReportInputs {
  std::string_view scan_path;  // as typed on the command line
  const EntryTree& tree;       // finalised
  std::uint64_t unreadable_folders;
  const SnapshotChanges& changes;            // empty when no comparison ran
  const DuplicateReport* duplicates;         // null when the search did not run
  FolderTreeReport folder_tree = {};         // only with --depth
};

// The JSON report: pretty-printed with two-space indents, keys in byte order, no final line feed.
// Its text is valid UTF-8: what a name holds that is not is written as U+FFFD. "bytes_saturated":
// true follows "bytes" only when the total reached 2^64 - 1 and so is a lower bound.
// Handed to `sink` in pieces, so that a report of millions of changes is never held whole; false
// when the sink refused a piece.
bool write_json_report(const JsonReportInputs& inputs, const TextSink& sink);
std::string build_json_report(const JsonReportInputs& inputs);  // the pieces joined

// The CSV report: byte-order mark, CR LF line ends, "Path,Kind,Bytes", then every entry but the
// root in id order, paths always quoted and protected against formula injection. In pieces, as
// the JSON report.
// `for_terminal`: the report goes to a person's terminal, so paths are the real names escaped as
// the console escapes them (console_names.h), which no name can make drive the terminal.
bool write_csv_report(const EntryTree& tree, const TextSink& sink, bool for_terminal = false);
std::string build_csv_report(const EntryTree& tree, bool for_terminal = false);  // the pieces joined

// A path that a spreadsheet would read as a formula (first character after leading white space
// is =, +, - or @) gets an apostrophe in front; any other path is returned unchanged.
std::string protect_csv_cell(std::string_view path);

}  // namespace zds
