// zandor-disk-scan: measures everything below one folder and prints where the space goes.
#include <exception>
#include <new>
#include <string>
#include <variant>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/run.h"
#include "report/version.h"
#include "platform/arguments.h"

int main(int argc, char** argv) {
  using namespace zds;
  const ParseOutcome outcome = parse_arguments(process_arguments(argc, argv));
  if (std::holds_alternative<ShowHelp>(outcome)) {
    print_or_fail(HELP_TEXT);
    return static_cast<int>(ExitStatus::Success);
  }
  if (std::holds_alternative<ShowVersion>(outcome)) {
    print_or_fail(std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n");
    return static_cast<int>(ExitStatus::Success);
  }
  if (const auto* failure = std::get_if<RunFailure>(&outcome)) fail_and_exit(failure->message, failure->status);
  // What the steps cannot turn into an error of their own (memory running out, a scan too large
  // to hold) still ends the run with one line and ExitStatus::Failure, never with an abort.
  try {
    return static_cast<int>(run(std::get<RunOptions>(outcome)));
  } catch (const std::bad_alloc&) {
    fail_and_exit("Out of memory", ExitStatus::Failure);
  } catch (const std::exception& error) {
    fail_and_exit(error.what(), ExitStatus::Failure);
  }
}
