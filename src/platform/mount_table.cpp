#include "platform/mount_table.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace zds {
namespace {

// The next space-separated field of `line`, advancing past it.
std::string_view next_field(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, line feed and backslash in paths as a backslash and three octal
// digits, so that fields stay separated by single spaces.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) && is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool parse_number(std::string_view text, std::uint32_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "major:minor".
bool parse_device(std::string_view text, MountEntry& entry) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return parse_number(text.substr(0, colon), entry.dev_major) && parse_number(text.substr(colon + 1), entry.dev_minor);
}

// One line: id, parent id, major:minor, root, mount point, options, optional fields ending in a
// lone "-", then type, source and super options.
std::optional<MountEntry> parse_line(std::string_view line) {
  MountEntry entry;
  if (!parse_number(next_field(line), entry.mount_id)) return std::nullopt;
  if (!parse_number(next_field(line), entry.parent_id)) return std::nullopt;
  if (!parse_device(next_field(line), entry)) return std::nullopt;
  entry.root = unescape(next_field(line));
  entry.mount_point = unescape(next_field(line));
  next_field(line);  // mount options
  for (;;) {
    if (line.empty()) return std::nullopt;
    if (next_field(line) == "-") break;
  }
  entry.fs_type = unescape(next_field(line));
  entry.source = unescape(next_field(line));
  if (entry.mount_point.empty() || entry.fs_type.empty()) return std::nullopt;
  return entry;
}

}  // namespace

std::vector<MountEntry> parse_mount_info(std::string_view text) {
  std::vector<MountEntry> table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (auto entry = parse_line(text.substr(0, end))) table.push_back(std::move(*entry));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return table;
}

std::optional<MountEntry> find_mount(const std::vector<MountEntry>& table, std::string_view canonical_folder) {
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->mount_point == canonical_folder) return *it;
  }
  return std::nullopt;
}

bool is_root_of_whole_mount(const MountEntry& mount, const FolderPlace& folder) {
  return mount.root == "/" && folder.mount_id == mount.mount_id && folder.dev_major == mount.dev_major &&
         folder.dev_minor == mount.dev_minor;
}

bool has_mount_below(const std::vector<MountEntry>& table, std::string_view canonical_folder) {
  const std::string_view folder = canonical_folder == "/" ? std::string_view() : canonical_folder;
  return std::any_of(table.begin(), table.end(), [&](const MountEntry& entry) {
    const std::string_view point = entry.mount_point;
    return point.size() > folder.size() + 1 && point.starts_with(folder) && point[folder.size()] == '/';
  });
}

bool is_kernel_file_system(std::string_view fs_type) {
  static constexpr std::string_view KERNEL_TYPES[] = {
      "proc",    "sysfs",    "devtmpfs",    "cgroup", "cgroup2", "debugfs", "tracefs",  "securityfs", "pstore", "bpf",
      "fusectl", "configfs", "binfmt_misc", "mqueue", "devpts",  "autofs",  "efivarfs", "rpc_pipefs", "nsfs"};
  return std::find(std::begin(KERNEL_TYPES), std::end(KERNEL_TYPES), fs_type) != std::end(KERNEL_TYPES);
}

namespace {

const MountEntry* entry_with_id(const std::vector<MountEntry>& table, std::uint64_t mount_id) {
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const MountEntry& entry) { return entry.mount_id == mount_id; });
  return it == table.end() ? nullptr : &*it;
}

// `below` joined under `root`, both absolute: the folder of a file system that a path below a
// mount point names.
std::string joined_below(std::string_view root, std::string_view below) {
  std::string path(root == "/" ? std::string_view() : root);
  path += below;
  return path.empty() ? "/" : path;
}

// The mount that lies right below the stack of mounts at `mount`'s mount point: the nearest one
// mounted at a folder above it, whose folder at the mount point the whole stack covers. None
// when the table does not hold it (the root of the namespace) or the parents loop.
const MountEntry* mount_below_stack(const std::vector<MountEntry>& table, const MountEntry& mount) {
  const MountEntry* parent = entry_with_id(table, mount.parent_id);
  // Each step goes one mount down; more steps than entries means the parents loop.
  for (std::size_t steps = 0; parent != nullptr && steps <= table.size(); ++steps) {
    if (parent->mount_point != mount.mount_point) return parent;
    if (parent->parent_id == parent->mount_id) return nullptr;
    parent = entry_with_id(table, parent->parent_id);
  }
  return nullptr;
}

}  // namespace

bool covers_own_folder(const std::vector<MountEntry>& table, const MountEntry& mount) {
  // The folder that the stack covers is that of the mount below it, not of the next mount down:
  // a folder bound onto itself on top of a tmpfs shows the tmpfs, which hides the folder.
  const MountEntry* below = mount_below_stack(table, mount);
  if (below == nullptr || below == &mount) return false;
  if (below->dev_major != mount.dev_major || below->dev_minor != mount.dev_minor) return false;
  // The mount point as a path below that mount's mount point.
  const std::string_view below_point = below->mount_point == "/" ? std::string_view() : below->mount_point;
  const std::string_view point = mount.mount_point;
  if (!(point.starts_with(below_point) && point.size() > below_point.size() && point[below_point.size()] == '/')) {
    return false;
  }
  return joined_below(below->root, point.substr(below_point.size())) == mount.root;
}

std::string mount_info_file_for(std::string_view absolute_path) {
  // The path's components, empty ones and "." left out, with where each ends in the path.
  std::vector<std::pair<std::string_view, std::size_t>> parts;
  for (std::size_t at = 0; at < absolute_path.size();) {
    const std::size_t end = std::min(absolute_path.find('/', at), absolute_path.size());
    const std::string_view part = absolute_path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part, end);
    at = end + 1;
  }
  auto is_number = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // From the end: "proc", a process id, "root".
  for (std::size_t end = parts.size(); end >= 3; --end) {
    if (parts[end - 3].first != "proc" || !is_number(parts[end - 2].first) || parts[end - 1].first != "root") continue;
    // The folder that holds "root", as written: a root reached through another root stays so.
    return std::string(absolute_path.substr(0, parts[end - 2].second)) + "/mountinfo";
  }
  return "/proc/self/mountinfo";
}

bool enters_mount(const std::vector<MountEntry>& table, std::uint64_t mount_id, bool cross) {
  const MountEntry* mount = entry_with_id(table, mount_id);
  if (mount == nullptr) return false;
  if (covers_own_folder(table, *mount)) return true;
  return cross && !is_kernel_file_system(mount->fs_type);
}

}  // namespace zds
