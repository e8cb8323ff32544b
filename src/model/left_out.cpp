/*
 * Both lists keep their text in one shared buffer, and each record holds only an offset and
 * lengths, so sorting and renumbering move records and leave the text in place.
 */
#include "model/left_out.h"

#include <algorithm>
#include <tuple>

namespace zds {

LeftOut::Name LeftOut::record(std::uint32_t parent, std::string_view name, std::string_view raw, bool is_file) {
  // Equal bytes are stored once; the zero raw_len makes raw_name_of fall back to the name shown.
  if (raw == name) raw = {};
  const Name recorded{parent, static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()),
                      static_cast<std::uint32_t>(raw.size()), is_file};
  names_.insert(names_.end(), name.begin(), name.end());
  names_.insert(names_.end(), raw.begin(), raw.end());
  return recorded;
}

void LeftOut::sort() {
  const auto before = [this](const Name& a, const Name& b) {
    // Different names on disk can show the same text, so the raw bytes break the tie.
    return std::tuple(a.parent, name_of(a), raw_name_of(a)) < std::tuple(b.parent, name_of(b), raw_name_of(b));
  };
  std::sort(mount_points_.begin(), mount_points_.end(), before);
  std::sort(excluded_.begin(), excluded_.end(), before);
}

void LeftOut::renumber(std::span<const std::uint32_t> new_id) {
  for (auto* names : {&mount_points_, &excluded_}) {
    for (Name& name : *names) name.parent = new_id[name.parent];
  }
  // With new_id {0, 2, 1}, names in folders 1 and 2 trade places.
  sort();
}

std::uint64_t LeftOut::memory_bytes() const {
  return (mount_points_.capacity() + excluded_.capacity()) * sizeof(Name) + names_.capacity();
}

}  // namespace zds
