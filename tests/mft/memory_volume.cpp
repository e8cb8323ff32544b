/*
 * Serves reads by copying from the byte vector, counting failed ones too, and checks the set
 * failure before the volume's end.
 */
#include "memory_volume.h"

#include <cstring>

namespace zds {

std::optional<MftError> MemoryVolume::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) {
  ++reads_;
  const std::uint64_t end = offset + out.size();
  if (fail_at_or_after_ && end > *fail_at_or_after_) return MftError::from_os(OsError{1117, ErrorKind::Other});  // an I/O device error
  // A sum that wrapped comes out below offset.
  if (end < offset || end > bytes_.size()) return MftError::end_of_data();
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return std::nullopt;
}

}  // namespace zds
