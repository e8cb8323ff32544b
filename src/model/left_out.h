// What a scan leaves out of its tree: the mount points it does not enter and the entries that
// exclusion patterns name. The walk records each as it meets it, by its folder's id and its name,
// so that every report can say what a partial scan is missing (and the ncdu export can show
// the names where they are) without the tree ever holding them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zds {

class LeftOut {
 public:
  // A left-out name in the folder `parent` (an EntryId). Where the name on disk is no valid
  // Unicode, its bytes follow the name shown (with U+FFFD) in the buffer.
  struct Name {
    std::uint32_t parent;
    std::uint32_t name_offset;
    std::uint32_t name_len;
    std::uint32_t raw_len;  // 0: the name on disk is the name shown
    bool is_file;           // a mount point that is a file (one bound over a file), not a folder
  };

  // `raw`: the name's bytes on disk, where they differ from the name shown; else empty.
  void add_mount_point(std::uint32_t parent, std::string_view name, std::string_view raw = {}, bool is_file = false) {
    mount_points_.push_back(record(parent, name, raw, is_file));
  }
  void add_excluded(std::uint32_t parent, std::string_view name, std::string_view raw = {}) {
    excluded_.push_back(record(parent, name, raw, false));
  }

  // Puts both lists in order of folder, then name, which no longer depends on the order in which
  // a walk's workers met them.
  void sort();

  // Gives every folder id f the id new_id[f] (the tree was renumbered) and sorts again.
  void renumber(std::span<const std::uint32_t> new_id);

  // Both in the order sort() left them.
  const std::vector<Name>& mount_points() const { return mount_points_; }
  const std::vector<Name>& excluded() const { return excluded_; }
  std::string_view name_of(const Name& name) const { return {names_.data() + name.name_offset, name.name_len}; }
  // The name as it is on disk: its bytes, which need not be UTF-8.
  std::string_view raw_name_of(const Name& name) const {
    if (name.raw_len == 0) return name_of(name);
    return {names_.data() + name.name_offset + name.name_len, name.raw_len};
  }

  bool empty() const { return mount_points_.empty() && excluded_.empty(); }
  std::uint64_t memory_bytes() const;

 private:
  Name record(std::uint32_t parent, std::string_view name, std::string_view raw, bool is_file);

  std::vector<Name> mount_points_;
  std::vector<Name> excluded_;
  std::vector<char> names_;
};

}  // namespace zds
