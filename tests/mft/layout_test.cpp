// The boot sector and geometry checks, the in-use bitmap and the read plan.
#include <gtest/gtest.h>

#include <cstring>

#include "memory_volume.h"
#include "ntfs_builder.h"
#include "scanner/mft/layout.h"

namespace zds {
namespace {

// A volume whose boot sector is all the test changes.
std::vector<std::uint8_t> image_with_boot(std::uint8_t clusters_per_record, std::uint8_t sectors_per_cluster = 8) {
  test::ImageBuilder builder;
  std::vector<std::uint8_t> image = builder.build();
  image[0x0D] = sectors_per_cluster;
  image[0x40] = clusters_per_record;
  return image;
}

TEST(LocateMft, DerivesTheRecordSizeOrRefusesOddGeometry) {
  struct Case {
    std::uint8_t clusters_per_record;
    std::uint8_t sectors_per_cluster;
    std::optional<std::uint64_t> record_size;  // none: "unexpected NTFS geometry"
  };
  // 0xF6 is -10 and 0xF4 -12: powers of two regardless of the cluster size; 0xEF (-17) is 128 KiB.
  for (const Case c : {Case{0xF6, 8, 1024}, Case{0xF4, 8, 4096}, Case{0x01, 8, 4096}, Case{0x02, 1, 1024},
                       Case{0x00, 8, std::nullopt}, Case{0xEF, 8, std::nullopt}, Case{0xF6, 0, std::nullopt},
                       Case{0xF8, 8, 256}, Case{0xF0, 8, 65536}}) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.clusters_per_record} << ", " << int{c.sectors_per_cluster}
                                    << " sectors per cluster");
    MemoryVolume volume(image_with_boot(c.clusters_per_record, c.sectors_per_cluster));
    auto layout = locate_mft(volume);
    if (!c.record_size) {
      ASSERT_FALSE(layout);
      EXPECT_EQ(layout.error().message, "unexpected NTFS geometry");
    } else if (layout) {
      EXPECT_EQ(layout->geometry.record_size, *c.record_size);
    } else {
      // The image was written with 1024-byte records: a different size reads record 0 with
      // the wrong stride count, which must show as damage, not as a geometry error.
      EXPECT_NE(layout.error().message, "unexpected NTFS geometry");
    }
  }
}

TEST(LocateMft, ReadsTheClusterSizeOfLargeClusterVolumesAsAPowerOfTwo) {
  // The byte as Windows writes it: a count up to 0x80 (64 KiB clusters of 512-byte sectors),
  // 2^(256 - byte) sectors above.
  struct Case {
    std::uint8_t byte;
    std::uint64_t bytes_per_cluster;  // 0: "unexpected NTFS geometry"
  };
  for (const Case c : {Case{0x08, 4096}, Case{0x80, 65536}, Case{0xFF, 1024}, Case{0xF8, 128 * 1024},
                       Case{0xF4, 2 * 1024 * 1024}, Case{0xE0, 0}, Case{0x00, 0}}) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte});
    MemoryVolume volume(image_with_boot(0xF6, c.byte));
    auto layout = locate_mft(volume);
    if (c.bytes_per_cluster == 0) {
      ASSERT_FALSE(layout);
      EXPECT_EQ(layout.error().message, "unexpected NTFS geometry");
    } else if (layout) {
      EXPECT_EQ(layout->geometry.bytes_per_cluster, c.bytes_per_cluster);
    } else {
      // The image was written with 4 KiB clusters: another size finds no MFT where it looks,
      // which must show as damage, not as a geometry error.
      EXPECT_NE(layout.error().message, "unexpected NTFS geometry");
    }
  }
}

TEST(LocateMft, RefusesVolumesItCannotRead) {
  std::vector<std::uint8_t> fat = test::ImageBuilder{}.build();
  std::memcpy(fat.data() + 3, "EXFAT   ", 8);
  MemoryVolume exfat(fat);
  EXPECT_EQ(locate_mft(exfat).error().message, "not an NTFS volume");

  std::vector<std::uint8_t> damaged = test::ImageBuilder{}.build();
  damaged[4 * 4096 + 510] ^= 0xFF;  // record 0's first stride end
  MemoryVolume broken(damaged);
  EXPECT_EQ(locate_mft(broken).error().message, "$MFT record 0 is damaged");

  test::ImageBuilder resident_mft;
  resident_mft.records[0] = test::RecordBuilder().resident(0x80, {1, 2, 3}).finish();
  MemoryVolume resident(resident_mft.build());
  EXPECT_EQ(locate_mft(resident).error().message, "cannot find $MFT data runs");

  // A mapping-pairs list whose end marker reads 0x09 (a nine-byte length field) is malformed:
  // the runs cover no record, and a scan of nothing must not pass for a scan of an empty drive.
  std::vector<std::uint8_t> pairs = test::mapping_pairs({{4, 16}});
  pairs.back() = 0x09;
  test::ImageBuilder malformed_runs;
  malformed_runs.records[0] = test::RecordBuilder().nonresident(0x80, 0, 64 * 1024, pairs).finish();
  MemoryVolume no_runs(malformed_runs.build());
  EXPECT_EQ(locate_mft(no_runs).error().message, "$MFT data runs cover no record");

  // Without the root folder's record the MFT holds no tree.
  test::ImageBuilder rootless;
  std::vector<std::uint8_t> bitmap = rootless.bitmap();
  bitmap[0] &= static_cast<std::uint8_t>(~(1u << 5));
  rootless.records[0] = test::RecordBuilder()
                            .nonresident(0x80, 0, 64 * 1024, test::mapping_pairs({{4, 16}}))
                            .resident(0xB0, bitmap)
                            .finish();
  MemoryVolume no_root(rootless.build());
  EXPECT_EQ(locate_mft(no_root).error().message, "the root folder's record is not in use");

  MemoryVolume tiny(std::vector<std::uint8_t>(1000, 0));
  const auto short_read = locate_mft(tiny);
  EXPECT_EQ(short_read.error().kind, MftError::Kind::UnexpectedEnd);
  EXPECT_EQ(short_read.error().message, "failed to fill whole buffer");
}

TEST(LocateMft, CountsWholeRecordsAndFallsBackToAllInUseWithoutABitmap) {
  test::ImageBuilder builder;
  // $DATA of 10.5 records: the half record is ignored; no $BITMAP at all.
  builder.records[0] = test::RecordBuilder().nonresident(0x80, 0, 10 * 1024 + 512, test::mapping_pairs({{4, 16}})).finish();
  MemoryVolume volume(builder.build());
  auto layout = locate_mft(volume);
  ASSERT_TRUE(layout) << describe(layout.error());
  EXPECT_EQ(layout->record_count, 10u);
  EXPECT_EQ(layout->bitmap.in_use_count, 10u);
  EXPECT_EQ(layout->chunks, (std::vector<ReadChunk>{{0, 10, {{4 * 4096, 10 * 1024}}}}));
}

TEST(LocateMft, GuardsAgainstSizesTheVolumeCannotHold) {
  // A $DATA size of 1 TiB on a volume of a few hundred KiB.
  test::ImageBuilder builder;
  builder.records[0] = test::RecordBuilder().nonresident(0x80, 0, 1ull << 40, test::mapping_pairs({{4, 16}})).finish();
  MemoryVolume volume(builder.build());
  EXPECT_EQ(locate_mft(volume).error().message, "$MFT is larger than the volume");

  // Without the system's size, the boot sector's sector count bounds it just the same.
  MemoryVolume unsized(builder.build());
  unsized.hide_size();
  EXPECT_EQ(locate_mft(unsized).error().message, "$MFT is larger than the volume");

  // A size within the volume but beyond what the runs cover counts only the covered records:
  // the others could never be read.
  builder.records[0] = test::RecordBuilder().nonresident(0x80, 0, 64 * 1024, test::mapping_pairs({{4, 2}})).finish();
  MemoryVolume covered(builder.build());
  auto layout = locate_mft(covered);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->record_count, 8u);
}

TEST(MftBitmap, NumbersInUseRecordsDenselyAndClearsBitsPastTheCount) {
  // 70 records, bitmap bytes for only the first 9 words' worth of bits... here 9 bytes: records
  // 64..71 from the ninth byte, 72 and up missing.
  std::vector<std::uint8_t> bytes(9, 0);
  bytes[0] = 0b0010'0001;  // records 0 and 5
  bytes[1] = 0b1000'0000;  // record 15
  bytes[8] = 0xFF;         // records 64..71, of which only 64..69 exist
  const MftBitmap bitmap = MftBitmap::from_bytes(bytes, 70);
  EXPECT_EQ(bitmap.words.size(), 2u);
  EXPECT_EQ(bitmap.in_use_count, 9u);
  EXPECT_TRUE(bitmap.is_in_use(15));
  EXPECT_FALSE(bitmap.is_in_use(70));
  EXPECT_FALSE(bitmap.is_in_use(1'000'000));
  EXPECT_EQ(bitmap.dense_index(0), 0u);
  EXPECT_EQ(bitmap.dense_index(5), 1u);
  EXPECT_EQ(bitmap.dense_index(15), 2u);
  EXPECT_EQ(bitmap.dense_index(64), 3u);
  EXPECT_EQ(bitmap.dense_index(69), 8u);

  // A bitmap shorter than the record count leaves the missing records free.
  EXPECT_EQ(MftBitmap::from_bytes(std::vector<std::uint8_t>{0xFF}, 200).in_use_count, 8u);
  EXPECT_EQ(MftBitmap::all_in_use(130).in_use_count, 130u);
  EXPECT_TRUE(MftBitmap::all_in_use(0).words.empty());
}

// A bitmap with the given records in use out of `count`.
MftBitmap bitmap_of(std::uint64_t count, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::vector<std::uint8_t> bytes((count + 7) / 8, 0);
  for (const auto& [first, last] : ranges) {
    for (std::uint64_t r = first; r <= last; ++r) bytes[r / 8] |= static_cast<std::uint8_t>(1u << (r % 8));
  }
  return MftBitmap::from_bytes(bytes, count);
}

VolumeGeometry geometry(std::uint64_t cluster, std::uint64_t record) { return {512, 0, cluster, record, 0, ~0ull}; }

TEST(PlanReads, ReadsThroughShortGapsAndSkipsLongOnes) {
  const std::vector<DataRun> one_run{{100, 1000}};  // 4096-byte clusters: 4000 records of 1024
  struct Case {
    const char* what;
    MftBitmap bitmap;
    std::vector<ReadChunk> chunks;
  };
  const std::uint64_t base = 100 * 4096;
  const Case cases[] = {
      {"a gap of exactly 64 free records stays inside one chunk", bitmap_of(300, {{0, 10}, {75, 80}}),
       {{0, 81, {{base, 81 * 1024}}}}},
      {"a gap of 65 splits the chunk", bitmap_of(300, {{0, 10}, {76, 80}}),
       {{0, 11, {{base, 11 * 1024}}}, {76, 5, {{base + 76 * 1024, 5 * 1024}}}}},
      {"whole free words are skipped and chunks start on in-use records", bitmap_of(300, {{130, 131}, {260, 260}}),
       {{130, 2, {{base + 130 * 1024, 2 * 1024}}}, {260, 1, {{base + 260 * 1024, 1024}}}}},
      {"nothing in use, nothing read", bitmap_of(300, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_reads(one_run, geometry(4096, 1024), 300, c.bitmap), c.chunks);
  }
}

TEST(PlanReads, CapsChunksAtEightMebibytes) {
  for (const std::uint64_t record_size : {1024u, 4096u}) {
    const std::uint64_t max = 8 * 1024 * 1024 / record_size;  // 8192 or 2048 records
    const std::uint64_t count = 2 * max + 16;
    const MftBitmap bitmap = MftBitmap::all_in_use(count);
    const auto chunks = plan_reads({{0, count * record_size / 4096}}, geometry(4096, record_size), count, bitmap);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].record_count, max);
    EXPECT_EQ(chunks[1].first_record, max);
    EXPECT_EQ(chunks[1].record_count, max);
    EXPECT_EQ(chunks[2].record_count, 16u);
  }
}

TEST(PlanReads, ReadsRecordsThatStraddleRunsFromEachRun) {
  // 512-byte clusters, 1024-byte records: the first run of 3 clusters ends halfway through
  // record 1, whose second half is the first cluster of the next run.
  const std::vector<DataRun> runs{{50, 3}, {80, 4}, {20, 9}};
  EXPECT_EQ(plan_reads(runs, geometry(512, 1024), 3, MftBitmap::all_in_use(3)),
            (std::vector<ReadChunk>{{0, 3, {{50 * 512, 3 * 512}, {80 * 512, 3 * 512}}}}));
  // A chunk that starts and ends in the middle of runs, over a run of a single cluster, and over
  // runs that adjoin on the volume (read as one piece).
  const std::vector<DataRun> small{{50, 3}, {90, 1}, {91, 2}, {20, 9}};
  EXPECT_EQ(plan_reads(small, geometry(512, 1024), 7, bitmap_of(7, {{1, 3}})),
            (std::vector<ReadChunk>{{1, 3, {{52 * 512, 512}, {90 * 512, 3 * 512}, {20 * 512, 2 * 512}}}}));
  // Free records between two runs still end the chunk where the gap rule says, not at the run.
  EXPECT_EQ(plan_reads(runs, geometry(512, 1024), 8, bitmap_of(8, {{7, 7}})),
            (std::vector<ReadChunk>{{7, 1, {{20 * 512 + 7 * 512, 1024}}}}));
}

}  // namespace
}  // namespace zds
