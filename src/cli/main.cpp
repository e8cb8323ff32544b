// zandor-disk-scan: measures everything below one folder and prints where the space goes.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/new_file.h"
#include "cli/progress_line.h"
#include "cli/run.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "report/console_names.h"
#include "report/version.h"

namespace {

using namespace zds;

// What the command line asks for, to its end or to the failure that ends it.
std::optional<RunFailure> follow_command_line(int argc, char** argv, ProgressCounters& progress) {
  const ParseOutcome outcome = parse_arguments(process_arguments(argc, argv));
  if (std::holds_alternative<ShowHelp>(outcome)) return print_stdout(HELP_TEXT);
  if (std::holds_alternative<ShowVersion>(outcome)) {
    return print_stdout(std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n");
  }
  if (const auto* failure = std::get_if<RunFailure>(&outcome)) return *failure;
  // What the steps cannot turn into an error of their own (memory running out, a scan too large
  // to hold) still ends the run with one line and ExitStatus::Failure, never with an abort.
  try {
    return run(std::get<RunOptions>(outcome), progress);
  } catch (const std::bad_alloc&) {
    return RunFailure{"Out of memory"};
  } catch (const std::exception& error) {
    return RunFailure{error.what()};
  }
}

// Ends a failed run: the progress line goes, the outputs not yet complete are removed, and the
// failure's line (if it has one) is the last thing written. Files already written stay.
int end_failed_run(const RunFailure& failure) {
  // A failure of the progress line's own matters less than the one reported here.
  try {
    stop_progress_line();
  } catch (...) {
  }
  discard_unfinished_outputs();
  // If standard error fails too there is nowhere left to say so; the status still tells the
  // caller that the run failed, and why it failed (usage or run) matters more than this.
  if (failure.message.empty()) return static_cast<int>(failure.status);
  // A name or an argument in the line must not drive the terminal that shows it (a name holding
  // ESC ]0; would retitle the window), so it is escaped there as the console report escapes
  // names; a file or a pipe gets the real bytes. The rest of the line is plain text, which
  // escaping leaves as it is.
  const std::string line = stderr_is_console() ? escape_for_terminal(failure.message) : failure.message;
  static_cast<void>(write_stderr(line + "\n" + failure.advice));
  return static_cast<int>(failure.status);
}

}  // namespace

int main(int argc, char** argv) {
  // The run's progress, drawn by the progress line until the run has ended either way.
  ProgressCounters progress;
  if (const auto failure = follow_command_line(argc, argv, progress)) return end_failed_run(*failure);
  return static_cast<int>(ExitStatus::Success);
}
