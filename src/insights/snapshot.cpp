#include "insights/snapshot.h"

#include <algorithm>
#include <unordered_map>

#include "insights/json_text.h"
#include "model/child_lists.h"
#include "model/progress.h"
#include "model/totals.h"
#include "model/wall_clock.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/text_sink.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr std::size_t WRITE_CHUNK = 64 * 1024;

// One byte of a child's name as its keys spell it, a folder's name followed by the "/" that every
// key below it has next; -1 past the end.
int sort_byte(const EntryTree& tree, std::string_view name, EntryId id, std::size_t at) {
  if (at < name.size()) {
    if (IS_WINDOWS && name[at] == '\\') return '/';
    return static_cast<unsigned char>(name[at]);
  }
  return at == name.size() && tree.is_folder(id) ? '/' : -1;
}

// Adds the files of `tree` to `files` in key order, so that no whole keys need sorting: a walk
// from the root that visits every folder's children ordered by their names, a folder's name read
// as if it ended in "/". All keys below a folder start with its name and "/", and a name holds no
// "/", so that order of the children is the byte order of their keys.
void add_files_in_key_order(const EntryTree& tree, SnapshotFiles& files) {
  const std::uint32_t n = tree.len();
  // A name that is not the real one (U+FFFD in place of what is not UTF-8) goes into keys as the
  // snapshot text of the real one, so that two such names never become one key.
  std::unordered_map<EntryId, std::string> real_names;
  if (tree.has_native_names()) {
    for (EntryId id = 1; id < n; ++id) {
      if (tree.native_name_of(id) != nullptr) real_names.emplace(id, snapshot_text(tree.raw_name_of(id)));
    }
  }
  auto key_name = [&tree, &real_names](EntryId id) -> std::string_view {
    if (!real_names.empty()) {
      if (const auto real = real_names.find(id); real != real_names.end()) return real->second;
    }
    return tree.name_of(id);
  };
  std::vector<std::uint32_t> starts;
  std::vector<EntryId> children;
  build_child_lists(
      n, n, [&tree](EntryId id) { return id == 0 ? NO_LIST : tree.parent(id); }, starts, children);
  auto name_less = [&tree, &key_name](EntryId a, EntryId b) {
    std::size_t at = 0;
    const std::string_view x = key_name(a);
    const std::string_view y = key_name(b);
    if (!IS_WINDOWS) {
      // Every byte reads as itself here: the common part compares in one go.
      const std::size_t common = std::min(x.size(), y.size());
      if (const int c = std::char_traits<char>::compare(x.data(), y.data(), common); c != 0) return c < 0;
      at = common;
    }
    for (;; ++at) {
      const int p = sort_byte(tree, x, a, at);
      const int q = sort_byte(tree, y, b, at);
      if (p != q) return p < q;
      if (p < 0) return false;
    }
  };

  struct Open {
    EntryId folder;
    std::uint32_t next;      // the next child to visit, as a place in `children`
    std::size_t key_length;  // of the folder's own key
  };
  std::vector<Open> open{{0, starts[0], 0}};
  std::string key;
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == starts[top.folder]) {
      // Sorted once, on the way in; ids break ties, so the last added of equal keys stays last.
      std::stable_sort(children.begin() + starts[top.folder], children.begin() + starts[top.folder + 1], name_less);
    }
    if (top.next == starts[top.folder + 1]) {
      open.pop_back();
      continue;
    }
    const EntryId child = children[top.next++];
    key.resize(top.key_length);
    if (top.folder != 0) key.push_back('/');
    const std::string_view name = key_name(child);
    key += name;
    if (IS_WINDOWS) std::replace(key.end() - static_cast<std::ptrdiff_t>(name.size()), key.end(), '\\', '/');
    if (tree.is_folder(child)) {
      open.push_back({child, starts[child], key.size()});
    } else {
      files.add(key, {tree.length(child), tree.modified(child)});
    }
  }
}

}  // namespace

Result<Snapshot, std::string> build_snapshot(const EntryTree& tree) {
  if (tree.len() == 0) return Failure{std::string(INCOMPLETE_SCAN_MESSAGE)};
  if (const std::vector<EntryId> unreadable = unreadable_folders(tree); !unreadable.empty()) {
    return Failure{std::string(INCOMPLETE_SCAN_MESSAGE) + FIRST_UNREADABLE + tree.raw_path_of(unreadable.front())};
  }
  const NativeString* typed = tree.native_name_of(0);
  const auto canonical = canonical_folder_path(typed != nullptr ? *typed : to_native(tree.path_of(0)));
  if (!canonical) return Failure{error_text(canonical.error())};

  Snapshot snapshot;
  snapshot.version = SNAPSHOT_VERSION;
  snapshot.root = snapshot_text(native_bytes(*canonical));
  std::size_t files = 0;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) ++files;
  }
  // The stored keys' size is known only once they are stored; seal() trims what is left over.
  snapshot.files.reserve(files, 0);
  add_files_in_key_order(tree, snapshot.files);
  snapshot.files.seal();  // finds them in order; sorts only in the odd case where they are not
  snapshot.captured_at = unix_time_now();
  return snapshot;
}

bool write_snapshot_json(const Snapshot& snapshot, const std::function<bool(std::string_view)>& sink) {
  std::string chunk;
  chunk.reserve(WRITE_CHUNK + 4096);
  chunk += "{\"version\":";
  append_decimal(chunk, snapshot.version);
  chunk += ",\"root\":";
  append_json_string(chunk, snapshot.root);
  chunk += ",\"captured_at\":";
  append_decimal(chunk, snapshot.captured_at);
  chunk += ",\"files\":{";
  bool first = true;
  for (SnapshotFiles::Cursor file(snapshot.files); !file.done(); file.next()) {
    if (!first) chunk.push_back(',');
    first = false;
    append_json_string(chunk, file.key());
    chunk += ":{\"size\":";
    append_decimal(chunk, file.item().size);
    chunk += ",\"modified\":";
    append_decimal(chunk, file.item().modified);
    chunk.push_back('}');
    if (chunk.size() >= WRITE_CHUNK) {
      if (!sink(chunk)) return false;
      chunk.clear();
    }
  }
  chunk += "}}";
  return sink(chunk);
}

std::string snapshot_text(std::string_view bytes) {
  return replace_ill_formed_utf8(bytes, [](std::string_view text, std::size_t at, std::string& out) -> std::size_t {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(text[at]);
    out += '\0';
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
    return 1;
  });
}

std::string bytes_of_snapshot_text(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const int high = text[at] == '\0' && at + 2 < text.size() ? digit(text[at + 1]) : -1;
    const int low = high >= 0 ? digit(text[at + 2]) : -1;
    if (low < 0) {
      bytes += text[at];
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return bytes;
}

bool is_valid_file_key(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  if (IS_WINDOWS && key.find_first_of("\\:") != std::string_view::npos) return false;
  // A component "." or ".." starts with a dot at the start of the key or after a slash. Keys
  // hold far fewer dots than slashes, so the dots are what is looked for.
  for (std::size_t dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1)) {
    if (dot != 0 && key[dot - 1] != '/') continue;
    std::size_t end = dot + 1;
    if (end < key.size() && key[end] == '.') ++end;
    if (end == key.size() || key[end] == '/') return false;
  }
  return true;
}

}  // namespace zds
