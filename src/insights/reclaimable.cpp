// The reclaimable rules over a finished scan: two passes in path order. The first notes the
// marker files each folder holds (package.json, Cargo.toml, CMakeCache.txt, CACHEDIR.TAG, ...);
// the second decides every folder from its name, its place and the markers of its parent and
// its own, and every file from the folder it lies in. A folder's decision is kept (by its rank
// among the folders) for what lies below it, so nothing below a matched folder matches again.
#include "insights/reclaimable.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "insights/duplicate_reader.h"
#include "model/totals.h"
#include "platform/file_time.h"

namespace zds {
namespace {

constexpr std::uint64_t SECONDS_PER_DAY = 86'400;
constexpr std::uint32_t NONE = 0xFFFF'FFFF;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b, bool fold_case) {
  if (a.size() != b.size()) return false;
  if (!fold_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ends_with(std::string_view name, std::string_view suffix, bool fold_case) {
  return name.size() > suffix.size() && same_name(name.substr(name.size() - suffix.size()), suffix, fold_case);
}

// The marker files a folder holds, by their entry ids (0: none; the root is never a file).
struct Markers {
  EntryId cache_tag = 0;
  EntryId cmake_cache = 0;
  EntryId package_json = 0;
  EntryId cargo_toml = 0;
  EntryId gradle = 0;
  EntryId csproj = 0;
};

// A folder whose files a rule judges one by one: a temporary folder (files older than `days`)
// or apt's archive (its .deb files, not below).
struct Zone {
  ReclaimRule rule;
  EntryId location;
  std::uint64_t days;  // 0: apt's .deb files, whatever their age
  std::string evidence;
  std::uint32_t row = NONE;
};

// What a folder's decision leaves to what it holds.
struct FolderState {
  std::uint32_t row = NONE;   // the match that covers it
  std::uint32_t zone = NONE;  // the zone its files lie in
};

class Matcher {
 public:
  explicit Matcher(const ReclaimInputs& in) : in_(in), tree_(in.scan.tree), fold_(in.place.fold_case) {}

  ReclaimReport run();

 private:
  bool is(std::string_view name, std::string_view wanted) const { return same_name(name, wanted, fold_); }
  std::string_view own_name(EntryId id) const;
  std::size_t depth_of(EntryId id) const;
  // The name `up` levels above `id` (0: its own), reaching into the scanned folder's place; none
  // above the top.
  std::optional<std::string_view> name_above(EntryId id, std::size_t up) const;
  // Whether the folder `up` levels above `id` (0: `id` itself) lies at `pattern` ("*" for any
  // one name) below the root of a volume.
  bool at_volume_location(EntryId id, std::initializer_list<std::string_view> pattern, std::size_t up = 0) const;
  // Whether the names above the folder `up` levels above `id` are `pattern`, nearest last,
  // wherever they lie.
  bool below(EntryId id, std::initializer_list<std::string_view> pattern, std::size_t up = 0) const;

  void note_markers();
  const Markers* markers_of(EntryId folder) const;
  bool has_cache_tag(EntryId folder, std::string& evidence) const;
  std::optional<ReclaimRule> folder_rule(EntryId folder, std::string& evidence) const;
  // The rules that name a folder by its place alone, for the folder `up` levels above `id`.
  std::optional<ReclaimRule> place_rule(EntryId id, std::size_t up, std::string& evidence) const;
  std::optional<Zone> zone_at(EntryId id, std::size_t up) const;
  // The scanned folder lies inside a matched folder or a zone above it: all of it is covered.
  void visit_root(FolderState& state);
  void note_copies();
  void visit_folder(EntryId id);
  void visit_file(EntryId id);
  std::uint32_t add_row(EntryId folder, ReclaimRule rule, std::string evidence);
  void mark(EntryId id, std::uint32_t row);

  const ReclaimInputs& in_;
  const EntryTree& tree_;
  bool fold_;
  std::unordered_map<EntryId, Markers> markers_;
  std::vector<FolderState> states_;
  std::vector<Zone> zones_;
  std::unordered_map<std::string, std::string> copies_;  // each copy beyond the first: the first's path
  std::unordered_set<std::uint64_t> copy_sizes_;
  std::unordered_map<EntryId, std::uint32_t> copy_rows_;  // by the folder that holds the copies
  std::vector<ReclaimMatch> rows_;
  std::vector<std::uint8_t> entry_rules_;  // only with mark_entries
};

std::string_view Matcher::own_name(EntryId id) const {
  if (id != 0) return tree_.name_of(id);
  return in_.place.names.empty() ? std::string_view() : std::string_view(in_.place.names.back());
}

std::size_t Matcher::depth_of(EntryId id) const {
  std::size_t depth = in_.place.names.size();
  for (EntryId at = id; at != 0; at = tree_.parent(at)) ++depth;
  return depth;
}

std::optional<std::string_view> Matcher::name_above(EntryId id, std::size_t up) const {
  EntryId at = id;
  for (; up > 0 && at != 0; --up) at = tree_.parent(at);
  if (up == 0) return own_name(at);
  const std::vector<std::string>& names = in_.place.names;
  if (up >= names.size()) return std::nullopt;
  return std::string_view(names[names.size() - 1 - up]);
}

bool Matcher::at_volume_location(EntryId id, std::initializer_list<std::string_view> pattern, std::size_t up) const {
  const std::size_t depth = depth_of(id);
  if (depth < pattern.size() + up) return false;
  const std::vector<std::size_t>& roots = in_.place.volume_roots;
  if (std::find(roots.begin(), roots.end(), depth - up - pattern.size()) == roots.end()) return false;
  std::size_t level = up + pattern.size();
  for (const std::string_view wanted : pattern) {
    const auto name = name_above(id, --level);
    if (!name || (wanted != "*" && !is(*name, wanted))) return false;
  }
  return true;
}

bool Matcher::below(EntryId id, std::initializer_list<std::string_view> pattern, std::size_t up) const {
  std::size_t level = up + pattern.size();
  for (const std::string_view wanted : pattern) {
    const auto name = name_above(id, level--);
    if (!name || !is(*name, wanted)) return false;
  }
  return true;
}

void Matcher::note_markers() {
  for (EntryId id = 1; id < tree_.len(); ++id) {
    if (tree_.is_folder(id)) continue;
    const std::string_view name = tree_.name_of(id);
    EntryId Markers::*field = nullptr;
    if (ends_with(name, ".csproj", fold_)) {
      field = &Markers::csproj;
    } else if (name.size() < 10 || name.size() > 16) {
      // Most names are none of the others: the length alone settles them.
    } else if (is(name, "CACHEDIR.TAG")) {
      field = &Markers::cache_tag;
    } else if (is(name, "CMakeCache.txt")) {
      field = &Markers::cmake_cache;
    } else if (is(name, "package.json")) {
      field = &Markers::package_json;
    } else if (is(name, "Cargo.toml")) {
      field = &Markers::cargo_toml;
    } else if (is(name, "build.gradle") || is(name, "build.gradle.kts")) {
      field = &Markers::gradle;
    }
    if (field == nullptr) continue;
    EntryId& marker = markers_[tree_.parent(id)].*field;
    if (marker == 0) marker = id;
  }
}

const Markers* Matcher::markers_of(EntryId folder) const {
  if (folder == NO_PARENT) return nullptr;
  const auto it = markers_.find(folder);
  return it == markers_.end() ? nullptr : &it->second;
}

bool Matcher::has_cache_tag(EntryId folder, std::string& evidence) const {
  const Markers* own = markers_of(folder);
  if (own == nullptr || own->cache_tag == 0 || tree_.length(own->cache_tag) < CACHEDIR_TAG_SIGNATURE.size()) {
    return false;
  }
  const auto start = in_.read_start(tree_, own->cache_tag, CACHEDIR_TAG_SIGNATURE.size(), in_.read_context);
  if (!start || *start != CACHEDIR_TAG_SIGNATURE) return false;
  evidence = tree_.raw_path_of(own->cache_tag);
  return true;
}

std::optional<ReclaimRule> Matcher::place_rule(EntryId id, std::size_t up, std::string& evidence) const {
  const auto above = name_above(id, up);
  if (!above) return std::nullopt;
  const std::string_view name = *above;
  const bool linux_places = !in_.place.windows;
  auto fixed = [&](ReclaimRule rule, std::string text) {
    evidence = std::move(text);
    return rule;
  };
  if (is(name, "$Recycle.Bin") && at_volume_location(id, {"$Recycle.Bin"}, up)) {
    return fixed(ReclaimRule::Trash, "$Recycle.Bin at a volume's root");
  }
  if (linux_places && name.size() > 7 && name.substr(0, 7) == ".Trash-" &&
      name.find_first_not_of("0123456789", 7) == std::string_view::npos && at_volume_location(id, {name}, up)) {
    return fixed(ReclaimRule::Trash, ".Trash-UID at a volume's root");
  }
  if (linux_places && name == "Trash" && below(id, {".local", "share"}, up)) {
    return fixed(ReclaimRule::Trash, "~/.local/share/Trash");
  }
  if (is(name, "_cacache") && (below(id, {".npm"}, up) || below(id, {"npm-cache"}, up))) {
    return fixed(ReclaimRule::PackageCache, "npm's _cacache");
  }
  if (linux_places && name == "pip" && below(id, {".cache"}, up)) {
    return fixed(ReclaimRule::PackageCache, "~/.cache/pip");
  }
  if (is(name, "Cache") && below(id, {"AppData", "Local", "pip"}, up)) {
    return fixed(ReclaimRule::PackageCache, "AppData\\Local\\pip\\Cache");
  }
  if (is(name, "cache") && below(id, {".cargo", "registry"}, up)) {
    return fixed(ReclaimRule::PackageCache, "~/.cargo/registry/cache");
  }
  if (is(name, "v3-cache") && below(id, {"NuGet"}, up)) return fixed(ReclaimRule::PackageCache, "NuGet's v3-cache");
  if (is(name, "Download") && at_volume_location(id, {"Windows", "SoftwareDistribution", "Download"}, up)) {
    return fixed(ReclaimRule::PackageCache, "Windows\\SoftwareDistribution\\Download");
  }
  if (is(name, "Windows.old") && at_volume_location(id, {"Windows.old"}, up)) {
    return fixed(ReclaimRule::OldWindows, "Windows.old at a volume's root");
  }
  return std::nullopt;
}

std::optional<ReclaimRule> Matcher::folder_rule(EntryId id, std::string& evidence) const {
  if (has_cache_tag(id, evidence)) return ReclaimRule::CacheTag;
  if (const auto rule = place_rule(id, 0, evidence)) return rule;
  const std::string_view name = own_name(id);
  const EntryId parent = id == 0 ? NO_PARENT : tree_.parent(id);
  const Markers* beside = markers_of(parent);
  auto marked = [&](EntryId marker) {
    if (marker == 0) return false;
    evidence = tree_.raw_path_of(marker);
    return true;
  };
  if (beside != nullptr) {
    if ((is(name, "node_modules") && marked(beside->package_json)) ||
        (is(name, "target") && marked(beside->cargo_toml)) ||
        ((is(name, "build") || is(name, ".gradle")) && marked(beside->gradle)) ||
        (is(name, "obj") && marked(beside->csproj))) {
      return ReclaimRule::BuildOutput;
    }
  }
  if (const Markers* own = markers_of(id); own != nullptr && marked(own->cmake_cache)) return ReclaimRule::BuildOutput;
  if (is(name, "__pycache__")) {
    evidence = "__pycache__";
    return ReclaimRule::BuildOutput;
  }
  return std::nullopt;
}

std::optional<Zone> Matcher::zone_at(EntryId id, std::size_t up) const {
  const auto above = name_above(id, up);
  if (!above) return std::nullopt;
  const std::string_view name = *above;
  const bool linux_places = !in_.place.windows;
  // apt's .deb files lie in the archive itself, never below it.
  if (linux_places && up == 0 && name == "archives" && at_volume_location(id, {"var", "cache", "apt", "archives"})) {
    return Zone{ReclaimRule::PackageCache, id, 0, "/var/cache/apt/archives (its .deb files)"};
  }
  if (linux_places && name == "tmp" && at_volume_location(id, {"tmp"}, up)) {
    return Zone{ReclaimRule::Temp, id, 10, "/tmp (not modified for 10 days)"};
  }
  if (linux_places && name == "tmp" && at_volume_location(id, {"var", "tmp"}, up)) {
    return Zone{ReclaimRule::Temp, id, 30, "/var/tmp (not modified for 30 days)"};
  }
  if (is(name, "Temp") && at_volume_location(id, {"Windows", "Temp"}, up)) {
    return Zone{ReclaimRule::Temp, id, 7, "Windows\\Temp (not modified for 7 days)"};
  }
  if (is(name, "Temp") && at_volume_location(id, {"Users", "*", "AppData", "Local", "Temp"}, up)) {
    return Zone{ReclaimRule::Temp, id, 7, "Users\\*\\AppData\\Local\\Temp (not modified for 7 days)"};
  }
  return std::nullopt;
}

void Matcher::note_copies() {
  if (in_.duplicates == nullptr) return;
  for (const DuplicateGroup& group : in_.duplicates->groups) {
    copy_sizes_.insert(group.size);
    for (std::size_t k = 1; k < group.paths.size(); ++k) copies_.emplace(group.paths[k], group.paths[0]);
  }
}

void Matcher::mark(EntryId id, std::uint32_t row) {
  if (!entry_rules_.empty()) entry_rules_[id] = static_cast<std::uint8_t>(rows_[row].rule);
}

std::uint32_t Matcher::add_row(EntryId folder, ReclaimRule rule, std::string evidence) {
  rows_.push_back({folder, rule, std::move(evidence), 0, 0});
  return static_cast<std::uint32_t>(rows_.size() - 1);
}

void Matcher::visit_root(FolderState& state) {
  // Only places on the scanned folder's own volume: a volume mounted inside /tmp is no part of
  // what a cleaner of /tmp removes.
  const std::vector<std::size_t>& roots = in_.place.volume_roots;
  const std::size_t nearest_root = roots.empty() ? 0 : *std::max_element(roots.begin(), roots.end());
  for (std::size_t up = 1; up <= in_.place.names.size() - nearest_root; ++up) {
    std::string evidence;
    if (const auto rule = place_rule(0, up, evidence)) {
      state.row = add_row(0, *rule, std::move(evidence));
      rows_[state.row].bytes = tree_.counted_size(0);
      return;
    }
    if (auto zone = zone_at(0, up)) {
      zone->location = 0;
      state.zone = static_cast<std::uint32_t>(zones_.size());
      zones_.push_back(std::move(*zone));
      return;
    }
  }
}

void Matcher::visit_folder(EntryId id) {
  const ChildIndex& index = in_.scan.index;
  FolderState state;
  if (id == 0) {
    visit_root(state);
  } else {
    state = states_[index.folder_rank(tree_.parent(id))];
  }
  if (state.row == NONE) {
    std::string evidence;
    if (const auto rule = folder_rule(id, evidence)) {
      state.row = add_row(id, *rule, std::move(evidence));
      rows_[state.row].bytes = tree_.counted_size(id);
    } else if (state.zone != NONE) {
      // Zones do not nest: the outer one judges every file below it.
    } else if (auto zone = zone_at(id, 0)) {
      state.zone = static_cast<std::uint32_t>(zones_.size());
      zones_.push_back(std::move(*zone));
    }
  }
  if (state.row != NONE) mark(id, state.row);
  states_[index.folder_rank(id)] = state;
}

void Matcher::visit_file(EntryId id) {
  const EntryId parent = tree_.parent(id);
  const FolderState& state = states_[in_.scan.index.folder_rank(parent)];
  if (state.row != NONE) {
    ++rows_[state.row].files;
    mark(id, state.row);
    return;
  }
  if (state.zone != NONE) {
    Zone& zone = zones_[state.zone];
    bool matched = false;
    if (zone.days == 0) {
      matched = parent == zone.location && ends_with(tree_.name_of(id), ".deb", fold_);
    } else {
      const auto now = static_cast<std::int64_t>(in_.scan.provenance.started_at);
      const std::int64_t modified = tree_.modified(id);
      // A file whose time the scan never learnt is left alone, as is one written after the scan began.
      // The age in unsigned arithmetic, which holds it even from the earliest time a file can give.
      matched = modified != NO_TIME && now >= modified &&
                static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(modified) >= zone.days * SECONDS_PER_DAY;
    }
    if (matched) {
      if (zone.row == NONE) zone.row = add_row(zone.location, zone.rule, zone.evidence);
      ReclaimMatch& row = rows_[zone.row];
      row.bytes += tree_.counted_size(id);
      ++row.files;
      mark(id, zone.row);
      return;
    }
  }
  if (copies_.empty() || copy_sizes_.count(tree_.length(id)) == 0) return;
  const auto copy = copies_.find(tree_.raw_path_of(id));
  if (copy == copies_.end()) return;
  auto [at, added] = copy_rows_.try_emplace(parent, 0);
  if (added) at->second = add_row(parent, ReclaimRule::DuplicateCopies, copy->second);
  ReclaimMatch& row = rows_[at->second];
  row.bytes += tree_.counted_size(id);
  ++row.files;
  mark(id, at->second);
}

ReclaimReport Matcher::run() {
  ReclaimReport report;
  report.duplicates_searched = in_.duplicates != nullptr;
  if (tree_.len() == 0) return report;
  note_markers();
  note_copies();
  states_.assign(in_.scan.index.starts.size(), FolderState{});
  if (in_.mark_entries) entry_rules_.assign(tree_.len(), NO_RULE);
  for (EntryId id = 0; id < tree_.len(); ++id) {
    if (tree_.is_folder(id)) {
      visit_folder(id);
    } else {
      visit_file(id);
    }
  }
  // Rows of matched files are made when their first file is met, after folders met before it.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const ReclaimMatch& a, const ReclaimMatch& b) { return a.folder < b.folder; });
  for (const ReclaimMatch& row : rows_) {
    ReclaimRuleTotal& total = report.rules[static_cast<std::size_t>(row.rule)];
    total.bytes += row.bytes;
    ++total.folders;
    total.files += row.files;
    report.bytes += row.bytes;
  }
  report.matches = std::move(rows_);
  report.entry_rules = std::move(entry_rules_);
  return report;
}

// The parts of a path between separators, empty ones dropped.
std::vector<std::string> split_names(std::string_view path, bool windows) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const bool separator = i == path.size() || path[i] == '/' || (windows && path[i] == '\\');
    if (!separator) continue;
    if (i > start) names.emplace_back(path.substr(start, i - start));
    start = i + 1;
  }
  return names;
}

}  // namespace

std::string_view rule_name(ReclaimRule rule) {
  constexpr std::string_view NAMES[RECLAIM_RULES] = {"cache-tag", "trash",       "build-output",    "package-cache",
                                                     "temp",      "old-windows", "duplicate-copies"};
  return NAMES[static_cast<std::size_t>(rule)];
}

ScanPlace scan_place(std::string_view canonical_root, bool root_is_volume_root, bool windows, bool fold_case) {
  ScanPlace place;
  place.windows = windows;
  place.fold_case = fold_case;
  std::string_view rest = canonical_root;
  if (windows) {
    // A drive (\\?\C:\...) or a share (\\?\UNC\server\share\...) is the volume: its root is the top.
    if (rest.substr(0, 4) == "\\\\?\\") rest.remove_prefix(4);
    if (rest.substr(0, 4) == "UNC\\") {
      std::vector<std::string> names = split_names(rest.substr(4), true);
      names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, names.size())));
      place.names = std::move(names);
    } else {
      if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
      place.names = split_names(rest, true);
    }
  } else {
    place.names = split_names(rest, false);
  }
  place.volume_roots.push_back(0);
  if (root_is_volume_root && !place.names.empty()) place.volume_roots.push_back(place.names.size());
  return place;
}

std::optional<std::string> read_file_start(const EntryTree& tree, EntryId file, std::size_t count,
                                           const void* /*context*/) {
  auto root = open_scan_root(tree);
  if (!root) return std::nullopt;
  const FileAccess access;
  FolderCache folders(tree, access, &root.value(), 4);
  const FolderHandle* folder = folders.folder(tree.parent(file));
  if (folder == nullptr) return std::nullopt;
  const NativeString* native = tree.native_name_of(file);
  const NativeString name = native != nullptr ? *native : to_native(tree.name_of(file));
  if (!is_single_name(name)) return std::nullopt;
  auto opened = PlainFile::open_in(*folder, name);
  if (!opened) return std::nullopt;
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    auto got = opened.value().read(bytes.data() + have, count - have);
    if (!got || got.value() == 0) break;
    have += got.value();
  }
  bytes.resize(have);
  return bytes;
}

ReclaimReport find_reclaimable(const ReclaimInputs& inputs) { return Matcher(inputs).run(); }

}  // namespace zds
