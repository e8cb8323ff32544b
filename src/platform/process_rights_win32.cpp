/*
 * Asks the process's own token whether it is elevated; a token that cannot be opened or queried
 * counts as not elevated.
 */
#include "platform/process_rights.h"

#include "platform/file_handle.h"
#include "platform/win32.h"

namespace zds {
namespace {

// Null stands for no token, and a held one is given back with CloseHandle.
struct TokenTraits {
  using Native = HANDLE;
  static Native closed() { return nullptr; }
  static void close(Native native) { CloseHandle(native); }
};

}  // namespace

bool has_administrator_rights() {
  HANDLE opened = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened) == 0) return false;
  const OwnedHandle<TokenTraits> token(opened);
  TOKEN_ELEVATION elevation{};
  DWORD written = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &written) != 0 &&
         elevation.TokenIsElevated != 0;
}

}  // namespace zds
