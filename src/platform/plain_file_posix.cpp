#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/plain_file.h"

namespace zds {
namespace {

// O_NOFOLLOW: a symbolic link fails the open (ELOOP) rather than being followed.
// O_NONBLOCK: opening a named pipe that a scan recorded as a file must not wait for a writer; it
//   changes nothing for the reads of a regular file.
// O_NOCTTY: a terminal device never becomes our controlling terminal.
constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

constexpr off_t LARGE_FILE_BYTES = 1 << 20;

// Linux's flag; systems without it update access times as they always do.
#ifdef O_NOATIME
constexpr int NO_ACCESS_TIME = O_NOATIME;
#else
constexpr int NO_ACCESS_TIME = 0;
#endif

int open_retrying(int folder, const char* name, int flags) {
  for (;;) {
    const int fd = ::openat(folder, name, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Reading a file should not change it, its access time included. O_NOATIME is only allowed on
// files we own (or with CAP_FOWNER); for the others the kernel says EPERM and we open as usual.
FileHandle open_without_following(int folder, const NativeString& name) {
  int fd = open_retrying(folder, name.c_str(), OPEN_FLAGS | NO_ACCESS_TIME);
  if (fd < 0 && errno == EPERM) fd = open_retrying(folder, name.c_str(), OPEN_FLAGS);
  return FileHandle(fd);
}

// Whether openat2 answered ENOSYS once: a kernel before 5.6, or a sandbox that hides the call.
std::atomic<bool> no_openat2{false};

int openat2_retrying(int folder, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<decltype(how.flags)>(static_cast<unsigned int>(flags));
  // No link in any component, and no ".." or absolute path that could leave the folder.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

PlainFileInfo info_from(const struct stat& st) {
  PlainFileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

}  // namespace

// Accepts the open descriptor if it is a plain file.
Result<PlainFile, OsError> PlainFile::checked(FileHandle fd) {
  if (!fd) return Failure{last_os_error()};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Failure{last_os_error()};
  if (S_ISDIR(st.st_mode)) return Failure{os_error_from_code(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Failure{os_error_from_code(EINVAL)};
  // Advice only: a larger read-ahead for a file read once from start to end. Small files fit in
  // the default read-ahead, and the call is not free.
  if (st.st_size >= LARGE_FILE_BYTES) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return PlainFile(std::move(fd), info_from(st));
}

std::optional<Result<PlainFile, OsError>> PlainFile::open_beneath(const FolderHandle& folder,
                                                                 const NativeString& relative) {
  if (relative.size() >= PATH_MAX || no_openat2.load(std::memory_order_relaxed)) return std::nullopt;
  int fd = openat2_retrying(folder.native(), relative.c_str(), OPEN_FLAGS | NO_ACCESS_TIME);
  if (fd < 0 && errno == EPERM) fd = openat2_retrying(folder.native(), relative.c_str(), OPEN_FLAGS);
  if (fd < 0 && errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  // EPERM again may be a sandbox's answer to a call it does not know rather than the file's:
  // one folder at a time tells which.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == ENAMETOOLONG)) return std::nullopt;
  return checked(FileHandle(fd));
}

Result<PlainFile, OsError> PlainFile::open_in(const FolderHandle& folder, const NativeString& name) {
  if (!is_single_name(name)) return Failure{os_error_from_code(EINVAL)};
  return checked(open_without_following(folder.native(), name));
}

Result<PlainFileInfo, OsError> PlainFile::query_info() const {
  struct stat st{};
  if (::fstat(handle_.get(), &st) != 0) return Failure{last_os_error()};
  return info_from(st);
}

Result<std::size_t, OsError> PlainFile::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(handle_.get(), buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failure{last_os_error()};
  }
}

}  // namespace zds
