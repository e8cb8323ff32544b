/*
 * Words an MFT failure for display.
 */
#include "scanner/mft/mft_error.h"

namespace zds {

// Os errors bypass `message`, which from_os leaves empty.
std::string describe(const MftError& error) {
  if (error.kind == MftError::Kind::Os) return error_text(error.os);
  return error.message;
}

}  // namespace zds
