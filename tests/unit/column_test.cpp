#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/column.h"
#include "platform/growable_block.h"

namespace zds {
namespace {

// Columns grow through the heap and then, past a few hundred KiB, through their own mappings;
// every step must keep what was written and reserve exactly what std::vector would, since the
// console report prints the reserve.
TEST(Column, GrowsLikeStdVectorAcrossEveryKindOfBlockAndKeepsItsValues) {
  Column<std::uint64_t> column;
  std::vector<std::uint64_t> model;
  for (std::uint64_t i = 0; i < 300'000; ++i) {
    column.push_back(i * 0x9E37'79B9'7F4A'7C15u);
    model.push_back(i * 0x9E37'79B9'7F4A'7C15u);
    ASSERT_EQ(column.capacity(), model.capacity()) << i;
  }
  ASSERT_EQ(column.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(column[i], model[i]) << i;

  Column<char> text;
  std::vector<char> text_model;
  const std::string pieces[] = {"", "a", std::string(1000, 'b'), "cd", std::string(700'000, 'e'), "", "f"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& piece : pieces) {
      text.append(piece.data(), piece.size());
      text_model.insert(text_model.end(), piece.begin(), piece.end());
      ASSERT_EQ(text.capacity(), text_model.capacity());
    }
  }
  EXPECT_EQ(std::string(text.data(), text.size()), std::string(text_model.begin(), text_model.end()));

  text.reserve(text.capacity() + 5);
  text_model.reserve(text_model.capacity() + 5);
  EXPECT_EQ(text.capacity(), text_model.capacity());
}

// Shrinking keeps the values whether the block stays a mapping, goes back to the heap or was in
// the heap already, and reserved room, backed at once or not, holds what is written into it.
TEST(Column, ShrinksAndReservesKeepingTheValues) {
  for (const std::size_t kept : {std::size_t{200'000}, std::size_t{1'000}, std::size_t{10}, std::size_t{0}}) {
    for (const Filling filling : {Filling::Soon, Filling::Gradually}) {
      Column<std::uint32_t> column;
      column.reserve(1'000'000, filling);
      ASSERT_EQ(column.capacity(), 1'000'000u);
      for (std::uint32_t i = 0; i < kept; ++i) column.push_back(i * 3);
      column.shrink_to_fit();
      ASSERT_EQ(column.capacity(), kept);
      ASSERT_EQ(column.size(), kept);
      for (std::uint32_t i = 0; i < kept; ++i) ASSERT_EQ(column[i], i * 3) << kept;
      column.push_back(7);  // and it grows again from there
      EXPECT_EQ(column[kept], 7u);
    }
  }
}

TEST(Column, CopiesAndMovesOwnTheirValues) {
  Column<std::uint32_t> original;
  for (std::uint32_t i = 0; i < 100'000; ++i) original.push_back(i);
  Column<std::uint32_t> copy = original;
  copy[5] = 7;
  EXPECT_EQ(original[5], 5u);
  Column<std::uint32_t> moved = std::move(original);
  EXPECT_EQ(moved.size(), 100'000u);
  EXPECT_EQ(moved[99'999], 99'999u);
  copy = std::move(moved);
  EXPECT_EQ(copy[5], 5u);
  EXPECT_EQ(copy.size(), 100'000u);
}

}  // namespace
}  // namespace zds
