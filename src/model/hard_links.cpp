#include "model/hard_links.h"

#include <algorithm>
#include <vector>

#include "model/path_order.h"

namespace zds {
namespace {

using Named = HardLinkCandidates::Named;

// A file number that says nothing about identity: file systems without stable numbers give 0,
// and Windows gives all ones where a number does not fit 64 bits.
bool is_real_number(std::uint64_t number) { return number != 0 && number != UINT64_MAX; }

// From one number per file (in id order), the files whose number some other file shares.
void add_shared_numbers(const EntryTree& tree, const Column<std::uint64_t>& numbers, std::vector<Named>& out) {
  std::vector<std::uint64_t> sorted(numbers.data(), numbers.data() + numbers.size());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint64_t> shared;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] == sorted[i - 1] && is_real_number(sorted[i]) && (shared.empty() || shared.back() != sorted[i])) {
      shared.push_back(sorted[i]);
    }
  }
  if (shared.empty()) return;
  std::size_t file = 0;
  for (EntryId id = 1; id < tree.len() && file < numbers.size(); ++id) {
    if (tree.is_folder(id)) continue;
    const std::uint64_t number = numbers[file++];
    if (std::binary_search(shared.begin(), shared.end(), number)) out.push_back({id, {0, number}});
  }
}

// The member of one group that keeps the size: the first in path order.
EntryId first_in_path_order(const EntryTree& tree, const Named* begin, const Named* end) {
  EntryId keeper = begin->id;
  for (const Named* it = begin + 1; it != end; ++it) {
    if (path_before(tree, it->id, keeper)) keeper = it->id;
  }
  return keeper;
}

// Sorts by identity, then id, and calls `each_group(begin, end)` for every run of two or more
// with one identity.
template <class EachGroup>
void for_each_shared_identity(std::vector<Named>& named, EachGroup each_group) {
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  for (std::size_t begin = 0; begin < named.size();) {
    std::size_t end = begin + 1;
    while (end < named.size() && named[end].key == named[begin].key) ++end;
    if (end - begin >= 2) each_group(named.data() + begin, named.data() + end);
    begin = end;
  }
}

// A folder reached through several mounts (a bind mount of a folder the walk also reaches
// elsewhere): its own space on disk counts once, under its first name in path order, as a file
// reached twice does. What it holds is counted name by name, so each name stays a folder.
void count_folders_once(EntryTree& tree, std::vector<Named> folders) {
  if (folders.size() < 2 || !tree.keeps_disk_sizes()) return;
  for_each_shared_identity(folders, [&](const Named* begin, const Named* end) {
    const EntryId keeper = first_in_path_order(tree, begin, end);
    for (const Named* it = begin; it != end; ++it) {
      if (it->id != keeper) tree.set_disk_size(it->id, 0);
    }
  });
}

}  // namespace

void resolve_hard_links(EntryTree& tree) {
  HardLinkCandidates candidates = tree.take_hard_link_candidates();
  count_folders_once(tree, std::move(candidates.folders));
  std::vector<Named> named = std::move(candidates.several_names);
  add_shared_numbers(tree, candidates.file_numbers, named);
  if (named.size() < 2) return;
  bool linked = false;
  for_each_shared_identity(named, [&](const Named* begin, const Named* end) {
    const EntryId keeper = first_in_path_order(tree, begin, end);
    for (const Named* it = begin; it != end; ++it) {
      if (it->id == keeper) continue;
      tree.mark_extra_link(it->id);
      tree.add_link(it->id, keeper);
      linked = true;
    }
  });
  if (linked) tree.sort_links();
}

void keep_first_in_path_order(EntryTree& tree) {
  std::vector<EntryTree::Link> links = tree.take_links();
  if (links.empty()) return;
  // By file (the name each further name was paired with), so that each file's names lie together.
  std::sort(links.begin(), links.end(), [](const EntryTree::Link& a, const EntryTree::Link& b) {
    return a.first != b.first ? a.first < b.first : a.link < b.link;
  });
  for (std::size_t begin = 0; begin < links.size();) {
    const EntryId first = links[begin].first;
    std::size_t end = begin;
    while (end < links.size() && links[end].first == first) ++end;
    EntryId keeper = first;
    for (std::size_t k = begin; k < end; ++k) {
      if (path_before(tree, links[k].link, keeper)) keeper = links[k].link;
    }
    tree.clear_extra_link(keeper);
    if (keeper != first) {
      tree.mark_extra_link(first);
      for (std::size_t k = begin; k < end; ++k) {
        if (links[k].link == keeper) links[k].link = first;
        links[k].first = keeper;
      }
    }
    begin = end;
  }
  for (const EntryTree::Link& link : links) tree.add_link(link.link, link.first);
  tree.sort_links();
}

}  // namespace zds
