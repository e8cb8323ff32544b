#include "scanner/mft/volume.h"

#include <cstring>

namespace zds {

std::optional<MftError> read_pieces(Volume& volume, std::span<const ReadPiece> pieces, std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (const ReadPiece& piece : pieces) {
    if (piece.length > out.size() - at) return MftError::invalid("read plan larger than its buffer");
    const auto length = static_cast<std::size_t>(piece.length);
    if (auto failure = volume.read_exact(piece.volume_offset, out.subspan(at, length))) return failure;
    at += length;
  }
  if (at != out.size()) return MftError::invalid("read plan smaller than its buffer");
  return std::nullopt;
}

std::optional<MftError> MemoryVolume::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) {
  ++reads_;
  const std::uint64_t end = offset + out.size();
  if (fail_at_or_after_ && end > *fail_at_or_after_) return MftError::from_os(OsError{1117, ErrorKind::Other});  // an I/O device error
  if (end < offset || end > bytes_.size()) return MftError::end_of_data();
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return std::nullopt;
}

}  // namespace zds
