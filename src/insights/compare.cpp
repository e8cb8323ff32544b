#include "insights/compare.h"

#include <algorithm>

#include "platform/native_path.h"

namespace zds {
namespace {

bool same_root(std::string_view a, std::string_view b) {
  if (!IS_WINDOWS) return a == b;
  // Windows names folders without regard to letter case; only ASCII letters are folded, as the
  // final path already spells everything else as the volume stores it.
  auto same_letter = [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
}

// Puts the `ordered` first elements of `list` in order by `larger`, the rest after them in any.
template <class T, class Larger>
void order_first(std::vector<T>& list, std::uint64_t ordered, Larger larger) {
  if (ordered >= list.size()) {
    std::sort(list.begin(), list.end(), larger);
  } else if (ordered > 0) {
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(ordered);
    std::nth_element(list.begin(), end, list.end(), larger);
    std::sort(list.begin(), end, larger);
  }
}

}  // namespace

Result<SnapshotChanges, std::string> compare_snapshots(const Snapshot& before, const Snapshot& after,
                                                       std::uint64_t ordered) {
  if (before.version != after.version || !same_root(before.root, after.root)) {
    return Failure{std::string(DIFFERENT_FOLDER_MESSAGE)};
  }
  using Kind = SnapshotChanges::Kind;
  SnapshotChanges changes;
  changes.before_ = &before.files;
  changes.after_ = &after.files;
  auto& list = changes.changes_;
  // At most one change per key of either side. Room never written is never backed by memory,
  // and the list is not copied as it grows.
  list.reserve(before.files.size() + after.files.size());
  // Both sides' files are sorted by key, so one merge pass visits the union of keys in order. A
  // table holds fewer than 2^32 files: a tree numbers its entries in 32 bits, and a snapshot file
  // small enough to load holds far fewer.
  SnapshotFiles::Cursor was(before.files);
  SnapshotFiles::Cursor now(after.files);
  auto place = [](const SnapshotFiles::Cursor& cursor) { return static_cast<std::uint32_t>(cursor.index()); };
  FolderSums folders;
  while (!was.done() || !now.done()) {
    const int order = was.done() ? 1 : now.done() ? -1 : was.key().compare(now.key());
    if (order < 0) {
      const std::uint64_t size = was.item().size;
      list.push_back({size, place(was), place(now), Kind::Removed});
      folders.add(was.key(), -static_cast<SizeDelta>(size), place(was), place(now), false);
      was.next();
    } else if (order > 0) {
      const std::uint64_t size = now.item().size;
      list.push_back({size, place(was), place(now), Kind::Added});
      folders.add(now.key(), size, place(was), place(now), true);
      now.next();
    } else {
      const SnapshotItem old_item = was.item();
      const SnapshotItem new_item = now.item();
      if (old_item != new_item) {
        const std::uint64_t magnitude =
            new_item.size >= old_item.size ? new_item.size - old_item.size : old_item.size - new_item.size;
        list.push_back({magnitude, place(was), place(now), Kind::Modified});
        folders.add(was.key(), static_cast<SizeDelta>(new_item.size) - static_cast<SizeDelta>(old_item.size),
                    place(was), place(now), false);
      }
      was.next();
      now.next();
    }
  }
  // Merge steps are unique and follow path order, so magnitude then step is the total order of
  // magnitude then path. Only the part that will be read is put in order.
  auto larger = [](const SnapshotChanges::Change& a, const SnapshotChanges::Change& b) {
    if (a.magnitude != b.magnitude) return a.magnitude > b.magnitude;
    return std::uint64_t{a.before_at} + a.after_at < std::uint64_t{b.before_at} + b.after_at;
  };
  order_first(list, ordered, larger);
  // Folders: by the size of their change, then in the order of their files' keys, a folder
  // before the folders inside it (which share its first file).
  changes.folders_ = folders.finish();
  order_first(changes.folders_, ordered, [](const ChangedFolder& a, const ChangedFolder& b) {
    const Magnitude size_a = magnitude(a.delta);
    const Magnitude size_b = magnitude(b.delta);
    if (size_a != size_b) return size_a > size_b;
    const std::uint64_t step_a = std::uint64_t{a.before_at} + a.after_at;
    const std::uint64_t step_b = std::uint64_t{b.before_at} + b.after_at;
    return step_a != step_b ? step_a < step_b : a.length < b.length;
  });
  return changes;
}

FolderChange SnapshotChanges::folder(std::size_t i) const {
  const ChangedFolder& place = folders_[i];
  std::string key = place.key_in_after ? after_->key(place.after_at) : before_->key(place.before_at);
  key.resize(place.length);
  return {std::move(key), place.delta};
}

FileChange SnapshotChanges::operator[](std::size_t i) const {
  const Change& change = changes_[i];
  FileChange out;
  switch (change.kind) {
    case Kind::Added:
      out.path = after_->key(change.after_at);
      out.kind = "added";
      out.after = after_->item(change.after_at).size;
      break;
    case Kind::Removed:
      out.path = before_->key(change.before_at);
      out.kind = "removed";
      out.before = before_->item(change.before_at).size;
      break;
    case Kind::Modified:
      out.path = before_->key(change.before_at);
      out.kind = "modified";
      out.before = before_->item(change.before_at).size;
      out.after = after_->item(change.after_at).size;
      break;
  }
  out.delta = static_cast<SizeDelta>(out.after) - static_cast<SizeDelta>(out.before);
  return out;
}

std::string delta_text(SizeDelta delta) {
  Magnitude m = magnitude(delta);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (delta < 0) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string print_changes(const SnapshotChanges& changes, std::uint64_t top, const PathShown& spell) {
  std::string out = "Snapshot changes: " + std::to_string(changes.size()) + "\n";
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(top, changes.size()));
  for (std::size_t k = 0; k < shown; ++k) {
    const FileChange c = changes[k];
    out += c.delta >= 0 ? "+" : "";
    out += delta_text(c.delta);
    out += " bytes ";
    out += c.kind;
    out += ' ';
    out += spell ? spell(c.path) : c.path;
    out += '\n';
  }
  return out;
}

std::string print_folder_changes(const SnapshotChanges& changes, std::uint64_t top, const PathShown& spell) {
  std::string out = "Folder changes (skipping folders where one subfolder holds 90%+ of the change): " +
                    std::to_string(changes.folder_count()) + "\n";
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(top, changes.folder_count()));
  for (std::size_t k = 0; k < shown; ++k) {
    const FolderChange c = changes.folder(k);
    out += c.delta >= 0 ? "+" : "";
    out += delta_text(c.delta);
    out += " bytes ";
    out += spell ? spell(c.path) : c.path;
    out += '\n';
  }
  return out;
}

}  // namespace zds
