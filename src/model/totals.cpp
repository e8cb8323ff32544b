#include "model/totals.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#include "model/child_lists.h"
#include "model/path_order.h"

namespace zds {
namespace {

constexpr std::size_t INSERTION_SORT_LIMIT = 20;
// Rankings up to this length are kept in a heap while scanning instead of selected afterwards.
constexpr std::uint64_t SMALL_RANKING = 256;

// Wide enough that ten times any 64-bit size cannot overflow.
__extension__ typedef unsigned __int128 Wide;

// Orders one child group by size (as `size_of` gives it), largest first. Most folders hold a
// handful of entries, for which insertion sort beats the set-up cost of a general sort. Siblings
// of equal size keep the order of their ids, which number the tree in path order: equal sizes
// are listed by name, the same on every scan of an unchanged tree. Insertion sort keeps that
// order by itself; the general sort, which does not, is told it.
template <class SizeOf>
void sort_group(SizeOf size_of, EntryId* first, EntryId* last) {
  auto larger = [&](EntryId a, EntryId b) { return size_of(a) > size_of(b); };
  if (static_cast<std::size_t>(last - first) > INSERTION_SORT_LIMIT) {
    std::sort(first, last, [&](EntryId a, EntryId b) {
      const std::uint64_t size_a = size_of(a);
      const std::uint64_t size_b = size_of(b);
      return size_a != size_b ? size_a > size_b : a < b;
    });
    return;
  }
  for (EntryId* i = first + 1; i < last; ++i) {
    const EntryId moving = *i;
    EntryId* j = i;
    for (; j > first && larger(moving, *(j - 1)); --j) *j = *(j - 1);
    *j = moving;
  }
}

// Sorts every folder's children by what they count for. An extra name of a hard-linked file
// counts nothing, so it ranks as an empty file; only a tree that has such names pays for
// looking at the flags.
void sort_groups(ChildIndex& index, std::uint32_t folders, const std::uint64_t* size, const std::uint8_t* flags,
                 bool has_extra_links) {
  auto sort_each = [&](auto size_of) {
    for (std::uint32_t r = 0; r < folders; ++r) {
      const std::uint32_t begin = index.starts[r];
      const std::uint32_t end = index.starts[r + 1];
      if (end - begin >= 2) sort_group(size_of, index.children.data() + begin, index.children.data() + end);
    }
  };
  if (has_extra_links) {
    sort_each([&](EntryId id) { return (flags[id] & EXTRA_LINK) != 0 ? 0 : size[id]; });
  } else {
    sort_each([&](EntryId id) { return size[id]; });
  }
}

// Adds every entry's size into its folder, EXTRA_LINK names left out. Parents always have smaller
// ids than their children, so walking the ids downwards finishes every subtree before its parent
// is visited: no recursion, any depth. A total that would pass 2^64 - 1 bytes (sparse files can
// claim any length) stays there rather than wrapping to a small number.
void sum_into_folders(std::uint64_t* size, const EntryId* parent, const std::uint8_t* flags, std::uint32_t n) {
  for (std::uint32_t i = n; i-- > 0;) {
    const EntryId p = parent[i];
    if (p == NO_PARENT || (flags[i] & EXTRA_LINK) != 0) continue;
    std::uint64_t sum = 0;
    size[p] = __builtin_add_overflow(size[p], size[i], &sum) ? SATURATED_BYTES : sum;
  }
}

std::uint64_t count_flag(const EntryTree& tree, std::uint8_t flag) {
  std::uint64_t count = 0;
  for (EntryId id = 0; id < tree.len(); ++id) {
    if ((tree.flags(id) & flag) != 0) ++count;
  }
  return count;
}

}  // namespace

ChildIndex finalize_totals(EntryTree& tree) {
  const std::uint32_t n = tree.len();
  const EntryId* parent = tree.parent_.data();
  const std::uint8_t* flags = tree.flags_.data();
  sum_into_folders(tree.size_.data(), parent, flags, n);
  if (tree.keeps_disk_sizes()) sum_into_folders(tree.disk_size_.data(), parent, flags, n);
  const std::uint64_t* size = tree.measure() == SizeMeasure::OnDisk ? tree.disk_size_.data() : tree.size_.data();

  ChildIndex index;
  const std::size_t words = std::size_t{n} / 64 + 1;
  index.folder_bits.assign(words, 0);
  index.folders_before.assign(words, 0);
  std::uint32_t folders = 0;
  std::uint8_t all_flags = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    all_flags = static_cast<std::uint8_t>(all_flags | flags[i]);
    if (i % 64 == 0) index.folders_before[i / 64] = folders;
    if ((flags[i] & FOLDER) != 0) {
      index.folder_bits[i / 64] |= std::uint64_t{1} << (i % 64);
      ++folders;
    }
  }
  // Both scanners add a folder's children one after another, so the parent's rank is looked up
  // once per folder rather than once per entry.
  auto rank_of_parent = [&index, parent, last = NO_PARENT, rank = std::uint32_t{0}](std::uint32_t i) mutable {
    if (parent[i] == NO_PARENT) return NO_LIST;
    if (parent[i] != last) {
      last = parent[i];
      rank = index.folder_rank(last);
    }
    return rank;
  };
  build_child_lists(n, folders, rank_of_parent, index.starts, index.children);
  sort_groups(index, folders, size, flags, (all_flags & EXTRA_LINK) != 0);
  return index;
}

std::uint32_t ChildIndex::folder_rank(EntryId id) const {
  const std::uint64_t below = folder_bits[id / 64] & ((std::uint64_t{1} << (id % 64)) - 1);
  return folders_before[id / 64] + static_cast<std::uint32_t>(std::popcount(below));
}

std::span<const EntryId> children_of(const ChildIndex& index, EntryId id) {
  if (!index.is_folder(id)) return {};
  const std::uint32_t r = index.folder_rank(id);
  return std::span<const EntryId>(index.children).subspan(index.starts[r], index.starts[r + 1] - index.starts[r]);
}

std::vector<std::uint32_t> file_counts(const EntryTree& tree) {
  const std::uint32_t n = tree.len();
  std::vector<std::uint32_t> counts(n);
  for (std::uint32_t i = n; i-- > 0;) {
    if (!tree.is_folder(i)) counts[i] = 1;
    const EntryId p = tree.parent(i);
    if (p != NO_PARENT) counts[p] += counts[i];
  }
  return counts;
}

std::vector<std::uint32_t> folder_file_counts(const EntryTree& tree, const ChildIndex& index) {
  std::vector<std::uint32_t> counts(index.starts.size() - 1);
  for (std::uint32_t i = tree.len(); i-- > 0;) {
    const EntryId p = tree.parent(i);
    if (p == NO_PARENT) continue;
    counts[index.folder_rank(p)] += tree.is_folder(i) ? counts[index.folder_rank(i)] : 1;
  }
  return counts;
}

std::uint64_t count_files(const EntryTree& tree) { return tree.len() - count_folders(tree); }
std::uint64_t count_folders(const EntryTree& tree) { return count_flag(tree, FOLDER); }
std::uint64_t count_unreadable(const EntryTree& tree) { return count_flag(tree, UNREADABLE); }
std::uint64_t count_refused(const EntryTree& tree) { return count_flag(tree, REFUSED); }

std::vector<std::string> skipped_mount_paths(const EntryTree& tree) {
  const LeftOut& left_out = tree.left_out();
  std::vector<std::string> paths;
  paths.reserve(left_out.mount_points().size());
  for (const LeftOut::Name& name : left_out.mount_points()) {
    paths.push_back(tree.path_below(name.parent, left_out.name_of(name)));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<EntryId> unreadable_folders(const EntryTree& tree) {
  std::vector<EntryId> found;
  if (count_unreadable(tree) == 0) return found;
  for (EntryId id = 0; id < tree.len(); ++id) {
    if ((tree.flags(id) & UNREADABLE) != 0) found.push_back(id);
  }
  std::sort(found.begin(), found.end(), [&](EntryId a, EntryId b) { return path_before(tree, a, b); });
  return found;
}

std::span<const EntryId> top_children(const EntryTree&, const ChildIndex& index, EntryId id, std::uint64_t n) {
  const auto all = children_of(index, id);
  return all.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, all.size())));
}

std::vector<EntryId> largest_folders(const EntryTree& tree, const ChildIndex& index, std::uint64_t n) {
  std::vector<EntryId> kept;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) continue;
    const auto children = children_of(index, id);
    // Integer test of "largest child is a folder with 90% or more": no rounding at the edge.
    const bool dominated = !children.empty() && tree.is_folder(children[0]) &&
                           10 * Wide{tree.measured_size(children[0])} >= 9 * Wide{tree.measured_size(id)};
    if (!dominated) kept.push_back(id);
  }
  // Only the first n are shown: order those, not every folder of the tree. Equal sizes come in
  // path order, so that two scans of an unchanged tree rank alike.
  const auto k = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, kept.size()));
  std::partial_sort(kept.begin(), kept.begin() + k, kept.end(), [&](EntryId a, EntryId b) {
    return tree.measured_size(a) != tree.measured_size(b) ? tree.measured_size(a) > tree.measured_size(b) : path_before(tree, a, b);
  });
  kept.resize(static_cast<std::size_t>(k));
  return kept;
}

std::vector<EntryId> largest_files(const EntryTree& tree, std::uint64_t n) {
  // Extra names of a hard-linked file count nothing here as everywhere: deleting one frees no
  // space. Equal sizes come in path order, so that two scans of an unchanged tree, whose ids
  // follow the timing of the walk's threads, rank alike.
  auto larger = [&](EntryId a, EntryId b) {
    const std::uint64_t size_a = tree.counted_size(a);
    const std::uint64_t size_b = tree.counted_size(b);
    return size_a != size_b ? size_a > size_b : path_before(tree, a, b);
  };
  // The report asks for a few (20 by default): keep them in a small heap, smallest on top, in
  // one pass over the columns, instead of listing every file and selecting among them.
  if (n <= SMALL_RANKING) {
    const auto k = static_cast<std::size_t>(n);
    std::vector<EntryId> top;
    top.reserve(k);
    if (k == 0) return top;
    std::uint64_t smallest = 0;  // the size on top of the heap, once it is full
    for (EntryId id = 1; id < tree.len(); ++id) {
      if (tree.is_folder(id)) continue;
      if (top.size() < k) {
        top.push_back(id);
        std::push_heap(top.begin(), top.end(), larger);
        smallest = tree.counted_size(top.front());
        continue;
      }
      const std::uint64_t size = tree.counted_size(id);
      if (size < smallest || (size == smallest && !path_before(tree, id, top.front()))) continue;
      std::pop_heap(top.begin(), top.end(), larger);
      top.back() = id;
      std::push_heap(top.begin(), top.end(), larger);
      smallest = tree.counted_size(top.front());
    }
    std::sort(top.begin(), top.end(), larger);
    return top;
  }
  std::vector<EntryId> files;
  for (EntryId id = 1; id < tree.len(); ++id) {
    if (!tree.is_folder(id)) files.push_back(id);
  }
  const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, files.size()));
  if (k == 0) return {};
  std::nth_element(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(k - 1), files.end(), larger);
  files.resize(k);
  std::sort(files.begin(), files.end(), larger);
  return files;
}

}  // namespace zds
