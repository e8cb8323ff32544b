// The in-memory volume of the MFT tests and the image tool, behind the scanner's Volume seam.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "scanner/mft/volume.h"

namespace zds {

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
