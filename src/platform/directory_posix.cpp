#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/directory.h"
#include "platform/file_time.h"
#include "platform/unicode.h"
#include "platform/unique_fd_posix.h"

namespace zds {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// What glibc's readdir asks for too: one call lists most folders whole.
constexpr std::size_t LISTING_BUFFER_BYTES = 32 * 1024;

// Opens a folder whose path is longer than the kernel accepts in one call, one component at a
// time, so that trees of any depth can be walked.
UniqueFd open_long_path(const std::string& path) {
  UniqueFd current(::open(path[0] == '/' ? "/" : ".", FOLDER_FLAGS));
  std::size_t pos = 0;
  while (current && pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) {
      const std::string component = path.substr(pos, end - pos);
      current = UniqueFd(::openat(current.get(), component.c_str(), FOLDER_FLAGS));
    }
    pos = end + 1;
  }
  return current;
}

UniqueFd open_folder(const std::string& path) {
  if (path.size() < PATH_MAX) return UniqueFd(::open(path.c_str(), FOLDER_FLAGS));
  return open_long_path(path);
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool is_accessible_directory(const NativeString& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<OsError> list_folder(const NativeString& path, std::vector<ListedEntry>& out) {
  UniqueFd fd = open_folder(path);
  if (!fd) return last_os_error();
  struct stat self{};
  if (::fstat(fd.get(), &self) != 0) return last_os_error();
  // The kernel's records straight into a buffer of our own: a DIR stream would cost another
  // fstat and two fcntl calls per folder, for nothing we use.
  thread_local std::vector<char> buffer(LISTING_BUFFER_BYTES);
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer.data(), buffer.size());
    // A failing read cannot be resumed, so an error ends the listing with what was read.
    if (got <= 0) break;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* item = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += item->d_reclen;
      if (is_dot_or_dot_dot(item->d_name) || item->d_type == DT_LNK) continue;
      struct stat st{};
      // An entry that vanished between listing and query is simply not there any more.
      if (::fstatat(fd.get(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      const bool folder = S_ISDIR(st.st_mode);
      // A folder on another device is a mount point: another volume, like a mounted-volume
      // junction on Windows, and not part of this folder's space.
      if (folder && st.st_dev != self.st_dev) continue;
      ListedEntry entry;
      entry.native_name = item->d_name;
      entry.name = utf8_lossy(entry.native_name);
      entry.size = folder ? 0 : static_cast<std::uint64_t>(st.st_size);
      entry.modified = modified_from_unix_seconds(st.st_mtim.tv_sec);
      entry.is_folder = folder;
      out.push_back(std::move(entry));
    }
  }
  return std::nullopt;
}

}  // namespace zds
