#include "insights/snapshot.h"

#include <algorithm>

#include "insights/json_text.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace zds {
namespace {

constexpr std::size_t WRITE_CHUNK = 64 * 1024;

bool has_unreadable(const EntryTree& tree) {
  for (EntryId id = 0; id < tree.len(); ++id) {
    if ((tree.flags(id) & UNREADABLE) != 0) return true;
  }
  return false;
}

}  // namespace

void FileMap::reserve(std::size_t files, std::size_t key_bytes) {
  records_.reserve(files);
  keys_.reserve(key_bytes);
}

void FileMap::add(std::string_view key, Item item) {
  records_.push_back({keys_.size(), item.size, static_cast<std::uint32_t>(key.size()), item.modified});
  keys_.insert(keys_.end(), key.begin(), key.end());
}

void FileMap::seal() {
  auto key_less = [this](const Record& a, const Record& b) {
    return std::string_view(keys_.data() + a.key_offset, a.key_len) <
           std::string_view(keys_.data() + b.key_offset, b.key_len);
  };
  // Stable, so that among equal keys the last added stays last and is the one kept.
  std::stable_sort(records_.begin(), records_.end(), key_less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const bool last_of_its_key = i + 1 == records_.size() || key_less(records_[i], records_[i + 1]);
    if (last_of_its_key) records_[out++] = records_[i];
  }
  records_.resize(out);
}

std::optional<Item> FileMap::find(std::string_view wanted) const {
  std::size_t lo = 0;
  std::size_t hi = records_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (key(mid) < wanted) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < records_.size() && key(lo) == wanted) return item(lo);
  return std::nullopt;
}

std::string file_key(const EntryTree& tree, EntryId id) {
  std::vector<EntryId> chain;
  for (EntryId at = id; at != 0 && at != NO_PARENT; at = tree.parent(at)) chain.push_back(at);
  std::string key;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!key.empty() || it != chain.rbegin()) key.push_back('/');
    key += tree.name_of(*it);
  }
#ifdef _WIN32
  // Keys use "/" whatever the platform; a Windows name never holds a backslash of its own.
  std::replace(key.begin(), key.end(), '\\', '/');
#endif
  return key;
}

Result<Snapshot, std::string> build_snapshot(const EntryTree& tree) {
  if (tree.len() == 0 || has_unreadable(tree)) return Failure{std::string(INCOMPLETE_SCAN_MESSAGE)};
  const auto canonical = canonical_folder_path(to_native(tree.path_of(0)));
  if (!canonical) return Failure{error_text(canonical.error())};

  Snapshot snapshot;
  snapshot.version = SNAPSHOT_VERSION;
  snapshot.root = from_native_lossy(*canonical);
  std::size_t files = 0;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) ++files;
  }
  snapshot.files.reserve(files, files * 32);
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) snapshot.files.add(file_key(tree, id), {tree.size(id), tree.modified(id)});
  }
  snapshot.files.seal();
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
  const FileMap& files = snapshot.files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) chunk.push_back(',');
    append_json_string(chunk, files.key(i));
    chunk += ":{\"size\":";
    append_decimal(chunk, files.item(i).size);
    chunk += ",\"modified\":";
    append_decimal(chunk, files.item(i).modified);
    chunk.push_back('}');
    if (chunk.size() >= WRITE_CHUNK) {
      if (!sink(chunk)) return false;
      chunk.clear();
    }
  }
  chunk += "}}";
  return sink(chunk);
}

std::optional<std::string> save_snapshot(const Snapshot& snapshot, const std::string& path) {
  auto file = NewFile::create(to_native(path));
  if (!file) return error_text(file.error());
  std::optional<std::string> error;
  write_snapshot_json(snapshot, [&](std::string_view piece) {
    error = file->write_all(piece);
    return !error;
  });
  if (error) return error;
  return file->flush();
}

bool is_valid_file_key(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
#ifdef _WIN32
  if (key.find_first_of("\\:") != std::string_view::npos) return false;
#endif
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    const std::string_view component = key.substr(start, end - start);
    if (component == "." || component == "..") return false;
    if (end == key.size()) return true;
    start = end + 1;
  }
}

}  // namespace zds
