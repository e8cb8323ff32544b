// Operating-system errors as values. The logic above the platform layer asks only for the kind
// of an error; the native code travels along so that messages can show it.
#pragma once

#include <string>

namespace zds {

enum class ErrorKind {
  NotFound,       // Windows 2, 3, 53 and 67, POSIX ENOENT
  NoMoreEntries,  // Windows 18, the end of a POSIX listing
  AccessDenied,   // Windows 5 and 10013, POSIX EACCES and EPERM
  AlreadyExists,  // Windows 80 and 183, POSIX EEXIST
  Other,
};

struct OsError {
  int code = 0;
  ErrorKind kind = ErrorKind::Other;
};

// Maps a native error code (GetLastError or errno) to an OsError with its kind.
OsError os_error_from_code(int code);

// The error of the last failed system call on this thread.
OsError last_os_error();

// The system's message for the code, trailing white space removed, then " (os error N)".
std::string error_text(const OsError& error);

}  // namespace zds
