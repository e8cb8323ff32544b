#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/files.h"
#include "platform/mount_table.h"

namespace zds {
namespace {

// The table is generated as it is read and reports no size, so it is read to its end.
std::optional<std::string> read_mount_info(const char* file = "/proc/self/mountinfo") {
  const FileHandle fd(::open(file, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::uint64_t> block_device_size(int fd) {
  std::uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
  return bytes;
}

// The mount and device the folder was reached through; none when the kernel does not say
// which mount that was (before Linux 5.8).
std::optional<FolderPlace> place_of(const NativeString& folder) {
  struct statx info {};
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &info) != 0) return std::nullopt;
  if ((info.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return FolderPlace{static_cast<std::uint32_t>(info.stx_mnt_id), info.stx_dev_major, info.stx_dev_minor};
}

bool is_device_of(const struct stat& info, const MountEntry& mount) {
  return S_ISBLK(info.st_mode) && major(info.st_rdev) == mount.dev_major && minor(info.st_rdev) == mount.dev_minor;
}

}  // namespace

std::optional<std::vector<MountEntry>> read_mount_table() {
  const auto text = read_mount_info();
  if (!text) return std::nullopt;
  return parse_mount_info(*text);
}

std::optional<std::vector<MountEntry>> read_mount_table_for(const NativeString& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return read_mount_table();
    absolute = std::string(here) + "/" + absolute;
    std::free(here);
  }
  const std::string file = mount_info_file_for(absolute);
  if (auto text = read_mount_info(file.c_str())) return parse_mount_info(*text);
  return read_mount_table();
}

std::optional<MountEntry> whole_mount_at(const NativeString& folder) {
  const auto canonical = canonical_folder_path(folder);
  if (!canonical) return std::nullopt;
  const auto table = read_mount_table();
  if (!table) return std::nullopt;
  auto mount = find_mount(*table, canonical.value());
  const auto place = place_of(folder);
  if (!mount || !place || !is_root_of_whole_mount(*mount, *place)) return std::nullopt;
  // What another mount hides below the mount point is in the MFT but not in the tree a user
  // sees there: a report of it would name paths that open other files.
  if (has_mount_below(*table, canonical.value())) return std::nullopt;
  return mount;
}

Result<RawVolume, MountSourceRefused> open_mount_source(const MountEntry& mount) {
  // A source that is no block device is refused before it is opened, so that a user who may not
  // read an image file is not told that more rights would help.
  struct stat named {};
  if (::stat(mount.source.c_str(), &named) != 0) return Failure{MountSourceRefused{last_os_error()}};
  if (!S_ISBLK(named.st_mode)) return Failure{MountSourceRefused{}};
  // The device is checked again on the open descriptor, so that nothing can be swapped in
  // between; O_NONBLOCK keeps anything else put there from holding the open up.
  FileHandle owned(::open(mount.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!owned) return Failure{MountSourceRefused{last_os_error()}};
  const int fd = owned.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{MountSourceRefused{last_os_error()}};
  // A kernel or fuseblk mount's device number is the device it reads.
  if (!is_device_of(info, mount)) return Failure{MountSourceRefused{}};
  const std::optional<std::uint64_t> size = block_device_size(fd);
  // Reads are positioned and whole; blocking mode suits them.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Failure{MountSourceRefused{last_os_error()}};
  return RawVolume::adopt(std::move(owned), size);
}

}  // namespace zds
