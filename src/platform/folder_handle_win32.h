// What the Windows side of the folder handles and plain files share: opening by name relative to
// an open folder, through the native NtCreateFile, since CreateFileW takes whole paths only and
// resolves every component of them again.
#pragma once

#include "platform/file_handle.h"
#include "platform/native_path.h"
#include "platform/os_error.h"
#include "platform/result.h"
#include "platform/win32.h"

namespace zds {

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a folder held for opening below it is asked for: no right to list it or read its data,
// which a folder that may be traversed need not grant, only its attributes (checked after each
// open) and waiting on it (which synchronous use of a native handle needs).
inline constexpr DWORD FOLDER_ACCESS = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens the existing `name` (one name) inside `folder` with `access`, sharing read, write and
// delete, synchronously, never following a reparse point (FILE_OPEN_REPARSE_POINT), with
// `options` added (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...). The native status is
// turned into the Windows error code it stands for.
Result<FileHandle, OsError> open_relative(HANDLE folder, const NativeString& name, ACCESS_MASK access, ULONG options);

}  // namespace zds
