#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/files.h"

namespace zds {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<NewFile, OsError> NewFile::create(const NativeString& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Failure{last_os_error()};
  return NewFile(fd);
}

std::optional<std::string> NewFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(handle_.get()), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_text(last_os_error());
    if (n == 0) return std::string(SHORT_WRITE_TEXT);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> NewFile::flush() {
  if (::fsync(fd_of(handle_.get())) != 0) return error_text(last_os_error());
  return std::nullopt;
}

Result<InputFile, OsError> InputFile::open(const NativeString& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{last_os_error()};
  return InputFile(fd);
}

Result<std::uint64_t, OsError> InputFile::size() const {
  struct stat st{};
  if (::fstat(fd_of(handle_.get()), &st) != 0) return Failure{last_os_error()};
  // A folder opens for reading on Linux; reading it then fails with the system's own text.
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, OsError> InputFile::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_.get()), buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Failure{last_os_error()};
  }
}

Result<NativeString, OsError> canonical_folder_path(const NativeString& path) {
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return Failure{last_os_error()};
  return NativeString(resolved.get());
}

std::uint64_t unix_time_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace zds
