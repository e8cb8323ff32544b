/*
 * Fills one buffer from scattered stretches of the volume and stops at the first failure.
 */
#include "scanner/mft/volume.h"

namespace zds {

std::optional<MftError> read_pieces(Volume& volume, std::span<const ReadPiece> pieces, std::span<std::uint8_t> out) {
  std::size_t at = 0;
  for (const ReadPiece& piece : pieces) {
    // `at` never passes out.size(), so the subtraction cannot wrap, and a piece that would overrun
    // the buffer is refused unread.
    if (piece.length > out.size() - at) return MftError::invalid("read plan larger than its buffer");
    const auto length = static_cast<std::size_t>(piece.length);
    if (auto failure = volume.read_exact(piece.volume_offset, out.subspan(at, length))) return failure;
    at += length;
  }
  if (at != out.size()) return MftError::invalid("read plan smaller than its buffer");
  return std::nullopt;
}

}  // namespace zds
