// What identifies a file on its volume, whatever name reaches it. Two names with one identity are
// two hard links of one file; a name whose identity changed since the scan now names another
// file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zds {

// `volume`: the device number on Linux (st_dev), the volume serial number on Windows and in an
// MFT read (0 where a scanner knows every file is on one volume and the serial is unknown).
// `index`: the inode number on Linux; on Windows and in an MFT read the file reference number,
// its sequence number in the top 16 bits, so that a record reused for another file differs.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return std::hash<std::uint64_t>{}(id.index * 0x9E37'79B9'7F4A'7C15u ^ id.volume);
  }
};

}  // namespace zds
