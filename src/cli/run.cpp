#include "cli/run.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/console_names.h"
#include "cli/console_report.h"
#include "cli/ncdu_export.h"
#include "cli/html_report.h"
#include "cli/new_file.h"
#include "cli/progress_line.h"
#include "cli/report_files.h"
#include "insights/duplicates.h"
#include "insights/compare.h"
#include "insights/snapshot.h"
#include "model/totals.h"
#include "model/wall_clock.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "scanner/scan.h"

namespace zds {
namespace {

template <class T>
T take_or_fail(Result<T, std::string> result) {
  if (!result) fail_and_exit(result.error(), ExitStatus::Failure);
  return std::move(result).value();
}

// Where the console blocks go: standard output, unless a report goes there; names escaped when
// a person reads it on a terminal.
struct Console {
  bool silent = false;
  bool on_terminal = false;
  std::uint64_t top = 0;

  void print(std::string_view text) const {
    if (!silent) print_or_fail(text);
  }
  std::string shown(const std::string& text) const { return on_terminal ? escape_for_terminal(text) : text; }
};

// Compares with the earlier snapshot (loaded before the scan) and saves this scan's, comparing
// first so that one run can do both. Returns the changes (empty without a comparison) for the
// JSON report; they point into both snapshots, so `current` is the caller's to keep.
SnapshotChanges run_snapshot_steps(const RunOptions& options, const Snapshot& current,
                                   const std::optional<Snapshot>& earlier, const Console& console) {
  SnapshotChanges changes;
  if (earlier) {
    // The console shows the largest few; only the JSON report lists them all in order.
    changes = take_or_fail(compare_snapshots(*earlier, current, options.json_path ? ALL_CHANGES : console.top));
    const PathShown shown = console.on_terminal ? PathShown(escape_for_terminal) : PathShown();
    console.print(print_changes(changes, console.top, shown));
  }
  if (options.snapshot_path) {
    if (const auto error = save_snapshot(current, *options.snapshot_path)) fail_and_exit(*error, ExitStatus::Failure);
    console.print("Snapshot saved: " + console.shown(*options.snapshot_path) + "\n");
  }
  return changes;
}

// Says on standard error why the MFT, tried, was not used: one line, worded for scripts as
// much as for people. The run goes on, so a failing standard error changes nothing.
void tell_mft_not_used(const ScanResult& result) {
  if (result.mft_not_used.empty()) return;
  const ProgressLinePause pause;
  static_cast<void>(write_stderr("MFT not used: " + result.mft_not_used + "; walked instead\n"));
}

// Every file the run will write, in the order it writes them.
std::vector<PlannedOutput> planned_outputs(const RunOptions& options) {
  std::vector<PlannedOutput> outputs;
  if (options.snapshot_path) outputs.push_back({"--snapshot", *options.snapshot_path, false});
  if (options.json_path) outputs.push_back({"--json", *options.json_path, true});
  if (options.csv_path) outputs.push_back({"--csv", *options.csv_path, true});
  if (options.ncdu_path) outputs.push_back({"--ncdu", *options.ncdu_path, true});
  if (options.html_path) outputs.push_back({"--html", *options.html_path, true});
  return outputs;
}

}  // namespace

void fail_and_exit(std::string_view message, ExitStatus status) {
  std::string line(message);
  line += '\n';
  stop_progress_line();
  // If standard error fails too there is nowhere left to say so; the status still tells the
  // caller that the run failed, and why it failed (usage or run) matters more than this.
  static_cast<void>(write_stderr(line));
  std::exit(static_cast<int>(status));
}

void print_or_fail(std::string_view text) {
  std::optional<OutputError> error;
  {
    const ProgressLinePause pause;
    error = write_stdout(text);
  }
  if (!error) return;
  // Nothing is buffered on our side (every write goes straight to the system), so ending here
  // loses nothing and flushes nothing twice. Report files are complete or not begun: they are
  // written between prints, never while one is under way.
  if (error->reader_gone) {
    stop_progress_line();
    std::exit(static_cast<int>(ExitStatus::Failure));
  }
  fail_and_exit("Cannot write to standard output: " + error->text, ExitStatus::Failure);
}

ExitStatus run(const RunOptions& options) {
  const std::string& path = *options.path;
  const NativeString native_path = to_native(path);
  if (!is_accessible_directory(native_path)) {
    fail_and_exit("Scan path is not an accessible directory: " + path, ExitStatus::Usage);
  }
  const std::vector<PlannedOutput> outputs = planned_outputs(options);
  // Everything that can be known to fail is found out before the scan, which may take minutes.
  if (const auto problem = check_outputs(outputs)) fail_and_exit(problem->message, problem->status);
  Console console;
  console.silent = std::any_of(outputs.begin(), outputs.end(), [](const PlannedOutput& output) {
    return output.may_be_stdout && output.path == STANDARD_OUTPUT_PATH;
  });
  console.on_terminal = stdout_is_console();
  console.top = options.top;
  if (options.show_progress) start_progress_line();
  // Loaded first: a snapshot that cannot be read ends the run before the scan, and one coming
  // through a pipe can be read only once, so it cannot merely be looked at.
  std::optional<Snapshot> earlier;
  if (options.compare_path) earlier = take_or_fail(load_snapshot(*options.compare_path));

  const std::uint64_t scanned_at = unix_time_now();
  // The ncdu export carries both sizes of every file, so it needs the space on disk too.
  const SizeColumns sizes{options.size_on_disk || options.ncdu_path.has_value(),
                          options.size_on_disk ? SizeMeasure::OnDisk : SizeMeasure::Length};
  ScanResult result = scan(native_path, sizes, ExcludePatterns{options.exclude});
  tell_mft_not_used(result);
  const Stopwatch sum_sort;
  if (result.tree.len() == 0) fail_and_exit("Scan returned no data", ExitStatus::Failure);
  const ChildIndex index = finalize_totals(result.tree);
  const std::uint64_t sum_sort_ns = sum_sort.elapsed_nanoseconds();
  // From here on the tree and the child lists are only read.
  const EntryTree& tree = result.tree;

  const std::uint64_t unreadable = count_unreadable(tree);

  std::optional<Snapshot> current;
  SnapshotChanges changes;
  if (options.snapshot_path || options.compare_path) {
    current = take_or_fail(build_snapshot(tree));
    changes = run_snapshot_steps(options, *current, earlier, console);
  }
  std::optional<DuplicateReport> duplicates;
  if (options.find_duplicates) {
    duplicates = find_duplicates(tree);
    if (console.on_terminal) {
      console.print(print_duplicates(terminal_duplicates(*duplicates, options.top), options.top));
    } else {
      console.print(print_duplicates(*duplicates, options.top));
    }
  }
  if (options.json_path) {
    const JsonReportInputs inputs{path, tree, unreadable, changes, duplicates ? &*duplicates : nullptr};
    const ProgressStepScope progress("the JSON report");
    write_new_file(*options.json_path,
                   [&](const TextSink& sink) { return write_json_report(inputs, counting_progress_bytes(sink)); });
  }
  if (options.csv_path) {
    const ProgressStepScope progress("the CSV report");
    write_new_file(*options.csv_path,
                   [&](const TextSink& sink) { return write_csv_report(tree, counting_progress_bytes(sink)); });
  }
  if (options.ncdu_path) {
    const NcduExportInputs inputs{path, tree, index, scanned_at};
    const ProgressStepScope progress("the ncdu export");
    write_new_file(*options.ncdu_path,
                   [&](const TextSink& sink) { return write_ncdu_export(inputs, counting_progress_bytes(sink)); });
  }
  if (options.html_path) {
    const HtmlReportInputs inputs{path, result, index, unreadable, scanned_at};
    const ProgressStepScope progress("the HTML report");
    write_new_file(*options.html_path,
                   [&](const TextSink& sink) { return write_html_report(inputs, counting_progress_bytes(sink)); });
  }

  stop_progress_line();
  console.print(print_report({path, result, sum_sort_ns, index, options.top, console.on_terminal}));
  return ExitStatus::Success;
}

}  // namespace zds
