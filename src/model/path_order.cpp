#include "model/path_order.h"

#include <string_view>

#include "platform/native_path.h"

namespace zds {
namespace {

std::uint32_t depth_of(const EntryTree& tree, EntryId id) {
  std::uint32_t depth = 0;
  for (EntryId at = tree.parent(id); at != NO_PARENT; at = tree.parent(at)) ++depth;
  return depth;
}

// Two siblings: by name, then (only where the shown names are alike) by the names on disk.
bool name_before(const EntryTree& tree, EntryId a, EntryId b) {
  // std::string_view compares as unsigned bytes, so UTF-8 text sorts by code point.
  const std::string_view name_a = tree.name_of(a);
  const std::string_view name_b = tree.name_of(b);
  if (name_a != name_b) return name_a < name_b;
  const NativeString* native_a = tree.native_name_of(a);
  const NativeString* native_b = tree.native_name_of(b);
  if (native_a != nullptr && native_b != nullptr && *native_a != *native_b) {
    return native_bytes(*native_a) < native_bytes(*native_b);
  }
  return a < b;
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
  return name_before(tree, a, b);
}

}  // namespace zds
