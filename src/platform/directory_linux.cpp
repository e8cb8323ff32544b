#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/directory.h"
#include "platform/file_time.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// What glibc's readdir asks for too: one call lists most folders whole.
constexpr std::size_t LISTING_BUFFER_BYTES = 32 * 1024;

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
      current = FileHandle(::openat(current.get(), component.c_str(), FOLDER_FLAGS | (last ? last_flags : 0)));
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

// What the walk asks of every entry: its kind, size, time, link count and inode, allocated
// blocks, and (where the kernel gives it) its mount, in one call.
constexpr unsigned ENTRY_FIELDS = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_NLINK | STATX_INO | STATX_BLOCKS | STATX_MNT_ID |
                               STATX_UID;

int query_entry(int folder, const char* name, struct statx& out) {
  return ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, ENTRY_FIELDS, &out);
}

std::uint64_t device_of(const struct statx& st) {
  return static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
}

std::uint64_t mount_id_of(const struct statx& st) { return (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0; }

// A mount point: another volume, like a mounted-volume junction on Windows, or a bind mount of
// a folder of this one, which would otherwise be counted twice. Where the kernel names the
// mount, that alone tells: device numbers differ within one mount (an overlay whose layers lie
// on several file systems gives its files theirs; a btrfs subvolume has its own). Older kernels
// do not name it; then a folder on another device is taken for one, and a file never is.
bool is_mount_point(const struct statx& st, bool is_folder, const OpenFolder& folder) {
  const std::uint64_t mount_id = mount_id_of(st);
  if (folder.mount_id() != 0 && mount_id != 0) return mount_id != folder.mount_id();
  return is_folder && device_of(st) != folder.device();
}

// Appends the entry unless it is a link or a mount point. Returns the error when its details
// cannot be read for any reason but its having vanished.
std::optional<OsError> add_listed(int fd, const char* name, const OpenFolder& folder, FolderListing& out) {
  struct statx st{};
  if (query_entry(fd, name, st) != 0) {
    // An entry that vanished between listing and query is simply not there any more; any other
    // failure leaves a hole in the folder's contents.
    const OsError error = last_os_error();
    return error.kind == ErrorKind::NotFound ? std::nullopt : std::optional(error);
  }
  if (S_ISLNK(st.stx_mode)) return std::nullopt;
  const bool is_folder = S_ISDIR(st.stx_mode);
  const MountRule* rule = out.mount_rule();
  const bool entered_mount = is_mount_point(st, is_folder, folder);
  if (entered_mount && (rule == nullptr || !rule->enters(mount_id_of(st), device_of(st)))) {
    if (is_valid_utf8(name)) {
      out.note_skipped_mount(name, nullptr, is_folder);
    } else {
      const NativeString native(name);
      out.note_skipped_mount(utf8_lossy(name), &native, is_folder);
    }
    return std::nullopt;
  }
  const auto size = is_folder ? 0 : static_cast<std::uint64_t>(st.stx_size);
  const std::uint64_t on_disk = std::uint64_t{st.stx_blocks} * 512;
  const std::int64_t modified = (st.stx_mask & STATX_MTIME) != 0 ? std::int64_t{st.stx_mtime.tv_sec} : NO_TIME;
  const std::string_view bytes(name);
  if (is_valid_utf8(bytes)) {
    out.add(bytes, nullptr, size, modified, is_folder, on_disk);
  } else {
    const NativeString native(bytes);
    out.add(utf8_lossy(bytes), &native, size, modified, is_folder, on_disk);
  }
  if (!is_folder && !S_ISREG(st.stx_mode)) out.note_not_regular();
  if (out.wants_owners()) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, st.stx_uid).ptr;
    out.note_owner(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  if (!is_folder && out.wants_identities()) out.note_identity({device_of(st), st.stx_ino});
  if (entered_mount && is_folder) out.note_entered_mount(mount_id_of(st), device_of(st));
  // Folders always have several links (their own "." and their subfolders' ".."), and are never
  // hard-linked: only files are noted. A walk that crosses mounts may meet one file or folder
  // through several of them (bind mounts) with a single link, so it notes every one.
  const bool crossing = rule != nullptr && rule->crosses();
  if (crossing || (!is_folder && st.stx_nlink > 1)) out.note_several_names(device_of(st), st.stx_ino);
  return std::nullopt;
}

}  // namespace

bool MountRule::enters(std::uint64_t mount_id, std::uint64_t device) const {
  std::call_once(read_, [this] { table_ = read_mount_table_for(top_).value_or(std::vector<MountEntry>{}); });
  if (mount_id == 0) {
    // An older kernel: the topmost mount of the device stands for it.
    for (auto it = table_.rbegin(); it != table_.rend(); ++it) {
      if (makedev(it->dev_major, it->dev_minor) == device) {
        mount_id = it->mount_id;
        break;
      }
    }
  }
  return enters_mount(table_, mount_id, cross_);
}

NativeString reachable_path(const NativeString& typed) { return typed; }

bool is_accessible_directory(const NativeString& path) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENAMETOOLONG) return false;
  const FileHandle folder = open_long_path(path);
  return folder && ::fstat(folder.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<OpenFolder, OsError> open_folder(const NativeString& path) {
  FileHandle fd = open_path(path, 0);
  if (!fd) return Failure{last_os_error()};
  struct statx self{};
  if (::statx(fd.get(), "", AT_EMPTY_PATH, ENTRY_FIELDS, &self) != 0) return Failure{last_os_error()};
  const std::uint64_t mount_id = (self.stx_mask & STATX_MNT_ID) != 0 ? self.stx_mnt_id : 0;
  OpenFolder folder(path, std::move(fd), device_of(self), mount_id);
  folder.set_own_disk_size(std::uint64_t{self.stx_blocks} * 512);
  folder.set_own_identity({device_of(self), self.stx_ino});
  return folder;
}

Result<OpenFolder, OsError> open_subfolder(const OpenFolder& parent, const NativeString& name) {
  NativeString path = join_path(parent.path(), name);
  // The listing saw a folder here; should it have been swapped for a link since, the link is not
  // followed.
  FileHandle fd = parent.has_descriptor()
                      ? FileHandle(::openat(parent.descriptor(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW))
                      : open_path(path, O_NOFOLLOW);
  if (!fd) return Failure{last_os_error()};
  return OpenFolder(std::move(path), std::move(fd), parent.device(), parent.mount_id());
}

std::optional<OsError> list_folder(const OpenFolder& folder, FolderListing& out) {
  FileHandle reopened;
  int fd = folder.descriptor();
  if (!folder.has_descriptor()) {
    reopened = open_path(folder.path(), 0);
    if (!reopened) return last_os_error();
    fd = reopened.get();
  }
  // The kernel's records straight into a buffer of our own: a DIR stream would cost another
  // fstat and two fcntl calls per folder, for nothing we use. Left unfilled: the kernel writes
  // only what a folder holds, so a worker that lists small folders touches a page of it, not all.
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(LISTING_BUFFER_BYTES);
  std::optional<OsError> incomplete;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.get(), LISTING_BUFFER_BYTES);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // A failing read cannot be resumed: what was read stays, and the listing is incomplete.
      return last_os_error();
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 item{};
      // The record's fixed part; the name follows it in the buffer, NUL-terminated.
      std::memcpy(&item, buffer.get() + at, offsetof(dirent64, d_name));
      const char* name = buffer.get() + at + offsetof(dirent64, d_name);
      at += item.d_reclen;
      if (is_dot_or_dot_dot(name) || item.d_type == DT_LNK) continue;
      if (auto error = add_listed(fd, name, folder, out); error && !incomplete) incomplete = error;
    }
  }
  return incomplete;
}

}  // namespace zds
