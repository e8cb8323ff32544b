#include "report/html_report.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "insights/json_text.h"
#include "insights/reclaimable.h"
#include "platform/unicode.h"
#include "report/html_assets.h"
#include "report/report_context.h"

namespace zds {
namespace {

// The type of a file for its colour: the lower-case text after the last dot, empty when there
// is none, the dot starts the name (".profile") or the text is too long to be a type. Version
// numbers after the type are passed over, so that "libz.so.1.2.13" is of type "so".
std::string file_type(std::string_view name) {
  constexpr std::size_t LONGEST_TYPE = 16;
  const auto all_digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::size_t dot = name.rfind('.');
  while (dot != std::string_view::npos && dot > 0 && all_digits(name.substr(dot + 1))) {
    const std::size_t before = name.rfind('.', dot - 1);
    if (before == std::string_view::npos || before == 0) break;
    name = name.substr(0, dot);
    dot = before;
  }
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > LONGEST_TYPE) return {};
  std::string type(name.substr(dot + 1));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return type;
}

// The types with the largest totals over all files, at most TREEMAP_TYPES, largest first.
std::vector<std::pair<std::string, std::uint64_t>> largest_types(const EntryTree& tree) {
  std::unordered_map<std::string, std::uint64_t> totals;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id) && tree.counted_size(id) > 0) totals[file_type(tree.name_of(id))] += tree.measured_size(id);
  }
  std::vector<std::pair<std::string, std::uint64_t>> types(totals.begin(), totals.end());
  const auto larger = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
  const std::size_t shown = std::min(types.size(), TREEMAP_TYPES);
  std::partial_sort(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(shown), types.end(), larger);
  types.resize(shown);
  return types;
}

// The unreadable folders at or below each folder, itself included; empty when the scan has none.
std::vector<std::uint32_t> unreadable_counts(const EntryTree& tree, std::uint64_t unreadable_folders) {
  std::vector<std::uint32_t> counts;
  if (unreadable_folders == 0) return counts;
  counts.assign(tree.len(), 0);
  // A parent's id is below its children's, so one pass from the end adds each count to its parent.
  for (EntryId id = tree.len(); id-- > 0;) {
    if (tree.is_folder(id) && (tree.flags(id) & UNREADABLE) != 0) ++counts[id];
    const EntryId parent = tree.parent(id);
    if (parent != NO_PARENT) counts[parent] += counts[id];
  }
  return counts;
}

// At least the bytes of an entry's text in the page: its name as escaped there, its numbers at
// their longest, and the punctuation.
std::uint64_t entry_bytes(const EntryTree& tree, EntryId id, std::string& scratch) {
  scratch.clear();
  append_json_string_for_html(scratch, tree.name_of(id));
  // [name,size,type], or [name,size,files,[],count,bytes,unreadable,0|1], and the comma before.
  constexpr std::uint64_t FILE_REST = 1 + 20 + 1 + 2 + 2 + 1;
  constexpr std::uint64_t FOLDER_REST = 1 + 20 + 1 + 10 + 4 + 10 + 1 + 20 + 1 + 10 + 2 + 1 + 1;
  return scratch.size() + (tree.is_folder(id) ? FOLDER_REST : FILE_REST);
}

// Marks the entries the page carries: the root, and every entry that covers at least one pixel
// when its folder fills the map and whose folder is carried; of those the largest, while they
// are at most max_entries and their text at most max_bytes (ties at the cut all go, so that the
// caps hold). Unreadable folders and those that hold them are candidates whatever their size,
// and come before the others.
std::vector<std::uint8_t> select_entries(const EntryTree& tree, const ChildIndex& index, const TreemapLimits& limits,
                                         const std::vector<std::uint32_t>& unreadable) {
  const auto pinned = [&](EntryId id) { return !unreadable.empty() && unreadable[id] > 0; };
  std::vector<std::uint8_t> kept(tree.len(), 0);
  kept[0] = 1;
  // Ranked largest first, those that must be seen before all.
  struct Ranked {
    std::uint64_t size;
    EntryId id;
    bool pinned;
    bool operator>(const Ranked& other) const { return pinned != other.pinned ? pinned : size > other.size; }
    bool ties(const Ranked& other) const { return pinned == other.pinned && size == other.size; }
  };
  std::vector<Ranked> ranked;
  std::vector<EntryId> folders{0};
  const std::uint64_t pixels = std::max<std::uint64_t>(limits.map_pixels, 1);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const std::uint64_t total = tree.measured_size(folders[f]);
    const std::uint64_t least = total / pixels + (total % pixels != 0 ? 1 : 0);
    for (const EntryId child : children_of(index, folders[f])) {
      const std::uint64_t size = tree.counted_size(child);
      if (!pinned(child) && (size == 0 || size < least)) continue;
      ranked.push_back({tree.measured_size(child), child, pinned(child)});
      if (tree.is_folder(child)) folders.push_back(child);
    }
  }
  std::string scratch;
  if (ranked.size() <= limits.max_entries) {
    std::uint64_t bytes = 0;
    for (const Ranked& r : ranked) bytes += entry_bytes(tree, r.id, scratch);
    if (bytes <= limits.max_bytes) {
      for (const Ranked& r : ranked) kept[r.id] = 1;
      return kept;
    }
  }
  // Only the first max_entries + 1 need an order: the entry after the last that may be kept
  // shows where the cut falls.
  const std::size_t ordered = std::min<std::size_t>(ranked.size(), limits.max_entries + 1);
  const auto by_rank = [](const Ranked& a, const Ranked& b) { return a > b; };
  if (ordered < ranked.size()) std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(ordered - 1), ranked.end(), by_rank);
  std::sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(ordered), by_rank);
  std::size_t cut = 0;
  std::uint64_t bytes = 0;
  while (cut < ordered && cut < limits.max_entries) {
    bytes += entry_bytes(tree, ranked[cut].id, scratch);
    if (bytes > limits.max_bytes) break;
    ++cut;
  }
  if (cut < ranked.size()) {
    while (cut > 0 && ranked[cut - 1].ties(ranked[cut])) --cut;
  }
  // A folder is never smaller than its children, nor less pinned, so every carried entry's
  // folder is carried too.
  for (std::size_t i = 0; i < cut; ++i) kept[ranked[i].id] = 1;
  return kept;
}

// One breakdown as the page's bar chart: [label, bytes, files] rows, at most `shown` of them and
// then one for the rest.
void breakdown_rows(std::string& out, const std::vector<BreakdownRow>& rows, const char* no_name, const char* others,
                    std::size_t shown) {
  out += '[';
  const auto row = [&out](std::string_view label, std::uint64_t bytes, std::uint64_t files) {
    if (out.back() != '[') out += ',';
    out += '[';
    append_json_string_for_html(out, label);
    out += ',';
    append_decimal(out, bytes);
    out += ',';
    append_decimal(out, files);
    out += ']';
  };
  std::uint64_t rest_bytes = 0;
  std::uint64_t rest_files = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i < shown) {
      row(utf8_lossy(row_label(rows[i], no_name)), rows[i].bytes, rows[i].files);
    } else {
      rest_bytes = __builtin_add_overflow(rest_bytes, rows[i].bytes, &rest_bytes) ? SATURATED_BYTES : rest_bytes;
      rest_files += rows[i].files;
    }
  }
  if (rows.size() > shown) row("(" + std::to_string(rows.size() - shown) + " more " + others + ")", rest_bytes, rest_files);
  out += ']';
}

void breakdowns_member(std::string& out, const Breakdowns& breakdowns) {
  out += "\"by\":{";
  const char* comma = "";
  if (breakdowns.asked.age) {
    out += "\"age\":";
    breakdown_rows(out, breakdowns.by_age, "unknown", "ages", breakdowns.by_age.size());
    comma = ",";
  }
  if (breakdowns.asked.owner) {
    out += comma;
    out += "\"owner\":";
    breakdown_rows(out, breakdowns.by_owner, "(unknown)", "owners", TREEMAP_BARS);
    comma = ",";
  }
  if (breakdowns.asked.type) {
    out += comma;
    out += "\"type\":";
    breakdown_rows(out, breakdowns.by_type, "(no type)", "types", TREEMAP_BARS);
  }
  out += "},";
}

// The folders of --reclaimable, for the map to highlight: each as the names from the root down
// (the page finds its cell by them), its rule and what of it could go.
void reclaim_member(std::string& out, const EntryTree& tree, const ReclaimReport& report) {
  out += "\"reclaim\":{\"bytes\":";
  append_decimal(out, report.bytes);
  out += ",\"folders\":[";
  std::vector<EntryId> chain;
  for (const ReclaimMatch& match : report.matches) {
    if (out.back() != '[') out += ',';
    chain.clear();
    for (EntryId id = match.folder; id != 0; id = tree.parent(id)) chain.push_back(id);
    out += "[[";
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      if (at != chain.rbegin()) out += ',';
      append_json_string_for_html(out, tree.name_of(*at));
    }
    out += "],";
    append_json_string_for_html(out, rule_name(match.rule));
    out += ',';
    append_decimal(out, match.bytes);
    out += ',';
    append_decimal(out, match.files);
    out += ']';
  }
  out += "]},";
}

class TreemapWriter {
 public:
  TreemapWriter(const HtmlReportInputs& in, std::string& out) : in_(in), tree_(in.scan.tree), out_(out) {}

  void header() {
    const auto member = [this](std::string_view key, std::uint64_t value) {
      out_ += '"';
      out_ += key;
      out_ += "\":";
      append_decimal(out_, value);
      out_ += ',';
    };
    out_ += '{';
    if (in_.breakdowns != nullptr) breakdowns_member(out_, *in_.breakdowns);
    member("bytes", tree_.measured_size(0));
    // What the scan left out, only when it left something out.
    const LeftOut& left_out = tree_.left_out();
    if (!left_out.excluded().empty()) member("excluded", left_out.excluded().size());
    member("files", count_files(tree_));
    member("folders", count_folders(tree_));
    out_ += "\"method\":";
    append_json_string_for_html(out_, in_.scan.method == ScanMethod::Mft ? "MFT" : "directory walk");
    out_ += ",\"path\":";
    append_json_string_for_html(out_, utf8_lossy(in_.scan_path));
    out_ += ',';
    if (in_.reclaimable != nullptr) reclaim_member(out_, tree_, *in_.reclaimable);
    member("scanned", in_.scanned_at);
    out_ += "\"sep\":";
    append_json_string_for_html(out_, std::string_view(&PATH_SEPARATOR, 1));
    if (tree_.measure() == SizeMeasure::OnDisk) out_ += ",\"sizes\":\"on disk\"";
    if (!left_out.mount_points().empty()) {
      out_ += ",\"skipped\":[";
      const char* comma = "";
      for (const std::string& path : skipped_mount_paths(tree_)) {
        out_ += comma;
        append_json_string_for_html(out_, path);
        comma = ",";
      }
      out_ += ']';
    }
    out_ += ",\"types\":[";
    for (std::size_t i = 0; i < types_.size(); ++i) {
      out_ += i == 0 ? "[" : ",[";
      append_json_string_for_html(out_, types_[i].first);
      out_ += ',';
      append_decimal(out_, types_[i].second);
      out_ += ']';
    }
    out_ += "],";
    member("unreadable", in_.unreadable_folders);
    out_ += "\"tree\":";
  }

  // The carried tree, depth first without recursion: scans hold chains of folders thousands
  // deep.
  bool tree(Pieces& pieces) {
    const std::vector<std::uint8_t> kept = select_entries(tree_, in_.index, in_.limits, unreadable_);
    std::vector<Frame> open;
    open.push_back(open_folder(0));
    while (!open.empty()) {
      Frame& frame = open.back();
      if (frame.next == frame.children.size()) {
        out_ += "],";
        append_decimal(out_, frame.smaller_count);
        out_ += ',';
        append_decimal(out_, frame.smaller_bytes);
        if (frame.unreadable > 0) {
          out_ += ',';
          append_decimal(out_, frame.unreadable);
          out_ += (tree_.flags(frame.id) & UNREADABLE) != 0 ? ",1" : ",0";
        }
        out_ += ']';
        open.pop_back();
        continue;
      }
      const EntryId child = frame.children[frame.next++];
      if (kept[child] == 0) {
        ++frame.smaller_count;
        frame.smaller_bytes += tree_.counted_size(child);
        continue;
      }
      if (frame.written++ > 0) out_ += ',';
      if (tree_.is_folder(child)) {
        open.push_back(open_folder(child));
      } else {
        file(child);
      }
      if (!pieces.pass()) return false;
    }
    out_ += '}';
    return true;
  }

 private:
  struct Frame {
    EntryId id;
    std::uint32_t unreadable;  // folders at or below this one
    std::span<const EntryId> children;
    std::size_t next = 0;
    std::uint64_t written = 0;
    std::uint64_t smaller_count = 0;
    std::uint64_t smaller_bytes = 0;
  };

  Frame open_folder(EntryId id) {
    out_ += '[';
    append_json_string_for_html(out_, tree_.name_of(id));
    out_ += ',';
    append_decimal(out_, tree_.measured_size(id));
    out_ += ',';
    append_decimal(out_, file_counts_[id]);
    out_ += ",[";
    return Frame{id, unreadable_.empty() ? 0 : unreadable_[id], children_of(in_.index, id)};
  }

  void file(EntryId id) {
    out_ += '[';
    append_json_string_for_html(out_, tree_.name_of(id));
    out_ += ',';
    append_decimal(out_, tree_.measured_size(id));
    const std::string type = file_type(tree_.name_of(id));
    const auto found = std::find_if(types_.begin(), types_.end(), [&](const auto& t) { return t.first == type; });
    out_ += found == types_.end() ? ",-1]" : "," + std::to_string(found - types_.begin()) + "]";
  }

  const HtmlReportInputs& in_;
  const EntryTree& tree_;
  std::string& out_;
  const std::vector<std::pair<std::string, std::uint64_t>> types_ = largest_types(tree_);
  const std::vector<std::uint32_t> file_counts_ = file_counts(tree_);
  const std::vector<std::uint32_t> unreadable_ = unreadable_counts(tree_, in_.unreadable_folders);
};

// The page's Content-Security-Policy: nothing may load or connect; only the page's own scripts
// and style, named by their hashes, may run.
std::string content_security_policy() {
  std::string csp = "default-src 'none'; script-src 'sha256-";
  csp += html_assets::MAP_SCRIPT_SHA256;
  csp += "' 'sha256-";
  csp += html_assets::PANELS_SCRIPT_SHA256;
  csp += "'; style-src 'sha256-";
  csp += html_assets::STYLE_SHA256;
  csp += "'; base-uri 'none'; form-action 'none'";
  return csp;
}

}  // namespace

bool write_treemap_data(const HtmlReportInputs& inputs, const TextSink& sink) {
  std::string out;
  Pieces pieces(out, sink);
  TreemapWriter writer(inputs, out);
  writer.header();
  return writer.tree(pieces) && pieces.finish();
}

bool write_html_report(const HtmlReportInputs& inputs, const TextSink& sink) {
  // The template's markers in the order they appear; the data goes in as it is written.
  std::string_view page = html_assets::PAGE;
  const auto take_until = [&page](std::string_view marker) {
    const std::size_t at = page.find(marker);
    const std::string_view before = page.substr(0, at);
    page.remove_prefix(at == std::string_view::npos ? page.size() : at + marker.size());
    return before;
  };
  std::string head(take_until("{{csp}}"));
  head += content_security_policy();
  head += take_until("{{style}}");
  head += html_assets::STYLE;
  head += take_until("{{data}}");
  if (!sink(head)) return false;
  if (!write_treemap_data(inputs, sink)) return false;
  std::string tail(take_until("{{map_script}}"));
  tail += html_assets::MAP_SCRIPT;
  tail += take_until("{{panels_script}}");
  tail += html_assets::PANELS_SCRIPT;
  tail += page;
  return sink(tail);
}

bool write_html_report(const ReportContext& context, const TextSink& sink) {
  const ScanResult& scan = context.scan;
  HtmlReportInputs inputs{scan.provenance.root_typed, scan, scan.index, scan.unreadable_folders,
                          scan.provenance.started_at};
  inputs.breakdowns = context.breakdowns;
  inputs.reclaimable = context.reclaimable;
  return write_html_report(inputs, sink);
}

}  // namespace zds
