// A move-only owner of an open file, closed on destruction: a descriptor on Linux, a HANDLE on
// Windows. The file classes of the platform layer hold one and so need no copy of the rules.
#pragma once

#include <cstdint>
#include <utility>

namespace zds {

class FileHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native CLOSED = -1;  // also the value of INVALID_HANDLE_VALUE

  FileHandle() = default;
  explicit FileHandle(Native native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, CLOSED)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, CLOSED);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  Native get() const { return native_; }
  explicit operator bool() const { return native_ != CLOSED; }

  // Closes the file, if open.
  void reset();

 private:
  Native native_ = CLOSED;
};

}  // namespace zds
