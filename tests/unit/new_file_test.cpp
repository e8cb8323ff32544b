#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// The hidden files beside the outputs of `dir`, by name.
std::vector<std::string> hidden_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = from_native_lossy(entry.path().filename().native());
    if (name.find(".zds-") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A run makes its outputs' hidden files before the scan and fills and names them after it;
// whatever is not named when the run fails is removed, and what was named stays.
TEST(Outputs, AFailedRunRemovesOnlyTheFilesItLeftUnfinished) {
  const fs::path dir = scratch_path("zds-outputs");
  fs::create_directories(dir);
  const std::string done = from_native_lossy((dir / "done.json").native());
  const std::string left = from_native_lossy((dir / "left.csv").native());
  const std::vector<PlannedOutput> outputs{{"--json", done, true}, {"--csv", left, true}};
  ASSERT_FALSE(check_outputs(outputs).has_value());
  ASSERT_FALSE(create_outputs(outputs).has_value());
  // Beside their names, which stay free until the files are complete.
  const std::vector<std::string> hidden = hidden_names(dir);
  ASSERT_EQ(hidden.size(), 2u);
  EXPECT_EQ(hidden[0].rfind(".done.json.zds-", 0), 0u);
  EXPECT_EQ(hidden[1].rfind(".left.csv.zds-", 0), 0u);
  EXPECT_EQ(unfinished_outputs().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "left.csv"));
  ASSERT_FALSE(write_text(done, "{}").has_value());
  EXPECT_EQ(unfinished_outputs().size(), 1u);
  discard_unfinished_outputs();
  EXPECT_TRUE(fs::exists(dir / "done.json"));
  EXPECT_FALSE(fs::exists(dir / "left.csv"));
  EXPECT_EQ(hidden_names(dir), std::vector<std::string>{});
  EXPECT_TRUE(unfinished_outputs().empty());
  fs::remove_all(dir);
}

// Something put at the name while the run scanned stays as it is: the run fails as a creation
// there would have, and its own file goes.
TEST(Outputs, ANameTakenMeanwhileIsNeverReplaced) {
  const fs::path dir = scratch_path("zds-outputs-taken");
  fs::create_directories(dir);
  const std::string path = from_native_lossy((dir / "r.json").native());
  ASSERT_FALSE(create_outputs({{"--json", path, true}}).has_value());
  std::ofstream(dir / "r.json") << "theirs";
  const auto failure = write_text(path, "ours");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message.rfind(path + ": ", 0), 0u) << failure->message;
  EXPECT_NE(failure->message.find(" (os error "), std::string::npos) << failure->message;
  {
    std::ifstream in(dir / "r.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
  }
  EXPECT_EQ(hidden_names(dir), std::vector<std::string>{});
  fs::remove_all(dir);
}

// The hidden name must fit where the output's own name fits: a long name is cut, never a
// character in half.
TEST(Outputs, AnOutputWithALongNameStillGetsItsHiddenFile) {
  const fs::path dir = scratch_path("zds-outputs-long");
  fs::create_directories(dir);
  // 250 bytes in UTF-8: U+00E9 takes two, so the cut at 200 falls inside one.
  std::string name = "a";
  for (int k = 0; k < 122; ++k) name += "\xc3\xa9";
  name += ".json";
  const std::string path = from_native_lossy((dir / to_native(name)).native());
  const auto failure = write_text(path, "{}");
  ASSERT_FALSE(failure.has_value()) << failure->message;
  EXPECT_TRUE(fs::exists(dir / to_native(name)));
  EXPECT_EQ(hidden_names(dir), std::vector<std::string>{});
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
