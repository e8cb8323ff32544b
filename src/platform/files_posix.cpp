#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/directory.h"
#include "platform/files.h"

namespace zds {
namespace {

// Waits until `fd` has data or its end to read, or `timeout_ms` has passed (-1: no limit).
// False with errno set when the wait itself fails.
bool wait_readable(int fd, int timeout_ms) {
  pollfd wanted{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&wanted, 1, timeout_ms);
    if (ready >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether link() failed only because the file system has no hard links.
bool refuses_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Flushes the folder of `path` to the storage device, so that a name given after the file's own
// flush survives a crash too. Some file systems cannot flush a folder; the data is safe either way.
void sync_folder_of(const NativeString& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle) static_cast<void>(::fsync(handle.get()));
}

}  // namespace

Result<NewFile, OsError> NewFile::create(const NativeString& path) {
  FileHandle handle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!handle) return Failure{last_os_error()};
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return Failure{last_os_error()};
  return NewFile(std::move(handle), {st.st_dev, st.st_ino});
}

void NewFile::discard(const NativeString& path) const noexcept {
  // Linux removes by name only. The name is looked at first, so that a file someone put in
  // place of ours is never removed; what is left is the moment between the look and the removal.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_dev != identity_.volume || st.st_ino != identity_.index) return;
  static_cast<void>(::unlink(path.c_str()));
}

std::optional<OsError> NewFile::publish(const NativeString& path, const NativeString& target) const {
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder_of(target);
    return std::nullopt;
  }
  // File systems that cannot promise not to replace refuse the flag itself (EINVAL: some FUSE
  // and network file systems). A second name made by link() fails as surely when the target
  // exists, and the first name then goes.
  if (errno != EINVAL) return last_os_error();
  if (::link(path.c_str(), target.c_str()) == 0) {
    static_cast<void>(::unlink(path.c_str()));
    sync_folder_of(target);
    return std::nullopt;
  }
  if (!refuses_links(errno)) return last_os_error();
  // Neither (a file system without hard links): the target name is claimed by an empty file of
  // our own, made new, which the rename then replaces. Nothing of anyone else's is ever replaced;
  // the name only shows an empty file for the moment between the two calls.
  struct stat st {};
  {
    const FileHandle claim(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!claim) return last_os_error();
    if (::fstat(claim.get(), &st) != 0) return last_os_error();
  }
  if (::rename(path.c_str(), target.c_str()) != 0) {
    const OsError error = last_os_error();
    const NewFile placeholder(FileHandle(), {st.st_dev, st.st_ino});
    placeholder.discard(target);
    return error;
  }
  sync_folder_of(target);
  return std::nullopt;
}

std::optional<std::string> NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_text(last_os_error());
    if (n == 0) return std::string(SHORT_WRITE_TEXT);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> NewFile::flush() {
  if (::fsync(handle_.get()) != 0) return error_text(last_os_error());
  return std::nullopt;
}

std::optional<OsError> check_new_file_path(const NativeString& path) {
  struct stat st{};
  // lstat: a dangling symbolic link is something at the path too, and O_EXCL refuses it.
  if (::lstat(path.c_str(), &st) == 0) return os_error_from_code(EEXIST);
  if (errno != ENOENT) return last_os_error();
  // Missing: either the name alone or its folder, which lstat does not tell apart.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode)) return os_error_from_code(ENOTDIR);
  return std::nullopt;
}

Result<InputFile, OsError> InputFile::open(const NativeString& path) {
  // Without O_NONBLOCK, opening a FIFO waits until something opens it for writing (for ever, if
  // nothing does), and a serial line waits for its carrier. O_NOCTTY: a terminal opened here
  // never becomes this process's controlling terminal.
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!handle) return Failure{last_os_error()};
  struct stat st{};
  if (::fstat(handle.get(), &st) != 0) return Failure{last_os_error()};
  const bool pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // A pipe stays non-blocking: read() tells "no writer" (0) from "a writer, no data yet" (EAGAIN)
  // only that way, and waits in poll(). Anything else reads plainly.
  if (!pipe) {
    const int flags = ::fcntl(handle.get(), F_GETFL);
    if (flags < 0 || ::fcntl(handle.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Failure{last_os_error()};
  }
  const bool terminal = ::isatty(handle.get()) == 1;
  return InputFile(std::move(handle), pipe, terminal);
}

Result<InputFile, OsError> InputFile::standard_input() {
  // A copy of the descriptor, so that closing the input file leaves descriptor 0 in place; its
  // flags are shared with whoever else holds the pipe, so they stay as they are.
  FileHandle handle(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!handle) return Failure{last_os_error()};
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) return Failure{last_os_error()};
  const bool pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  const bool terminal = ::isatty(handle.get()) == 1;
  InputFile file(std::move(handle), pipe, terminal);
  // Its writer is there from the start (or gone for good): no wait for one to turn up.
  file.may_wait_for_writer_ = false;
  return file;
}

Result<std::uint64_t, OsError> InputFile::size() const {
  if (pipe_) return std::uint64_t{0};
  struct stat st{};
  if (::fstat(handle_.get(), &st) != 0) return Failure{last_os_error()};
  // A folder opens for reading on Linux; reading it then fails with the system's own text.
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, OsError> InputFile::read(char* buffer, std::size_t capacity) {
  const int fd = handle_.get();
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n > 0) {
      may_wait_for_writer_ = false;
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      // The end, unless this is a FIFO that nothing has opened for writing yet: a writer started
      // just after this program gets a moment to open it. Past that, nothing written is empty.
      if (!may_wait_for_writer_) return std::size_t{0};
      may_wait_for_writer_ = false;
      if (!wait_readable(fd, PIPE_WRITER_WAIT_MS)) return Failure{last_os_error()};
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure{last_os_error()};
    // A writer holds the pipe open and has not written yet: wait for it like any reader of a
    // pipeline, until it writes or closes.
    may_wait_for_writer_ = false;
    if (!wait_readable(fd, -1)) return Failure{last_os_error()};
  }
}

namespace {

// realpath gives up on paths longer than PATH_MAX, which a walk below a deep folder may be given.
// The working folder has no such limit (glibc's getcwd climbs the tree itself when the kernel's
// answer would be too long), so the folder becomes the working folder for a moment. This runs on
// the main thread before the scan (finding the scanned folder's mount) and when a snapshot is
// saved: no other thread uses relative paths then (the progress line only writes to the terminal).
Result<NativeString, OsError> canonical_long_folder_path(const NativeString& path) {
  const auto folder = open_folder(path);
  if (!folder) return Failure{folder.error()};
  const FileHandle previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!previous) return Failure{last_os_error()};
  if (::fchdir(folder->descriptor()) != 0) return Failure{last_os_error()};
  const std::unique_ptr<char, decltype(&::free)> resolved(::getcwd(nullptr, 0), &::free);
  const OsError error = last_os_error();
  // Going back cannot fail short of the old working folder's removal, which relative paths
  // would not survive either way.
  static_cast<void>(::fchdir(previous.get()));
  if (!resolved) return Failure{error};
  return NativeString(resolved.get());
}

}  // namespace

Result<NativeString, OsError> canonical_folder_path(const NativeString& path) {
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (resolved) return NativeString(resolved.get());
  if (errno == ENAMETOOLONG) return canonical_long_folder_path(path);
  return Failure{last_os_error()};
}

}  // namespace zds
