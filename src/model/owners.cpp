#include "model/owners.h"

namespace zds {

std::uint32_t OwnerTable::add(std::string_view id) {
  const std::string key(id);
  const auto [it, added] = index_.try_emplace(key, static_cast<std::uint32_t>(owners_.size()));
  if (added) owners_.push_back({key, {}});
  return it->second;
}

std::uint64_t OwnerTable::memory_bytes() const {
  // A few owners per scan: their texts and the map's nodes, roughly.
  std::uint64_t bytes = std::uint64_t{owners_.capacity()} * sizeof(Owner);
  for (const Owner& owner : owners_) bytes += 2 * (owner.id.size() + owner.name.size()) + 4 * sizeof(void*);
  return bytes;
}

}  // namespace zds
