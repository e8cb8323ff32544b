// A compressor for the Snappy block format (google/snappy's format_description.txt), the
// SNAPPY codec of Parquet pages: byte-oriented LZ77 with no entropy stage, so it costs a few
// instructions a byte where deflate costs a hundred, and every Parquet reader knows it. Written
// here because neither Debian's MinGW packages nor the static Windows build have the library.
#pragma once

#include <string>
#include <string_view>

namespace zds {

// The largest `input` that one stream may hold: its length is a 32-bit varint.
constexpr std::size_t SNAPPY_MAX_INPUT = 0xFFFF'FFFF;

// Appends the Snappy stream of `input` (at most SNAPPY_MAX_INPUT bytes) to `out`.
void snappy_compress(std::string_view input, std::string& out);

}  // namespace zds
