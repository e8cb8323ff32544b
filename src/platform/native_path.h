// Paths in the OS's own form: UTF-16 on Windows, bytes on Linux. The walk keeps folder paths
// native, so a folder whose name is not valid Unicode is still opened by its real name.
#pragma once

#include <string>
#include <string_view>

namespace zds {

#ifdef _WIN32
using NativeChar = wchar_t;
inline constexpr char PATH_SEPARATOR = '\\';
#else
using NativeChar = char;
inline constexpr char PATH_SEPARATOR = '/';
#endif
using NativeString = std::basic_string<NativeChar>;

// True for the characters that end a path component on this platform: slash and backslash on
// Windows, slash alone on Linux (where a backslash is an ordinary character of a name).
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Valid UTF-8 text in the native form.
NativeString to_native(std::string_view utf8);

// Native text as UTF-8, every part that is not valid Unicode shown as U+FFFD.
std::string from_native_lossy(const NativeString& native);

// `folder` joined with `name`: a separator is put between them unless the folder already ends in
// one, or (Windows) is only a drive letter and a colon, which names that drive's current folder.
NativeString join_path(const NativeString& folder, const NativeString& name);

}  // namespace zds
