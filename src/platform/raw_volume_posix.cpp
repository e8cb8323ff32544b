/*
 * Reads a volume or image file by absolute offset and supplies large buffers for it. open asks
 * query_size for the length once, and a length that cannot be found does not fail the open.
 * read_exact uses pread, which ignores the descriptor's file position, so the seek in query_size
 * cannot disturb later reads.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/raw_volume.h"

namespace zds {
namespace {

// An image file's length from fstat; a block device's from seeking to its end, which is the
// one query that works for both without device-specific ioctls.
std::optional<std::uint64_t> query_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

constexpr std::size_t HUGE_PAGE = 2u << 20;

}  // namespace

ReadBuffer::ReadBuffer(std::size_t capacity) {
  if (capacity == 0) return;
  // aligned_alloc is given a multiple of its alignment: 3 MiB becomes 4 MiB, while capacity_ keeps
  // the 3 MiB asked for.
  const std::size_t rounded = (capacity + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* memory = std::aligned_alloc(HUGE_PAGE, rounded);
  if (memory == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE  // Linux's; advice only: without huge pages it works the same
  ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  data_.reset(static_cast<std::uint8_t*>(memory));
  capacity_ = capacity;
}

void ReadBuffer::Release::operator()(std::uint8_t* memory) const { std::free(memory); }

Result<RawVolume, OsError> RawVolume::open(const NativeString& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Failure{last_os_error()};
  const std::optional<std::uint64_t> size = query_size(file.get());
  return RawVolume(std::move(file), size);
}

std::optional<VolumeReadError> RawVolume::read_exact(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  const int fd = file_.get();
  std::size_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    // An offset that wraps round or exceeds the signed 64-bit range counts as end of data.
    if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX)) return VolumeReadError{true, {}};
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return VolumeReadError{false, last_os_error()};
    }
    if (got == 0) return VolumeReadError{true, {}};
    // A short count is not the end: with 60 of 100 bytes read, the next pread asks for 40.
    done += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

}  // namespace zds
