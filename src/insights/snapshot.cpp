#include "insights/snapshot.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "insights/json_text.h"
#include "model/progress.h"
#include "model/text_sink.h"
#include "model/wall_clock.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace zds {
namespace {

constexpr std::size_t WRITE_CHUNK = 64 * 1024;

// Lengths in the key store: seven bits a byte, low bits first, the top bit set on all but the last.
void put_number(Column<unsigned char>& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<unsigned char>(value));
}

std::size_t take_number(const Column<unsigned char>& in, std::size_t& at) {
  std::size_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = in[at++];
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

bool has_unreadable(const EntryTree& tree) {
  for (EntryId id = 0; id < tree.len(); ++id) {
    if ((tree.flags(id) & UNREADABLE) != 0) return true;
  }
  return false;
}

// One byte of a child's name as its keys spell it, a folder's name followed by the "/" that every
// key below it has next; -1 past the end.
int sort_byte(const EntryTree& tree, EntryId id, std::size_t at) {
  const std::string_view name = tree.name_of(id);
  if (at < name.size()) {
#ifdef _WIN32
    if (name[at] == '\\') return '/';
#endif
    return static_cast<unsigned char>(name[at]);
  }
  return at == name.size() && tree.is_folder(id) ? '/' : -1;
}

// Adds the files of `tree` to `files` in key order, so that no whole keys need sorting: a walk
// from the root that visits every folder's children ordered by their names, a folder's name read
// as if it ended in "/". All keys below a folder start with its name and "/", and a name holds no
// "/", so that order of the children is the byte order of their keys.
void add_files_in_key_order(const EntryTree& tree, FileMap& files) {
  const std::uint32_t n = tree.len();
  std::vector<std::uint32_t> starts(std::size_t{n} + 1, 0);
  for (EntryId id = 1; id < n; ++id) ++starts[tree.parent(id) + 1];
  for (std::uint32_t i = 1; i <= n; ++i) starts[i] += starts[i - 1];
  std::vector<EntryId> children(n > 0 ? n - 1 : 0);
  {
    std::vector<std::uint32_t> cursor(starts.begin(), starts.end() - 1);
    for (EntryId id = 1; id < n; ++id) children[cursor[tree.parent(id)]++] = id;
  }
  auto name_less = [&tree](EntryId a, EntryId b) {
    std::size_t at = 0;
#ifndef _WIN32
    // Every byte reads as itself here: the common part compares in one go.
    const std::string_view x = tree.name_of(a);
    const std::string_view y = tree.name_of(b);
    const std::size_t common = std::min(x.size(), y.size());
    if (const int c = std::char_traits<char>::compare(x.data(), y.data(), common); c != 0) return c < 0;
    at = common;
#endif
    for (;; ++at) {
      const int p = sort_byte(tree, a, at);
      const int q = sort_byte(tree, b, at);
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
    key += tree.name_of(child);
#ifdef _WIN32
    std::replace(key.end() - static_cast<std::ptrdiff_t>(tree.name_of(child).size()), key.end(), '\\', '/');
#endif
    if (tree.is_folder(child)) {
      open.push_back({child, starts[child], key.size()});
    } else {
      files.add(key, {tree.length(child), tree.modified(child)});
    }
  }
}

}  // namespace

void FileMap::reserve(std::size_t files, std::size_t key_bytes) {
  // The loader's room is planned from the part of the input read so far, and may be more than
  // comes: it is backed only as it is written.
  sizes_.reserve(files, Filling::Gradually);
  modified_.reserve(files, Filling::Gradually);
  whole_.reserve(files / WHOLE_EVERY + 1, Filling::Gradually);
  keys_.reserve(key_bytes, Filling::Gradually);
}

std::size_t shared_prefix_length(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: keys in one folder share most of their length. The lowest set bit
    // of the difference is in the first byte that differs.
    for (; at + 8 <= common; at += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + at, 8);
      std::memcpy(&y, b.data() + at, 8);
      if (x != y) return at + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

std::string_view FileMap::last_key() const {
  if (last_whole_at_ == NOT_WHOLE) return last_;
  return {reinterpret_cast<const char*>(keys_.data() + last_whole_at_), last_length_};
}

void FileMap::add(std::string_view key, Item item) {
  const std::size_t kept = store(key, item);
  if (kept == 0) {
    // Stored whole: the store itself holds the last key, so that a huge key is not held twice.
    last_whole_at_ = keys_.size() - key.size();
    last_.clear();
  } else if (last_whole_at_ != NOT_WHOLE) {
    last_.assign(reinterpret_cast<const char*>(keys_.data() + last_whole_at_), kept);
    last_.append(key.substr(kept));
    last_whole_at_ = NOT_WHOLE;
  } else {
    // Only the part that differs from the key before is copied.
    last_.resize(kept);
    last_.append(key.substr(kept));
  }
  last_length_ = key.size();
}

std::size_t FileMap::store(std::string_view key, Item item) {
  const std::string_view last = last_key();
  const std::size_t shared = shared_prefix_length(last, key);
  // Greater than the last key: that one ends where they part, or has the smaller byte there.
  if (!sizes_.empty() && !(shared < key.size() && (shared == last.size() ||
                                                   static_cast<unsigned char>(last[shared]) <
                                                       static_cast<unsigned char>(key[shared])))) {
    in_order_ = false;
  }
  const bool whole = sizes_.size() % WHOLE_EVERY == 0;
  if (whole) whole_.push_back(keys_.size());
  put_number(keys_, whole ? 0 : shared);
  const std::size_t kept = whole ? 0 : shared;
  put_number(keys_, key.size() - kept);
  keys_.append(reinterpret_cast<const unsigned char*>(key.data()) + kept, key.size() - kept);
  sizes_.push_back(item.size);
  modified_.push_back(item.modified);
  return kept;
}

void FileMap::seal() {
  if (in_order_) {
    // A store that grew by doubling can hold up to twice its keys; what a copy costs is paid once.
    if (keys_.capacity() - keys_.size() > keys_.size() / 8) keys_.shrink_to_fit();
    return;
  }
  // Out of order (a table filled by hand, or a file from elsewhere): spell every key out, sort,
  // keep the last added of equal keys, and store them again.
  struct Whole {
    std::string key;
    Item item;
  };
  std::vector<Whole> all;
  all.reserve(size());
  for (Cursor cursor(*this); !cursor.done(); cursor.next()) all.push_back({std::string(cursor.key()), cursor.item()});
  // Stable, so that among equal keys the last added stays last and is the one kept.
  std::stable_sort(all.begin(), all.end(), [](const Whole& a, const Whole& b) { return a.key < b.key; });
  FileMap sorted;
  sorted.reserve(all.size(), keys_.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + 1 == all.size() || all[i].key != all[i + 1].key) sorted.add(all[i].key, all[i].item);
  }
  *this = std::move(sorted);
}

std::string_view FileMap::whole_key(std::size_t block) const {
  std::size_t at = whole_[block];
  take_number(keys_, at);  // shares nothing
  const std::size_t length = take_number(keys_, at);
  return {reinterpret_cast<const char*>(keys_.data() + at), length};
}

std::string FileMap::key(std::size_t i) const {
  Cursor cursor(*this, i / WHOLE_EVERY);
  while (cursor.index_ < i) cursor.next();
  return std::string(cursor.key());
}

std::optional<Item> FileMap::find(std::string_view wanted) const {
  if (whole_.empty() || wanted < whole_key(0)) return std::nullopt;
  // The last block whose first key is not greater than the wanted one.
  std::size_t lo = 0;
  std::size_t hi = whole_.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (whole_key(mid) <= wanted) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  for (Cursor cursor(*this, lo);;) {
    if (cursor.key() == wanted) return cursor.item();
    if (cursor.key() > wanted) return std::nullopt;
    cursor.next();
    if (cursor.done() || cursor.index_ % WHOLE_EVERY == 0) return std::nullopt;
  }
}

FileMap::Cursor::Cursor(const FileMap& map) : map_(map) {
  if (!done()) read_key();
}

FileMap::Cursor::Cursor(const FileMap& map, std::size_t block)
    : map_(map), index_(block * WHOLE_EVERY), at_(map.whole_[block]) {
  read_key();
}

void FileMap::Cursor::next() {
  ++index_;
  if (!done()) read_key();
}

void FileMap::Cursor::read_key() {
  const std::size_t shared = take_number(map_.keys_, at_);
  const std::size_t rest = take_number(map_.keys_, at_);
  key_.resize(shared);
  key_.append(reinterpret_cast<const char*>(map_.keys_.data() + at_), rest);
  at_ += rest;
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
  for (FileMap::Cursor file(snapshot.files); !file.done(); file.next()) {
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

std::optional<std::string> save_snapshot(const Snapshot& snapshot, const std::string& path) {
  const ProgressStepScope progress("the snapshot");
  return write_new_file_in_pieces(to_native(path), [&](const TextSink& sink) {
    return write_snapshot_json(snapshot, counting_progress_bytes(sink));
  });
}

bool is_valid_file_key(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
#ifdef _WIN32
  if (key.find_first_of("\\:") != std::string_view::npos) return false;
#endif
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
