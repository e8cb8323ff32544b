// Time and memory of the snapshot steps and the report files on a synthetic scan of a million
// files (or entries). One phase per process, so that each phase's peak memory stands alone; run.sh
// runs them under /usr/bin/time and sums them up.
//
//   zds_bench_insights save PATH [FILES]    build_snapshot + write_snapshot_json into write_output (kept)
//   zds_bench_insights load PATH            load_snapshot of a saved file
//   zds_bench_insights compare [FILES]      compare_snapshots of two scans 1% apart
//   zds_bench_insights json [ENTRIES] [CHANGED%] [DUPLICATE%]
//                                           write_json_report into write_output
//   zds_bench_insights csv [ENTRIES]        write_csv_report into write_output
//   zds_bench_insights ncdu [ENTRIES]       write_ncdu_export into write_output
//   zds_bench_insights parquet [ENTRIES] [PATH]
//                                           write_parquet_table into write_output; the table
//                                           is kept at PATH when given (for DuckDB to read back)
//   zds_bench_insights html [ENTRIES] [PATH]
//                                           write_html_report into write_output; the page is
//                                           kept at PATH when given (html_draw.mjs opens it)
//   zds_bench_insights html-names FILES CHAR PATH
//                                           the same for one folder of FILES files whose names
//                                           are 255 bytes, mostly CHAR: a page of long names
//   zds_bench_insights save-steps [FILES]   where save's time goes: keys, filling, sorting, JSON
//   zds_bench_insights load-steps PATH      where load's time goes: reading, parsing, sorting, checks
//
// Memory is read from /proc/self/status. The base of a phase is the resident size just before
// it, with everything it needs (tree, snapshots, inputs) already held and the allocator's free
// pages handed back; the peak is the high-water mark from there on, reset through
// /proc/self/clear_refs so that building the inputs does not count. The last line of output is a
// "RESULT" line of key=value figures for run.sh.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/new_file.h"
#include "insights/compare.h"
#include "insights/duplicates.h"
#include "insights/snapshot.h"
#include "model/totals.h"
#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "report/parquet_table.h"
#include "synthetic_scan.h"

namespace {

using namespace zds;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t DEFAULT_FILES = 1'000'000;
constexpr std::uint32_t DEFAULT_ENTRIES = 1'000'000;
constexpr std::uint64_t REPORT_SALT = 0x7E90'27F1'1E5A'17E5u;

// The snapshot key of a file entry, built on its own from the tree: its path below the scanned
// folder, names joined by "/". The bench times it apart from the snapshot's own key building.
std::string file_key(const EntryTree& tree, EntryId id) {
  std::vector<EntryId> chain;
  for (EntryId at = id; at != 0 && at != NO_PARENT; at = tree.parent(at)) chain.push_back(at);
  std::string key;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!key.empty() || it != chain.rbegin()) key.push_back('/');
    key += tree.name_of(*it);
  }
  return key;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the process, user and system. Beside the wall time it shows how much of a
// slow figure came from other work on the machine taking the processor away.
double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall and processor time of one span.
class Span {
 public:
  double wall() const { return seconds_since(wall_); }
  double processor() const { return processor_seconds() - processor_; }

 private:
  Clock::time_point wall_ = Clock::now();
  double processor_ = processor_seconds();
};

// A field of /proc/self/status in bytes (the kernel reports KiB).
std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}
std::uint64_t rss() { return status_bytes("VmRSS"); }
std::uint64_t peak_rss() { return status_bytes("VmHWM"); }

// Hands freed memory back and starts a new peak: what follows is measured from here.
std::uint64_t start_phase() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t now = rss();
  if (peak_rss() > now + (1u << 20)) {
    std::fprintf(stderr, "warning: the peak could not be reset; phase peaks include building the inputs\n");
  }
  return now;
}

// The resident size kept after a phase: what it made, without what it freed but the allocator
// has not handed back yet.
std::uint64_t kept_rss() {
  malloc_trim(0);
  return rss();
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }
double per(std::uint64_t bytes, std::uint64_t count) {
  return count == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(count);
}
unsigned long long ull(std::uint64_t v) { return v; }

// The scanned folder must exist: build_snapshot resolves it. An empty temporary folder stands in.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/zds-bench-insights.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Thrown to end the program with a message, after the temporary folders are gone.
struct Stop {
  std::string message;
};
[[noreturn]] void die(const std::string& message) { throw Stop{message}; }

std::uint64_t file_bytes(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void describe(const bench::SyntheticScan& scan, const char* what) {
  // How deep the files sit: the length of a key follows it.
  std::vector<std::uint8_t> depth(scan.tree.len(), 0);
  std::uint64_t at_depth[16] = {};
  for (EntryId id = 1; id < scan.tree.len(); ++id) {
    depth[id] = static_cast<std::uint8_t>(std::min(15, depth[scan.tree.parent(id)] + 1));
    if (!scan.tree.is_folder(id)) ++at_depth[depth[id]];
  }
  std::string histogram;
  for (std::uint32_t d = 1; d <= scan.max_depth && d < 16; ++d) {
    char cell[32];
    std::snprintf(cell, sizeof cell, " %u:%.1f%%", d, 100.0 * per(at_depth[d], scan.files));
    histogram += cell;
  }
  std::printf("%s: %u entries, %llu files, widest folder %u entries, depth max %u, files %.2f deep on average\n",
              what, scan.tree.len(), ull(scan.files), scan.widest, scan.max_depth, scan.mean_file_depth);
  std::printf("  files by depth:%s\n", histogram.c_str());
}

std::uint64_t key_bytes(const SnapshotFiles& files) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) total += files.key(i).size();
  return total;
}

Snapshot snapshot_or_die(const EntryTree& tree) {
  auto snapshot = build_snapshot(tree);
  if (!snapshot) die("build_snapshot: " + snapshot.error());
  return std::move(snapshot).value();
}

int run_save(const std::string& path, std::uint32_t files) {
  TempFolder root;
  const std::uint64_t empty = rss();
  const bench::SyntheticScan scan = bench::make_scan({root.path(), files, bench::folders_for_files(files), false});
  describe(scan, "tree");
  const std::uint64_t base = start_phase();

  const Span build;
  const Snapshot snapshot = snapshot_or_die(scan.tree);
  const double build_s = build.wall();
  const double build_cpu = build.processor();
  const std::uint64_t peak_building = peak_rss() - base;
  const std::uint64_t held = kept_rss() - base;
  const Span save;
  const auto saved = write_output(path, [&](const TextSink& sink) { return write_snapshot_json(snapshot, sink); });
  if (saved) die("saving the snapshot: " + saved->message);
  const double save_s = save.wall();
  const double cpu_s = build_cpu + save.processor();
  const std::uint64_t peak = std::max(peak_building, peak_rss() - base);

  const std::size_t n = snapshot.files.size();
  const std::uint64_t keys = key_bytes(snapshot.files);
  const std::uint64_t size = file_bytes(path);
  std::printf("build_snapshot %.3f s, writing %.3f s, together %.3f s (processor %.3f s)\n", build_s, save_s,
              build_s + save_s, cpu_s);
  std::printf("snapshot: %zu files, keys %.1f bytes on average; file %.1f MB (%.1f bytes per file)\n", n,
              per(keys, n), mb(size), per(size, n));
  std::printf("memory_bytes %.1f MB = %.1f bytes per file; resident growth %.1f bytes per file\n",
              mb(snapshot.files.memory_bytes()), per(snapshot.files.memory_bytes(), n), per(held, n));
  std::printf("peak above the base (tree held, %.1f MB above the empty process) %.1f MB = %.1f bytes per file\n",
              mb(base - empty), mb(peak), per(peak, n));
  std::printf("RESULT phase=save files=%zu seconds=%.4f cpu_seconds=%.4f build_seconds=%.4f save_seconds=%.4f "
              "map_bytes=%llu held_bytes=%llu peak_above_base=%llu key_bytes=%llu file_bytes=%llu base=%llu\n",
              n, build_s + save_s, cpu_s, build_s, save_s, ull(snapshot.files.memory_bytes()), ull(held), ull(peak),
              ull(keys), ull(size), ull(base));
  return 0;
}

int run_load(const std::string& path) {
  const std::uint64_t base = start_phase();
  const Span span;
  auto loaded = load_snapshot(path);
  const double load_s = span.wall();
  const double cpu_s = span.processor();
  if (!loaded) die("load_snapshot: " + loaded.error());
  const std::uint64_t peak = peak_rss() - base;
  const std::uint64_t held = kept_rss() - base;
  const std::size_t n = loaded->files.size();
  const std::uint64_t size = file_bytes(path);
  std::printf("load_snapshot %.3f s (processor %.3f s): %zu files from %.1f MB (%.0f MB/s)\n", load_s, cpu_s, n,
              mb(size), mb(size) / load_s);
  std::printf("memory_bytes %.1f MB = %.1f bytes per file; resident growth %.1f bytes per file; peak %.1f bytes per file\n",
              mb(loaded->files.memory_bytes()), per(loaded->files.memory_bytes(), n), per(held, n), per(peak, n));
  std::printf("RESULT phase=load files=%zu seconds=%.4f cpu_seconds=%.4f map_bytes=%llu held_bytes=%llu "
              "peak_above_base=%llu file_bytes=%llu base=%llu\n",
              n, load_s, cpu_s, ull(loaded->files.memory_bytes()), ull(held), ull(peak), ull(size), ull(base));
  return 0;
}

int run_compare(std::uint32_t files) {
  TempFolder root;
  const std::uint64_t empty = start_phase();
  std::optional<Snapshot> before;
  std::optional<Snapshot> after;
  std::uint64_t removed = 0, modified = 0, added = 0;
  {
    const bench::SyntheticScan scan = bench::make_scan({root.path(), files, bench::folders_for_files(files), false});
    describe(scan, "earlier tree");
    before = snapshot_or_die(scan.tree);
  }
  {
    const bench::SyntheticScan scan = bench::make_scan({root.path(), files, bench::folders_for_files(files), true});
    describe(scan, "later tree");
    after = snapshot_or_die(scan.tree);
    removed = scan.removed;
    modified = scan.modified;
    added = scan.added;
  }
  const std::uint64_t base = start_phase();

  const Span span;
  auto changes = compare_snapshots(*before, *after);
  const double compare_s = span.wall();
  const double cpu_s = span.processor();
  if (!changes) die("compare_snapshots: " + changes.error());
  const std::uint64_t peak = peak_rss() - base;

  std::uint64_t found[3] = {0, 0, 0};  // removed, modified, added
  for (std::size_t i = 0; i < changes->size(); ++i) {
    const std::string_view kind = (*changes)[i].kind;
    ++found[kind == "removed" ? 0 : kind == "modified" ? 1 : 2];
  }
  const std::size_t n = before->files.size() + after->files.size();
  const std::uint64_t maps = before->files.memory_bytes() + after->files.memory_bytes();
  std::printf("compare_snapshots %.3f s (processor %.3f s): %zu changes (%llu removed, %llu modified, %llu added) between %zu and %zu files\n",
              compare_s, cpu_s, changes->size(), ull(found[0]), ull(found[1]), ull(found[2]), before->files.size(),
              after->files.size());
  std::printf("two snapshots held: memory_bytes %.1f bytes per file, resident %.1f bytes per file; compare peak %.1f MB\n",
              per(maps, n), per(base - empty, n), mb(peak));
  if (found[0] != removed || found[1] != modified || found[2] != added) {
    die("wrong changes: expected " + std::to_string(removed) + " removed, " + std::to_string(modified) +
        " modified, " + std::to_string(added) + " added");
  }
  std::printf("RESULT phase=compare files=%zu seconds=%.4f cpu_seconds=%.4f changes=%zu map_bytes=%llu "
              "held_bytes=%llu peak_above_base=%llu base=%llu\n",
              n, compare_s, cpu_s, changes->size(), ull(maps), ull(base - empty), ull(peak), ull(base));
  return 0;
}

// Where build_snapshot and the snapshot's writing spend their time, step by step through the
// same public calls: the keys, filling the table, sorting it, and the JSON text without the file.
int run_save_steps(std::uint32_t files) {
  TempFolder root;
  const bench::SyntheticScan scan = bench::make_scan({root.path(), files, bench::folders_for_files(files), false});
  const EntryTree& tree = scan.tree;
  describe(scan, "tree");

  auto start = Clock::now();
  std::uint64_t keys = 0;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) keys += file_key(tree, id).size();
  }
  const double keys_s = seconds_since(start);

  const auto fill = [&](SnapshotFiles& map, std::size_t key_room) {
    map.reserve(scan.files, key_room);
    for (EntryId id = 1; id < tree.len(); ++id) {
      if (!tree.is_folder(id)) map.add(file_key(tree, id), {tree.measured_size(id), snapshot_time(tree.modified(id))});
    }
  };
  Snapshot snapshot;
  snapshot.root = root.path();
  start = Clock::now();
  fill(snapshot.files, scan.files * 32);  // the key room build_snapshot reserves
  const double fill_s = seconds_since(start);
  const std::uint64_t grown = snapshot.files.memory_bytes();
  start = Clock::now();
  snapshot.files.seal();
  const double seal_s = seconds_since(start);
  start = Clock::now();
  snapshot.files.seal();
  const double seal_sorted_s = seconds_since(start);
  {
    SnapshotFiles exact;
    start = Clock::now();
    fill(exact, keys);
    const double fill_exact_s = seconds_since(start);
    std::printf("fill with room for exactly the key bytes: %.3f s, memory_bytes %.1f bytes per file\n", fill_exact_s,
                per(exact.memory_bytes(), scan.files));
  }
  std::uint64_t written = 0;
  start = Clock::now();
  write_snapshot_json(snapshot, [&](std::string_view piece) {
    written += piece.size();
    return true;
  });
  const double json_s = seconds_since(start);
  std::printf("file_key alone %.3f s (%.1f bytes per key); fill (file_key + add, %u bytes of room per file) %.3f s, "
              "memory_bytes %.1f bytes per file\n",
              keys_s, per(keys, scan.files), 32u, fill_s, per(grown, scan.files));
  std::printf("seal %.3f s; seal again, already sorted %.3f s; write_snapshot_json to nowhere %.3f s (%.1f MB)\n",
              seal_s, seal_sorted_s, json_s, mb(written));
  return 0;
}

// Where load_snapshot spends its time: reading the file, parsing, sorting and checking keys.
int run_load_steps(const std::string& path) {
  auto start = Clock::now();
  std::uint64_t bytes = 0;
  {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) die("cannot open " + path);
    std::vector<char> buffer(8192);
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) bytes += got;
    std::fclose(file);
  }
  const double read_s = seconds_since(start);
  start = Clock::now();
  auto loaded = load_snapshot(path);
  const double load_s = seconds_since(start);
  if (!loaded) die("load_snapshot: " + loaded.error());
  const SnapshotFiles& files = loaded->files;

  SnapshotFiles copy;
  copy.reserve(files.size(), key_bytes(files));
  for (std::size_t i = 0; i < files.size(); ++i) copy.add(files.key(i), files.item(i));
  start = Clock::now();
  copy.seal();
  const double seal_s = seconds_since(start);
  start = Clock::now();
  std::size_t valid = 0;
  for (std::size_t i = 0; i < files.size(); ++i) if (is_valid_file_key(files.key(i))) ++valid;
  const double check_s = seconds_since(start);
  std::printf("read %.1f MB in 8 KiB pieces %.3f s; load_snapshot %.3f s, of which seal (input already sorted) "
              "%.3f s and key checks %.3f s (%zu valid), leaving %.3f s for parsing into the table\n",
              mb(bytes), read_s, load_s, seal_s, check_s, valid, load_s - seal_s - check_s);
  return 0;
}

// A finalised scan of `entries` entries, a tenth of them folders.
bench::SyntheticScan finalised_scan(const std::string& root, std::uint32_t entries, ChildIndex& index) {
  const std::uint32_t folders = std::max<std::uint32_t>(1, entries / 10);
  bench::SyntheticScan scan = bench::make_scan({root, entries - folders, folders, false});
  index = finalize_totals(scan.tree);
  describe(scan, "finalised tree");
  return scan;
}

// Two snapshots of `tree` that differ in `percent` of the files (most modified, some added or
// removed), for the comparison that the report lists.
struct ChangedSnapshots {
  Snapshot before;
  Snapshot after;
};
void fill_changed_snapshots(const EntryTree& tree, std::uint32_t percent, ChangedSnapshots& out) {
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.is_folder(id)) continue;
    const std::uint64_t now = tree.measured_size(id);
    const std::string key = file_key(tree, id);
    if (bench::hashed_below(REPORT_SALT, id, 100) >= percent) {
      out.before.files.add(key, {now, 1});
      out.after.files.add(key, {now, 1});
      continue;
    }
    const std::uint32_t roll = bench::hashed_below(REPORT_SALT + 1, id, 10);
    if (roll != 0) out.before.files.add(key, {roll == 1 ? now : now / 2 + bench::hashed_below(REPORT_SALT + 2, id, 4096), 1});
    if (roll != 1) out.after.files.add(key, {now, 2});
  }
  out.before.files.seal();
  out.after.files.seal();
}

// Groups of two to five files for `percent` of the files, with full paths as the finder gives them.
DuplicateReport make_duplicates(const EntryTree& tree, std::uint32_t percent) {
  DuplicateReport report;
  DuplicateGroup group;
  std::uint32_t wanted = 0;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (tree.is_folder(id) || bench::hashed_below(REPORT_SALT + 3, id, 100) >= percent) continue;
    if (group.paths.empty()) {
      wanted = 2 + bench::hashed_below(REPORT_SALT + 4, id, 4);
      group.size = tree.measured_size(id);
    }
    group.paths.push_back(tree.path_of(id));
    if (group.paths.size() == wanted) report.groups.push_back(std::move(group)), group = {};
  }
  sort_by_wasted_space(report.groups);
  return report;
}

struct ReportFigures {
  double build_s, write_s, cpu_s;
  std::uint64_t size, peak, base;
};

// Times a report as the program writes it: produced in pieces straight into a new file, so the
// build and write times are one figure (build_s holds it; write_s is 0).
ReportFigures measure_report(const std::string& path, const PieceWriter& write) {
  ReportFigures figures{};
  figures.base = start_phase();
  const Span span;
  std::uint64_t bytes = 0;
  const auto counted = [&](const TextSink& sink) {
    return write([&](std::string_view piece) {
      bytes += piece.size();
      return sink(piece);
    });
  };
  if (const auto failure = write_output(path, counted)) die(failure->message);
  figures.build_s = span.wall();
  figures.cpu_s = span.processor();
  figures.peak = peak_rss() - figures.base;
  figures.size = bytes;
  return figures;
}

void print_report(const char* phase, const ReportFigures& f, std::uint64_t empty, const EntryTree& tree,
                  const ChildIndex& index) {
  const std::uint64_t held = f.base - empty;
  const std::uint64_t index_bytes = (index.starts.capacity() + index.children.capacity()) * sizeof(std::uint32_t);
  std::printf("build %.3f s, write %.3f s, together %.3f s (processor %.3f s); report %.1f MB (%.1f bytes per entry)\n",
              f.build_s, f.write_s, f.build_s + f.write_s, f.cpu_s, mb(f.size), per(f.size, tree.len()));
  std::printf("held before the report %.1f MB (tree memory_bytes %.1f MB = %.1f bytes per entry, child index %.1f MB); "
              "peak above that %.1f MB = %.2f x the report\n",
              mb(held), mb(tree.memory_bytes()), per(tree.memory_bytes(), tree.len()), mb(index_bytes), mb(f.peak),
              per(f.peak, f.size));
  std::printf("RESULT phase=%s entries=%u seconds=%.4f cpu_seconds=%.4f build_seconds=%.4f write_seconds=%.4f "
              "report_bytes=%llu tree_bytes=%llu held_bytes=%llu peak_above_base=%llu base=%llu\n",
              phase, tree.len(), f.build_s + f.write_s, f.cpu_s, f.build_s, f.write_s, ull(f.size), ull(tree.memory_bytes()),
              ull(held), ull(f.peak), ull(f.base));
}

int run_json(std::uint32_t entries, std::uint32_t changed_percent, std::uint32_t duplicate_percent) {
  TempFolder root;
  const std::uint64_t empty = rss();
  ChildIndex index;
  const bench::SyntheticScan scan = finalised_scan(root.path(), entries, index);
  ChangedSnapshots snapshots;
  fill_changed_snapshots(scan.tree, changed_percent, snapshots);
  auto compared = compare_snapshots(snapshots.before, snapshots.after);
  if (!compared) die("compare_snapshots: " + compared.error());
  const SnapshotChanges changes = std::move(*compared);
  const DuplicateReport duplicates = make_duplicates(scan.tree, duplicate_percent);
  std::printf("inputs: %zu changes (%u%% of the files), %zu duplicate groups (%u%% of the files)\n", changes.size(),
              changed_percent, duplicates.groups.size(), duplicate_percent);
  const std::string path = root.path() + "/report.json";
  const JsonReportInputs inputs{root.path(), scan.tree, 0, changes, &duplicates};
  const ReportFigures figures = measure_report(path, [&](const TextSink& sink) { return write_json_report(inputs, sink); });
  print_report("json", figures, empty, scan.tree, index);
  return 0;
}

// A phase that writes a file of the whole tree: `write` gets the scan's root, tree and child lists.
using TreeWriter = std::function<bool(const std::string&, const EntryTree&, const ChildIndex&, const TextSink&)>;
int run_tree_file(const char* phase, std::uint32_t entries, const TreeWriter& write) {
  TempFolder root;
  const std::uint64_t empty = rss();
  ChildIndex index;
  const bench::SyntheticScan scan = finalised_scan(root.path(), entries, index);
  const std::string path = root.path() + "/" + phase + ".out";
  const ReportFigures figures =
      measure_report(path, [&](const TextSink& sink) { return write(root.path(), scan.tree, index, sink); });
  print_report(phase, figures, empty, scan.tree, index);
  return 0;
}

int run_csv(std::uint32_t entries) {
  return run_tree_file("csv", entries, [](const std::string&, const EntryTree& tree, const ChildIndex&,
                                          const TextSink& sink) { return write_csv_report(tree, sink); });
}

int run_ncdu(std::uint32_t entries) {
  return run_tree_file("ncdu", entries, [](const std::string& root, const EntryTree& tree, const ChildIndex& index,
                                           const TextSink& sink) {
    return write_ncdu_export({root, tree, index, 1'700'000'000}, sink);
  });
}

int run_parquet(std::uint32_t entries, const char* keep_path) {
  TempFolder root;
  const std::uint64_t empty = rss();
  ChildIndex index;
  const bench::SyntheticScan scan = finalised_scan(root.path(), entries, index);
  const std::string path = keep_path != nullptr ? keep_path : root.path() + "/table.parquet";
  const ParquetTableInputs inputs{"bench", scan.tree.name_of(0), scan.tree, index, 1'700'000'000};
  const ReportFigures figures =
      measure_report(path, [&](const TextSink& sink) { return write_parquet_table(inputs, sink); });
  print_report("parquet", figures, empty, scan.tree, index);
  return 0;
}

int run_html(std::uint32_t entries, const char* keep_path) {
  TempFolder root;
  const std::uint64_t empty = rss();
  ChildIndex index;
  bench::SyntheticScan synthetic = finalised_scan(root.path(), entries, index);
  ScanResult scan{std::move(synthetic.tree)};
  const std::string path = keep_path != nullptr ? keep_path : root.path() + "/report.html";
  const HtmlReportInputs inputs{root.path(), scan, index, 0, 1'700'000'000};
  const ReportFigures figures = measure_report(path, [&](const TextSink& sink) { return write_html_report(inputs, sink); });
  print_report("html", figures, empty, scan.tree, index);
  return 0;
}

// One folder of `files` files of 1 to 1,000 bytes, each named by its number and `fill` up to 255
// bytes: the longest names a disk holds, and with "<" the ones that grow most when escaped.
int run_html_names(std::uint32_t files, char fill, const char* keep_path) {
  TempFolder root;
  const std::uint64_t empty = rss();
  ScanResult scan;
  scan.tree.add_entry(NO_PARENT, root.path(), 0, 0, FOLDER);
  for (std::uint32_t i = 0; i < files; ++i) {
    std::string name = std::to_string(i);
    name.resize(255, fill);
    scan.tree.add_entry(0, name, 1 + bench::hashed_below(7, i, 1'000), 0, 0);
  }
  const ChildIndex index = finalize_totals(scan.tree);
  const HtmlReportInputs inputs{root.path(), scan, index, 0, 1'700'000'000};
  const ReportFigures figures =
      measure_report(keep_path, [&](const TextSink& sink) { return write_html_report(inputs, sink); });
  print_report("html-names", figures, empty, scan.tree, index);
  return 0;
}

std::uint32_t count_arg(int argc, char** argv, int i, std::uint32_t fallback, std::uint32_t most) {
  if (argc <= i) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(argv[i], &end, 10);
  if (end == argv[i] || *end != '\0' || value > most) die(std::string("bad number: ") + argv[i]);
  return static_cast<std::uint32_t>(value);
}

int usage() {
  std::fprintf(stderr,
               "usage: zds_bench_insights save PATH [FILES] | load PATH | compare [FILES]\n"
               "                          | json [ENTRIES] [CHANGED%%] [DUPLICATE%%] | csv [ENTRIES] | ncdu [ENTRIES]\n"
               "                          | parquet [ENTRIES] [PATH]\n"
               "                          | html [ENTRIES] [PATH] | html-names FILES CHAR PATH\n"
               "                          | save-steps [FILES] | load-steps PATH\n");
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view phase = argv[1];
  constexpr std::uint32_t MOST = 100'000'000;
  if (phase == "save" && argc >= 3 && argc <= 4) return run_save(argv[2], count_arg(argc, argv, 3, DEFAULT_FILES, MOST));
  if (phase == "load" && argc == 3) return run_load(argv[2]);
  if (phase == "save-steps" && argc <= 3) return run_save_steps(count_arg(argc, argv, 2, DEFAULT_FILES, MOST));
  if (phase == "load-steps" && argc == 3) return run_load_steps(argv[2]);
  if (phase == "compare" && argc <= 3) return run_compare(count_arg(argc, argv, 2, DEFAULT_FILES, MOST));
  if (phase == "json" && argc <= 5) {
    return run_json(std::max<std::uint32_t>(2, count_arg(argc, argv, 2, DEFAULT_ENTRIES, MOST)),
                    count_arg(argc, argv, 3, 1, 100), count_arg(argc, argv, 4, 10, 100));
  }
  if (phase == "csv" && argc <= 3) return run_csv(std::max<std::uint32_t>(2, count_arg(argc, argv, 2, DEFAULT_ENTRIES, MOST)));
  if (phase == "ncdu" && argc <= 3) return run_ncdu(std::max<std::uint32_t>(2, count_arg(argc, argv, 2, DEFAULT_ENTRIES, MOST)));
  if (phase == "parquet" && argc <= 4) {
    return run_parquet(std::max<std::uint32_t>(2, count_arg(argc, argv, 2, DEFAULT_ENTRIES, MOST)),
                       argc == 4 ? argv[3] : nullptr);
  }
  if (phase == "html" && argc <= 4) {
    return run_html(std::max<std::uint32_t>(2, count_arg(argc, argv, 2, DEFAULT_ENTRIES, MOST)), argc == 4 ? argv[3] : nullptr);
  }
  if (phase == "html-names" && argc == 5 && std::strlen(argv[3]) == 1) {
    return run_html_names(count_arg(argc, argv, 2, 0, MOST), argv[3][0], argv[4]);
  }
  return usage();
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Stop& stop) {
    std::fprintf(stderr, "%s\n", stop.message.c_str());
    return 1;
  }
}
