#include "insights/duplicate_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "model/progress.h"
#include "platform/native_path.h"

namespace zds {
namespace {

// The name that opens the entry inside its folder: its native name where the tree keeps one
// (a name that is not valid Unicode), else its UTF-8 name.
NativeString native_name(const EntryTree& tree, EntryId id) {
  const NativeString* native = tree.native_name_of(id);
  return native != nullptr ? *native : to_native(tree.name_of(id));
}

// Whether the file opened is the file the scan saw. A scan that kept no identity for it (all
// zeros) tells nothing; one that knew the file's number but not its volume's serial (volume 0)
// is held to the number alone.
bool is_scanned_file(const FileIdentity& scanned, const FileIdentity& opened) {
  if (scanned == FileIdentity{}) return true;
  if (scanned.volume == 0) return scanned.index == opened.index;
  return scanned == opened;
}

}  // namespace

FileName file_name(const EntryTree& tree, EntryId id) { return {tree.raw_path_of(id), id}; }

Result<FolderHandle, OsError> open_scan_root(const EntryTree& tree) {
  if (tree.len() == 0) return FolderHandle::open(NativeString());
  return FolderHandle::open(tree.root_native_path().empty() ? native_name(tree, 0) : tree.root_native_path());
}

std::size_t held_folders_per_worker(int workers) {
  constexpr std::size_t ALL_WORKERS = 512;
  constexpr std::size_t FEWEST = 8;
  const std::size_t share = ALL_WORKERS / static_cast<std::size_t>(std::max(workers, 1));
  return std::clamp(share, FEWEST, HELD_FOLDERS);
}

FolderCache::FolderCache(const EntryTree& tree, const FileAccess& access, const FolderHandle* root,
                         std::size_t capacity)
    : tree_(tree), access_(access), root_(root), capacity_(std::max<std::size_t>(capacity, 1)) {
  held_.reserve(capacity_);
}

FolderCache::Held* FolderCache::find(EntryId id) {
  for (Held& held : held_) {
    if (held.id == id) return &held;
  }
  return nullptr;
}

const FolderHandle& FolderCache::keep(EntryId id, FolderHandle handle) {
  if (held_.size() < capacity_) {
    held_.push_back({id, ++clock_, std::move(handle)});
    return held_.back().handle;
  }
  Held& oldest = *std::min_element(held_.begin(), held_.end(),
                                   [](const Held& x, const Held& y) { return x.last_used < y.last_used; });
  oldest = {id, ++clock_, std::move(handle)};
  return oldest.handle;
}

const FolderHandle* FolderCache::folder(EntryId id) {
  below_.clear();
  const FolderHandle* from = root_;
  for (EntryId at = id; tree_.parent(at) != NO_PARENT; at = tree_.parent(at)) {
    if (Held* held = find(at)) {
      held->last_used = ++clock_;
      from = &held->handle;
      break;
    }
    below_.push_back(at);
  }
  if (from == nullptr) return nullptr;
  // A folder on the way that is gone or is now a link fails here, and so does every file below
  // it; nothing is kept for it, so a later file tries again rather than trust an old answer.
  for (auto it = below_.rbegin(); it != below_.rend(); ++it) {
    auto opened = access_.open_folder(*from, native_name(tree_, *it));
    if (!opened) return nullptr;
    // `from` may be the handle that keep() lets go; it is not needed once its child is open.
    from = &keep(*it, std::move(*opened));
  }
  return from;
}

FileReader::FileReader(const EntryTree& tree, const FileAccess& access, const FolderHandle* root,
                       ProgressCounters& progress, std::size_t held_folders)
    : tree_(tree),
      access_(access),
      root_(root),
      progress_(progress),
      folders_(tree, access, root, held_folders),
      hash_buffer_(CHUNK_BYTES),
      first_buffer_(CHUNK_BYTES),
      second_buffer_(CHUNK_BYTES) {}

std::optional<Result<PlainFile, OsError>> FileReader::open_beneath_root(const FileName& name) {
  if (root_ == nullptr) return std::nullopt;
  up_.clear();
  for (EntryId at = name.id; tree_.parent(at) != NO_PARENT; at = tree_.parent(at)) up_.push_back(at);
  relative_.clear();
  for (auto it = up_.rbegin(); it != up_.rend(); ++it) {
    const NativeString component = native_name(tree_, *it);
    // A name that is not one name could leave the folder it is in; one folder at a time refuses it.
    if (!is_single_name(component)) return std::nullopt;
    if (!relative_.empty()) relative_.push_back('/');
    relative_.append(component);
  }
  return access_.open_beneath(*root_, relative_, name.shown);
}

Result<PlainFile, Miss> FileReader::open(const FileName& name) {
  auto file = open_beneath_root(name);
  if (!file) {
    const FolderHandle* folder = folders_.folder(tree_.parent(name.id));
    if (folder == nullptr) return Failure{Miss::Failed};
    file = access_.open(*folder, native_name(tree_, name.id), name.shown);
  }
  if (!*file) return Failure{Miss::Failed};
  // The name may have been given to another file since the scan (a file deleted and another made
  // or moved in its place): its bytes say nothing about the file that was scanned.
  if (!is_scanned_file(tree_.identity(name.id), (*file)->info_at_open().identity)) {
    return Failure{Miss::ChangedSinceScan};
  }
  return std::move(**file);
}

// Fills the first `count` bytes of the buffer; false on a read error or if the file ends early.
bool FileReader::read_exactly(PlainFile& file, std::vector<char>& buffer, std::size_t count) {
  std::size_t filled = 0;
  while (filled < count) {
    const auto got = access_.read(file, buffer.data() + filled, count - filled);
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

Read<HashedFile> FileReader::hash(const FileName& name, std::uint64_t expected_size) {
  auto file = open(name);
  if (!file) return {std::nullopt, file.error()};
  const PlainFileInfo before = file->info_at_open();
  // A size other than the scan's means the file changed since: not worth reading.
  if (before.size != expected_size || !hasher_.begin()) return {};
  // Reading stops at the expected size rather than at the end of the file: the size asked of the
  // handle afterwards shows a file that grew just as well, without one more read of every file.
  std::uint64_t total = 0;
  while (total < expected_size) {
    const auto got = access_.read(*file, hash_buffer_.data(), hash_buffer_.size());
    if (!got || *got == 0) return {};  // a read error, or the file shrank
    total += *got;
    add_progress(progress_.bytes, *got);
    if (total > expected_size) return {};  // it grows while we read it
    if (!hasher_.update(hash_buffer_.data(), *got)) return {};
  }
  const auto after = file->query_info();
  if (!after || after->size != expected_size || after->modified != before.modified) return {};
  const auto digest = hasher_.finish();
  if (!digest) return {};
  return {HashedFile{*digest, before.identity}};
}

Read<std::uint64_t> FileReader::first_block(const FileName& name, std::uint64_t expected_size) {
  auto file = open(name);
  if (!file) return {std::nullopt, file.error()};
  if (file->info_at_open().size != expected_size) return {};
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(FIRST_BLOCK_BYTES, expected_size));
  if (!read_exactly(*file, hash_buffer_, count)) return {};
  return {std::hash<std::string_view>{}(std::string_view(hash_buffer_.data(), count))};
}

Compared FileReader::compare(const FileName& first, const FileName& second, std::uint64_t expected_size) {
  auto a = open(first);
  if (!a) return {Comparison::Failed, false, a.error()};
  auto b = open(second);
  if (!b) return {Comparison::Failed, true, b.error()};
  const PlainFileInfo a_before = a->info_at_open();
  const PlainFileInfo b_before = b->info_at_open();
  // Hashing kept one name per file, but a name can be replaced by a link to the other file
  // since: one file is never a copy of itself.
  if (a_before.identity == b_before.identity) return {Comparison::Different};
  if (a_before.size != expected_size || b_before.size != expected_size) return {Comparison::Different};
  for (std::uint64_t done = 0; done < expected_size;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, expected_size - done));
    if (!read_exactly(*a, first_buffer_, count)) return {Comparison::Failed, false};
    if (!read_exactly(*b, second_buffer_, count)) return {Comparison::Failed, true};
    done += count;
    if (std::memcmp(first_buffer_.data(), second_buffer_.data(), count) != 0) return {Comparison::Different};
  }
  const auto a_after = a->query_info();
  const auto b_after = b->query_info();
  if (!a_after) return {Comparison::Failed, false};
  if (!b_after) return {Comparison::Failed, true};
  const bool unchanged = a_after->size == expected_size && b_after->size == expected_size &&
                         a_after->modified == a_before.modified && b_after->modified == b_before.modified;
  return {unchanged ? Comparison::Equal : Comparison::Different};
}

}  // namespace zds
