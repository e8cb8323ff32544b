// The one header that brings in windows.h, and what every Windows source shares.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <string>

#include "platform/file_handle.h"

namespace zds {

// How many of `bytes` one call that moves bytes (ReadFile, WriteFile, BCryptHashData) is given:
// those calls take a 32-bit count, so larger transfers go in pieces of 1 GiB.
constexpr DWORD transfer_piece(std::size_t bytes) {
  constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;
  return static_cast<DWORD>(bytes < MAX_PIECE ? bytes : MAX_PIECE);
}

// The path in a form the file API accepts at any length: unchanged below the classic 260
// characters or when already in device form, otherwise its full extended-length form
// (\\?\C:\... or \\?\UNC\server\share\...).
std::wstring long_path_form(const std::wstring& path);

// The path made absolute (relative parts resolved, as the system resolves a typed path) in its
// extended-length form, whatever its length; unchanged when already in that or device form.
std::wstring extended_length_path(const std::wstring& path);

}  // namespace zds
