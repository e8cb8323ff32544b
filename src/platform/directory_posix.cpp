#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/directory.h"
#include "platform/file_time.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// What glibc's readdir asks for too: one call lists most folders whole.
constexpr std::size_t LISTING_BUFFER_BYTES = 32 * 1024;

int fd_of(FileHandle::Native handle) { return static_cast<int>(handle); }

// Opens a folder whose path is longer than the kernel accepts in one call, one component at a
// time, so that trees of any depth can be reached. Links on the way are followed, as for a short
// path; `last_flags` apply to the last component, as they would to the whole of a short path (so
// that O_NOFOLLOW refuses a link there).
FileHandle open_long_path(const std::string& path, int last_flags = 0) {
  FileHandle current(::open(path[0] == '/' ? "/" : ".", FOLDER_FLAGS));
  std::size_t pos = 0;
  while (current && pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) {
      const std::string component = path.substr(pos, end - pos);
      const bool last = path.find_first_not_of('/', end) == std::string::npos;
      current = FileHandle(::openat(fd_of(current.get()), component.c_str(), FOLDER_FLAGS | (last ? last_flags : 0)));
    }
    pos = end + 1;
  }
  return current;
}

FileHandle open_path(const std::string& path, int extra_flags) {
  if (path.size() < PATH_MAX) return FileHandle(::open(path.c_str(), FOLDER_FLAGS | extra_flags));
  return open_long_path(path, extra_flags);
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Appends the entry unless it is a link or a mount point of another file system. Returns the
// error when its details cannot be read for any reason but its having vanished.
std::optional<OsError> add_listed(int folder, const char* name, dev_t device, FolderListing& out) {
  struct stat st{};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that vanished between listing and query is simply not there any more; any other
    // failure leaves a hole in the folder's contents.
    const OsError error = last_os_error();
    return error.kind == ErrorKind::NotFound ? std::nullopt : std::optional(error);
  }
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  const bool is_folder = S_ISDIR(st.st_mode);
  // A folder on another device is a mount point: another volume, like a mounted-volume junction
  // on Windows, and not part of this folder's space.
  if (is_folder && st.st_dev != device) return std::nullopt;
  const auto size = is_folder ? 0 : static_cast<std::uint64_t>(st.st_size);
  const std::uint32_t modified = modified_from_unix_seconds(st.st_mtim.tv_sec);
  const std::string_view bytes(name);
  if (is_valid_utf8(bytes)) {
    out.add(bytes, nullptr, size, modified, is_folder);
  } else {
    const NativeString native(bytes);
    out.add(utf8_lossy(bytes), &native, size, modified, is_folder);
  }
  return std::nullopt;
}

}  // namespace

NativeString reachable_path(const NativeString& typed) { return typed; }

bool is_accessible_directory(const NativeString& path) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENAMETOOLONG) return false;
  const FileHandle folder = open_long_path(path);
  return folder && ::fstat(fd_of(folder.get()), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<OpenFolder, OsError> open_folder(const NativeString& path) {
  FileHandle fd = open_path(path, 0);
  if (!fd) return Failure{last_os_error()};
  struct stat self{};
  if (::fstat(fd_of(fd.get()), &self) != 0) return Failure{last_os_error()};
  return OpenFolder(path, std::move(fd), static_cast<std::uint64_t>(self.st_dev));
}

Result<OpenFolder, OsError> open_subfolder(const OpenFolder& parent, const NativeString& name) {
  NativeString path = join_path(parent.path(), name);
  // The listing saw a folder here; should it have been swapped for a link since, the link is not
  // followed.
  FileHandle fd = parent.has_descriptor()
                      ? FileHandle(::openat(fd_of(parent.descriptor()), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW))
                      : open_path(path, O_NOFOLLOW);
  if (!fd) return Failure{last_os_error()};
  return OpenFolder(std::move(path), std::move(fd), parent.device());
}

std::optional<OsError> list_folder(const OpenFolder& folder, FolderListing& out) {
  FileHandle reopened;
  int fd = fd_of(folder.descriptor());
  if (!folder.has_descriptor()) {
    reopened = open_path(folder.path(), 0);
    if (!reopened) return last_os_error();
    fd = fd_of(reopened.get());
  }
  // The kernel's records straight into a buffer of our own: a DIR stream would cost another
  // fstat and two fcntl calls per folder, for nothing we use.
  thread_local std::vector<char> buffer(LISTING_BUFFER_BYTES);
  const auto device = static_cast<dev_t>(folder.device());
  std::optional<OsError> incomplete;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // A failing read cannot be resumed: what was read stays, and the listing is incomplete.
      return last_os_error();
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 item{};
      // The record's fixed part; the name follows it in the buffer, NUL-terminated.
      std::memcpy(&item, buffer.data() + at, offsetof(dirent64, d_name));
      const char* name = buffer.data() + at + offsetof(dirent64, d_name);
      at += item.d_reclen;
      if (is_dot_or_dot_dot(name) || item.d_type == DT_LNK) continue;
      if (auto error = add_listed(fd, name, device, out); error && !incomplete) incomplete = error;
    }
  }
  return incomplete;
}

}  // namespace zds
