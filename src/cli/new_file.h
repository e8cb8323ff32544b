// The outputs of a run: standard output, and the files it writes, which must not exist yet. Every
// output is looked at before the scan, so that a run never works for minutes only to find that it
// cannot write what it found; a file is made new before the scan too, filled after it, and
// removed again if the run fails or is interrupted before it is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "platform/text_sink.h"

namespace zds {

// Writes `text` to standard output, pausing the progress line. A failed write is a failure of the
// run: a silent one when the reader of a pipe has gone, otherwise "Cannot write to standard
// output: " and the error.
std::optional<RunFailure> print_stdout(std::string_view text);

// A file the run is going to write: the option that names it and its path as typed.
struct PlannedOutput {
  std::string_view option;
  std::string path;
  bool may_be_stdout = false;  // "-" stands for standard output, not a file named "-"
};

// Looks at every planned output before the scan: two naming one file is a usage error; a
// path where something exists, or whose folder does not, fails with the message its creation
// would give. The creation itself still applies the create-new rule.
std::optional<RunFailure> check_outputs(const std::vector<PlannedOutput>& outputs);

// Creates every planned output that is a file, new and in order, so that a folder the run may
// not write to is found before the scan, not after it. On a failure the files made so far are
// removed again and the failure returned: the path as typed, ": " and the system's error text.
// Until write_output has filled a file, a run that fails or is interrupted removes it.
std::optional<RunFailure> create_outputs(const std::vector<PlannedOutput>& outputs);

// Fills the file that create_outputs made for `path` with every piece `write` produces, flushes
// it to the storage device and closes it; a path create_outputs did not make is created new
// here first. "-" writes to standard output instead. On a failure the file is removed and the
// failure returned: the path as typed, ": " and the system's error text. An existing file is
// never touched.
std::optional<RunFailure> write_output(const std::string& path, const PieceWriter& write);

// Removes every file create_outputs made that write_output has not finished, if its path still
// names it. What the run did not create is never touched. Safe to call more than once, and from
// an interruption.
void discard_unfinished_outputs() noexcept;

}  // namespace zds
