#include "cli/run.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "report/console_names.h"
#include "report/console_report.h"
#include "report/console_tree.h"
#include "cli/exclude_file.h"
#include "report/html_report.h"
#include "report/ncdu_export.h"
#include "cli/new_file.h"
#include "report/parquet_table.h"
#include "cli/progress_line.h"
#include "report/csv_report.h"
#include "report/json_report.h"
#include "insights/compare.h"
#include "insights/duplicates.h"
#include "insights/snapshot.h"
#include "model/folder_tree.h"
#include "model/totals.h"
#include "model/wall_clock.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/host_name.h"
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
    // Keys are snapshot text: what was no UTF-8 comes back as the bytes it stands for.
    const bool on_terminal = console.on_terminal;
    const PathShown shown = [on_terminal](std::string_view key) {
      std::string bytes = bytes_of_snapshot_text(key);
      return on_terminal ? escape_for_terminal(bytes) : bytes;
    };
    console.print(print_changes(changes, console.top, shown));
    console.print(print_folder_changes(changes, console.top, shown));
  }
  if (options.snapshot_path) {
    {
      const ProgressStepScope progress("the snapshot");
      write_output(*options.snapshot_path,
                   [&](const TextSink& sink) { return write_snapshot_json(current, counting_progress_bytes(sink)); });
    }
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
  if (options.snapshot_path) outputs.push_back({"--snapshot", *options.snapshot_path, true});
  if (options.json_path) outputs.push_back({"--json", *options.json_path, true});
  if (options.csv_path) outputs.push_back({"--csv", *options.csv_path, true});
  if (options.ncdu_path) outputs.push_back({"--ncdu", *options.ncdu_path, true});
  if (options.html_path) outputs.push_back({"--html", *options.html_path, true});
  if (options.parquet_path) outputs.push_back({"--parquet", *options.parquet_path, true});
  return outputs;
}

// The earlier snapshot of --compare, "-" for standard input. A failure names where it came from.
Snapshot load_earlier_snapshot(const std::string& path) {
  const bool from_stdin = path == STANDARD_INPUT_PATH;
  auto loaded = from_stdin ? load_snapshot_from_standard_input() : load_snapshot(path);
  if (!loaded) fail_and_exit((from_stdin ? "standard input" : path) + ": " + loaded.error(), ExitStatus::Failure);
  return std::move(loaded).value();
}

}  // namespace

void fail_and_exit(std::string_view message, ExitStatus status) {
  std::string line(message);
  line += '\n';
  // A failure of the progress line's own matters less than the one reported here.
  try {
    stop_progress_line();
  } catch (...) {
  }
  discard_unfinished_outputs();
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
    discard_unfinished_outputs();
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
  // A binary table is noise on a terminal and can leave it in a strange state.
  if (options.parquet_path == STANDARD_OUTPUT_PATH && stdout_is_console()) {
    fail_and_exit("Cannot write the Parquet table to a terminal: redirect standard output or name a file",
                  ExitStatus::Usage);
  }
  const std::vector<std::string> exclude = take_or_fail(exclude_patterns(options));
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
  if (options.compare_path) earlier = load_earlier_snapshot(*options.compare_path);
  // Loaded before the outputs are made: a comparison with a file of the same name as a new
  // output would otherwise read that empty file.
  if (const auto problem = create_outputs(outputs)) fail_and_exit(problem->message, problem->status);

  const std::uint64_t scanned_at = unix_time_now();
  // The ncdu export carries both sizes of every file, so it needs the space on disk too.
  const SizeColumns sizes{options.size_on_disk || options.ncdu_path.has_value(),
                          options.size_on_disk ? SizeMeasure::OnDisk : SizeMeasure::Length};
  ScanResult result =
      scan(native_path, {sizes, ExcludePatterns{exclude}, options.cross_mounts, options.find_duplicates});
  tell_mft_not_used(result);
  result.provenance.root_typed = path;
  result.provenance.started_at = scanned_at;
  result.provenance.measure = sizes.measure;
  result.provenance.cross_mounts = options.cross_mounts;
  result.provenance.exclude = exclude;
  if (result.tree.len() == 0) fail_and_exit("Scan returned no data", ExitStatus::Failure);
  // The folder itself could not be listed: nothing was measured, and a total of 0 B would lie.
  if (result.tree.len() == 1 && !result.tree.root_error().empty()) {
    fail_and_exit(path + ": " + result.tree.root_error(), ExitStatus::Failure);
  }
  finalize_scan(result);
  // From here on the scan is only read.
  const EntryTree& tree = result.tree;
  const ChildIndex& index = result.index;
  const std::uint64_t unreadable = result.unreadable_folders;
  const std::uint64_t sum_sort_ns = result.sum_sort_ns;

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
  std::vector<FolderTreeRow> tree_rows;
  if (options.depth) tree_rows = folder_tree(tree, index, *options.depth);
  if (options.json_path) {
    JsonReportInputs inputs{path, tree, unreadable, changes, duplicates ? &*duplicates : nullptr};
    if (options.depth) inputs.folder_tree = {&tree_rows, *options.depth};
    const ProgressStepScope progress("the JSON report");
    write_output(*options.json_path,
                 [&](const TextSink& sink) { return write_json_report(inputs, counting_progress_bytes(sink)); });
  }
  if (options.csv_path) {
    const ProgressStepScope progress("the CSV report");
    // A report on a person's terminal must not drive it, just as the console text.
    const bool for_terminal = *options.csv_path == STANDARD_OUTPUT_PATH && console.on_terminal;
    write_output(*options.csv_path, [&](const TextSink& sink) {
      return write_csv_report(tree, counting_progress_bytes(sink), for_terminal);
    });
  }
  if (options.ncdu_path) {
    const NcduExportInputs inputs{path, tree, index, scanned_at};
    const ProgressStepScope progress("the ncdu export");
    write_output(*options.ncdu_path,
                 [&](const TextSink& sink) { return write_ncdu_export(inputs, counting_progress_bytes(sink)); });
  }
  if (options.html_path) {
    const HtmlReportInputs inputs{path, result, index, unreadable, scanned_at};
    const ProgressStepScope progress("the HTML report");
    write_output(*options.html_path,
                 [&](const TextSink& sink) { return write_html_report(inputs, counting_progress_bytes(sink)); });
  }
  if (options.parquet_path) {
    const std::string host = host_name();
    const ParquetTableInputs inputs{host, tree, index, scanned_at};
    const ProgressStepScope progress("the Parquet table");
    write_output(*options.parquet_path,
                   [&](const TextSink& sink) { return write_parquet_table(inputs, counting_progress_bytes(sink)); });
  }

  stop_progress_line();
  console.print(print_report({path, result, sum_sort_ns, index, options.top, console.on_terminal}));
  if (options.depth) console.print(print_folder_tree(tree, tree_rows, *options.depth, path, console.on_terminal));
  return ExitStatus::Success;
}

}  // namespace zds
