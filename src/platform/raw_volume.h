// Read-only access to a whole volume by absolute byte offset: the device of a drive letter on
// Windows, an image file or block device on Linux. The MFT scanner reads through this and
// nothing else, so the same decoding runs on a live volume and on a test image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/file_handle.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zds {

// Why an exact read failed: the system refused it, or the data ended before the buffer was full.
struct VolumeReadError {
  bool end_of_data = false;  // a short read; `os` is then meaningless
  OsError os;
};

// An owned, page-aligned buffer for large reads of a volume. Page alignment meets the sector
// alignment a Windows volume handle wants; on Linux the memory is offered to the kernel for huge
// pages, since a scan fills a few such buffers once and first-touch page faults would otherwise
// cost more than the reads. Contents start unspecified: every read overwrites what it uses.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  explicit ReadBuffer(std::size_t capacity);  // throws std::bad_alloc when memory is short

  std::uint8_t* data() const { return data_.get(); }
  std::size_t capacity() const { return data_ ? capacity_ : 0; }

 private:
  // Gives the memory back the way this platform's side allocated it.
  struct Release {
    void operator()(std::uint8_t* memory) const;
  };
  std::unique_ptr<std::uint8_t, Release> data_;
  std::size_t capacity_ = 0;
};

class RawVolume {
 public:
  // Opens the device or file at `path` for reading, sharing read, write and delete with others.
  static Result<RawVolume, OsError> open(const NativeString& path);
  // Takes over a descriptor or handle already open for reading.
  static RawVolume adopt(FileHandle file, std::optional<std::uint64_t> size) { return RawVolume(std::move(file), size); }

  // Reads exactly `length` bytes at absolute byte `offset` into `out`.
  std::optional<VolumeReadError> read_exact(std::uint64_t offset, std::uint8_t* out, std::size_t length);

  // The volume's length in bytes, when the system will tell it.
  std::optional<std::uint64_t> size() const { return size_; }

 private:
  RawVolume(FileHandle file, std::optional<std::uint64_t> size) : file_(std::move(file)), size_(size) {}

  FileHandle file_;
  std::optional<std::uint64_t> size_;
};

}  // namespace zds
