#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/new_file.h"
#include "platform/native_path.h"
#include "scratch.h"

namespace zds {
namespace {

namespace fs = std::filesystem;

std::optional<RunFailure> write_text(const std::string& path, const std::string& text) {
  return write_output(path, [&](const TextSink& sink) { return sink(text); });
}

// A run makes its outputs before the scan and fills them after it; whatever is not filled when
// the run fails is removed, and what was filled stays.
TEST(Outputs, AFailedRunRemovesOnlyTheFilesItLeftUnfinished) {
  const fs::path dir = scratch_path("zds-outputs");
  fs::create_directories(dir);
  const std::string done = from_native_lossy((dir / "done.json").native());
  const std::string left = from_native_lossy((dir / "left.csv").native());
  const std::vector<PlannedOutput> outputs{{"--json", done, true}, {"--csv", left, true}};
  ASSERT_FALSE(check_outputs(outputs).has_value());
  ASSERT_FALSE(create_outputs(outputs).has_value());
  EXPECT_TRUE(fs::exists(dir / "left.csv"));
  // Made: the look before the scan now finds them taken.
  EXPECT_TRUE(check_outputs(outputs).has_value());
  ASSERT_FALSE(write_text(done, "{}").has_value());
  discard_unfinished_outputs();
  EXPECT_TRUE(fs::exists(dir / "done.json"));
  EXPECT_FALSE(fs::exists(dir / "left.csv"));
  fs::remove_all(dir);
}

// Slots of finished files are used again: one process may write far more files in turn than a
// run ever plans at once (tests and benchmarks do).
TEST(Outputs, FilesWrittenInTurnNeverRunOutOfSlots) {
  const fs::path dir = scratch_path("zds-outputs-many");
  fs::create_directories(dir);
  for (int i = 0; i < 40; ++i) {
    const std::string path = from_native_lossy((dir / ("f" + std::to_string(i))).native());
    const auto failure = write_text(path, std::to_string(i));
    ASSERT_FALSE(failure.has_value()) << failure->message;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 40);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zds
