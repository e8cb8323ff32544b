#include <gtest/gtest.h>

#include <string>

#include "cli/progress_line.h"

namespace zds {
namespace {

constexpr std::uint64_t SECOND = 1'000'000'000;
constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t GIB = KIB * KIB * KIB;

ProgressReading walk(std::uint64_t folders, std::uint64_t files, std::uint64_t bytes, std::uint64_t elapsed_ns) {
  ProgressReading r;
  r.step = ProgressStep::Walk;
  r.folders = folders;
  r.files = files;
  r.bytes = bytes;
  r.elapsed_ns = elapsed_ns;
  return r;
}

ProgressReading mft(std::uint64_t records, std::uint64_t total) {
  ProgressReading r;
  r.step = ProgressStep::MftRead;
  r.records = records;
  r.total_records = total;
  r.elapsed_ns = SECOND;
  return r;
}

ProgressReading with_bytes(ProgressStep step, std::uint64_t bytes, std::uint64_t total, std::uint64_t elapsed_ns,
                           DuplicateStage stage = DuplicateStage::Hashing, std::uint64_t files = 0) {
  ProgressReading r;
  r.step = step;
  r.stage = stage;
  r.files = files;
  r.bytes = bytes;
  r.total_bytes = total;
  r.elapsed_ns = elapsed_ns;
  return r;
}

ProgressReading writing(const char* what, std::uint64_t bytes) {
  ProgressReading r = with_bytes(ProgressStep::Write, bytes, 0, SECOND);
  r.writing = what;
  return r;
}

TEST(ProgressLine, SaysWhatEachStepHasDoneInSizeUnitsAndClockTime) {
  using enum ProgressStep;
  struct Case {
    ProgressReading reading;
    std::size_t columns;
    std::string line;
  };
  const Case cases[] = {
      // Nothing under way, or a step still in its first half second: no line at all.
      {with_bytes(None, 0, 0, 60 * SECOND), 80, ""},
      {walk(3, 40, 5000, SECOND / 2 - 1), 80, ""},
      {walk(12'345, 678'901, 1536, 42 * SECOND + SECOND / 2), 80,
       "Scanning: 12,345 folders, 678,901 files, 1.5 KB, 0:42"},
      {walk(0, 1'000, 999, 3723 * SECOND), 80, "Scanning: 0 folders, 1,000 files, 999 B, 1:02:03"},
      // Never wider than the console, with room to spare for the two columns of a "^C" echo and
      // the last column, which some consoles wrap at as soon as it is written.
      {walk(12'345, 678'901, 1536, 42 * SECOND), 21, "Scanning: 12,345 f"},
      {walk(12'345, 678'901, 1536, 42 * SECOND), 40, "Scanning: 12,345 folders, 678,901 fil"},
      {walk(1, 1, 1, SECOND), 4, "S"},
      {walk(1, 1, 1, SECOND), 3, ""},
      {walk(1, 1, 1, SECOND), 1, ""},
      {walk(1, 1, 1, SECOND), 0, ""},
      {mft(1'234'567, 2'000'000), 80, "Reading the MFT: 1,234,567 of 2,000,000 records, 61%"},
      {mft(0, 0), 80, "Reading the MFT: 0 records"},
      // Time left from the pace so far, once there is a pace to speak of.
      {with_bytes(Duplicates, GIB, 4 * GIB, 60 * SECOND, DuplicateStage::Hashing, 1'200), 80,
       "Duplicates, hashing: 1,200 files, 1.0 GB of 4.0 GB, 25%, about 3 min left"},
      {with_bytes(Duplicates, GIB, 2 * GIB, 10 * SECOND), 80,
       "Duplicates, hashing: 0 files, 1.0 GB of 2.0 GB, 50%, about 11 s left"},
      {with_bytes(Duplicates, GIB, 2 * GIB, 3 * 3600 * SECOND), 80,
       "Duplicates, hashing: 0 files, 1.0 GB of 2.0 GB, 50%, about 3 h left"},
      {with_bytes(Duplicates, GIB, 2 * GIB, SECOND), 80, "Duplicates, hashing: 0 files, 1.0 GB of 2.0 GB, 50%"},
      // A file that grew while it was hashed never takes the share past the whole.
      {with_bytes(Duplicates, 5 * KIB, 4 * KIB, 9 * SECOND, DuplicateStage::Comparing, 2), 80,
       "Duplicates, comparing: 2 files, 5.0 KB of 4.0 KB, 100%"},
      {with_bytes(SnapshotLoad, 512, 2 * KIB, SECOND), 80, "Loading the snapshot: 512 B of 2.0 KB, 25%"},
      // A snapshot through a pipe has no size until it ends.
      {with_bytes(SnapshotLoad, 10 * KIB * KIB, 0, SECOND), 80, "Loading the snapshot: 10.0 MB"},
      {writing("the snapshot", 3 * GIB), 80, "Writing the snapshot: 3.0 GB"},
      {writing("the JSON report", 64 * KIB), 80, "Writing the JSON report: 64.0 KB"},
      {writing("the CSV report", 0), 80, "Writing the CSV report: 0 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_progress_line(c.reading, c.columns), c.line);
}

TEST(ProgressLine, ReadsTheCountersOfTheStepBegunLast) {
  ProgressCounters progress;
  begin_progress_step(progress, ProgressStep::Walk);
  add_progress(progress.files, 7);
  add_progress(progress.bytes, 100);
  begin_progress_step(progress, ProgressStep::SnapshotLoad, 4096);
  add_progress(progress.bytes, 1024);
  const std::uint64_t started = progress.started_ns.load();
  const ProgressReading r = read_progress(progress, started + 3 * SECOND);
  EXPECT_EQ(r.step, ProgressStep::SnapshotLoad);
  EXPECT_EQ(r.elapsed_ns, 3 * SECOND);
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.bytes, 1024u);
  EXPECT_EQ(r.total_bytes, 4096u);
  {
    const ProgressStepScope writing(progress, "the HTML report");
    const ProgressReading w = read_progress(progress, progress.started_ns.load() + SECOND);
    EXPECT_EQ(format_progress_line(w, 80), "Writing the HTML report: 0 B");
  }
  EXPECT_EQ(read_progress(progress, 0).step, ProgressStep::None);
}

}  // namespace
}  // namespace zds
