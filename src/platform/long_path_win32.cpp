#include <cwchar>

#include "platform/win32.h"

namespace zds {
namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

std::wstring long_path_form(const std::wstring& path) {
  return path.size() < MAX_PATH ? path : extended_length_path(path);
}

std::wstring extended_length_path(const std::wstring& path) {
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
