// Byte-level cases of the FILE record readers: fix-up, mapping pairs, the attribute walk,
// non-resident reads and the lookup of $MFT's attributes through an attribute list.
#include <gtest/gtest.h>

#include <cstring>

#include "memory_volume.h"
#include "ntfs_builder.h"
#include "scanner/mft/record.h"

namespace zds {
namespace {

using test::RecordBuilder;

TEST(Fixup, RepairsEveryStrideEndOrRejectsTheRecord) {
  struct Case {
    std::size_t record_size;
    std::uint16_t count;
    bool valid;
  };
  // Counts 0 and 1 leave nothing to check; 4 on 1024 bytes would reach a third stride the record
  // does not have; 9 is what a 4096-byte record carries.
  for (const Case c : {Case{1024, 0, false}, Case{1024, 1, false}, Case{1024, 3, true}, Case{1024, 4, false},
                       Case{4096, 9, true}}) {
    SCOPED_TRACE(testing::Message() << c.record_size << " bytes, count " << c.count);
    std::vector<std::uint8_t> original = RecordBuilder(c.record_size).finish(0x4242);
    // Distinct original stride-end bytes, so a wrong stride or swap shows.
    const std::size_t strides = c.record_size / 512;
    for (std::size_t j = 1; j <= strides; ++j) write_u16(original.data() + 0x30 + 2 * j, static_cast<std::uint16_t>(0xA000 + j));
    std::vector<std::uint8_t> record = original;
    write_u16(record.data() + 0x06, c.count);
    EXPECT_EQ(apply_fixup(record), c.valid);
    if (!c.valid) continue;
    for (std::size_t j = 1; j <= strides; ++j) EXPECT_EQ(read_u16(record.data() + 512 * j - 2), 0xA000 + j);
  }
}

TEST(Fixup, RejectsAStrideMismatchAndAMissingSignature) {
  std::vector<std::uint8_t> record = RecordBuilder(4096).finish(0x0707);
  record[4094] ^= 1;  // the last of eight strides
  EXPECT_FALSE(apply_fixup(record));
  record = RecordBuilder(1024).finish();
  record[0] = 'B';  // "BAAD", as NTFS marks records it found broken
  EXPECT_FALSE(apply_fixup(record));
  // A sequence array placed past the record's end.
  record = RecordBuilder(1024).finish();
  write_u16(record.data() + 0x04, 1020);
  EXPECT_FALSE(apply_fixup(record));
}

std::vector<DataRun> runs(std::initializer_list<DataRun> list) { return list; }

TEST(DecodeRuns, ReadsLengthsAndSignedOffsets) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> pairs;
    std::optional<std::vector<DataRun>> expected;
  };
  const Case cases[] = {
      {"two runs, the second one backwards", {0x21, 0x18, 0x34, 0x56, 0x11, 0x05, 0xFE, 0x00},
       runs({{0x5634, 0x18}, {0x5632, 5}})},
      {"a sparse run records nothing and moves nothing", {0x21, 0x18, 0x34, 0x56, 0x01, 0x40, 0x11, 0x05, 0x02, 0x00},
       runs({{0x5634, 0x18}, {0x5636, 5}})},
      {"the list may end without a terminator", {0x11, 0x03, 0x10}, runs({{0x10, 3}})},
      {"a zero header ends the list early", {0x11, 0x03, 0x10, 0x00, 0x09}, runs({{0x10, 3}})},
      {"an eight-byte offset is not sign-extended further", {0x81, 0x01, 1, 0, 0, 0, 0, 0, 0, 0x80},
       runs({{0x8000'0000'0000'0001, 1}})},
      {"empty input", {}, runs({})},
      {"length field of nine bytes", {0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1}, std::nullopt},
      {"offset field of nine bytes", {0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, std::nullopt},
      {"no length field", {0x10, 0x05}, std::nullopt},
      {"fields running past the end", {0x11, 0x03, 0x10, 0x22, 0x01}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_runs(c.pairs), c.expected);
  }
}

std::vector<std::uint32_t> types_walked(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint32_t> types;
  AttributeCursor cursor(record);
  while (const auto attribute = cursor.next()) types.push_back(attribute->type);
  EXPECT_FALSE(cursor.next().has_value()) << "a stopped cursor stays stopped";
  return types;
}

TEST(AttributeCursor, StopsAtTheEndMarkerAndAtAnythingThatDoesNotFit) {
  const std::vector<std::uint8_t> value(8, 0);
  std::vector<std::uint8_t> record = RecordBuilder().resident(0x10, value).resident(0x30, value).finish();
  EXPECT_EQ(types_walked(record), (std::vector<std::uint32_t>{0x10, 0x30}));

  // Bytes in use cut the second attribute short.
  std::vector<std::uint8_t> cut = record;
  write_u32(cut.data() + 0x18, 0x38 + 0x20 + 0x10);
  EXPECT_EQ(types_walked(cut), (std::vector<std::uint32_t>{0x10}));

  // A length below 16 would never advance: the walk stops there.
  std::vector<std::uint8_t> short_length = record;
  write_u32(short_length.data() + 0x38 + 0x20 + 4, 8);
  EXPECT_EQ(types_walked(short_length), (std::vector<std::uint32_t>{0x10}));

  // Bytes in use beyond the record are limited to the record itself.
  std::vector<std::uint8_t> huge = RecordBuilder().raw(std::vector<std::uint8_t>(1024 - 0x38 - 16, 0)).finish();
  write_u32(huge.data() + 0x38, 0x80);
  write_u32(huge.data() + 0x38 + 4, 1024 - 0x38 + 8);  // ends 8 bytes past the record
  write_u32(huge.data() + 0x18, 0xFFFF'FFFF);
  EXPECT_TRUE(types_walked(huge).empty());

  // A first-attribute offset past the record yields nothing.
  write_u16(record.data() + 0x14, 0xFFF0);
  EXPECT_TRUE(types_walked(record).empty());
}

TEST(ReadNonresident, ReadsRunsInOrderAndRefusesSizesTheVolumeCannotHold) {
  std::vector<std::uint8_t> image(16 * 512, 0);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 512);
  MemoryVolume volume(image);
  const std::vector<DataRun> list = runs({{6, 1}, {2, 2}});  // clusters of 512 bytes

  auto bytes = read_nonresident(volume, list, 512, 1536 - 10, image.size());
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 1526u);
  EXPECT_EQ((*bytes)[0], 6);
  EXPECT_EQ((*bytes)[512], 2);
  EXPECT_EQ((*bytes)[1525], 3);
  // Runs covering less than the size give what they cover.
  EXPECT_EQ(read_nonresident(volume, list, 512, 4000, image.size())->size(), 1536u);

  struct Bad {
    const char* what;
    std::vector<DataRun> runs;
    std::uint64_t size;
  };
  for (const Bad& bad : {Bad{"size beyond the volume", list, image.size() + 1},
                         Bad{"run past the volume's end", runs({{15, 2}}), 1024},
                         Bad{"cluster number that overflows", runs({{~std::uint64_t{0} / 4, 1}}), 512},
                         Bad{"cluster count that overflows", runs({{1, ~std::uint64_t{0} / 4}}), 512}}) {
    SCOPED_TRACE(bad.what);
    auto result = read_nonresident(volume, bad.runs, 512, bad.size, image.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MftError::Kind::UnexpectedEnd);
  }
}

TEST(StreamMap, PlacesRecordsOnTheVolumeAcrossRuns) {
  // Clusters of 512 bytes, records of 1024: the first run of 3 clusters holds record 0 and the
  // first half of record 1, whose second half opens the next run.
  const StreamMap map(runs({{100, 3}, {200, 5}}), 512);
  EXPECT_EQ(map.covered(), 8u * 512);
  using Pieces = std::vector<ReadPiece>;
  EXPECT_EQ(map.pieces(0, 1024), (Pieces{{100 * 512, 1024}}));
  EXPECT_EQ(map.pieces(1024, 1024), (Pieces{{102 * 512, 512}, {200 * 512, 512}}));
  EXPECT_EQ(map.pieces(3 * 1024, 1024), (Pieces{{200 * 512 + 1536, 1024}}));
  EXPECT_EQ(map.pieces(4 * 1024, 1024), std::nullopt) << "beyond the runs";
  EXPECT_EQ(map.pieces(~std::uint64_t{0}, 2), std::nullopt) << "an end that overflows";

  // A 4096-byte record over single clusters, two of them adjoining on the volume, and a run of
  // no clusters in between.
  const StreamMap scattered(runs({{7, 1}, {40, 1}, {41, 1}, {60, 0}, {9, 5}}), 512);
  EXPECT_EQ(scattered.pieces(0, 4096), (Pieces{{7 * 512, 512}, {40 * 512, 1024}, {9 * 512, 2560}}));

  // A run whose size overflows ends the map: nothing after it can be placed.
  const StreamMap overflowing(runs({{1, 2}, {5, ~std::uint64_t{0} / 4}, {9, 2}}), 512);
  EXPECT_EQ(overflowing.covered(), 1024u);
}

// $MFT record 0 whose $DATA extents are spread over extension records through a resident
// attribute list. The volume has 1024-byte records and 4096-byte clusters; the MFT starts at
// cluster 4 and is contiguous, so record r lies at 16384 + 1024 r.
struct ListFixture {
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(64 * 1024, 0);
  VolumeGeometry geometry{512, 8, 4096, 1024, 4, 64 * 1024};

  void put(std::uint64_t record, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(16384 + 1024 * record));
  }
};

TEST(FindAttribute, GathersExtentsThroughTheAttributeListInVcnOrder) {
  ListFixture f;
  std::vector<std::uint8_t> list;
  for (const auto& entry : {test::list_entry(0x80, 0), test::list_entry(0x80, 9),
                            test::list_entry(0x80, 8), test::list_entry(0x80, 9),
                            test::list_entry(0x80, 10, 3), test::list_entry(0xB0, 11)}) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  // Record 0 has the extent at VCN 0 itself; record 9 holds VCN 0x100, record 8 VCN 0x40. Record
  // 10 holds a named $DATA and 11 a $BITMAP: neither is read for the unnamed $DATA.
  const auto record0 = RecordBuilder()
                           .resident(0x20, list)
                           .nonresident(0x80, 0, 0x12345, test::mapping_pairs({{4, 0x40}}))
                           .finish();
  f.put(0, record0);
  f.put(9, RecordBuilder(1024, test::IN_USE, 0).nonresident(0x80, 0x100, 0, test::mapping_pairs({{900, 7}})).finish());
  f.put(8, RecordBuilder(1024, test::IN_USE, 0).nonresident(0x80, 0x40, 0, test::mapping_pairs({{500, 0xC0}})).finish());
  MemoryVolume volume(f.image);

  auto found = find_attribute(volume, f.geometry, record0, 0x80, nullptr);
  ASSERT_TRUE(found) << describe(found.error());
  ASSERT_EQ(found->kind, AttributeData::Kind::Runs);
  EXPECT_EQ(found->data_size, 0x12345u);
  EXPECT_EQ(found->runs, runs({{4, 0x40}, {500, 0xC0}, {900, 7}}));
  EXPECT_EQ(volume.reads(), 2) << "record 9 is listed twice but read once; record 0 is not reread";
}

TEST(FindAttribute, SortsExtentsFoundOutOfOrderAndTakesTheSizeFromVcnZero) {
  ListFixture f;
  const auto list = test::list_entry(0x80, 7);
  // Record 0 holds only VCN 0x100; the extent at VCN 0 (with the size) is in record 7.
  const auto record0 = RecordBuilder()
                           .resident(0x20, list)
                           .nonresident(0x80, 0x100, 0, test::mapping_pairs({{4, 0x10}}))
                           .finish();
  f.put(7, RecordBuilder().nonresident(0x80, 0, 0x110000, test::mapping_pairs({{60, 0x100}})).finish());
  MemoryVolume volume(f.image);
  // Record 7 is located through the runs passed in, not those found in record 0.
  const std::vector<DataRun> mft_runs = runs({{4, 12}});
  auto found = find_attribute(volume, f.geometry, record0, 0x80, &mft_runs);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data_size, 0x110000u);
  EXPECT_EQ(found->runs, runs({{60, 0x100}, {4, 0x10}}));
}

TEST(FindAttribute, FindsExtensionRecordsInExtentsThatOtherExtensionRecordsDescribe) {
  // 512-byte clusters. Record 0 maps records 0..7 only (clusters 32..47). Extension record 5
  // holds VCN 16 (records 8..15, clusters 80..95); extension record 12 lies there and holds
  // VCN 32. Record 9 straddles the first and second runs of that second extent.
  std::vector<std::uint8_t> image(160 * 512, 0);
  VolumeGeometry geometry{512, 1, 512, 1024, 32, image.size()};
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> second{{80, 3}, {90, 13}};
  auto put = [&](std::uint64_t record, const std::vector<std::uint8_t>& bytes) {
    const StreamMap map(runs({{32, 16}, {80, 3}, {90, 13}}), 512);
    const auto pieces = map.pieces(record * 1024, 1024);
    std::size_t at = 0;
    for (const ReadPiece& piece : *pieces) {
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), piece.length,
                  image.begin() + static_cast<std::ptrdiff_t>(piece.volume_offset));
      at += piece.length;
    }
  };
  const auto list = test::attribute_list({{0x80, 12}, {0x80, 9}, {0x80, 5}});
  const auto record0 = RecordBuilder()
                           .resident(0x20, list)
                           .nonresident(0x80, 0, 40 * 1024, test::mapping_pairs({{32, 16}}))
                           .finish();
  put(5, RecordBuilder(1024, test::IN_USE, 0).nonresident(0x80, 16, 0, test::mapping_pairs(second)).finish());
  put(12, RecordBuilder(1024, test::IN_USE, 0).nonresident(0x80, 32, 0, test::mapping_pairs({{120, 16}})).finish());
  put(9, RecordBuilder(1024, test::IN_USE, 0).nonresident(0x80, 48, 0, test::mapping_pairs({{150, 2}})).finish());
  MemoryVolume volume(image);

  auto found = find_attribute(volume, geometry, record0, 0x80, nullptr);
  ASSERT_TRUE(found) << describe(found.error());
  EXPECT_EQ(found->data_size, 40u * 1024);
  EXPECT_EQ(found->runs, runs({{32, 16}, {80, 3}, {90, 13}, {120, 16}, {150, 2}}));
}

TEST(MftExtensionRecords, NamesEveryRecordTheListPointsToButRecordZero) {
  ListFixture f;
  std::vector<std::uint8_t> list;
  for (const auto& entry : {test::list_entry(0x10, 0), test::list_entry(0x30, 16),
                            test::list_entry(0x80, 0), test::list_entry(0x80, 15),
                            test::list_entry(0x80, 16), test::list_entry(0xB0, 3, 2)}) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  const auto record0 = RecordBuilder().resident(0x20, list).finish();
  MemoryVolume volume(f.image);
  auto records = mft_extension_records(volume, f.geometry, record0);
  ASSERT_TRUE(records);
  EXPECT_EQ(records.value(), (std::vector<std::uint64_t>{3, 15, 16}));
  EXPECT_TRUE(mft_extension_records(volume, f.geometry, RecordBuilder().finish())->empty());
}

TEST(FindAttribute, ReturnsResidentValuesAndReportsWhatIsMissing) {
  ListFixture f;
  MemoryVolume volume(f.image);
  const std::vector<std::uint8_t> bits{0xFF, 0x01};
  const auto with_bitmap = RecordBuilder().nonresident(0xB0, 0, 8, test::mapping_pairs({{9, 1}})).resident(0xB0, bits).finish();
  auto found = find_attribute(volume, f.geometry, with_bitmap, 0xB0, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, AttributeData::Kind::Resident);
  EXPECT_EQ(found->resident, bits);

  const auto named_only = RecordBuilder().resident(0x80, bits, u"ads").finish();
  found = find_attribute(volume, f.geometry, named_only, 0x80, nullptr);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, AttributeData::Kind::NotFound);

  // An extension record the volume cannot deliver is a read error of the whole lookup.
  const auto list = test::list_entry(0x80, 60);
  const auto far = RecordBuilder().resident(0x20, list).nonresident(0x80, 0, 1, test::mapping_pairs({{4, 64}})).finish();
  found = find_attribute(volume, f.geometry, far, 0x80, nullptr);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, MftError::Kind::UnexpectedEnd);
}

}  // namespace
}  // namespace zds
