// The one header that brings in windows.h, and what every Windows source shares.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "platform/file_handle.h"

namespace zds {

// The path in a form the file API accepts at any length: unchanged below the classic 260
// characters or when already in device form, otherwise its full extended-length form
// (\\?\C:\... or \\?\UNC\server\share\...).
std::wstring long_path_form(const std::wstring& path);

// The path made absolute (relative parts resolved, as the system resolves a typed path) in its
// extended-length form, whatever its length; unchanged when already in that or device form.
std::wstring extended_length_path(const std::wstring& path);

}  // namespace zds
