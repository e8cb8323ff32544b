#include <string>

#include "platform/os_error.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {

OsError os_error_from_code(int code) {
  switch (code) {
    // A folder of the path gone (a folder deleted during a walk is listed through its own path),
    // or a share or server that is not there, is as much not found as a missing file.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return {code, ErrorKind::NotFound};
    case ERROR_NO_MORE_FILES: return {code, ErrorKind::NoMoreEntries};
    case ERROR_ACCESS_DENIED:
    case 10013: return {code, ErrorKind::AccessDenied};  // WSAEACCES: the same refusal from the network layer
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return {code, ErrorKind::AlreadyExists};
    default: return {code, ErrorKind::Other};
  }
}

OsError last_os_error() { return os_error_from_code(static_cast<int>(::GetLastError())); }

std::string error_text(const OsError& error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string wide;
  if (length != 0 && buffer != nullptr) wide.assign(buffer, buffer + length);
  if (buffer != nullptr) ::LocalFree(buffer);
  std::string message = utf16_to_utf8_lossy(wide);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\r' ||
                              message.back() == '\n')) {
    message.pop_back();
  }
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace zds
