// The statuses the program ends with. Scripts tell a mistyped command from a failed run by
// them, so each value is part of the interface and never changes.
#pragma once

#include <string>

namespace zds {

enum class ExitStatus : int {
  Success = 0,
  Failure = 1,  // the run could not do what was asked: unreadable input, a failed write, no memory
  Usage = 2,    // the command line asks for something impossible: fix the command and run again
};

// A failure that ends the run (a mistyped command, an output that cannot be made, a failed
// write), with the one line that tells it and the status the run ends with. An empty message
// ends the run silently: the reader of standard output has gone, and nobody wants to hear more.
// The message may carry names and arguments as they are: it is escaped as a whole where a person
// reads it on a terminal. `advice`, lines of the program's own words that follow the message (a
// hint for an unknown option), is written as it is.
struct RunFailure {
  std::string message;
  ExitStatus status = ExitStatus::Failure;
  std::string advice = {};
};

}  // namespace zds
