#include "report/ncdu_export.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "insights/json_text.h"
#include "platform/native_path.h"
#include "platform/text_sink.h"
#include "report/report_context.h"
#include "report/version.h"

namespace zds {
namespace {

// The names of files that have several in the tree. Each name of such a file is written with
// the same "ino", "hlnkc" and the number of names as "nlink", so that an importer counts the
// file's data once however many of its names it meets. The key is the first name's entry id,
// which is unique in the export; one volume, so no "dev" is needed.
class LinkGroups {
 public:
  explicit LinkGroups(const EntryTree& tree) : links_(tree.links()) {
    for (const EntryTree::Link& link : links_) ++further_names_[link.first];
  }

  struct Group {
    EntryId key;
    std::uint64_t names;
  };

  // The group of `id`, or a group of no names when the file has only this one.
  Group group_of(EntryId id, bool extra_link) const {
    if (further_names_.empty()) return {id, 0};
    EntryId first = id;
    if (extra_link) {
      // The pairs are in ascending order of their further name.
      const auto it = std::lower_bound(links_.begin(), links_.end(), id,
                                       [](const EntryTree::Link& link, EntryId wanted) { return link.link < wanted; });
      if (it != links_.end() && it->link == id) first = it->first;
    }
    const auto group = further_names_.find(first);
    return group == further_names_.end() ? Group{id, 0} : Group{first, group->second + 1};
  }

 private:
  std::span<const EntryTree::Link> links_;
  std::unordered_map<EntryId, std::uint64_t> further_names_;
};

void append_number_field(std::string& out, std::string_view key, std::uint64_t value) {
  out += key;
  append_decimal(out, value);
}

struct Sizes {
  std::uint64_t length;
  std::uint64_t on_disk;
};

// What an entry holds of its own, as ncdu counts it: a file its length and the space allocated
// to it; a folder no length, and the space of its own listing, which is what remains of its
// total on disk once its children's are taken away (importers add up what is below it
// themselves). A tree without disk sizes gives the length for both, as the best it knows.
Sizes own_sizes(const EntryTree& tree, const ChildIndex& index, EntryId id) {
  if (!tree.keeps_disk_sizes()) return tree.is_folder(id) ? Sizes{0, 0} : Sizes{tree.length(id), tree.length(id)};
  if (!tree.is_folder(id)) return {tree.length(id), tree.disk_size(id)};
  std::uint64_t below = 0;
  for (const EntryId child : children_of(index, id)) {
    if ((tree.flags(child) & EXTRA_LINK) == 0) below += tree.disk_size(child);
  }
  // A total held at 2^64 - 1 no longer tells what the folder holds itself.
  const std::uint64_t total = tree.disk_size(id);
  return {0, total == UINT64_MAX || below > total ? 0 : total - below};
}

// One info object. A name that is not valid Unicode goes out as its native bytes, as ncdu
// writes such names itself: an importer then shows and keeps the real name rather than U+FFFD.
void append_info(std::string& out, const EntryTree& tree, const ChildIndex& index, EntryId id, std::string_view name,
                 const LinkGroups& groups) {
  out += "{\"name\":";
  if (const NativeString* native = tree.native_name_of(id)) {
    append_json_string_for_ncdu(out, native_bytes(*native));
  } else {
    append_json_string_for_ncdu(out, name);
  }
  const Sizes own = own_sizes(tree, index, id);
  append_number_field(out, ",\"asize\":", own.length);
  append_number_field(out, ",\"dsize\":", own.on_disk);
  if ((tree.flags(id) & UNREADABLE) != 0) out += ",\"read_error\":true";
  if ((tree.flags(id) & NOT_REGULAR) != 0) out += ",\"notreg\":true";
  if (!tree.is_folder(id)) {
    const LinkGroups::Group group = groups.group_of(id, (tree.flags(id) & EXTRA_LINK) != 0);
    if (group.names > 1) {
      append_number_field(out, ",\"ino\":", group.key);
      append_number_field(out, ",\"hlnkc\":true,\"nlink\":", group.names);
    }
  }
  out += '}';
}

// A folder's array being written (ncdu puts a folder's children in an array that starts with the
// folder's own entry): that entry, and the range of its children still to come.
struct FolderArray {
  EntryId id;
  std::span<const EntryId> children;
  std::size_t next = 0;
};

// The names a list of left-out names holds for one folder (the list is in order of folder).
std::span<const LeftOut::Name> left_out_in(const std::vector<LeftOut::Name>& names, EntryId folder) {
  const auto by_folder = [](const LeftOut::Name& name, EntryId id) { return name.parent < id; };
  const auto begin = std::lower_bound(names.begin(), names.end(), folder, by_folder);
  auto end = begin;
  while (end != names.end() && end->parent == folder) ++end;
  return {begin, end};
}

// What the scan left out of a folder, as ncdu writes it: a mount point not entered marked
// "othfs", as a folder array for a folder and a plain object for a file bound over a file; a name
// an exclusion pattern matched marked "pattern". By name alone, as it is on disk.
void append_left_out(std::string& out, const LeftOut& left_out, EntryId folder) {
  for (const LeftOut::Name& name : left_out_in(left_out.mount_points(), folder)) {
    out += name.is_file ? ",\n{\"name\":" : ",\n[{\"name\":";
    append_json_string_for_ncdu(out, left_out.raw_name_of(name));
    out += name.is_file ? ",\"excluded\":\"othfs\"}" : ",\"excluded\":\"othfs\"}]";
  }
  for (const LeftOut::Name& name : left_out_in(left_out.excluded(), folder)) {
    out += ",\n{\"name\":";
    append_json_string_for_ncdu(out, left_out.raw_name_of(name));
    out += ",\"excluded\":\"pattern\"}";
  }
}

}  // namespace

bool write_ncdu_export(const NcduExportInputs& in, const TextSink& sink) {
  std::string out;
  Pieces pieces(out, sink);
  const LinkGroups groups(in.tree);
  out += "[1,2,{\"progname\":";
  append_json_string(out, PROGRAM_NAME);
  out += ",\"progver\":";
  append_json_string(out, PROGRAM_VERSION);
  append_number_field(out, ",\"timestamp\":", in.timestamp);
  out += "},\n[";
  append_info(out, in.tree, in.index, 0, in.scan_path, groups);

  const LeftOut& left_out = in.tree.left_out();
  std::vector<FolderArray> nesting{{0, children_of(in.index, 0)}};
  while (!nesting.empty()) {
    // Closing brackets count too: the last entry of a deep chain closes a bracket per level.
    if (!pieces.pass()) return false;
    FolderArray& folder = nesting.back();
    if (folder.next == folder.children.size()) {
      if (!left_out.empty()) append_left_out(out, left_out, folder.id);
      out += ']';
      nesting.pop_back();
      continue;
    }
    const EntryId child = folder.children[folder.next++];
    out += ",\n";
    if (in.tree.is_folder(child)) out += '[';
    append_info(out, in.tree, in.index, child, in.tree.name_of(child), groups);
    if (in.tree.is_folder(child)) nesting.push_back({child, children_of(in.index, child)});
  }
  out += "]\n";
  return pieces.finish();
}

bool write_ncdu_export(const ReportContext& context, const TextSink& sink) {
  const ScanResult& scan = context.scan;
  return write_ncdu_export({scan.provenance.root_typed, scan.tree, scan.index, scan.provenance.started_at}, sink);
}

}  // namespace zds
