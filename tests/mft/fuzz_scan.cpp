// libFuzzer target: the whole MFT scan (boot sector, record 0, attribute list, bitmap, read
// plan, reader pipeline, decoding and tree assembly) over an in-memory volume. The input is the
// start of a volume; the rest of an 8 MiB volume reads as zeros, so a seed made from the first
// clusters of a small real image (boot sector, bitmap, MFT) scans completely.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanner/mft/scan_mft.h"

namespace {

constexpr std::uint64_t VOLUME_BYTES = 8u << 20;

class PrefixVolume final : public zds::Volume {
 public:
  PrefixVolume(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::optional<zds::MftError> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > VOLUME_BYTES || out.size() > VOLUME_BYTES - offset) return zds::MftError::end_of_data();
    std::memset(out.data(), 0, out.size());
    if (offset < size_) std::memcpy(out.data(), data_ + offset, std::min<std::uint64_t>(out.size(), size_ - offset));
    return std::nullopt;
  }
  std::optional<std::uint64_t> size() const override { return VOLUME_BYTES; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PrefixVolume volume(data, size);
  auto tree = zds::scan_mft_volume(volume, 'F');
  if (tree) {
    // A scan that succeeds has at least its root: an empty tree would pass for an empty drive.
    // Then touch every entry the way the reports will: names and parents must be in range.
    const zds::EntryTree& t = tree.value();
    if (t.len() == 0) __builtin_trap();
    for (zds::EntryId id = 1; id < t.len(); ++id) {
      if (t.parent(id) >= id) __builtin_trap();
      (void)t.name_of(id);
    }
  }
  return 0;
}
