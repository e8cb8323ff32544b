// Child lists in compressed form: the children of parent p are children[starts[p] ..
// starts[p + 1]), in ascending order. Both the MFT reader (children of each record) and the
// totals (children of each folder) build them, with one counting sort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zds {

// What parent_of answers for an item that belongs in no list.
inline constexpr std::uint32_t NO_LIST = 0xFFFF'FFFF;

// Fills `starts` (parents + 1 entries) and `children` with the lists of items 0 .. items - 1,
// where parent_of(i) is item i's parent, below `parents`, or NO_LIST. parent_of is called twice
// per item, once to count and once to place, the second time in descending order of i: working
// a parent out again costs less than an array the size of the items, whose fresh pages would
// cost more than the second lookup. `starts` and `children` are containers of uint32_t with
// assign(count, value).
template <class Starts, class Children, class ParentOf>
void build_child_lists(std::uint32_t items, std::uint32_t parents, ParentOf&& parent_of, Starts& starts,
                       Children& children) {
  starts.assign(std::size_t{parents} + 1, 0);
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < items; ++i) {
    const std::uint32_t p = parent_of(i);
    if (p != NO_LIST) {
      ++starts[p];
      ++total;
    }
  }
  // starts[p] becomes the end of p's range; filling from the back then leaves it at the start.
  for (std::uint32_t p = 1; p <= parents; ++p) starts[p] += starts[p - 1];
  children.assign(total, 0);
  for (std::uint32_t i = items; i-- > 0;) {
    const std::uint32_t p = parent_of(i);
    if (p != NO_LIST) children[--starts[p]] = i;
  }
}

}  // namespace zds
