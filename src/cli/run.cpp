#include "cli/run.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/exclude_file.h"
#include "cli/new_file.h"
#include "cli/progress_line.h"
#include "insights/breakdowns.h"
#include "insights/compare.h"
#include "insights/duplicates.h"
#include "insights/reclaimable.h"
#include "insights/snapshot.h"
#include "model/folder_tree.h"
#include "model/progress.h"
#include "model/totals.h"
#include "model/wall_clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "platform/mount_point.h"
#include "report/console_names.h"
#include "report/console_report.h"
#include "report/console_tree.h"
#include "report/outputs.h"
#include "report/reclaimable_report.h"
#include "scanner/scan.h"

namespace zds {
namespace {

// Where the console blocks go: standard output, unless a report goes there; names escaped when
// a person reads it on a terminal.
struct Console {
  bool silent = false;
  bool on_terminal = false;
  std::uint64_t top = 0;

  std::optional<RunFailure> print(std::string_view text) const {
    if (silent) return std::nullopt;
    return print_stdout(text);
  }
  std::string shown(const std::string& text) const { return on_terminal ? escape_for_terminal(text) : text; }
};

// Every file the run will write, in the order it writes them.
std::vector<PlannedOutput> planned_outputs(const RunOptions& options) {
  std::vector<PlannedOutput> outputs;
  for (const ReportOutput& output : report_outputs()) {
    if (const auto& path = output_path(options, output.option)) outputs.push_back({output.option, *path, true});
  }
  return outputs;
}

// The earlier snapshot of --compare, "-" for standard input. A failure names where it came from.
Result<Snapshot, RunFailure> load_earlier_snapshot(const std::string& path, ProgressCounters& progress) {
  const bool from_stdin = path == STANDARD_INPUT_PATH;
  auto loaded = from_stdin ? load_snapshot_from_standard_input(&progress) : load_snapshot(path, &progress);
  if (!loaded) return Failure{RunFailure{(from_stdin ? "standard input" : path) + ": " + loaded.error()}};
  return std::move(loaded).value();
}

// Says on standard error why the MFT, tried, was not used: one line, worded for scripts as
// much as for people. The run goes on, so a failing standard error changes nothing.
void tell_mft_not_used(const ScanResult& result) {
  if (result.mft_not_used.empty()) return;
  const ProgressLinePause pause;
  // The reason may name a path, shown as the console shows names.
  const std::string reason =
      stderr_is_console() ? escape_for_terminal(result.mft_not_used) : result.mft_not_used;
  static_cast<void>(write_stderr("MFT not used: " + reason + "; walked instead\n"));
}

// Compares the earlier snapshot (loaded before the scan) with this scan's and prints the blocks
// of what changed. The changes point into both snapshots, so both are the caller's to keep.
Result<SnapshotChanges, RunFailure> compare_with_earlier(const RunOptions& options, const Snapshot& earlier,
                                                         const Snapshot& current, const Console& console) {
  // The console shows the largest few; only the JSON report lists them all in order.
  auto compared = compare_snapshots(earlier, current, options.json_path ? ALL_CHANGES : console.top);
  if (!compared) return Failure{RunFailure{compared.error()}};
  SnapshotChanges changes = std::move(compared).value();
  // Keys are snapshot text: what was no UTF-8 comes back as the bytes it stands for.
  const bool on_terminal = console.on_terminal;
  const PathShown shown = [on_terminal](std::string_view key) {
    std::string bytes = bytes_of_snapshot_text(key);
    return on_terminal ? escape_for_terminal(bytes) : bytes;
  };
  if (auto failure = console.print(print_changes(changes, console.top, shown))) return Failure{*failure};
  if (auto failure = console.print(print_folder_changes(changes, console.top, shown))) return Failure{*failure};
  return changes;
}

// Writes every output the options name into the file made for it before the scan, in the order
// of report_outputs.
std::optional<RunFailure> write_outputs(const RunOptions& options, ReportContext context, const Console& console,
                                        ProgressCounters& progress) {
  for (const ReportOutput& output : report_outputs()) {
    const std::optional<std::string>& path = output_path(options, output.option);
    if (!path) continue;
    // An output on a person's terminal must not drive it, just as the console text.
    context.to_terminal = *path == STANDARD_OUTPUT_PATH && console.on_terminal;
    {
      const ProgressStepScope step(progress, output.progress_words);
      auto failure = write_output(*path, [&](const TextSink& sink) {
        return output.write(context, counting_progress_bytes(progress, sink));
      });
      if (failure) return failure;
    }
    if (output.saved_line != nullptr) {
      if (auto failure = console.print(output.saved_line + console.shown(*path) + "\n")) return failure;
    }
  }
  return std::nullopt;
}

// The reclaimable matches of a finished scan (and of its duplicate groups, where searched). The
// rules look for fixed locations at a volume's root, so the scanned folder's place is asked of
// the system; names match regardless of case on Windows and on NTFS read through its MFT.
ReclaimReport reclaimable_of(const ScanResult& result, const DuplicateReport* duplicates, bool mark_entries) {
  const NativeString root =
      result.tree.root_native_path().empty() ? to_native(result.provenance.root_typed) : result.tree.root_native_path();
  const auto canonical = canonical_folder_path(root);
  const std::string place = canonical ? from_native_lossy(canonical.value()) : result.provenance.root;
  const bool fold_case = IS_WINDOWS || result.method == ScanMethod::Mft;
  ReclaimInputs inputs{result,
                       scan_place(place, canonical && is_mount_point(canonical.value()), IS_WINDOWS, fold_case)};
  inputs.duplicates = duplicates;
  inputs.mark_entries = mark_entries;
  return find_reclaimable(inputs);
}

// Everything after the scan: the analyses asked for, the outputs and the console report.
std::optional<RunFailure> report_scan(const RunOptions& options, const ScanResult& result,
                                      const std::optional<Snapshot>& earlier, const Console& console,
                                      ProgressCounters& progress) {
  std::optional<Snapshot> current;
  SnapshotChanges changes;
  if (options.snapshot_path || options.compare_path) {
    auto built = build_snapshot(result.tree);
    if (!built) return RunFailure{built.error()};
    current = std::move(built).value();
    if (earlier) {
      auto compared = compare_with_earlier(options, *earlier, *current, console);
      if (!compared) return compared.error();
      changes = std::move(compared).value();
    }
  }
  std::optional<DuplicateReport> duplicates;
  if (options.find_duplicates) duplicates = find_duplicates(result.tree, &progress);
  std::vector<FolderTreeRow> tree_rows;
  if (options.depth) tree_rows = folder_tree(result.tree, result.index, *options.depth);
  const Breakdowns breakdowns =
      compute_breakdowns(result.tree, options.by, static_cast<std::int64_t>(result.provenance.started_at));
  std::optional<ReclaimReport> reclaimable;
  if (options.reclaimable)
    reclaimable = reclaimable_of(result, duplicates ? &*duplicates : nullptr, options.parquet_path.has_value());

  ReportContext context{result, changes};
  context.snapshot = current ? &*current : nullptr;
  context.duplicates = duplicates ? &*duplicates : nullptr;
  if (options.depth) context.folder_tree = {&tree_rows, *options.depth};
  context.reclaimable = reclaimable ? &*reclaimable : nullptr;
  context.top = options.top;
  if (options.by.any()) context.breakdowns = &breakdowns;
  // The outputs first: the snapshot's line on the console comes before the duplicate groups.
  if (auto failure = write_outputs(options, context, console, progress)) return failure;
  if (duplicates) {
    const std::string block = console.on_terminal
                                  ? print_duplicates(terminal_duplicates(*duplicates, options.top), options.top)
                                  : print_duplicates(*duplicates, options.top);
    if (auto failure = console.print(block)) return failure;
  }

  stop_progress_line();
  const std::string& path = result.provenance.root_typed;
  if (auto failure = console.print(
          print_report({path, result, result.sum_sort_ns, result.index, options.top, console.on_terminal,
                        options.by.any() ? &breakdowns : nullptr}))) {
    return failure;
  }
  if (reclaimable) {
    const std::string block = print_reclaimable(*reclaimable, result.tree, options.top, console.on_terminal);
    if (auto failure = console.print(block)) return failure;
  }
  if (options.depth) {
    return console.print(print_folder_tree(result.tree, tree_rows, *options.depth, path, console.on_terminal));
  }
  return std::nullopt;
}

}  // namespace

std::optional<RunFailure> run(const RunOptions& options, ProgressCounters& progress) {
  const std::string& path = *options.path;
  const NativeString native_path = to_native(path);
  if (!is_accessible_directory(native_path)) {
    return RunFailure{"Scan path is not an accessible directory: " + path, ExitStatus::Usage};
  }
  const std::vector<PlannedOutput> outputs = planned_outputs(options);
  // Everything that can be known to fail is found out before the scan, which may take minutes.
  if (auto problem = check_outputs(outputs)) return problem;
  // A binary table is noise on a terminal and can leave it in a strange state.
  if (options.parquet_path == STANDARD_OUTPUT_PATH && stdout_is_console()) {
    return RunFailure{"Cannot write the Parquet table to a terminal: redirect standard output or name a file",
                      ExitStatus::Usage};
  }
  auto exclude = exclude_patterns(options);
  if (!exclude) return RunFailure{exclude.error()};
  Console console;
  console.silent = std::any_of(outputs.begin(), outputs.end(), [](const PlannedOutput& output) {
    return output.may_be_stdout && output.path == STANDARD_OUTPUT_PATH;
  });
  console.on_terminal = stdout_is_console();
  console.top = options.top;
  if (options.show_progress) start_progress_line(progress);
  // Loaded first: a snapshot that cannot be read ends the run before the scan, and one coming
  // through a pipe can be read only once, so it cannot merely be looked at.
  std::optional<Snapshot> earlier;
  if (options.compare_path) {
    auto loaded = load_earlier_snapshot(*options.compare_path, progress);
    if (!loaded) return loaded.error();
    earlier = std::move(loaded).value();
  }
  if (auto problem = create_outputs(outputs)) return problem;

  const std::uint64_t scanned_at = unix_time_now();
  // The ncdu export carries both sizes of every file, so it needs the space on disk too.
  const SizeColumns sizes{options.size_on_disk || options.ncdu_path.has_value(),
                          options.size_on_disk ? SizeMeasure::OnDisk : SizeMeasure::Length};
  ScanOptions scan_options{sizes, ExcludePatterns{exclude.value()}, options.cross_mounts, options.find_duplicates,
                           options.by.owner, &progress};
  // The outputs in the making may lie in the scanned tree; they are no part of what it holds.
  scan_options.own_files = unfinished_outputs();
  // The Parquet table has owner columns; fill them where owners come with the listing anyway.
  scan_options.keep_cheap_owners = options.parquet_path.has_value();
  ScanResult result = scan(native_path, scan_options);
  tell_mft_not_used(result);
  result.provenance.root_typed = path;
  result.provenance.started_at = scanned_at;
  result.provenance.measure = sizes.measure;
  result.provenance.cross_mounts = options.cross_mounts;
  result.provenance.exclude = exclude.value();
  // Asked of the system only for the table, whose every row names the machine.
  if (options.parquet_path) result.provenance.host = host_name();
  if (result.tree.len() == 0) return RunFailure{"Scan returned no data"};
  // The folder itself could not be listed: nothing was measured, and a total of 0 B would lie.
  if (result.tree.len() == 1 && !result.tree.root_error().empty()) {
    return RunFailure{path + ": " + result.tree.root_error()};
  }
  finalize_scan(result);
  // From here on the scan is only read.
  return report_scan(options, result, earlier, console, progress);
}

}  // namespace zds
