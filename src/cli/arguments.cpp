#include "cli/arguments.h"

#include <string_view>

namespace zds {

const char* const HELP_TEXT =
    "Usage: zandor-disk-scan <path> [--top N]\n"
    "[--snapshot NEW.json] [--compare OLD.json] [--duplicates] [--json NEW.json] [--csv NEW.csv]\n"
    "[--html NEW.html] [--ncdu NEW.json] [--size-on-disk] [--no-progress] [--version]\n"
    "Reports never overwrite existing files.\n"
    "Schedule this CLI with Windows Task Scheduler and use unique report filenames.\n";

std::optional<std::uint64_t> parse_top(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

UsageError not_unicode(const Argument& argument) {
  // Paths and option names are Unicode text; an argument that is not cannot name anything.
  return UsageError{"Argument is not valid Unicode: " + argument.text};
}

}  // namespace

ParseOutcome parse_arguments(const std::vector<Argument>& arguments) {
  RunOptions options;
  const std::pair<std::string_view, std::optional<std::string> RunOptions::*> path_options[] = {
      {"--snapshot", &RunOptions::snapshot_path},
      {"--compare", &RunOptions::compare_path},
      {"--json", &RunOptions::json_path},
      {"--csv", &RunOptions::csv_path},
      {"--ncdu", &RunOptions::ncdu_path},
      {"--html", &RunOptions::html_path},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Argument& argument = arguments[i];
    if (!argument.valid) return not_unicode(argument);
    const std::string& arg = argument.text;
    if (arg == "-h" || arg == "--help") return ShowHelp{};
    if (arg == "--version") return ShowVersion{};
    if (arg == "--duplicates") {
      options.find_duplicates = true;
      continue;
    }
    if (arg == "--size-on-disk") {
      options.size_on_disk = true;
      continue;
    }
    if (arg == "--no-progress") {
      options.show_progress = false;
      continue;
    }

    std::optional<std::string> RunOptions::*path_field = nullptr;
    for (const auto& [name, field] : path_options) {
      if (arg == name) path_field = field;
    }
    if (path_field != nullptr || arg == "--top") {
      // A value option takes the next argument whatever it looks like.
      if (i + 1 >= arguments.size()) return UsageError{"Missing value for " + arg};
      const Argument& value = arguments[++i];
      if (path_field == nullptr) {
        const auto top = parse_top(value.text);
        if (!top || !value.valid) return UsageError{"Invalid --top"};
        options.top = *top;
      } else {
        if (!value.valid) return not_unicode(value);
        options.*path_field = value.text;
      }
      continue;
    }

    if (!arg.empty() && arg.front() == '-') return UsageError{"Unknown option: " + arg};
    if (options.path) return UsageError{"Only one scan path is allowed"};
    options.path = arg;
  }
  if (!options.path) return UsageError{USAGE_LINE};
  return options;
}

}  // namespace zds
