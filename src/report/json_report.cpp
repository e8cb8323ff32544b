#include "report/json_report.h"

#include <vector>

#include "insights/json_text.h"
#include "model/totals.h"
#include "platform/native_path.h"
#include "platform/text_sink.h"
#include "platform/unicode.h"
#include "report/report_context.h"

namespace zds {
namespace {

// Writes JSON in the report's pretty layout: two spaces per level, every member and element on
// its own line, "[]" and "{}" for empty containers. Callers add members in key order.
class PrettyJson {
 public:
  explicit PrettyJson(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    start_element();
    append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
  }
  void string(std::string_view text) {
    start_element();
    append_json_string(out_, text);
  }
  void number(std::uint64_t value) {
    start_element();
    append_decimal(out_, value);
  }
  void number(SizeDelta value) {
    start_element();
    out_ += delta_text(value);
  }
  void literal(std::string_view text) {
    start_element();
    out_ += text;
  }

 private:
  // A value right after its key stays on the key's line; any other element gets a comma after
  // its previous sibling, a new line and its indent.
  void start_element() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (open_.empty()) return;
    if (!open_.back()) out_ += ',';
    open_.back() = false;
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
  }
  void open(char bracket) {
    start_element();
    out_ += bracket;
    open_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = open_.back();
    open_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(2 * open_.size(), ' ');
    }
    out_ += bracket;
  }

  std::string& out_;
  std::vector<bool> open_;  // per open container: no element written yet
  bool after_key_ = false;
};

// A snapshot key as the report shows it: the real name, U+FFFD for what is not UTF-8.
std::string shown_key(std::string_view key) { return lossy_text_of_native_bytes(bytes_of_snapshot_text(key)); }

bool write_changes(PrettyJson& json, const SnapshotChanges& changes, Pieces& pieces) {
  json.begin_array();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!pieces.pass()) return false;
    const FileChange change = changes[i];
    json.begin_object();
    json.key("after");
    json.number(change.after);
    json.key("before");
    json.number(change.before);
    json.key("delta");
    json.number(change.delta);
    json.key("kind");
    json.string(change.kind);
    json.key("path");
    json.string(shown_key(change.path));
    json.end_object();
  }
  json.end_array();
  return true;
}

bool write_folder_changes(PrettyJson& json, const SnapshotChanges& changes, Pieces& pieces) {
  json.begin_array();
  for (std::size_t i = 0; i < changes.folder_count(); ++i) {
    if (!pieces.pass()) return false;
    const FolderChange change = changes.folder(i);
    json.begin_object();
    json.key("delta");
    json.number(change.delta);
    json.key("path");
    json.string(change.path);
    json.end_object();
  }
  json.end_array();
  return true;
}

bool write_duplicates(PrettyJson& json, const DuplicateReport* report, Pieces& pieces) {
  if (report == nullptr) {
    json.literal("null");
    return true;
  }
  json.begin_object();
  // Readers of the report know the field; the search always runs to its end.
  json.key("cancelled");
  json.literal("false");
  // Of the skipped files, those whose name led to another file than the scan saw: the tree
  // changed, rather than a file that could not be read.
  json.key("changed_since_scan");
  json.number(report->changed_since_scan);
  json.key("groups");
  json.begin_array();
  for (const DuplicateGroup& group : report->groups) {
    json.begin_object();
    json.key("paths");
    json.begin_array();
    for (const std::string& path : group.paths) {
      if (!pieces.pass()) return false;
      json.string(lossy_text_of_native_bytes(path));
    }
    json.end_array();
    json.key("size");
    json.number(group.size);
    json.end_object();
  }
  json.end_array();
  json.key("hardlinks_skipped");
  json.number(report->hardlinks_skipped);
  json.key("skipped");
  json.number(report->skipped);
  json.end_object();
  return true;
}

// The folder tree, nested: each folder an object of its "bytes", the objects of its subfolders
// in "folders" (largest first) and its "name"; the scanned folder is named as typed. A folder at
// the depth asked for has no "folders": its subfolders were not listed, which an empty list would
// deny.
bool write_folder_tree(PrettyJson& json, const EntryTree& tree, const FolderTreeReport& report,
                       std::string_view scan_path, Pieces& pieces) {
  std::vector<EntryId> open;  // the folders whose "folders" list is open, outermost first
  auto write_name = [&](EntryId id) {
    json.key("name");
    json.string(id == 0 ? scan_path : tree.name_of(id));
    json.end_object();
  };
  auto close = [&] {
    json.end_array();
    write_name(open.back());
    open.pop_back();
  };
  for (const FolderTreeRow& row : *report.rows) {
    while (open.size() > row.depth) close();
    json.begin_object();
    json.key("bytes");
    json.number(tree.measured_size(row.id));
    if (row.depth < report.depth) {
      json.key("folders");
      json.begin_array();
      open.push_back(row.id);
    } else {
      write_name(row.id);
    }
    if (!pieces.pass()) return false;
  }
  while (!open.empty()) close();
  return true;
}

// A breakdown's text members: null where the row has no name, and "folders": true on the row
// of the folders' own space.
void optional_string(PrettyJson& json, std::string_view key, const BreakdownRow& row, std::string_view value) {
  json.key(key);
  if (row.kind == RowKind::Folders || (row.kind == RowKind::NoName && value.empty())) {
    json.literal("null");
  } else {
    json.string(value);
  }
}

void folders_mark(PrettyJson& json, const BreakdownRow& row) {
  if (row.kind != RowKind::Folders) return;
  json.key("folders");
  json.literal("true");
}

void optional_days(PrettyJson& json, std::string_view key, std::optional<std::uint32_t> days) {
  json.key(key);
  if (days) {
    json.number(std::uint64_t{*days});
  } else {
    json.literal("null");
  }
}

// The breakdowns asked for, every row of each (--top does not cut them), keys in byte order.
void write_breakdowns(PrettyJson& json, const Breakdowns& breakdowns) {
  if (breakdowns.asked.age) {
    json.key("by_age");
    json.begin_array();
    for (const BreakdownRow& row : breakdowns.by_age) {
      json.begin_object();
      optional_string(json, "age", row, row.key);
      json.key("bytes");
      json.number(row.bytes);
      json.key("files");
      json.number(row.files);
      folders_mark(json, row);
      optional_days(json, "from_days", row.from_days);
      optional_days(json, "to_days", row.to_days);
      json.end_object();
    }
    json.end_array();
  }
  if (breakdowns.asked.owner) {
    json.key("by_owner");
    json.begin_array();
    for (const BreakdownRow& row : breakdowns.by_owner) {
      json.begin_object();
      json.key("bytes");
      json.number(row.bytes);
      json.key("files");
      json.number(row.files);
      folders_mark(json, row);
      optional_string(json, "id", row, row.id);
      optional_string(json, "owner", row, row.key);
      json.end_object();
    }
    json.end_array();
  }
  if (breakdowns.asked.type) {
    json.key("by_type");
    json.begin_array();
    for (const BreakdownRow& row : breakdowns.by_type) {
      json.begin_object();
      json.key("bytes");
      json.number(row.bytes);
      json.key("files");
      json.number(row.files);
      folders_mark(json, row);
      optional_string(json, "type", row, row.key);
      json.end_object();
    }
    json.end_array();
  }
}

}  // namespace

bool write_json_report(const JsonReportInputs& in, const TextSink& sink) {
  std::string out;
  Pieces pieces(out, sink);
  PrettyJson json(out);
  json.begin_object();
  // Only a run that asked for breakdowns has them: a report without --by stays as it always was.
  if (in.breakdowns != nullptr) write_breakdowns(json, *in.breakdowns);
  json.key("bytes");
  json.number(in.tree.measured_size(0));
  if (in.tree.measured_size(0) == SATURATED_BYTES) {
    json.key("bytes_saturated");
    json.literal("true");
  }
  json.key("changes");
  if (!write_changes(json, in.changes, pieces)) return false;
  json.key("duplicates");
  if (!write_duplicates(json, in.duplicates, pieces)) return false;
  // What the scan left out, only when it left something out: a full scan's report stays as it
  // always was.
  const LeftOut& left_out = in.tree.left_out();
  if (!left_out.excluded().empty()) {
    json.key("excluded_entries");
    json.number(std::uint64_t{left_out.excluded().size()});
  }
  json.key("files");
  json.number(count_files(in.tree));
  // Only a comparison has folder changes: a report without one stays as it always was.
  if (in.changes.compared()) {
    json.key("folder_changes");
    if (!write_folder_changes(json, in.changes, pieces)) return false;
  }
  if (in.folder_tree.rows != nullptr) {
    json.key("folder_tree");
    if (!write_folder_tree(json, in.tree, in.folder_tree, in.scan_path, pieces)) return false;
  }
  json.key("root");
  json.string(lossy_text_of_native_bytes(in.scan_path));
  // Only a report of the space on disk says so: a report of lengths stays as it always was.
  if (in.tree.measure() == SizeMeasure::OnDisk) {
    json.key("sizes");
    json.string("on disk");
  }
  if (!left_out.mount_points().empty()) {
    json.key("skipped_mount_points");
    json.begin_array();
    for (const std::string& path : skipped_mount_paths(in.tree)) json.string(path);
    json.end_array();
  }
  json.key("unreadable_folders");
  json.number(in.unreadable_folders);
  // Named only when there are any, so that the report of a complete scan stays as it was.
  if (const std::vector<EntryId> unreadable = unreadable_folders(in.tree); !unreadable.empty()) {
    json.key("unreadable_paths");
    json.begin_array();
    for (const EntryId id : unreadable) json.string(in.tree.path_of(id));
    json.end_array();
  }
  json.key("version");
  json.number(std::uint64_t{1});
  json.end_object();
  return pieces.finish();
}

bool write_json_report(const ReportContext& context, const TextSink& sink) {
  const ScanResult& scan = context.scan;
  const JsonReportInputs inputs{scan.provenance.root_typed, scan.tree,
                                scan.unreadable_folders,    context.changes,
                                context.duplicates,         context.folder_tree,
                                context.breakdowns};
  return write_json_report(inputs, sink);
}

}  // namespace zds
