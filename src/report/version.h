// The program's name and version as it states them (--version, the header of exported files).
// The number is kept once, in the top-level CMakeLists.txt, and reaches the code as ZDS_VERSION.
#pragma once

#include <string_view>

namespace zds {

inline constexpr std::string_view PROGRAM_NAME = "zandor-disk-scan";
inline constexpr std::string_view PROGRAM_VERSION = ZDS_VERSION;

}  // namespace zds
