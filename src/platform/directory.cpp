#include "platform/directory.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zds {

void FolderListing::add(std::string_view name, const NativeString* native_name, std::uint64_t size,
                        std::uint32_t modified, bool is_folder, std::uint64_t on_disk) {
  // Offsets are 32-bit: a listing would need billions of entries to pass them.
  if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("listing too large");
  }
  names_.append(name.data(), name.size());
  std::uint8_t flags = is_folder ? IS_FOLDER : 0;
  if (native_name != nullptr) {
    flags = static_cast<std::uint8_t>(flags | LOSSY);
    native_names_.emplace_back(details_.size(), *native_name);
  }
  details_.push_back({size, on_disk, modified, static_cast<std::uint32_t>(names_.size()), flags});
}

void FolderListing::note_not_regular() {
  details_.back().flags = static_cast<std::uint8_t>(details_.back().flags | NOT_REGULAR);
}

void FolderListing::note_several_names(std::uint64_t device, std::uint64_t inode) {
  several_names_.push_back({details_.size() - 1, device, inode});
}

void FolderListing::note_file_number(std::uint64_t number) {
  // Folders between the files numbered get a place too, so that entry k's number is at k.
  while (file_numbers_.size() + 1 < details_.size()) file_numbers_.push_back(0);
  file_numbers_.push_back(number);
}

void FolderListing::note_identity(FileIdentity identity) {
  // Entries noted without one (folders) get a place too, so that entry k's identity is at k.
  while (identities_.size() + 1 < details_.size()) identities_.push_back(FileIdentity{});
  identities_.push_back(identity);
}

void FolderListing::note_owner(std::string_view owner_id) {
  while (owner_slots_.size() + 1 < details_.size()) owner_slots_.push_back(NO_SLOT);
  // Most entries of a folder share its owner: a match with the last is the common case.
  auto found = std::find(owner_ids_.rbegin(), owner_ids_.rend(), owner_id);
  if (found == owner_ids_.rend()) {
    owner_ids_.emplace_back(owner_id);
    found = owner_ids_.rbegin();
  }
  owner_slots_.push_back(static_cast<std::uint32_t>(owner_ids_.rend() - found - 1));
}

FileIdentity FolderListing::identity(std::size_t k) const {
  return k < identities_.size() ? identities_[k] : FileIdentity{};
}

void FolderListing::clear() {
  details_.clear();
  names_.clear();
  native_names_.clear();
  several_names_.clear();
  file_numbers_.clear();
  identities_.clear();
  owner_slots_.clear();
  owner_ids_.clear();
  skipped_mounts_.clear();
  entered_mounts_.clear();
}

NativeString FolderListing::native_name(std::size_t k) const {
  if (!name_is_lossy(k)) return to_native(name(k));
  // Added in index order, so the pairs are sorted by index.
  const auto found = std::lower_bound(native_names_.begin(), native_names_.end(), k,
                                      [](const auto& pair, std::size_t index) { return pair.first < index; });
  return found->second;
}

}  // namespace zds
