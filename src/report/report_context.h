// What every writer of a finished scan may read: the scan itself and the analyses the run made
// of it. A plain record that the run fills once and hands to each output it was asked for.
#pragma once

#include <cstdint>

#include "insights/compare.h"
#include "insights/duplicates.h"
#include "insights/snapshot.h"
#include "model/scan_result.h"
#include "report/json_report.h"

namespace zds {

struct ReportContext {
  const ScanResult& scan;                       // finalised; its provenance names the root as typed and the start time
  const SnapshotChanges& changes;               // empty when no comparison ran
  const Snapshot* snapshot = nullptr;           // this scan's snapshot, when the run made one
  const DuplicateReport* duplicates = nullptr;  // null when the search did not run
  FolderTreeReport folder_tree = {};            // the rows of --depth; none without the option
  const Breakdowns* breakdowns = nullptr;       // the breakdowns of --by; none without the option
  bool to_terminal = false;                     // the output goes to a person's terminal, which no name may drive
  std::uint64_t top = 20;                       // rows in each ranked list
};

}  // namespace zds
