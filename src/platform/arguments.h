// The process's command-line arguments: UTF-8 text on Windows, the bytes as given on Linux.
#pragma once

#include <string>
#include <vector>

namespace zds {

struct Argument {
  // Windows: UTF-8, an unpaired surrogate shown as U+FFFD. Linux: the bytes of argv, which name
  // files whether or not they are UTF-8 (native_bytes of the argument on both).
  std::string text;
  bool valid = true;  // false when a Windows argument was not valid Unicode
};

// The arguments without the program name: on Windows the process command line split by the
// standard rules (CommandLineToArgvW), on Linux `argv` itself.
std::vector<Argument> process_arguments(int argc, char** argv);

}  // namespace zds
