// The one header that brings in windows.h, with move-only owners of the handles we open.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <utility>

namespace zds {

template <class Traits>
class UniqueWin32 {
 public:
  using Handle = typename Traits::Handle;
  UniqueWin32() = default;
  explicit UniqueWin32(Handle h) : h_(h) {}
  UniqueWin32(UniqueWin32&& other) noexcept : h_(std::exchange(other.h_, Traits::invalid())) {}
  UniqueWin32& operator=(UniqueWin32&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, Traits::invalid());
    }
    return *this;
  }
  UniqueWin32(const UniqueWin32&) = delete;
  UniqueWin32& operator=(const UniqueWin32&) = delete;
  ~UniqueWin32() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::invalid(); }
  void reset() {
    if (h_ != Traits::invalid()) Traits::close(h_);
    h_ = Traits::invalid();
  }

 private:
  Handle h_ = Traits::invalid();
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::CloseHandle(h); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) { ::FindClose(h); }
};

using UniqueHandle = UniqueWin32<FileHandleTraits>;

// The path in a form the file API accepts at any length: unchanged below the classic 260
// characters or when already in device form, otherwise its full extended-length form
// (\\?\C:\... or \\?\UNC\server\share\...).
std::wstring long_path_form(const std::wstring& path);

// The path made absolute (relative parts resolved, as the system resolves a typed path) in its
// extended-length form, whatever its length; unchanged when already in that or device form.
std::wstring extended_length_path(const std::wstring& path);
using UniqueFindHandle = UniqueWin32<FindHandleTraits>;

}  // namespace zds
