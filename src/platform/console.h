// The program's two output streams. Text is UTF-8; a Windows console gets it as UTF-16 so that
// every name shows whatever the console's code page, while pipes and files get the bytes.
#pragma once

#include <string_view>

namespace zds {

// Writes all of `text` to standard output.
void write_stdout(std::string_view text);

// Writes all of `text` to standard error.
void write_stderr(std::string_view text);

}  // namespace zds
