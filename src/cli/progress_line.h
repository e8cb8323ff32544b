// The progress line on an interactive console: one line on standard error, redrawn in place
// about ten times a second from the progress counters, and erased before anything else is
// printed, so that the report and the error lines are the same bytes as in a run without it.
// When standard error is no console nothing is started and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/progress.h"

namespace zds {

// The counters of the current step as read at one moment.
struct ProgressReading {
  ProgressStep step = ProgressStep::None;
  DuplicateStage stage = DuplicateStage::Hashing;
  const char* writing = "";  // what a Write step writes
  std::uint64_t elapsed_ns = 0;  // since the step began
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t total_records = 0;
};

// Reads `progress` as of `now_ns` on the monotonic clock.
ProgressReading read_progress(const ProgressCounters& progress, std::uint64_t now_ns);

// The line for a reading, at most `columns` - 3 characters (plain ASCII, so one byte is one
// column). Three stay free: the terminal echoes Ctrl-C as "^C" after the line, and some consoles
// wrap as soon as the last column is written; a wrapped echo would leave the line on the row
// above the one an erase clears.
// Empty while nothing is under way and during a step's first half second: a quick step is not
// worth a flicker.
std::string format_progress_line(const ProgressReading& reading, std::size_t columns);

// Starts the drawer of `progress` when standard error is an interactive console; otherwise does
// nothing. The line is drawn only while the program is in the foreground of that console: a
// background job writes nothing over the prompt. `progress` must outlive the drawer
// (stop_progress_line).
void start_progress_line(const ProgressCounters& progress);

// Stops the drawer and erases its line; nothing when it was not started. Safe to call twice.
// Throws, once, what ended the drawer's thread early (memory running out while it built a line).
void stop_progress_line();

// While one exists, the drawer's line is erased and stays so (other output is written then);
// it comes back at the next redraw.
class ProgressLinePause {
 public:
  ProgressLinePause();
  ~ProgressLinePause();
  ProgressLinePause(const ProgressLinePause&) = delete;
  ProgressLinePause& operator=(const ProgressLinePause&) = delete;
};

}  // namespace zds
