#include "platform/arguments.h"
#include "platform/unicode.h"

namespace zds {

std::vector<Argument> process_arguments(int argc, char** argv) {
  std::vector<Argument> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view raw = argv[i];
    arguments.push_back({utf8_lossy(raw), is_valid_utf8(raw)});
  }
  return arguments;
}

}  // namespace zds
