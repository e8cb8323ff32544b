// The one failure value of the MFT scanner. Every way the fast path can fail ends as one of
// these and the caller falls back to the directory walk, saying why (describe) unless the
// volume holds no NTFS or a hint to gain the rights says it.
#pragma once

#include <string>

#include "platform/os_error.h"

namespace zds {

struct MftError {
  enum class Kind {
    Os,             // opening, positioning or reading the volume failed
    NotNtfs,        // the volume holds no NTFS, so there is no MFT to read
    InvalidData,    // the volume's structures are not what we can read; see message
    UnexpectedEnd,  // a read returned fewer bytes than asked for
  };
  Kind kind = Kind::InvalidData;
  OsError os;           // meaningful for Kind::Os
  std::string message;  // meaningful for the other kinds

  static MftError from_os(OsError error) { return {Kind::Os, error, {}}; }
  static MftError not_ntfs() { return {Kind::NotNtfs, {}, "not an NTFS volume"}; }
  static MftError invalid(std::string text) { return {Kind::InvalidData, {}, std::move(text)}; }
  static MftError end_of_data() { return {Kind::UnexpectedEnd, {}, "failed to fill whole buffer"}; }
};

// True when the system refused the volume for lack of rights (Windows 5 or 10013, POSIX EACCES
// or EPERM): the only failure the console report hints at.
inline bool is_permission_denied(const MftError& error) {
  return error.kind == MftError::Kind::Os && error.os.kind == ErrorKind::AccessDenied;
}

// A one-line description: the system's error text, or what was wrong with the volume.
std::string describe(const MftError& error);

}  // namespace zds
