#include "platform/mount_table.h"

#include <charconv>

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
  next_field(line);  // parent id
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

}  // namespace zds
