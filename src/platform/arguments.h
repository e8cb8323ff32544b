// The process's command-line arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace zds {

struct Argument {
  std::string text;    // UTF-8; parts that are not valid Unicode shown as U+FFFD
  bool valid = true;   // false when the argument as given was not valid Unicode
};

// The arguments without the program name: on Windows the process command line split by the
// standard rules (CommandLineToArgvW), on Linux `argv` itself.
std::vector<Argument> process_arguments(int argc, char** argv);

}  // namespace zds
