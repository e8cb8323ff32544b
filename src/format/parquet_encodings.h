// The value encodings of Parquet pages that the table uses, each appending to a byte string:
// the RLE / bit-packing hybrid (definition levels, dictionary indices), DELTA_BINARY_PACKED
// and the two byte-array encodings built on it, and the little-endian PLAIN forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// Bits needed for `max_value`: 0 for 0.
int bit_width_of(std::uint64_t max_value);

// `values` at `bit_width` bits each (0 to 64), packed from the lowest bit of each byte up, the
// last byte filled with zeros.
void put_bit_packed(std::string& out, std::span<const std::uint64_t> values, int bit_width);

// The RLE / bit-packing hybrid without a length prefix: runs of eight or more equal values
// become RLE runs, the rest bit-packed groups of eight (the last group padded with zeros).
void put_rle_hybrid(std::string& out, std::span<const std::uint32_t> values, int bit_width);

// DELTA_BINARY_PACKED: blocks of 128 deltas in four miniblocks of 32. Deltas wrap as two's
// complement, as the format allows, so any sequence of 64-bit values round-trips.
void put_delta_binary_packed(std::string& out, std::span<const std::int64_t> values);

// Little-endian PLAIN forms.
void put_plain_i32(std::string& out, std::int32_t value);
void put_plain_i64(std::string& out, std::int64_t value);
void put_plain_byte_array(std::string& out, std::string_view value);  // 4-byte length first

// DELTA_BYTE_ARRAY, fed one value at a time: each value is stored as the length of the prefix
// it shares with the one before and the rest of its bytes. Paths in tree order share most of
// their bytes with their predecessor, so this is the compact form for them.
// How a value compares, in byte order, with the value before it on its page.
enum class ValueOrder : std::uint8_t { First, Less, Equal, Greater };

class DeltaByteArrayEncoder {
 public:
  // The order falls out of the shared prefix, so callers keeping bounds compare less.
  ValueOrder add(std::string_view value);
  std::size_t size() const { return prefix_lengths_.size(); }
  // Bytes held for the page so far, to decide when it is full.
  std::size_t held_bytes() const { return suffixes_.size() + 16 * prefix_lengths_.size(); }
  // Appends the page's encoding and starts a new page (whose first value shares nothing).
  void finish_page(std::string& out);

 private:
  std::string previous_;
  std::vector<std::int64_t> prefix_lengths_;
  std::vector<std::int64_t> suffix_lengths_;
  std::string suffixes_;
};

}  // namespace zds
