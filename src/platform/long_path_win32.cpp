#include <cwchar>

#include "platform/win32.h"

namespace zds {
namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// A bare drive ("C:") is the drive's root, as the MFT read takes it. Windows would take it for
// the folder that drive C was last left in by this console, which makes a scan of "C:" a scan
// of something else depending on where it is started from.
std::wstring drive_root_if_bare(const std::wstring& path) {
  const bool bare = path.size() == 2 && path[1] == L':' &&
                    ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  return bare ? path + L"\\" : path;
}

}  // namespace

std::wstring long_path_form(const std::wstring& typed) {
  std::wstring path = drive_root_if_bare(typed);
  return path.size() < MAX_PATH ? path : extended_length_path(path);
}

std::wstring extended_length_path(const std::wstring& typed) {
  std::wstring path = drive_root_if_bare(typed);
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) return path;
  // The extended-length form skips the system's own normalisation, so the path is made full
  // (and relative parts resolved) first.
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace zds
