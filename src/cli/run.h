// The run driver: one scan and the analyses asked for, in a fixed order, ending in the console
// report or in the first failure.
#pragma once

#include <optional>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "model/progress.h"

namespace zds {

// Runs everything the options ask for, publishing each step's progress to `progress` (which the
// progress line draws, and which must outlive it). Returns the failure that ended the run early,
// for main to tell; a run that returns none has printed its report and finished every output.
std::optional<RunFailure> run(const RunOptions& options, ProgressCounters& progress);

}  // namespace zds
