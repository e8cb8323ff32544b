// Paths in the OS's own form: UTF-16 on Windows, bytes on Linux. The walk keeps folder paths
// native, so a folder whose name is not valid Unicode is still opened by its real name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace zds {

#ifdef _WIN32
using NativeChar = wchar_t;
inline constexpr char PATH_SEPARATOR = '\\';
#else
using NativeChar = char;
inline constexpr char PATH_SEPARATOR = '/';
#endif
using NativeString = std::basic_string<NativeChar>;

// Whether the program is built for Windows. The code above this layer asks this constant rather
// than the compiler's _WIN32, so its logic reads the same on both systems and both sides of a
// difference are compiled (and checked) on each.
#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// True when a name can be appended to `path` without a separator in between: the path is not
// empty and ends in a separator. A bare drive ("C:") stands for that drive's root, for the walk
// as for the MFT read, so a name joined to it gets its separator (C:\x).
template <class Char>
constexpr bool joins_without_separator(std::basic_string_view<Char> path) {
  if (path.empty()) return false;
  const Char last = path.back();
  return last == Char{'/'} || (PATH_SEPARATOR == '\\' && last == Char{'\\'});
}

// Appends `name` to the path in `out` as one more component, with a separator in between unless
// the path joins without one. The path is `out` from `path_start` on, for callers that build it
// after other text. Every path joiner goes through here; it grows `out` in place, so a caller that
// reuses one buffer allocates nothing per name.
template <class Char>
void append_path_component(std::basic_string<Char>& out, std::type_identity_t<std::basic_string_view<Char>> name,
                           std::size_t path_start = 0) {
  if (!joins_without_separator(std::basic_string_view<Char>(out).substr(path_start))) {
    out.push_back(static_cast<Char>(PATH_SEPARATOR));
  }
  out.append(name);
}

// Valid UTF-8 text in the native form.
NativeString to_native(std::string_view utf8);

// Native text as UTF-8, every part that is not valid Unicode shown as U+FFFD.
std::string from_native_lossy(const NativeString& native);

// Native text as bytes, for formats that carry names byte for byte: the bytes themselves on
// Linux, the WTF-8 form of the UTF-16 units on Windows (unpaired surrogates kept).
std::string native_bytes(const NativeString& native);

// The UTF-8 text that from_native_lossy gives for the native text whose native_bytes these are:
// on Linux each ill-formed sequence becomes U+FFFD, on Windows each unpaired surrogate.
std::string lossy_text_of_native_bytes(std::string_view bytes);

// `folder` joined with `name`: a separator is put between them unless the folder already ends in
// one.
NativeString join_path(const NativeString& folder, const NativeString& name);

}  // namespace zds
