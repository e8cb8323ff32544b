#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "format/parquet_writer.h"

namespace zds {
namespace {

TEST(ParquetBounds, LongStringsGetShortBoundsOnEitherSideCutAtCharacters) {
  // Short values are their own bounds.
  EXPECT_EQ(truncated_lower_bound("abc", 4), "abc");
  EXPECT_EQ(truncated_upper_bound("abc", 4), "abc");
  // A prefix below, the prefix with its last character raised above.
  EXPECT_EQ(truncated_lower_bound("abcdef", 4), "abcd");
  EXPECT_EQ(truncated_upper_bound("abcdef", 4), "abce");
  // Never inside a character: "é" is two bytes.
  EXPECT_EQ(truncated_lower_bound("abc\xC3\xA9z", 4), "abc");
  EXPECT_EQ(truncated_upper_bound("abc\xC3\xA9z", 4), "abd");
  EXPECT_EQ(truncated_upper_bound("ab\xC3\xA9z", 4), "ab\xC3\xAA");
  // The character after U+D7FF is U+E000; U+10FFFF cannot be raised, so the one before it is.
  EXPECT_EQ(truncated_upper_bound("\xED\x9F\xBFzz", 3), "\xEE\x80\x80");
  EXPECT_EQ(truncated_upper_bound("a\xF4\x8F\xBF\xBFzz", 5), "b");
  EXPECT_EQ(truncated_upper_bound("\xF4\x8F\xBF\xBFzz", 4), std::nullopt);
}

}  // namespace
}  // namespace zds
