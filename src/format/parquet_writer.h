// A streaming Parquet writer for flat tables: rows go in one value per column, and every row
// group is written out as soon as it is full, so memory stays bounded whatever the number of
// rows. Pages are version 1 data pages, compressed with Snappy in the column chunks where that
// pays; each column chunk carries its statistics (min, max, null count) so that engines can skip
// row groups.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_sink.h"

namespace zds {

// The physical types used, with their numbers in the format.
enum class ParquetType : std::uint8_t { Boolean = 0, Int32 = 1, Int64 = 2, ByteArray = 6 };

// How a column's values are encoded in its pages.
enum class ParquetEncoding : std::uint8_t {
  Plain,              // fixed-width little-endian values, bits for booleans, length and bytes for strings
  Dictionary,         // a dictionary page per chunk and RLE indices: for strings that repeat; once
                      // a chunk's dictionary passes ParquetLimits::dictionary_bytes, PLAIN
  // The two below are not read by every engine (older Spark, Velox, StarRocks reject them in
  // version 1 pages): for tables that only newer readers read.
  DeltaByteArray,     // shared prefix and suffix: for sorted strings
  DeltaBinaryPacked,  // bit-packed differences: for integers that change little from row to row
};

// What the values mean beyond their physical type.
enum class ParquetMeaning : std::uint8_t { None, Utf8String, TimestampMicrosUtc };

struct ParquetColumn {
  std::string name;
  ParquetType type = ParquetType::Int64;
  ParquetMeaning meaning = ParquetMeaning::None;
  ParquetEncoding encoding = ParquetEncoding::Plain;
  bool optional = false;  // may hold nulls
};

// Row group and page bounds; tests make them small to get many of both.
struct ParquetLimits {
  std::uint32_t row_group_rows = 256 * 1024;
  std::uint32_t page_values = 8 * 1024;
  std::size_t page_bytes = 128 * 1024;  // a page ends once its values hold this much
  std::size_t dictionary_bytes = 1024 * 1024;  // a chunk's dictionary grows no further
  // String bounds in the statistics longer than this are cut to it: the minimum to a prefix, the
  // maximum to a prefix whose last character is the next one up (both marked not exact).
  std::size_t statistics_bytes = 1024;
};

class ParquetColumnWriter;

// Bounds of at most `limit` bytes for a UTF-8 value, cut at a character boundary: the value's
// prefix, which sorts at or before it, and a text that sorts at or after it (the prefix with its
// last character raised), none when no such text is short enough (the value runs on in U+10FFFF).
std::string truncated_lower_bound(std::string_view value, std::size_t limit);
std::optional<std::string> truncated_upper_bound(std::string_view value, std::size_t limit);

class ParquetWriter {
 public:
  // Writes the file's magic to `sink` at once; the sink must outlive the writer.
  ParquetWriter(std::vector<ParquetColumn> columns, const TextSink& sink, std::string created_by,
                ParquetLimits limits = {});
  ~ParquetWriter();
  ParquetWriter(const ParquetWriter&) = delete;
  ParquetWriter& operator=(const ParquetWriter&) = delete;

  // One value for `column` of the current row; each column gets exactly one per row, of its type.
  void add_string(std::size_t column, std::string_view value);
  void add_int(std::size_t column, std::int64_t value);
  void add_bool(std::size_t column, bool value);
  void add_null(std::size_t column);  // optional columns only

  // Ends the row; writes the row group out when it is full. False once the sink refused bytes.
  bool end_row();
  // Writes the last row group and the footer. False when the sink refused bytes.
  bool finish();

 private:
  bool write(std::string_view bytes);
  bool flush_row_group();

  std::vector<ParquetColumn> columns_;
  const TextSink& sink_;
  std::string created_by_;
  ParquetLimits limits_;
  std::vector<std::unique_ptr<ParquetColumnWriter>> writers_;
  std::uint64_t offset_ = 0;  // bytes written so far
  std::uint64_t rows_ = 0;
  std::uint32_t group_rows_ = 0;
  std::string row_groups_;  // the RowGroup structs of the footer, encoded as they are written
  std::size_t row_group_count_ = 0;
  bool ok_ = true;
};

}  // namespace zds
