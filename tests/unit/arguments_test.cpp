/*
 * Hands short argument lists to parse_arguments and checks which ParseOutcome comes back:
 * RunOptions to run with, ShowHelp, ShowVersion or a RunFailure with its message and advice. The
 * cases also pin the order of decisions, since arguments are judged from left to right and an
 * early one can settle the outcome. HELP_TEXT is searched as plain text, so that its synopsis and
 * option entries stay in step, and parse_count and edit_distance are called directly. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/option_hints.h"

namespace zds {
namespace {

// Marks each text as valid Unicode through the true flag. Cases about invalid text spell out their
// Argument braces with false instead.
std::vector<Argument> args(std::initializer_list<const char*> texts) {
  std::vector<Argument> out;
  for (const char* t : texts) out.push_back({t, true});
  return out;
}

// Gives the message of a failure with status Usage; another outcome, or a failure with a different
// status, gives "<no error>". The text is returned by value, so the outcome may be a temporary.
std::string usage_error(const ParseOutcome& outcome) {
  const auto* error = std::get_if<RunFailure>(&outcome);
  return error != nullptr && error->status == ExitStatus::Usage ? error->message : "<no error>";
}

// The order matters here: in "dir --top x --version" the bad number is reported because it stands
// before --version. In "a", "", "--bogus" the empty text already counts as a second path, so the
// unknown option is not reached.
TEST(ParseArguments, UsageErrorsNameTheFirstOffendingArgument) {
  struct Case {
    std::vector<Argument> arguments;
    std::string message;
  };
  // Some rows differ only in which complaint wins. A number option followed by another option is
  // "Invalid", as with "--top --json", and is "Missing" when the list ends there; file and pattern
  // options say "Missing" in both cases. Text that is not valid Unicode gives "Invalid --depth"
  // after --depth, but the Unicode message after --json or as a path.
  const Case cases[] = {
      {args({}), "Usage: zandor-disk-scan <path> [--top N]"},
      {args({"--top", "5"}), "Usage: zandor-disk-scan <path> [--top N]"},
      {args({"--bogus", "--help"}), "Unknown option: --bogus"},
      {args({"--bogus", "--version"}), "Unknown option: --bogus"},
      {args({"dir", "--top", "x", "--version"}), "Invalid --top"},
      {args({"-"}), "Unknown option: -"},
      {args({"dir", "--Top", "5"}), "Unknown option: --Top"},
      {args({"dir", "--duplicates=yes"}), "Unknown option: --duplicates=yes"},
      {args({"dir", "--jsonx=a.json"}), "Unknown option: --jsonx=a.json"},
      {args({"dir", "--top="}), "Invalid --top"},
      {args({"dir", "--top=x"}), "Invalid --top"},
      {args({"dir", "--json="}), "Empty file name for --json"},
      {args({"dir", "--csv", ""}), "Empty file name for --csv"},
      {args({"dir", "--exclude", ""}), "Empty pattern for --exclude"},
      {args({"dir", "--exclude", "*.o", "--snapshot", "s.json"}), "--exclude cannot be combined with --snapshot or --compare"},
      {args({"dir", "--compare", "s.json", "--exclude=x"}), "--exclude cannot be combined with --snapshot or --compare"},
      {args({"dir", "--exclude-from", ""}), "Empty file name for --exclude-from"},
      {args({"dir", "--exclude-from", "p.txt", "--snapshot", "s.json"}),
       "--exclude-from cannot be combined with --snapshot or --compare"},
      {args({"dir", "--json", "-", "--html", "-"}), "Only one report can go to standard output (-)"},
      // Standard input can be read once: by one --exclude-from, or by --compare, which no pattern goes with.
      {args({"dir", "--exclude-from", "-", "--exclude-from=-"}),
       "Standard input can be read only once: --exclude-from - is given twice"},
      {args({"dir", "--compare", "-", "--exclude-from", "-"}),
       "--exclude-from cannot be combined with --snapshot or --compare"},
      {args({"dir", "--json=--csv"}), "Missing value for --json"},
      {args({"--", "-a", "-b"}), "Only one scan path is allowed"},
      {args({"--", "--", "x"}), "Only one scan path is allowed"},
      {args({"dir", "--top"}), "Missing value for --top"},
      {args({"dir", "--csv"}), "Missing value for --csv"},
      {args({"dir", "--ncdu"}), "Missing value for --ncdu"},
      {args({"dir", "--html"}), "Missing value for --html"},
      {args({"dir", "--top", "--json"}), "Invalid --top"},
      // A value that is an option is a value left out, not a file named after the option.
      {args({"dir", "--json", "--no-progress"}), "Missing value for --json"},
      {args({"dir", "--html", "--duplicates"}), "Missing value for --html"},
      {args({"dir", "--snapshot", "--top=5"}), "Missing value for --snapshot"},
      {args({"dir", "--exclude", "--"}), "Missing value for --exclude"},
      {args({"dir", "--compare", "-h"}), "Missing value for --compare"},
      {args({"dir", "--top", "--no-progress"}), "Invalid --top"},
      {args({"dir", "--depth", "-1"}), "Invalid --depth"},
      {args({"dir", "--depth=1.5"}), "Invalid --depth"},
      {args({"dir", "--depth"}), "Missing value for --depth"},
      {{{"dir", true}, {"--depth", true}, {"1\xEF\xBF\xBD", false}}, "Invalid --depth"},
      {args({"a", "b"}), "Only one scan path is allowed"},
      {args({"a", "", "--bogus"}), "Only one scan path is allowed"},
      {{{"dir", true}, {"bad\xEF\xBF\xBD", false}}, "Argument is not valid Unicode: bad\xEF\xBF\xBD"},
      {{{"dir", true}, {"--json", true}, {"x\xEF\xBF\xBD", false}}, "Argument is not valid Unicode: x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(usage_error(parse_arguments(c.arguments)), c.message);
}

// An argument counts as an option here by its whole name: "--no-progress" after --json means a
// missing value, while "--no-progress.json" is a file name.
TEST(ParseArguments, ValuesThatOnlyLookLikeOptionsAreTaken) {
  // The outcome needs a name of its own, because get_if below returns a pointer into it.
  const auto parsed = parse_arguments(args({"dir", "--json", "--no-progress.json", "--csv", "-", "--exclude", "-x"}));
  const auto* options = std::get_if<RunOptions>(&parsed);
  // Stops the test before the null pointer is used, and prints the usage message that came back
  // instead.
  ASSERT_NE(options, nullptr) << usage_error(parsed);
  // Comparing the optional with a text checks two things at once, since an empty optional equals
  // no text.
  EXPECT_EQ(options->json_path, "--no-progress.json");
  EXPECT_EQ(options->csv_path, "-");
  EXPECT_EQ(options->exclude, std::vector<std::string>{"-x"});
}

TEST(HelpText, TheSynopsisNamesEveryOption) {
  const std::string help = HELP_TEXT;
  // Both marker texts must stay in HELP_TEXT. Without "Reports never" the synopsis would be the
  // whole help, and without "Options:" substr would throw std::out_of_range.
  const std::string synopsis = help.substr(0, help.find("Reports never"));
  const std::string options = help.substr(help.find("Options:"));
  // An entry starts with a line break, two spaces and two dashes. Continuation lines are indented
  // further and so do not match; starting again at at + 1 moves past the entry just found.
  for (std::size_t at = options.find("\n  --"); at != std::string::npos; at = options.find("\n  --", at + 1)) {
    // Skips the line break and two spaces, then takes the text up to the next space. With at = 10
    // and a space at 18, the name starts at 13 and is 18 - 10 - 3 = 5 characters long, as "--top"
    // is.
    const std::string name = options.substr(at + 3, options.find(' ', at + 3) - at - 3);
    // The end-of-options mark and --help are exempt from standing in the synopsis.
    if (name == "--" || name == "--help") continue;
    EXPECT_NE(synopsis.find("[" + name), std::string::npos) << name;
  }
}

TEST(HelpText, EveryPathOptionSaysWhatADashMeansAndSizesAreSaidToBe1024Based) {
  const std::string help = HELP_TEXT;
  const std::string options = help.substr(help.find("Options:"));
  // The line of an option and, for a long name, the indented line that goes on with it.
  auto entry = [&](const std::string& name) {
    // The space after the name keeps a longer option from matching, such as --json-lines for
    // --json.
    const std::size_t at = options.find("\n  " + name + " ");
    // An empty entry makes the searches below fail, and they print the name of the option.
    if (at == std::string::npos) return std::string();
    // Moves end over following lines that begin with three spaces. The next option has a dash in
    // that third place, which ends the entry.
    std::size_t end = options.find('\n', at + 1);
    while (end != std::string::npos && options.compare(end, 4, "\n   ") == 0) end = options.find('\n', end + 1);
    // If the entry runs to the end of the text, end is npos and the count is huge; substr cuts it
    // to what is left.
    return options.substr(at, end - at);
  };
  // These options write, so their dash means standard output; the two in the next loop read, so
  // theirs means standard input.
  for (const char* name : {"--snapshot", "--json", "--csv", "--html", "--ncdu", "--parquet"}) {
    EXPECT_NE(entry(name).find("(- for standard output)"), std::string::npos) << name;
  }
  for (const char* name : {"--compare", "--exclude-from"}) {
    EXPECT_NE(entry(name).find("(- for standard input)"), std::string::npos) << name;
  }
  EXPECT_NE(help.find("1024-based"), std::string::npos);
}

// The message names the fault and the advice says what to do next, one line for each hint. The
// pointer to --help is given even when no option is close enough to suggest.
TEST(ParseArguments, UnknownOptionsGetAHintAndTheWayToHelp) {
  const auto outcome = parse_arguments(args({"dir", "--exlude", "x"}));
  const auto* failure = std::get_if<RunFailure>(&outcome);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "Unknown option: --exlude");
  EXPECT_EQ(failure->advice, "did you mean --exclude?\nsee --help\n");
  // Too far from every option of ours for a guess.
  EXPECT_EQ(std::get<RunFailure>(parse_arguments(args({"dir", "--color"}))).advice, "see --help\n");
  // A swap of neighbours counts as one edit; with plain insertions, deletions and replacements it
  // would take two.
  EXPECT_EQ(edit_distance("--tpo", "--top"), 1u);  // two letters swapped
  EXPECT_EQ(edit_distance("--exlude", "--exclude"), 1u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  // Three edits: k becomes s, e becomes i, and g is added at the end.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

TEST(ParseArguments, JoinedValuesAndTheEndOfOptions) {
  // A joined value starts after the first equals sign, so "--json=r=1.json" keeps the second one
  // in the file name.
  const auto parsed = parse_arguments(args({"--top=5", "--json=r=1.json", "--exclude=*.o", "--exclude", ".git", "--",
                                            "-dash"}));
  const auto* options = std::get_if<RunOptions>(&parsed);
  ASSERT_NE(options, nullptr) << usage_error(parsed);
  EXPECT_EQ(options->top, 5u);
  EXPECT_EQ(options->json_path, "r=1.json");
  // Joined and separate forms add to the same list, in the order given.
  EXPECT_EQ(options->exclude, (std::vector<std::string>{"*.o", ".git"}));
  EXPECT_EQ(options->path, "-dash");
  // An option left out stays empty, which differs from a depth of 0.
  EXPECT_EQ(options->depth, std::nullopt);
  // A pattern file stands where it was given among the --exclude patterns.
  const auto files = parse_arguments(args({"dir", "--exclude-from", "a", "--exclude", "x", "--exclude-from=b"}));
  // The number is the count of --exclude patterns given before the file: none before "a", and one,
  // "x", before "b".
  EXPECT_EQ(std::get<RunOptions>(files).exclude_files, (std::vector<ExcludeFile>{{"a", 0}, {"b", 1}}));
  EXPECT_EQ(std::get<RunOptions>(parse_arguments(args({"dir", "--depth", "+02"}))).depth, 2u);
  // After "--" even the help option is a path; a lone "-" is one there too.
  const auto after_end = parse_arguments(args({"--", "--help"}));
  // Checked first because std::get throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<RunOptions>(after_end));
  EXPECT_EQ(std::get<RunOptions>(after_end).path, "--help");
  EXPECT_EQ(std::get<RunOptions>(parse_arguments(args({"dir", "--csv", "-"}))).csv_path, "-");
  // "/?" asks for help where Windows tools answer it, and is a path elsewhere.
#ifdef _WIN32
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_arguments(args({"/?"}))));
#else
  EXPECT_TRUE(std::holds_alternative<RunOptions>(parse_arguments(args({"/?"}))));
#endif
}

// Parsing ends at the first help or version option, so a later unknown option, invalid text or
// missing value is not reported. An error that stands before it still wins, as "--bogus --help"
// shows in the table of usage errors.
TEST(ParseArguments, HelpOrVersionWinsOverEverythingAfterIt) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_arguments(args({"dir", "--help"}))));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_arguments(args({"-h", "--bogus", "a", "b"}))));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_arguments({{"-h", true}, {"\xEF\xBF\xBD", false}})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_arguments(args({"--help", "--version"}))));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_arguments(args({"--version", "--help"}))));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_arguments(args({"dir", "--version", "--top"}))));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_arguments({{"--version", true}, {"\xEF\xBF\xBD", false}})));
  // A value option does not swallow "--version": its value is missing.
  EXPECT_EQ(usage_error(parse_arguments(args({"dir", "--json", "--version"}))), "Missing value for --json");
}

TEST(ParseArguments, ValuesAreTakenWhateverTheyLookLikeAndRepeatsReplace) {
  // The second --json and --csv replace the first. --duplicates takes no value, so the empty text
  // after it becomes the path, and giving it twice changes nothing.
  const ParseOutcome outcome = parse_arguments(args(
      {"--json", "a.json", "--duplicates", "", "--snapshot", "-s.json", "--json", "b.json", "--csv", "first.csv",
       "--csv", "c.csv", "--compare", "--help.json", "--duplicates", "--top", "+7", "--ncdu", "--csv.json", "--no-progress", "--html", "-r.html"}));
  ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome)) << usage_error(outcome);
  const RunOptions& o = std::get<RunOptions>(outcome);
  EXPECT_EQ(o.path, "");  // an empty argument is the scan path
  EXPECT_EQ(o.json_path, "b.json");
  EXPECT_EQ(o.snapshot_path, "-s.json");
  EXPECT_EQ(o.csv_path, "c.csv");
  EXPECT_EQ(o.html_path, "-r.html");
  EXPECT_EQ(o.compare_path, "--help.json");
  EXPECT_EQ(o.ncdu_path, "--csv.json");
  EXPECT_TRUE(o.find_duplicates);
  EXPECT_EQ(o.top, 7u);
  EXPECT_FALSE(o.show_progress);

  // A path alone leaves the other options at their defaults.
  const RunOptions defaults = std::get<RunOptions>(parse_arguments(args({"C:\\ "})));
  EXPECT_EQ(defaults.path, "C:\\ ");  // stored unchanged, not trimmed
  EXPECT_EQ(defaults.top, 20u);
  EXPECT_FALSE(defaults.json_path || defaults.csv_path || defaults.html_path || defaults.snapshot_path ||
               defaults.compare_path || defaults.ncdu_path);
  EXPECT_FALSE(defaults.find_duplicates);
  EXPECT_TRUE(defaults.show_progress);
}

TEST(ParseCount, AcceptsPlainUnsignedDecimalUpTo64Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // The limit is on the value, not the number of digits: leading zeros pass, 18446744073709551615
  // is 2^64 - 1, and one more is refused instead of wrapping round. A single plus sign is allowed,
  // but a minus sign is not, even before 0.
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"00018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"++1", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
  };
  // The quotes make empty text and blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zds
