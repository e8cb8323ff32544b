// The owners of a scan's files: each distinct owner once, as the system identifies it (a uid
// on Linux, a SID on Windows and in an MFT read), with the name a person knows it by. The tree
// keeps a four-byte index into this table per entry, and only when a run asks for owners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zds {

// An entry whose owner the scan could not learn.
inline constexpr std::uint32_t NO_OWNER = 0xFFFF'FFFF;

class OwnerTable {
 public:
  // The index of the owner `id` (a uid's decimal text, a SID's text), added when new.
  std::uint32_t add(std::string_view id);

  std::uint32_t size() const { return static_cast<std::uint32_t>(owners_.size()); }
  const std::string& id(std::uint32_t owner) const { return owners_[owner].id; }
  // The account's name; the id itself until named, and where the system knows no name.
  const std::string& name(std::uint32_t owner) const {
    return owners_[owner].name.empty() ? owners_[owner].id : owners_[owner].name;
  }
  void set_name(std::uint32_t owner, std::string name) { owners_[owner].name = std::move(name); }

  std::uint64_t memory_bytes() const;

 private:
  struct Owner {
    std::string id;
    std::string name;
  };
  std::vector<Owner> owners_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

}  // namespace zds
