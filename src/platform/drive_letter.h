// Drive letters: which paths name the root of a drive, whose MFT can be read in place of a walk,
// and the device path under which Windows opens that drive's volume.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zds {

// The upper-case drive letter when `path` (UTF-8) is, after trimming white space, a letter and a
// colon optionally followed by one slash or backslash; nothing for every other path.
std::optional<char> drive_root_letter(std::string_view path);

// The device path of a drive letter's volume: \\.\C: for C.
std::string volume_device_path(char letter);

}  // namespace zds
