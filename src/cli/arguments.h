// The command line: its grammar, help and usage texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/exit_status.h"
#include "insights/breakdowns.h"
#include "platform/arguments.h"

namespace zds {

// A file of --exclude-from, whose patterns stand before exclude[position] (the --exclude
// patterns given before it), so that both options keep the order of the command line.
struct ExcludeFile {
  std::string path;
  std::size_t position = 0;
  bool operator==(const ExcludeFile&) const = default;
};

struct RunOptions {
  std::optional<std::string> path;  // as typed: not trimmed, not made absolute
  std::uint64_t top = 20;
  std::optional<std::string> snapshot_path;
  std::optional<std::string> compare_path;
  std::optional<std::string> json_path;
  std::optional<std::string> csv_path;
  std::optional<std::string> ncdu_path;
  std::optional<std::string> html_path;
  std::optional<std::string> parquet_path;
  bool find_duplicates = false;
  bool size_on_disk = false;  // sizes in every report are the space allocated, not the length
  bool show_progress = true;  // on an interactive console only
  bool cross_mounts = false;  // enter mount points, which are otherwise skipped
  std::vector<std::string> exclude;  // name patterns left out of the walk, in the order given
  std::vector<ExcludeFile> exclude_files;  // read before the scan (cli/exclude_file.h)
  std::optional<std::uint64_t> depth;  // --depth: print the folder tree this many levels deep
  BreakdownChoice by;                  // --by: sum the space by type, owner and/or age
};

// The report path that stands for standard output.
inline constexpr const char* STANDARD_OUTPUT_PATH = "-";
// The path of --compare and --exclude-from that stands for standard input.
inline constexpr const char* STANDARD_INPUT_PATH = "-";

inline constexpr const char* USAGE_LINE = "Usage: zandor-disk-scan <path> [--top N]";
extern const std::string HELP_TEXT;

struct ShowHelp {};
struct ShowVersion {};

// A RunFailure is a usage error here: its status is always ExitStatus::Usage.
using ParseOutcome = std::variant<RunOptions, ShowHelp, ShowVersion, RunFailure>;

// Parses the arguments (program name excluded), left to right; the first offending argument
// decides the error, and the first --help or --version ends the parse at once. A missing scan
// path is reported here too, with the short usage line. "--" ends the options; a value option
// also takes its value joined by "=" (--top=5).
ParseOutcome parse_arguments(const std::vector<Argument>& arguments);

// The path that a path option (--json, --snapshot, ...) names; none when it was not given.
const std::optional<std::string>& output_path(const RunOptions& options, std::string_view option);

// The value of a count option (--top, --depth): an optional "+", then decimal digits, at most
// 2^64 - 1. The caller names the option in its error.
std::optional<std::uint64_t> parse_count(const std::string& text);

}  // namespace zds
