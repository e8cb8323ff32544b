// The byte-level pieces of the Parquet writer, against byte sequences worked out from the
// format's documents (Thrift's compact protocol, Parquet's Encodings.md). Whole tables are read
// back by DuckDB in tests/fleet.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/parquet_encodings.h"
#include "format/snappy_compress.h"
#include "format/thrift_compact.h"

namespace zds {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

TEST(ThriftCompact, FieldsListsAndNestedStructs) {
  struct Case {
    const char* what;
    std::function<void(ThriftWriter&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"a small id step goes in the header's high nibble; integers are zigzag varints",
       [](ThriftWriter& t) {
         t.field_i32(1, 3);
         t.field_i64(2, -1);
       },
       bytes({0x15, 0x06, 0x16, 0x01, 0x00})},
      {"a step past 15 writes the id whole, zigzagged, after the type",
       [](ThriftWriter& t) { t.field_i32(16, 0); }, bytes({0x05, 0x20, 0x00, 0x00})},
      {"booleans are the type code alone; binary is a length and the bytes",
       [](ThriftWriter& t) {
         t.field_bool(1, true);
         t.field_bool(2, false);
         t.field_binary(4, "abc");
       },
       bytes({0x11, 0x12, 0x28, 0x03, 'a', 'b', 'c', 0x00})},
      {"a nested struct counts its ids from 0 and the outer one resumes after it",
       [](ThriftWriter& t) {
         t.field_i32(3, 1);
         t.begin_struct_field(5);
         t.field_i32(1, 1);
         t.end_struct();
         t.field_i32(6, 1);
       },
       bytes({0x35, 0x02, 0x2C, 0x15, 0x02, 0x00, 0x15, 0x02, 0x00})},
      {"lists of up to 14 keep the size in the header byte, longer ones a varint after 0xF_",
       [](ThriftWriter& t) {
         t.begin_list_field(1, ThriftType::I32, 2);
         t.list_i32(1);
         t.list_i32(-1);
         t.begin_list_field(2, ThriftType::Binary, 15);
         for (int i = 0; i < 15; ++i) t.list_binary("");
       },
       bytes({0x19, 0x25, 0x02, 0x01, 0x19, 0xF8, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})},
      {"struct elements of a list start their own ids",
       [](ThriftWriter& t) {
         t.begin_list_field(4, ThriftType::Struct, 1);
         t.begin_list_struct();
         t.field_i32(2, 0);
         t.end_struct();
       },
       bytes({0x49, 0x1C, 0x25, 0x00, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    std::string out;
    ThriftWriter writer(out);
    c.write(writer);
    writer.end_struct();
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(ParquetEncodings, RleHybrid) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> values;
    int width;
    std::string expected;
  };
  const Case cases[] = {
      // Encodings.md's bit-packing example: 0 to 7 at three bits.
      {"short of a run: one bit-packed group", {0, 1, 2, 3, 4, 5, 6, 7}, 3, bytes({0x03, 0x88, 0xC6, 0xFA})},
      {"eight or more equal values: an RLE run with its value in whole bytes",
       std::vector<std::uint32_t>(10, 5), 3, bytes({0x14, 0x05})},
      {"a value wider than a byte takes two", std::vector<std::uint32_t>(8, 0x1234), 13,
       bytes({0x10, 0x34, 0x12})},
      {"literals fill their group from the run, and the rest of the run stays a run",
       {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, bytes({0x03, 0x39, 0x00, 0x10, 0x00})},
      {"a run too short once the group is filled stays literal, the last group padded",
       {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, bytes({0x05, 0x39, 0x00, 0x00, 0x00})},
      {"nothing at all", {}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    put_rle_hybrid(out, c.values, c.width);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(ParquetEncodings, DeltaBinaryPacked) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> values;
    std::string expected;
  };
  // Every header: 128 values a block, 4 miniblocks, then the count and the first value.
  const Case cases[] = {
      // Encodings.md's first example: equal deltas need no bits at all.
      {"1 to 5", {1, 2, 3, 4, 5}, bytes({0x80, 0x01, 0x04, 0x05, 0x02, 0x02, 0, 0, 0, 0})},
      // Its second: deltas -2 -2 -2 1 1 1 1 less the smallest, at two bits.
      {"7 5 3 1 2 3 4 5", {7, 5, 3, 1, 2, 3, 4, 5},
       bytes({0x80, 0x01, 0x04, 0x08, 0x0E, 0x03, 0x02, 0, 0, 0, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0})},
      {"a single value has no block", {-3}, bytes({0x80, 0x01, 0x04, 0x01, 0x05})},
      {"no values", {}, bytes({0x80, 0x01, 0x04, 0x00, 0x00})},
      {"deltas wrap around: INT64_MAX then INT64_MIN is a step of 1", {INT64_MAX, INT64_MIN},
       bytes({0x80, 0x01, 0x04, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    std::string out;
    put_delta_binary_packed(out, c.values);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(ParquetEncodings, DeltaBinaryPackedAtSixtyFourBits) {
  // Sizes are capped at INT64_MAX: 0, INT64_MAX, 0 steps by INT64_MAX and back, so the deltas
  // less the smallest (-INT64_MAX) need all 64 bits.
  std::string out;
  put_delta_binary_packed(out, std::vector<std::int64_t>{0, INT64_MAX, 0});
  std::string expected = bytes({0x80, 0x01, 0x04, 0x03, 0x00,  // header: 3 values, the first 0
                                // the smallest delta, -INT64_MAX, zigzag: 2^64 - 3
                                0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                64, 0, 0, 0});
  // The first miniblock: 2^64 - 2 and 0, then 30 values of padding, 64 bits each.
  expected += bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  expected += std::string(31 * 8, '\0');
  EXPECT_EQ(out, expected);
}

TEST(ParquetEncodings, DeltaBinaryPackedFillsSecondBlockAndMiniblocks) {
  // 130 values: 129 deltas, so a full block of four miniblocks and a second block with one.
  std::vector<std::int64_t> values;
  for (std::int64_t i = 0; i < 130; ++i) values.push_back(i * i);
  std::string out;
  put_delta_binary_packed(out, values);
  // Block 1: deltas 1, 3, ..., 255, less the smallest (1): 0 .. 254, widths 6, 7, 8, 8.
  const std::string header = bytes({0x80, 0x01, 0x04, 0x82, 0x01, 0x00});
  ASSERT_EQ(out.substr(0, header.size()), header);
  ASSERT_EQ(out.substr(header.size(), 5), bytes({0x02, 6, 7, 8, 8}));
  const std::size_t second = header.size() + 5 + (6 + 7 + 8 + 8) * 32 / 8;
  // Block 2: the one delta 257 is its own minimum; one miniblock of width 0, none written.
  EXPECT_EQ(out.substr(second), bytes({0x82, 0x04, 0, 0, 0, 0}));
}

TEST(ParquetEncodings, DeltaByteArraySharesPrefixesWithinAPage) {
  DeltaByteArrayEncoder encoder;
  // Each value's order to the one before, in bytes: a prefix sorts first.
  const std::vector<std::pair<const char*, ValueOrder>> values = {
      {"/a/b", ValueOrder::First}, {"/a/c", ValueOrder::Greater}, {"/x", ValueOrder::Greater}, {"", ValueOrder::Less}};
  for (const auto& [value, order] : values) EXPECT_EQ(encoder.add(value), order) << value;
  std::string page;
  encoder.finish_page(page);
  std::string expected;
  put_delta_binary_packed(expected, std::vector<std::int64_t>{0, 3, 1, 0});
  put_delta_binary_packed(expected, std::vector<std::int64_t>{4, 1, 1, 0});
  expected += "/a/bcx";
  EXPECT_EQ(page, expected);

  // A new page shares nothing with the last one.
  EXPECT_EQ(encoder.add("/x"), ValueOrder::First);
  std::string next;
  encoder.finish_page(next);
  expected.clear();
  put_delta_binary_packed(expected, std::vector<std::int64_t>{0});
  put_delta_binary_packed(expected, std::vector<std::int64_t>{2});
  expected += "/x";
  EXPECT_EQ(next, expected);

  // Bytes compare unsigned, as the bounds of a chunk do.
  encoder.add("/x");
  const std::vector<std::pair<const char*, ValueOrder>> orders = {{"/x", ValueOrder::Equal},
                                                                  {"/xy", ValueOrder::Greater},
                                                                  {"/x", ValueOrder::Less},
                                                                  {"/\xFF", ValueOrder::Greater}};
  for (const auto& [value, order] : orders) EXPECT_EQ(encoder.add(value), order) << value;
}

// A Snappy decoder written from the format's description, strict where the format forbids:
// a copy reaching before the start, or a length that does not match the preamble.
::testing::AssertionResult snappy_decodes_to(std::string_view stream, std::string_view expected) {
  std::size_t at = 0;
  const auto next = [&]() -> std::uint64_t { return at < stream.size() ? static_cast<std::uint8_t>(stream[at++]) : 0; };
  std::uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint64_t byte = next();
    length |= (byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  std::string out;
  while (at < stream.size()) {
    const std::uint64_t tag = next();
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    if ((tag & 3) == 0) {
      size = tag >> 2;
      if (size >= 60) {
        const std::uint64_t bytes = size - 59;
        size = 0;
        for (std::uint64_t i = 0; i < bytes; ++i) size |= next() << (8 * i);
      }
      ++size;
      if (at + size > stream.size()) return ::testing::AssertionFailure() << "a literal runs past the end";
      out.append(stream.substr(at, size));
      at += size;
      continue;
    }
    if ((tag & 3) == 1) {
      size = ((tag >> 2) & 7) + 4;
      offset = (tag >> 5) << 8 | next();
    } else {
      size = (tag >> 2) + 1;
      const std::uint64_t bytes = (tag & 3) == 2 ? 2 : 4;
      for (std::uint64_t i = 0; i < bytes; ++i) offset |= next() << (8 * i);
    }
    if (offset == 0 || offset > out.size()) return ::testing::AssertionFailure() << "copy from offset " << offset;
    for (std::uint64_t i = 0; i < size; ++i) out.push_back(out[out.size() - offset]);
  }
  if (length != out.size()) return ::testing::AssertionFailure() << "preamble " << length << ", got " << out.size();
  if (out != expected) return ::testing::AssertionFailure() << "decoded bytes differ";
  return ::testing::AssertionSuccess();
}

TEST(Snappy, ElementsOfASmallStream) {
  std::string out;
  snappy_compress("abcdabcdabcd", out);
  // Length 12, a literal of four bytes, a copy of eight from four back (the one-byte-offset form).
  EXPECT_EQ(out, bytes({0x0C, 0x0C, 'a', 'b', 'c', 'd', 0x11, 0x04}));
  out.clear();
  snappy_compress("", out);
  EXPECT_EQ(out, bytes({0x00}));
}

TEST(Snappy, RoundTripsThroughADecoder) {
  std::mt19937 random(7);
  std::string noise(200'000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string paths;
  for (int i = 0; paths.size() < 150'000; ++i)
    paths += "/srv/data/folder_" + std::to_string(i / 37) + "/file_" + std::to_string(i);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"shorter than a match", "abc"},
      {"a run: copies that overlap what they copy", std::string(1000, 'x')},
      {"a literal needing one length byte, then two", noise.substr(0, 61) + noise.substr(0, 300) + noise.substr(0, 5)},
      {"noise, the literal at most a block long", noise},
      {"text across several 64 KiB blocks", paths},
      {"long matches far back and near", paths.substr(0, 3000) + noise.substr(0, 5000) + paths.substr(0, 3000)},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    snappy_compress(c.input, out);
    ASSERT_EQ(out.substr(0, 4), "kept") << c.what;
    EXPECT_TRUE(snappy_decodes_to(std::string_view(out).substr(4), c.input)) << c.what;
    EXPECT_LE(out.size() - 4, c.input.size() + c.input.size() / 50 + 16) << c.what;
  }
  std::string out;
  snappy_compress(paths, out);
  EXPECT_LT(out.size(), paths.size() / 3) << "paths that repeat compress";
}

}  // namespace
}  // namespace zds
