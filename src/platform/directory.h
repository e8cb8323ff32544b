// Folder checks and folder listings, the only file-system calls the directory walk makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/os_error.h"

namespace zds {

// One entry of a folder listing, with what the walk needs and nothing more.
struct ListedEntry {
  NativeString native_name;  // the name as the OS gave it, for opening the entry
  std::string name;          // UTF-8, parts that are not valid Unicode shown as U+FFFD
  std::uint64_t size = 0;    // files: their length; folders: 0
  std::uint32_t modified = 0;
  bool is_folder = false;
};

// True when the path, with links followed, names an existing folder we may query.
bool is_accessible_directory(const NativeString& path);

// Lists the folder at `path` into `out` (appended), in the order the OS gives. Leaves out "."
// and "..", symbolic links and junctions (never followed), and on Linux mount points of other
// file systems. Returns the error when the listing cannot be started.
std::optional<OsError> list_folder(const NativeString& path, std::vector<ListedEntry>& out);

}  // namespace zds
