#include "format/snappy_compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/unicode.h"
#include "platform/varint.h"

namespace zds {
namespace {

// Matches stay inside a block of 64 KiB, so every offset fits the two-byte copy.
constexpr std::size_t BLOCK = std::size_t{1} << 16;
constexpr int MAX_HASH_BITS = 14;
constexpr std::size_t MIN_MATCH = 4;
// A copy element carries at most 64 bytes; the one-byte-offset form 4 to 11 bytes up to 2 KiB back.
constexpr std::size_t MAX_COPY = 64;
constexpr std::size_t SHORT_COPY_LENGTH = 12;
constexpr std::size_t SHORT_COPY_OFFSET = 2048;
// Literal tags hold the length less one up to 59; 60 to 63 say how many bytes of length follow.
constexpr std::size_t TAG_LITERAL_LENGTHS = 60;
// After 32 misses in a row the search steps two bytes, after 64 three, and so on, so data
// that does not compress passes quickly.
constexpr std::uint32_t SKIP_SHIFT = 5;

enum : std::uint8_t { TAG_LITERAL = 0, TAG_COPY_1 = 1, TAG_COPY_2 = 2 };

std::uint32_t load32(const char* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Writes elements into a buffer sized for the worst case beforehand.
class Elements {
 public:
  explicit Elements(char* at) : at_(at) {}
  char* end() const { return at_; }

  // For put_varint, which writes the stream's length preamble.
  void push_back(std::uint8_t value) { byte(value); }

  void literal(const char* from, std::size_t length) {
    if (length == 0) return;
    const std::size_t stored = length - 1;
    if (stored < TAG_LITERAL_LENGTHS) {
      byte(static_cast<std::uint8_t>(stored << 2 | TAG_LITERAL));
    } else {
      const auto count = static_cast<int>((std::bit_width(stored) + 7) / 8);
      byte(static_cast<std::uint8_t>((TAG_LITERAL_LENGTHS - 1 + static_cast<std::size_t>(count)) << 2 | TAG_LITERAL));
      for (int i = 0; i < count; ++i) byte(static_cast<std::uint8_t>(stored >> (8 * i)));
    }
    std::memcpy(at_, from, length);
    at_ += length;
  }

  // A match of `length` (at least 4) bytes `offset` bytes back, as few elements as carry it.
  void copy(std::size_t offset, std::size_t length) {
    // Pieces of 64 while at least 4 would be left for the last one.
    for (; length >= MAX_COPY + MIN_MATCH; length -= MAX_COPY) copy_2(offset, MAX_COPY);
    if (length > MAX_COPY) {
      copy_2(offset, MAX_COPY - MIN_MATCH);
      length -= MAX_COPY - MIN_MATCH;
    }
    if (length < SHORT_COPY_LENGTH && offset < SHORT_COPY_OFFSET) {
      byte(static_cast<std::uint8_t>((offset >> 8) << 5 | (length - MIN_MATCH) << 2 | TAG_COPY_1));
      byte(static_cast<std::uint8_t>(offset));
    } else {
      copy_2(offset, length);
    }
  }

 private:
  void byte(std::uint8_t value) { *at_++ = static_cast<char>(value); }
  void copy_2(std::size_t offset, std::size_t length) {
    byte(static_cast<std::uint8_t>((length - 1) << 2 | TAG_COPY_2));
    byte(static_cast<std::uint8_t>(offset));
    byte(static_cast<std::uint8_t>(offset >> 8));
  }
  char* at_;
};

// One block: greedy matches of four bytes or more found through a hash of the next four bytes,
// the bytes between them as literals.
void compress_block(const char* begin, const char* end, Elements& out) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (size < 2 * MIN_MATCH) {
    out.literal(begin, size);
    return;
  }
  // A table no larger than the block needs, so short pages do not pay for clearing a big one.
  const int hash_bits = std::min(MAX_HASH_BITS, static_cast<int>(std::bit_width(size - 1)));
  std::array<std::uint16_t, std::size_t{1} << MAX_HASH_BITS> table;  // cleared below, as far as used
  std::fill_n(table.begin(), std::size_t{1} << hash_bits, std::uint16_t{0});
  const auto slot = [hash_bits](std::uint32_t four) { return (four * std::uint32_t{2654435761U}) >> (32 - hash_bits); };
  const char* last = end - MIN_MATCH;  // the last place four bytes can be read
  const char* literal = begin;
  const char* at = begin + 1;  // the table's zeros stand for the block's first place
  std::uint32_t misses = 1U << SKIP_SHIFT;
  while (at <= last) {
    const std::uint32_t four = load32(at);
    std::uint16_t& entry = table[slot(four)];
    const char* earlier = begin + entry;
    entry = static_cast<std::uint16_t>(at - begin);
    if (load32(earlier) != four) {
      at += misses++ >> SKIP_SHIFT;
      continue;
    }
    const auto rest = static_cast<std::size_t>(end - at) - MIN_MATCH;
    const std::size_t length = MIN_MATCH + shared_prefix_length({earlier + MIN_MATCH, rest}, {at + MIN_MATCH, rest});
    out.literal(literal, static_cast<std::size_t>(at - literal));
    out.copy(static_cast<std::size_t>(at - earlier), length);
    at += length;
    literal = at;
    misses = 1U << SKIP_SHIFT;
  }
  out.literal(literal, static_cast<std::size_t>(end - literal));
}

}  // namespace

void snappy_compress(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  // The stream's length, each literal's tag and length bytes (a literal stops at a block's
  // end), and copies, which never take more bytes than they stand for.
  const std::size_t blocks = input.size() / BLOCK + 1;
  out.resize(start + 5 + input.size() + 3 * (input.size() / TAG_LITERAL_LENGTHS + blocks));
  Elements elements(out.data() + start);
  put_varint<std::uint8_t>(elements, input.size());
  for (std::size_t at = 0; at < input.size(); at += BLOCK) {
    const std::size_t size = std::min(BLOCK, input.size() - at);
    compress_block(input.data() + at, input.data() + at + size, elements);
  }
  out.resize(static_cast<std::size_t>(elements.end() - out.data()));
}

}  // namespace zds
