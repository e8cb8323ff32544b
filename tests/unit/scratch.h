// Scratch folders for tests that need real files.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace zds {

// A path in the temp directory that no other run of the tests uses at the same time: builds of
// the suite in several working copies may run on one machine at once, and each must not remove
// the other's files.
inline std::filesystem::path scratch_path(std::string_view name) {
  static const std::string suffix = "-" + std::to_string(std::random_device{}());
  return std::filesystem::temp_directory_path() / (std::string(name) + suffix);
}

}  // namespace zds
