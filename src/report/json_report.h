// The JSON report: totals, what the scan left out, and the analyses of the run (changes since a
// snapshot, duplicate groups, the folder tree of --depth).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "insights/compare.h"
#include "insights/breakdowns.h"
#include "insights/duplicates.h"
#include "model/entry_tree.h"
#include "model/folder_tree.h"
#include "platform/text_sink.h"

namespace zds {

struct ReportContext;

// The folder tree of --depth, for the JSON report; none without rows.
struct FolderTreeReport {
  const std::vector<FolderTreeRow>* rows = nullptr;
  std::uint64_t depth = 0;
};

struct JsonReportInputs {
  std::string_view scan_path;  // as typed on the command line
  const EntryTree& tree;       // finalised
  std::uint64_t unreadable_folders;
  const SnapshotChanges& changes;     // empty when no comparison ran
  const DuplicateReport* duplicates;  // null when the search did not run
  FolderTreeReport folder_tree = {};  // only with --depth
  const Breakdowns* breakdowns = nullptr;  // only with --by
};

// The JSON report: pretty-printed with two-space indents, keys in byte order, no final line feed.
// Its text is valid UTF-8: what a name holds that is not is written as U+FFFD. "bytes_saturated":
// true follows "bytes" only when the total reached 2^64 - 1 and so is a lower bound.
// Handed to `sink` in pieces, so that a report of millions of changes is never held whole; false
// when the sink refused a piece.
bool write_json_report(const JsonReportInputs& inputs, const TextSink& sink);

// The --json output: the report of the context's scan and analyses.
bool write_json_report(const ReportContext& context, const TextSink& sink);

}  // namespace zds
