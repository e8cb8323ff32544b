#include "model/entry_tree.h"

#include <algorithm>

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace zds {

EntryId EntryTree::add_entry(EntryId parent, std::string_view name, std::uint64_t size, std::uint32_t modified,
                             std::uint8_t flags) {
  const auto id = static_cast<EntryId>(parent_.size());
  parent_.push_back(parent);
  size_.push_back(size);
  modified_.push_back(modified);
  file_count_.push_back(0);
  flags_.push_back(flags);
  name_offset_.push_back(static_cast<std::uint32_t>(names_.size()));
  const std::size_t kept = utf8_floor_boundary(name, MAX_NAME_BYTES);
  name_len_.push_back(static_cast<std::uint16_t>(kept));
  names_.insert(names_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(kept));
  return id;
}

std::string EntryTree::path_of(EntryId id) const {
  std::vector<EntryId> chain;
  for (EntryId at = id; at != NO_PARENT; at = parent_[at]) chain.push_back(at);
  std::string path(name_of(chain.back()));
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    if (!joins_without_separator(std::string_view(path))) path.push_back(PATH_SEPARATOR);
    path += name_of(*it);
  }
  return path;
}

std::uint64_t EntryTree::memory_bytes() const {
  return std::uint64_t{size_.capacity()} * 8 +
         (std::uint64_t{parent_.capacity()} + modified_.capacity() + file_count_.capacity() + name_offset_.capacity()) * 4 +
         std::uint64_t{name_len_.capacity()} * 2 + flags_.capacity() + names_.capacity();
}

}  // namespace zds
