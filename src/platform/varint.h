// Unsigned LEB128, the one variable-length integer of every byte format the program writes:
// seven bits a byte, low bits first, the top bit set on all but the last. The snapshot stores
// (the file table's keys, the loader's records), Thrift's compact protocol, Parquet's page
// encodings and Snappy's length preamble all spell their integers this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zds {

// Appends `value` to `out`, anything whose push_back takes `Byte` (a byte container, or a writer
// into a buffer sized beforehand).
template <class Byte, class Bytes>
void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<Byte>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<Byte>(value));
}

// Reads a value at `at` and moves `at` past it. The store is trusted: it was written by put_varint.
template <class Byte>
std::uint64_t take_varint(const Byte*& at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

inline std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

}  // namespace zds
