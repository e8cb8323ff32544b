#include "format/parquet_encodings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "platform/unicode.h"
#include "platform/varint.h"

namespace zds {
namespace {

// Wide enough for a partial byte and a whole 64-bit value.
__extension__ typedef unsigned __int128 Accumulator;

constexpr std::size_t DELTA_BLOCK = 128;
constexpr std::size_t DELTA_MINIBLOCKS = 4;
constexpr std::size_t DELTA_MINIBLOCK = DELTA_BLOCK / DELTA_MINIBLOCKS;
constexpr std::size_t RLE_GROUP = 8;

std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

void put_rle_run(std::string& out, std::uint32_t value, std::size_t count, int bit_width) {
  put_varint<char>(out, std::uint64_t{count} << 1);
  for (int byte = 0; byte < (bit_width + 7) / 8; ++byte) out.push_back(static_cast<char>(value >> (8 * byte)));
}

void put_bit_packed_run(std::string& out, std::span<const std::uint32_t> values, int bit_width) {
  const std::size_t groups = (values.size() + RLE_GROUP - 1) / RLE_GROUP;
  put_varint<char>(out, groups << 1 | 1);
  // Widened a few groups at a time, the last padded with zeros; whole groups end on a byte.
  std::array<std::uint64_t, 8 * RLE_GROUP> wide{};
  const std::size_t padded = groups * RLE_GROUP;
  for (std::size_t first = 0; first < padded; first += wide.size()) {
    const std::size_t count = std::min(wide.size(), padded - first);
    for (std::size_t i = 0; i < count; ++i) wide[i] = first + i < values.size() ? values[first + i] : 0;
    put_bit_packed(out, std::span<const std::uint64_t>(wide.data(), count), bit_width);
  }
}

// One block of up to 128 deltas: the smallest delta, the bit width of each miniblock, then the
// miniblocks that hold any delta, each padded to its 32 values.
void put_delta_block(std::string& out, std::span<const std::uint64_t> deltas) {
  const std::uint64_t min_delta =
      static_cast<std::uint64_t>(*std::min_element(deltas.begin(), deltas.end(), [](std::uint64_t a, std::uint64_t b) {
        return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
      }));
  put_varint<char>(out, zigzag(static_cast<std::int64_t>(min_delta)));
  std::uint64_t relative[DELTA_BLOCK] = {};
  for (std::size_t i = 0; i < deltas.size(); ++i) relative[i] = deltas[i] - min_delta;
  const std::size_t used = (deltas.size() + DELTA_MINIBLOCK - 1) / DELTA_MINIBLOCK;
  int widths[DELTA_MINIBLOCKS] = {};
  for (std::size_t m = 0; m < used; ++m) {
    const std::uint64_t* first = relative + m * DELTA_MINIBLOCK;
    widths[m] = bit_width_of(*std::max_element(first, first + DELTA_MINIBLOCK));
  }
  for (const int width : widths) out.push_back(static_cast<char>(width));
  for (std::size_t m = 0; m < used; ++m) {
    put_bit_packed(out, std::span<const std::uint64_t>(relative + m * DELTA_MINIBLOCK, DELTA_MINIBLOCK), widths[m]);
  }
}

}  // namespace

int bit_width_of(std::uint64_t max_value) { return 64 - std::countl_zero(max_value); }

void put_bit_packed(std::string& out, std::span<const std::uint64_t> values, int bit_width) {
  if (bit_width == 0) return;
  const std::uint64_t mask = bit_width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit_width) - 1;
  // Sized once and filled through a pointer: a push_back per byte cost more than the packing.
  const std::size_t start = out.size();
  out.resize(start + (values.size() * static_cast<std::size_t>(bit_width) + 7) / 8);
  char* at = out.data() + start;
  if (bit_width <= 32) {
    // Four bytes at a time: the common widths (levels, indices, lengths) never need more
    // than 64 bits pending.
    std::uint64_t pending = 0;
    int bits = 0;
    for (const std::uint64_t value : values) {
      pending |= (value & mask) << bits;
      bits += bit_width;
      if (bits >= 32) {
        for (int byte = 0; byte < 4; ++byte) at[byte] = static_cast<char>(pending >> (8 * byte));
        at += 4;
        pending >>= 32;
        bits -= 32;
      }
    }
    for (; bits > 0; bits -= 8, pending >>= 8) *at++ = static_cast<char>(pending & 0xFF);
    return;
  }
  Accumulator pending = 0;
  int bits = 0;
  for (const std::uint64_t value : values) {
    pending |= Accumulator{value & mask} << bits;
    bits += bit_width;
    for (; bits >= 8; bits -= 8, pending >>= 8) *at++ = static_cast<char>(pending & 0xFF);
  }
  if (bits > 0) *at = static_cast<char>(pending & 0xFF);
}

void put_rle_hybrid(std::string& out, std::span<const std::uint32_t> values, int bit_width) {
  // Literals wait in [literal_start, at) until a run long enough for RLE comes; they take values
  // from the run's start so that they fill whole groups, since only the last group may be padded.
  std::size_t literal_start = 0;
  std::size_t at = 0;
  while (at < values.size()) {
    std::size_t end = at + 1;
    while (end < values.size() && values[end] == values[at]) ++end;
    const std::size_t fill = (RLE_GROUP - (at - literal_start) % RLE_GROUP) % RLE_GROUP;
    if (end - at >= fill + RLE_GROUP) {
      at += fill;
      if (at > literal_start) put_bit_packed_run(out, values.subspan(literal_start, at - literal_start), bit_width);
      put_rle_run(out, values[at], end - at, bit_width);
      literal_start = end;
    }
    at = end;
  }
  if (values.size() > literal_start) put_bit_packed_run(out, values.subspan(literal_start), bit_width);
}

void put_delta_binary_packed(std::string& out, std::span<const std::int64_t> values) {
  put_varint<char>(out, DELTA_BLOCK);
  put_varint<char>(out, DELTA_MINIBLOCKS);
  put_varint<char>(out, values.size());
  put_varint<char>(out, zigzag(values.empty() ? 0 : values[0]));
  std::uint64_t deltas[DELTA_BLOCK];
  std::size_t held = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    deltas[held++] = static_cast<std::uint64_t>(values[i]) - static_cast<std::uint64_t>(values[i - 1]);
    if (held == DELTA_BLOCK || i + 1 == values.size()) {
      put_delta_block(out, std::span<const std::uint64_t>(deltas, held));
      held = 0;
    }
  }
}

void put_plain_i32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::array<char, 4> bytes{};
  for (std::size_t byte = 0; byte < bytes.size(); ++byte) bytes[byte] = static_cast<char>(bits >> (8 * byte));
  out.append(bytes.data(), bytes.size());
}

void put_plain_i64(std::string& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  std::array<char, 8> bytes{};
  for (std::size_t byte = 0; byte < bytes.size(); ++byte) bytes[byte] = static_cast<char>(bits >> (8 * byte));
  out.append(bytes.data(), bytes.size());
}

void put_plain_byte_array(std::string& out, std::string_view value) {
  put_plain_i32(out, static_cast<std::int32_t>(value.size()));
  out.append(value);
}

ValueOrder DeltaByteArrayEncoder::add(std::string_view value) {
  // Parents repeat row after row: a whole comparison finds that sooner than the prefix search.
  const std::size_t shared =
      value == std::string_view(previous_) ? value.size() : shared_prefix_length(previous_, value);
  ValueOrder order = ValueOrder::First;
  if (prefix_lengths_.empty()) {
    order = ValueOrder::First;
  } else if (shared == value.size()) {
    order = shared == previous_.size() ? ValueOrder::Equal : ValueOrder::Less;
  } else if (shared == previous_.size()) {
    order = ValueOrder::Greater;
  } else {
    order = static_cast<unsigned char>(value[shared]) < static_cast<unsigned char>(previous_[shared])
                ? ValueOrder::Less
                : ValueOrder::Greater;
  }
  prefix_lengths_.push_back(static_cast<std::int64_t>(shared));
  suffix_lengths_.push_back(static_cast<std::int64_t>(value.size() - shared));
  const std::string_view suffix = value.substr(shared);
  suffixes_.append(suffix);
  // Only the bytes past the shared prefix change.
  previous_.resize(shared);
  previous_.append(suffix);
  return order;
}

void DeltaByteArrayEncoder::finish_page(std::string& out) {
  put_delta_binary_packed(out, prefix_lengths_);
  put_delta_binary_packed(out, suffix_lengths_);
  out += suffixes_;
  previous_.clear();
  prefix_lengths_.clear();
  suffix_lengths_.clear();
  suffixes_.clear();
}

}  // namespace zds
