// Move-only owners of what the operating system hands out to be closed again: open files (a
// descriptor on Linux, a HANDLE on Windows) and, on Windows, the few other kinds of handle the
// platform layer opens. One template holds the rules of ownership; a traits type names each
// kind's value, its "closed" value and how it is closed.
#pragma once

#include <utility>

namespace zds {

template <class Traits>
class OwnedHandle {
 public:
  using Native = typename Traits::Native;

  OwnedHandle() = default;
  explicit OwnedHandle(Native native) : native_(native) {}
  OwnedHandle(OwnedHandle&& other) noexcept : native_(std::exchange(other.native_, Traits::closed())) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, Traits::closed());
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  Native get() const { return native_; }
  explicit operator bool() const { return native_ != Traits::closed(); }

  // Closes the handle, if open.
  void reset() {
    if (native_ != Traits::closed()) Traits::close(native_);
    native_ = Traits::closed();
  }

 private:
  Native native_ = Traits::closed();
};

// An open file or folder. Its native type is the platform's own (int; HANDLE, which windows.h
// declares as void*), so code on either side uses it without casts, and this header still does
// without windows.h.
struct FileTraits {
#ifdef _WIN32
  using Native = void*;
  static Native closed();  // INVALID_HANDLE_VALUE
#else
  using Native = int;
  static constexpr Native closed() { return -1; }
#endif
  static void close(Native native);
};

using FileHandle = OwnedHandle<FileTraits>;

}  // namespace zds
