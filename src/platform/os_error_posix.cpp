#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace zds {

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
  // The GNU strerror_r returns the message, which may or may not live in `buffer`.
  std::string message = ::strerror_r(error.code, buffer, sizeof buffer);
  while (!message.empty() && std::strchr(" \t\r\n", message.back()) != nullptr) message.pop_back();
  return message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace zds
