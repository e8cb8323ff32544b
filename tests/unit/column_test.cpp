#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/column.h"
#include "platform/growable_block.h"

namespace zds {
namespace {

// Columns grow through the heap and then, past a few hundred KiB, through their own mappings;
// every step keeps what was written. Growth doubles the reserve, so a push costs amortised constant
// time and, once a column has grown, no more than half its reserve lies unused (the console report
// prints the reserve).
TEST(Column, GrowsAcrossEveryKindOfBlockKeepingItsValuesAndHalfItsReserveAtLeast) {
  Column<std::uint64_t> column;
  std::vector<std::uint64_t> model;
  int growths = 0;
  for (std::uint64_t i = 0; i < 300'000; ++i) {
    const std::size_t before = column.capacity();
    column.push_back(i * 0x9E37'79B9'7F4A'7C15u);
    model.push_back(i * 0x9E37'79B9'7F4A'7C15u);
    if (column.capacity() != before) ++growths;
    ASSERT_GE(column.capacity(), column.size()) << i;
    ASSERT_LE(column.capacity(), 2 * column.size()) << i;
  }
  EXPECT_LE(growths, 20);  // 2^19 > 300,000
  ASSERT_EQ(column.size(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(column[i], model[i]) << i;

  // Appends of every size, from nothing to more than the column holds.
  Column<char> text;
  std::string text_model;
  const std::string pieces[] = {"", "a", std::string(1000, 'b'), "cd", std::string(700'000, 'e'), "", "f"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& piece : pieces) {
      text.append(piece.data(), piece.size());
      text_model += piece;
      ASSERT_GE(text.capacity(), text.size());
      ASSERT_LE(text.capacity(), 2 * text.size());
    }
  }
  EXPECT_EQ(std::string(text.data(), text.size()), text_model);

  // Reserving room beyond the reserve takes exactly what was asked for.
  const std::size_t wanted = text.capacity() + 5;
  text.reserve(wanted);
  EXPECT_EQ(text.capacity(), wanted);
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
