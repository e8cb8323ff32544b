#include "cli/option_hints.h"

#include <algorithm>
#include <utility>

namespace zds {
namespace {

// Options of du, ncdu and gdu, and what gives their result here. Each answer names an option of
// ours or says why none is needed.
constexpr std::pair<std::string_view, std::string_view> FOREIGN_OPTIONS[] = {
    {"-x", "mount points are never crossed unless --cross-mounts is given"},
    {"--one-file-system", "mount points are never crossed unless --cross-mounts is given"},
    {"-d", "--depth N prints the folder tree N levels deep"},
    {"--max-depth", "--depth N prints the folder tree N levels deep"},
    {"-s", "the total is always shown first (Total size:); --top 0 leaves out the lists"},
    {"--summarize", "the total is always shown first (Total size:); --top 0 leaves out the lists"},
    {"-sh", "the total is always shown first (Total size:), in 1024-based units; --top 0 leaves out the lists"},
    {"-c", "the total is always shown first (Total size:)"},
    {"--total", "the total is always shown first (Total size:)"},
    {"-a", "--csv FILE lists every entry; the report lists the largest files (--top N)"},
    {"--all", "--csv FILE lists every entry; the report lists the largest files (--top N)"},
    {"--si", "sizes are shown in 1024-based units (1 KB = 1024 bytes); --csv and --json give exact bytes"},
    {"-b", "sizes are file lengths unless --size-on-disk is given; --csv and --json give exact bytes"},
    {"--bytes", "sizes are file lengths unless --size-on-disk is given; --csv and --json give exact bytes"},
    {"--apparent-size", "sizes are file lengths (apparent sizes) unless --size-on-disk is given"},
    {"--threshold", "--top N keeps the N largest rows of each list"},
    {"-o", "--ncdu FILE writes what ncdu -f and gdu -f read"},
    {"-f", "--ncdu FILE writes what ncdu -f and gdu -f read"},
    {"-X", "--exclude-from FILE reads the patterns of FILE, one a line"},
    {"--exclude-file", "--exclude-from FILE reads the patterns of FILE, one a line"},
    {"-n", "the program never asks anything: every run is non-interactive"},
    {"--non-interactive", "the program never asks anything: every run is non-interactive"},
    {"-v", "--version prints the version"},
    {"-V", "--version prints the version"},
};

// The furthest a misspelt option may be from ours to be taken for it: one slip in a short name,
// two in a longer one.
std::size_t slips_allowed(std::string_view name) { return name.size() <= 6 ? 1 : 2; }

// The long option of `known` nearest to `name`, if one is near enough; empty otherwise.
std::string nearest_option(std::string_view name, const std::vector<std::string_view>& known) {
  std::string_view best;
  std::size_t best_distance = slips_allowed(name) + 1;
  for (const std::string_view option : known) {
    if (option.substr(0, 2) != "--" || option.size() == 2) continue;
    const std::size_t distance = edit_distance(name, option);
    if (distance < best_distance) {
      best = option;
      best_distance = distance;
    }
  }
  return std::string(best);
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table of distances between prefixes of a and b: the row before the last
  // (for a swap), the last and the current.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({last[j] + 1, current[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    before.swap(last);
    last.swap(current);
  }
  return last[b.size()];
}

std::string unknown_option_advice(std::string_view argument, const std::vector<std::string_view>& known) {
  const std::string_view name = argument.substr(0, 2) == "--" ? argument.substr(0, argument.find('=')) : argument;
  std::string advice;
  for (const auto& [option, hint] : FOREIGN_OPTIONS) {
    if (option == name) advice = "hint: " + std::string(hint) + "\n";
  }
  if (advice.empty() && name.substr(0, 2) == "--") {
    const std::string nearest = nearest_option(name, known);
    if (!nearest.empty()) advice = "did you mean " + nearest + "?\n";
  }
  return advice + "see --help\n";
}

}  // namespace zds
