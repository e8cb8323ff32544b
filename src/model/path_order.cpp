#include "model/path_order.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/child_lists.h"
#include "platform/native_path.h"

namespace zds {
namespace {

std::uint32_t depth_of(const EntryTree& tree, EntryId id) {
  std::uint32_t depth = 0;
  for (EntryId at = tree.parent(id); at != NO_PARENT; at = tree.parent(at)) ++depth;
  return depth;
}

}  // namespace

bool path_before(const EntryTree& tree, EntryId a, EntryId b) {
  if (a == b) return false;
  std::uint32_t depth_a = depth_of(tree, a);
  std::uint32_t depth_b = depth_of(tree, b);
  const bool a_deeper = depth_a > depth_b;
  for (; depth_a > depth_b; --depth_a) a = tree.parent(a);
  for (; depth_b > depth_a; --depth_b) b = tree.parent(b);
  if (a == b) return !a_deeper;  // one holds the other, and comes first
  while (tree.parent(a) != tree.parent(b)) {
    a = tree.parent(a);
    b = tree.parent(b);
  }
  return sibling_before(tree, a, b);
}

bool sibling_before(const EntryTree& tree, EntryId a, EntryId b) {
  // std::string_view compares as unsigned bytes, so UTF-8 text sorts by code point.
  const std::string_view name_a = tree.name_of(a);
  const std::string_view name_b = tree.name_of(b);
  if (name_a != name_b) return name_a < name_b;
  if (tree.native_name_of(a) != nullptr || tree.native_name_of(b) != nullptr) {
    const std::string raw_a = tree.raw_name_of(a);
    const std::string raw_b = tree.raw_name_of(b);
    if (raw_a != raw_b) return raw_a < raw_b;
  }
  return a < b;
}

namespace {

// Whether every folder's entries lie in one run of ids, in path order: then the ids 1, 2, ...
// already list each folder's children together and in order.
bool siblings_in_runs(const EntryTree& tree) {
  std::vector<bool> ended(tree.len(), false);
  EntryId run_parent = NO_PARENT;
  for (EntryId id = 1; id < tree.len(); ++id) {
    const EntryId parent = tree.parent(id);
    if (parent == run_parent) {
      if (!sibling_before(tree, id - 1, id)) return false;
      continue;
    }
    if (run_parent != NO_PARENT) ended[run_parent] = true;
    if (ended[parent]) return false;
    run_parent = parent;
  }
  return true;
}

// A sibling's name with the number its sort compares first.
struct KeyedName {
  std::uint64_t key;
  std::string_view name;
  EntryId id;
};

// How many of the first `limit` bytes `a` and `b` share.
std::size_t common_prefix(std::string_view a, std::string_view b, std::size_t limit) {
  limit = std::min({limit, a.size(), b.size()});
  std::size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The eight bytes of `name` from `from` on as a big-endian number, zeros past its end.
std::uint64_t key_after(std::string_view name, std::size_t from) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = from + i;
    key = key << 8 | (at < name.size() ? static_cast<unsigned char>(name[at]) : 0u);
  }
  return key;
}

// Every entry but the root, each folder's children together in path order and the folders in
// ascending id order, for trees that were not built that way.
std::vector<EntryId> siblings_sorted(const EntryTree& tree) {
  std::vector<std::uint32_t> starts;
  std::vector<EntryId> order;
  build_child_lists(
      tree.len(), tree.len(), [&tree](std::uint32_t id) { return id == 0 ? NO_LIST : tree.parent(id); }, starts,
      order);
  // Each folder's names are looked up once, and most comparisons are of one integer: the eight
  // bytes of the name after what all the folder's names share, taken as a big-endian number (a
  // name that ends sooner is padded with zeros, below any byte a name holds). Only names alike
  // in those bytes are compared whole.
  std::vector<KeyedName> group;
  for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
    if (starts[p + 1] - starts[p] < 2) continue;
    group.clear();
    for (std::uint32_t k = starts[p]; k < starts[p + 1]; ++k) group.push_back({0, tree.name_of(order[k]), order[k]});
    std::size_t shared = group.front().name.size();
    for (const KeyedName& named : group) shared = common_prefix(group.front().name, named.name, shared);
    for (KeyedName& named : group) named.key = key_after(named.name, shared);
    std::sort(group.begin(), group.end(), [&tree](const KeyedName& a, const KeyedName& b) {
      if (a.key != b.key) return a.key < b.key;
      const int by_name = a.name.compare(b.name);
      return by_name != 0 ? by_name < 0 : sibling_before(tree, a.id, b.id);
    });
    for (std::uint32_t k = starts[p]; k < starts[p + 1]; ++k) order[k] = group[k - starts[p]].id;
  }
  return order;
}

}  // namespace

void number_in_path_order(EntryTree& tree) {
  const std::uint32_t n = tree.len();
  if (n < 2) return;
  std::vector<EntryId> order;
  if (!siblings_in_runs(tree)) order = siblings_sorted(tree);
  // First each entry's count of entries in its subtree (parents come before their children, so
  // one pass backwards finishes every subtree before its folder)...
  std::vector<EntryId> number(n, 1);
  for (EntryId id = n - 1; id > 0; --id) number[tree.parent(id)] += number[id];
  // ...then, in place, its new id: a folder's children follow it, each after the whole subtrees
  // of the siblings before it. A folder is numbered before its children's run begins, as its own
  // run comes earlier.
  number[0] = 0;
  EntryId run_parent = NO_PARENT;
  EntryId next = 0;
  for (std::uint32_t k = 1; k < n; ++k) {
    const EntryId id = order.empty() ? k : order[k - 1];
    const EntryId parent = tree.parent(id);
    if (parent != run_parent) {
      run_parent = parent;
      next = number[parent] + 1;
    }
    const EntryId subtree = number[id];
    number[id] = next;
    next += subtree;
  }
  order = {};
  tree.renumber(number);
}

}  // namespace zds
