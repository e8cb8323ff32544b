#include "insights/compare.h"

#include <algorithm>

namespace zds {
namespace {

__extension__ typedef unsigned __int128 Magnitude;

Magnitude magnitude(SizeDelta delta) {
  return delta < 0 ? static_cast<Magnitude>(-(delta + 1)) + 1 : static_cast<Magnitude>(delta);
}

bool same_root(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // Windows names folders without regard to letter case; only ASCII letters are folded, as the
  // final path already spells everything else as the volume stores it.
  auto same_letter = [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
#else
  return a == b;
#endif
}

FileChange change(std::string_view key, std::string_view kind, std::uint64_t before, std::uint64_t after) {
  return {std::string(key), kind, before, after, static_cast<SizeDelta>(after) - static_cast<SizeDelta>(before)};
}

}  // namespace

Result<SnapshotChanges, std::string> compare_snapshots(const Snapshot& before, const Snapshot& after) {
  if (before.version != after.version || !same_root(before.root, after.root)) {
    return Failure{std::string(DIFFERENT_FOLDER_MESSAGE)};
  }
  // Both file maps are sorted by key, so one merge pass visits the union of keys in order.
  SnapshotChanges changes;
  // At most one change per key of either side. Room never written is never backed by memory,
  // and the list is not copied as it grows, which for a million changes held two copies at once.
  changes.reserve(before.files.size() + after.files.size());
  FileMap::Cursor was(before.files);
  FileMap::Cursor now(after.files);
  while (!was.done() || !now.done()) {
    const int order = was.done() ? 1 : now.done() ? -1 : was.key().compare(now.key());
    if (order < 0) {
      changes.push_back(change(was.key(), "removed", was.item().size, 0));
      was.next();
    } else if (order > 0) {
      changes.push_back(change(now.key(), "added", 0, now.item().size));
      now.next();
    } else {
      if (was.item() != now.item()) changes.push_back(change(was.key(), "modified", was.item().size, now.item().size));
      was.next();
      now.next();
    }
  }
  // Keys are unique, so magnitude then path is a total order: a plain sort gives the one result a
  // stable sort would, without the stable sort's buffer the size of every change.
  std::sort(changes.begin(), changes.end(), [](const FileChange& a, const FileChange& b) {
    const Magnitude ma = magnitude(a.delta);
    const Magnitude mb = magnitude(b.delta);
    if (ma != mb) return ma > mb;
    return a.path < b.path;
  });
  return changes;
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

std::string print_changes(const SnapshotChanges& changes, std::uint64_t top) {
  std::string out = "Snapshot changes: " + std::to_string(changes.size()) + "\n";
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(top, changes.size()));
  for (std::size_t k = 0; k < shown; ++k) {
    const FileChange& c = changes[k];
    out += c.delta >= 0 ? "+" : "";
    out += delta_text(c.delta);
    out += " bytes ";
    out += c.kind;
    out += ' ';
    out += c.path;
    out += '\n';
  }
  return out;
}

}  // namespace zds
