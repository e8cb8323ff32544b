// The outputs of a run: standard output, and the files it writes, which must not exist yet. Every
// output is looked at before the scan, so that a run never works for minutes only to find that it
// cannot write what it found. A file is written under a hidden name beside its own, made new
// before the scan, filled after it, and given its name only when complete, by a rename that never
// replaces anything: a reader that finds the name finds the whole file. A run that fails or is
// interrupted removes the hidden files it has not published.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "platform/text_sink.h"
#include "scanner/scan_options.h"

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

// Creates the hidden file of every planned output that is a file, new and in order, so that a
// folder the run may not write to is found before the scan, not after it. On a failure the files
// made so far are removed again and the failure returned: the path as typed, ": " and the
// system's error text. Until write_output has published a file, a run that fails or is
// interrupted removes it.
std::optional<RunFailure> create_outputs(const std::vector<PlannedOutput>& outputs);

// Fills the hidden file that create_outputs made for `path` with every piece `write` produces,
// flushes it to the storage device and gives it the name `path`; a path create_outputs did not
// make gets its hidden file here first. "-" writes to standard output instead. On a failure,
// something at `path` by then included, the hidden file is removed and the failure returned: the
// path as typed, ": " and the system's error text. An existing file is never touched.
std::optional<RunFailure> write_output(const std::string& path, const PieceWriter& write);

// Removes every hidden file create_outputs made that write_output has not published. What the
// run did not create is never touched. Safe to call more than once, and from an interruption.
void discard_unfinished_outputs() noexcept;

// The hidden files not yet published, by name and identity: the run's own outputs in the making,
// which its scan leaves out, as they are no part of what it measures.
std::vector<OwnFile> unfinished_outputs();

}  // namespace zds
