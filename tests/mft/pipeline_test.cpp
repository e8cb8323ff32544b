// The reader pipeline: chunks read on one thread and decoded on another, as one stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "memory_volume.h"
#include "model/progress.h"
#include "ntfs_builder.h"
#include "scanner/mft/pipeline.h"

namespace zds {
namespace {

using test::RecordBuilder;

// A read error on the third chunk fails the whole stage, after the first two were decoded. The
// progress counters show the records decoded out of those planned either way.
TEST(ReadAndDecode, FailsAsAWholeOnAReadError) {
  test::ImageBuilder builder;
  builder.record_count = 64 * 3;
  for (std::uint64_t r = 16; r < builder.record_count; r += 66) builder.records[r] = RecordBuilder().file_name(5, u"f").finish();
  MemoryVolume volume(builder.build());
  auto layout = locate_mft(volume);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->chunks.size(), 3u) << "records 0..16 | 82 | 148";
  const auto& chunks = layout->chunks;
  const std::uint64_t planned = chunks[0].record_count + chunks[1].record_count + chunks[2].record_count;
  ProgressCounters progress;
  begin_progress_step(progress, ProgressStep::MftRead);
  ASSERT_TRUE(read_and_decode(volume, layout.value(), SymlinkForms::NameSurrogates, false, &progress));
  EXPECT_EQ(progress.total_records.load(), planned);
  EXPECT_EQ(progress.records.load(), planned);

  volume.fail_reads_from(chunks[2].pieces.front().volume_offset);
  begin_progress_step(progress, ProgressStep::MftRead);
  auto failed = read_and_decode(volume, layout.value(), SymlinkForms::NameSurrogates, false, &progress);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MftError::Kind::Os);
  EXPECT_EQ(failed.error().os.code, 1117);
  EXPECT_EQ(progress.records.load(), chunks[0].record_count + chunks[1].record_count);
}

// Whatever the reader thread meets beyond read errors reaches the caller as it was thrown,
// rather than ending the process from a thread with nobody to catch it.
TEST(ReadAndDecode, AnExceptionOnTheReaderThreadReachesTheCaller) {
  struct ThrowingVolume final : Volume {
    explicit ThrowingVolume(std::vector<std::uint8_t> image) : inner(std::move(image)) {}
    std::optional<MftError> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) override {
      if (offset >= throw_from) throw std::length_error("thrown on the reader thread");
      return inner.read_exact(offset, out);
    }
    std::optional<std::uint64_t> size() const override { return inner.size(); }
    MemoryVolume inner;
    std::uint64_t throw_from = UINT64_MAX;
  };
  test::ImageBuilder builder;
  builder.record_count = 64 * 3;
  for (std::uint64_t r = 16; r < builder.record_count; r += 66)
    builder.records[r] = RecordBuilder().file_name(5, u"f").finish();
  ThrowingVolume volume(builder.build());
  auto layout = locate_mft(volume);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->chunks.size(), 3u);
  volume.throw_from = layout->chunks[1].pieces.front().volume_offset;
  EXPECT_THROW(static_cast<void>(read_and_decode(volume, layout.value())), std::length_error);
}

}  // namespace
}  // namespace zds
