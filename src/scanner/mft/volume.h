// The volume as the MFT scanner sees it: positioned exact reads and, when known, the size. The
// program reads the raw device or image file of the platform layer; the tests and the fuzzer put
// bytes in memory behind the same interface. Reads carry an absolute offset each time, but a
// source need not be safe to read from two threads at once (on Windows the raw volume seeks its
// one handle before each read): the locate step is done before the reader thread starts, only
// that thread reads while it runs, and the few reads after the bulk read wait until it has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "platform/raw_volume.h"
#include "scanner/mft/mft_error.h"

namespace zds {

class Volume {
 public:
  virtual ~Volume() = default;
  // Reads exactly out.size() bytes at absolute byte `offset`; a short read is end of data.
  virtual std::optional<MftError> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // The volume's length in bytes, when the source can tell it.
  virtual std::optional<std::uint64_t> size() const = 0;
};

// A stretch of the volume. A record or chunk that spans runs of the MFT is read as several
// pieces, back to back into one buffer.
struct ReadPiece {
  std::uint64_t volume_offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ReadPiece&, const ReadPiece&) = default;
};

// Reads `pieces` in order into `out`, which their lengths must fill exactly.
std::optional<MftError> read_pieces(Volume& volume, std::span<const ReadPiece> pieces, std::span<std::uint8_t> out);

// A device or image file opened through the platform layer.
class RawVolumeSource final : public Volume {
 public:
  explicit RawVolumeSource(RawVolume volume) : volume_(std::move(volume)) {}
  std::optional<MftError> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) override {
    const auto failure = volume_.read_exact(offset, out.data(), out.size());
    if (!failure) return std::nullopt;
    return failure->end_of_data ? MftError::end_of_data() : MftError::from_os(failure->os);
  }
  std::optional<std::uint64_t> size() const override { return volume_.size(); }

 private:
  RawVolume volume_;
};

}  // namespace zds
