// The volume as the MFT scanner sees it: positioned exact reads and, when known, the size.
// Two sources stand behind it: the raw device or image file of the platform layer, and bytes in
// memory (tests, the fuzzer). Reads carry an absolute offset each time, but a source need not
// be safe to read from two threads at once (on Windows the raw volume seeks its one handle before
// each read): the locate step is done before the reader thread starts, and only that thread reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// A volume image held in memory. `fail_at_or_after`, when set, makes every read that touches
// bytes at or beyond that offset fail with an OS error, to test read failures mid-scan.
class MemoryVolume final : public Volume {
 public:
  explicit MemoryVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::optional<MftError> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() const override { return report_size_ ? std::optional(std::uint64_t{bytes_.size()}) : std::nullopt; }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  void fail_reads_from(std::uint64_t offset) { fail_at_or_after_ = offset; }
  void hide_size() { report_size_ = false; }
  int reads() const { return reads_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::uint64_t> fail_at_or_after_;
  bool report_size_ = true;
  int reads_ = 0;
};

}  // namespace zds
