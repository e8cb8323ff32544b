#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/mount_table.h"
#include "platform/unique_fd_posix.h"

namespace zds {
namespace {

// The table is generated as it is read and reports no size, so it is read to its end.
std::optional<std::string> read_mount_info() {
  const UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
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

}  // namespace

std::optional<MountEntry> mount_on(const NativeString& folder) {
  const auto canonical = canonical_folder_path(folder);
  if (!canonical) return std::nullopt;
  const auto text = read_mount_info();
  if (!text) return std::nullopt;
  return find_mount(parse_mount_info(*text), canonical.value());
}

Result<RawVolume, MountSourceRefused> open_mount_source(const MountEntry& mount) {
  // The kind is checked on the open descriptor, not on the path beforehand, so that nothing can
  // be swapped in between; O_NONBLOCK keeps a FIFO or a terminal named as a source from
  // holding the open up.
  const int fd = ::open(mount.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Failure{MountSourceRefused{last_os_error()}};
  UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{MountSourceRefused{last_os_error()}};
  std::optional<std::uint64_t> size;
  if (S_ISREG(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISBLK(info.st_mode)) {
    // A kernel or fuseblk mount's device number is the device it was mounted from; a plain FUSE
    // mount gets a number of its own, so there the name is all there is to go by.
    const bool numbered = mount.fs_type != "fuse";
    if (numbered && (major(info.st_rdev) != mount.dev_major || minor(info.st_rdev) != mount.dev_minor)) {
      return Failure{MountSourceRefused{}};
    }
    size = block_device_size(fd);
  } else {
    return Failure{MountSourceRefused{}};
  }
  // Reads are positioned and whole; blocking mode suits them.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Failure{MountSourceRefused{last_os_error()}};
  return RawVolume::adopt(owned.release(), size);
}

}  // namespace zds
