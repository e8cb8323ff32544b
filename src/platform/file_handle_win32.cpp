/*
 * Supplies the Windows closed value and close call for FileHandle, here because the header avoids
 * windows.h.
 */
#include <type_traits>

#include "platform/file_handle.h"
#include "platform/win32.h"

namespace zds {

static_assert(std::is_same_v<FileTraits::Native, HANDLE>, "a file handle holds a HANDLE as it is");

FileTraits::Native FileTraits::closed() { return INVALID_HANDLE_VALUE; }

void FileTraits::close(Native native) { ::CloseHandle(native); }

}  // namespace zds
