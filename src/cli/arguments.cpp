#include "cli/arguments.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/option_hints.h"
#include "platform/native_path.h"
#include "scanner/exclude.h"

namespace zds {

// The scheduler named is the one at hand on each system; the options follow in one line each.
const std::string HELP_TEXT =
    std::string(
        "Usage: zandor-disk-scan <path> [--top N]\n"
        "[--snapshot NEW.json] [--compare OLD.json] [--duplicates] [--json NEW.json] [--csv NEW.csv]\n"
        "[--html NEW.html] [--ncdu NEW.json] [--parquet NEW.parquet] [--exclude PATTERN]\n"
        "[--exclude-from FILE] [--depth N] [--cross-mounts] [--size-on-disk] [--no-progress] [--version]\n"
        "[--by type,owner,age]\n"
        "Reports never overwrite existing files.\n") +
    (IS_WINDOWS ? "Schedule this CLI with Windows Task Scheduler and use unique report filenames.\n"
                : "Schedule this CLI with cron and use unique report filenames.\n") +
    "\n"
    "Options:\n"
    "  --top N              rows in each ranked list (default 20)\n"
    "  --snapshot NEW.json  save every file's path, size and time as a snapshot (- for standard output)\n"
    "  --compare OLD.json   print what changed since an earlier snapshot (- for standard input)\n"
    "  --duplicates         list groups of files with identical content\n"
    "  --json NEW.json      write the JSON report (- for standard output)\n"
    "  --csv NEW.csv        write the CSV report of every entry (- for standard output)\n"
    "  --html NEW.html      write a treemap page (- for standard output)\n"
    "  --ncdu NEW.json      export the scan for ncdu and gdu (- for standard output)\n"
    "  --parquet NEW.parquet\n"
    "                       write a Parquet table of every entry (- for standard output)\n"
    "  --exclude PATTERN    leave out entries whose path, or a tail of it, matches as in du; repeatable\n"
    "  --exclude-from FILE  leave out what the patterns in FILE (- for standard input) match, one a line;\n"
    "                       repeatable\n"
    "  --depth N            also print the folder tree N levels deep (0: the folder alone)\n"
    "  --by LIST            also sum the space by type, owner and/or age (comma-separated)\n" +
    (IS_WINDOWS ? "  --cross-mounts       enter mounted-volume folders (default: skipped)\n"
                : "  --cross-mounts       enter mount points, never /proc and the like (default: skipped)\n") +
    "  --size-on-disk       sizes are the space allocated on disk (default: file lengths)\n"
    "  --no-progress        no progress line (default: shown on a console)\n"
    "  --version            print the version\n" +
    (IS_WINDOWS ? "  -h, --help, /?       print this help\n" : "  -h, --help           print this help\n") +
    "  --                   end of options: what follows is the path\n"
    "A value may also be joined to its option: --top=5.\n"
    "Sizes are shown in 1024-based units: 1 KB is 1024 bytes, 1 MB 1024 KB, 1 GB 1024 MB.\n";

std::optional<std::uint64_t> parse_count(const std::string& text) {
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

RunFailure usage_error(std::string message) { return {std::move(message), ExitStatus::Usage}; }

RunFailure not_unicode(const Argument& argument) {
  // Paths and option names are Unicode text; an argument that is not cannot name anything.
  return usage_error("Argument is not valid Unicode: " + argument.text);
}

}  // namespace

namespace {

// "--name=value" split at its first "="; anything else is the option name alone.
std::pair<std::string_view, std::optional<std::string>> split_joined(const std::string& arg) {
  const std::size_t eq = arg.find('=');
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0 || eq == std::string::npos) return {arg, std::nullopt};
  return {std::string_view(arg).substr(0, eq), arg.substr(eq + 1)};
}

// Every name the Options list of the help text shows ("--top", "-h", "--", "/?" on Windows), so
// that an option added there is known here too.
std::vector<std::string_view> option_names() {
  std::vector<std::string_view> names;
  const std::string_view help = HELP_TEXT;
  for (std::size_t at = help.find("\n  "); at != std::string_view::npos; at = help.find("\n  ", at + 1)) {
    std::string_view line = help.substr(at + 3);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.front() == '-' || line.front() == '/')) {
      const std::size_t end = line.find_first_of(", ");
      names.push_back(line.substr(0, end));
      if (end == std::string_view::npos || line.compare(end, 2, ", ") != 0) break;
      line.remove_prefix(end + 2);
    }
  }
  return names;
}

// Whether `value` is one of the program's options, alone or with a joined value: given as the
// value of another option it is almost surely a value left out (--json --no-progress), and
// taking it would write a file named after an option and lose the option.
bool is_option(const std::string& value) {
  static const std::vector<std::string_view> names = option_names();
  const std::string_view name = split_joined(value).first;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The options whose value is a path, and where each keeps it.
constexpr std::pair<std::string_view, std::optional<std::string> RunOptions::*> PATH_OPTIONS[] = {
    {"--snapshot", &RunOptions::snapshot_path}, {"--compare", &RunOptions::compare_path},
    {"--json", &RunOptions::json_path},         {"--csv", &RunOptions::csv_path},
    {"--ncdu", &RunOptions::ncdu_path},         {"--html", &RunOptions::html_path},
    {"--parquet", &RunOptions::parquet_path},
};

// Options whose value is a count, read by parse_count.
bool is_number_option(std::string_view option) { return option == "--top" || option == "--depth"; }

// Whether an --exclude-from given so far reads standard input, which can be read only once.
bool reads_standard_input(const RunOptions& options) {
  return std::any_of(options.exclude_files.begin(), options.exclude_files.end(),
                     [](const ExcludeFile& file) { return file.path == STANDARD_INPUT_PATH; });
}

// Adds the breakdowns of one --by value ("type,age") to `by`; false for a name it does not know.
bool add_breakdowns(std::string_view list, BreakdownChoice& by) {
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "type") {
      by.type = true;
    } else if (name == "owner") {
      by.owner = true;
    } else if (name == "age") {
      by.age = true;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool is_help(const std::string& arg) {
  // Windows tools answer "/?"; on Linux it is a path like any other.
  if (IS_WINDOWS && arg == "/?") return true;
  return arg == "-h" || arg == "--help";
}

}  // namespace

const std::optional<std::string>& output_path(const RunOptions& options, std::string_view option) {
  static const std::optional<std::string> none;
  for (const auto& [name, field] : PATH_OPTIONS) {
    if (name == option) return options.*field;
  }
  return none;
}

ParseOutcome parse_arguments(const std::vector<Argument>& arguments) {
  RunOptions options;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Argument& argument = arguments[i];
    if (!argument.valid) return not_unicode(argument);
    const std::string& arg = argument.text;
    if (!options_ended) {
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      if (is_help(arg)) return ShowHelp{};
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
      if (arg == "--cross-mounts") {
        options.cross_mounts = true;
        continue;
      }

      const auto [name, joined] = split_joined(arg);
      std::optional<std::string> RunOptions::*path_field = nullptr;
      for (const auto& [option, field] : PATH_OPTIONS) {
        if (name == option) path_field = field;
      }
      if (path_field != nullptr || name == "--top" || name == "--depth" || name == "--exclude" ||
          name == "--exclude-from" || name == "--by") {
        const std::string option(name);
        // A value option takes the next argument whatever it looks like.
        std::string value;
        if (joined) {
          // Joined or not, an option given as the value is a value left out (--json=--csv).
          if (!is_number_option(option) && is_option(*joined)) return usage_error("Missing value for " + option);
          value = *joined;
        } else {
          if (i + 1 >= arguments.size()) return usage_error("Missing value for " + option);
          const Argument& next = arguments[++i];
          if (!next.valid) return is_number_option(option) ? usage_error("Invalid " + option) : not_unicode(next);
          // A count keeps its own message: whatever follows it is no number.
          if (!is_number_option(option) && is_option(next.text)) return usage_error("Missing value for " + option);
          value = next.text;
        }
        if (is_number_option(option)) {
          const auto number = parse_count(value);
          if (!number) return usage_error("Invalid " + option);
          if (option == "--top") {
            options.top = *number;
          } else {
            options.depth = *number;
          }
        } else if (option == "--exclude") {
          if (value.empty()) return usage_error("Empty pattern for --exclude");
          if (const auto problem = pattern_problem(value)) {
            return usage_error("Unsupported --exclude pattern: " + value + " (" + *problem + ")");
          }
          options.exclude.push_back(std::move(value));
        } else if (option == "--by") {
          if (!add_breakdowns(value, options.by)) {
            return usage_error("Invalid --by: " + value + " (one or more of type, owner, age, comma-separated)");
          }
        } else if (option == "--exclude-from") {
          if (value.empty()) return usage_error("Empty file name for --exclude-from");
          if (value == STANDARD_INPUT_PATH && reads_standard_input(options)) {
            return usage_error("Standard input can be read only once: --exclude-from - is given twice");
          }
          options.exclude_files.push_back({std::move(value), options.exclude.size()});
        } else {
          // An empty name can only be a slip (an unset shell variable): say so before the scan.
          if (value.empty()) return usage_error("Empty file name for " + option);
          options.*path_field = std::move(value);
        }
        continue;
      }

      if (!arg.empty() && arg.front() == '-') {
        static const std::vector<std::string_view> names = option_names();
        RunFailure unknown = usage_error("Unknown option: " + arg);
        unknown.advice = unknown_option_advice(arg, names);
        return unknown;
      }
    }
    if (options.path) return usage_error("Only one scan path is allowed");
    options.path = arg;
  }
  if (!options.path) return usage_error(USAGE_LINE);
  if (options.snapshot_path || options.compare_path) {
    // A comparison would report every excluded file as removed (or never see it added).
    if (!options.exclude.empty()) return usage_error("--exclude cannot be combined with --snapshot or --compare");
    if (!options.exclude_files.empty()) {
      return usage_error("--exclude-from cannot be combined with --snapshot or --compare");
    }
  }
  int to_stdout = 0;
  for (const auto& [name, field] : PATH_OPTIONS) {
    if (field != &RunOptions::compare_path && options.*field == STANDARD_OUTPUT_PATH) {
      ++to_stdout;
    }
  }
  if (to_stdout > 1) return usage_error("Only one report can go to standard output (-)");
  return options;
}

}  // namespace zds
