#include "platform/arguments.h"

namespace zds {

std::vector<Argument> process_arguments(int argc, char** argv) {
  // Linux paths are bytes: an argument names its file as given, valid UTF-8 or not.
  std::vector<Argument> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back({argv[i], true});
  return arguments;
}

}  // namespace zds
