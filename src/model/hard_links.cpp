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

}  // namespace

void resolve_hard_links(EntryTree& tree) {
  HardLinkCandidates candidates = tree.take_hard_link_candidates();
  std::vector<Named> named = std::move(candidates.several_names);
  add_shared_numbers(tree, candidates.file_numbers, named);
  if (named.size() < 2) return;
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  bool linked = false;
  for (std::size_t begin = 0; begin < named.size();) {
    std::size_t end = begin + 1;
    while (end < named.size() && named[end].key == named[begin].key) ++end;
    if (end - begin >= 2) {
      const EntryId keeper = first_in_path_order(tree, named.data() + begin, named.data() + end);
      for (std::size_t k = begin; k < end; ++k) {
        if (named[k].id == keeper) continue;
        tree.mark_extra_link(named[k].id);
        tree.add_link(named[k].id, keeper);
        linked = true;
      }
    }
    begin = end;
  }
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
