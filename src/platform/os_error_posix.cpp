#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace zds {
namespace {

// strerror_r comes in two forms. The GNU one (glibc with _GNU_SOURCE, which g++ always defines)
// returns the message, which may or may not live in the buffer; the XSI one (POSIX, the other C
// libraries) fills the buffer and returns 0, or an error number when it knows no message.
[[maybe_unused]] const char* message_of(const char* returned, const char*) { return returned; }
[[maybe_unused]] const char* message_of(int returned, const char* buffer) {
  return returned == 0 ? buffer : "Unknown error";
}

}  // namespace

OsError os_error_from_code(int code) {
  switch (code) {
    case ENOENT: return {code, ErrorKind::NotFound};
    case EACCES:
    case EPERM: return {code, ErrorKind::AccessDenied};
    case EEXIST: return {code, ErrorKind::AlreadyExists};
    default: return {code, ErrorKind::Other};
  }
}

OsError last_os_error() { return os_error_from_code(errno); }

std::string error_text(const OsError& error) {
  char buffer[256];
  std::string message = message_of(::strerror_r(error.code, buffer, sizeof buffer), buffer);
  while (!message.empty() && std::strchr(" \t\r\n", message.back()) != nullptr) message.pop_back();
  return message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace zds
