// The run driver: one scan and the analyses asked for, in a fixed order, ending in the console
// report or in the first failure.
#pragma once

#include <string_view>

#include "cli/arguments.h"
#include "cli/exit_status.h"

namespace zds {

// Writes the message and a line feed to standard error and ends the process with `status`.
// Files already written stay as they are.
[[noreturn]] void fail_and_exit(std::string_view message, ExitStatus status);

// Writes `text` to standard output. A failed write ends the run with ExitStatus::Failure: silently when the
// reader of a pipe has gone, otherwise with "Cannot write to standard output: " and the error.
void print_or_fail(std::string_view text);

// Runs everything the options ask for; returns the exit status of a successful run.
ExitStatus run(const RunOptions& options);

}  // namespace zds
