// Pattern files of --exclude-from, as du and ncdu read theirs: one pattern a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "platform/result.h"

namespace zds {

// The patterns of a pattern file's text: one a line, as --exclude takes them, with a line's
// final CR left off (files written on Windows); empty lines and lines that start with "#" are
// skipped. A UTF-8 byte-order mark at the start is left off too.
std::vector<std::string> patterns_of_lines(std::string_view text);

// Every pattern of --exclude and --exclude-from, in the order of the command line: a file's
// patterns stand where the option stood; "-" reads standard input. A file that cannot be read
// fails with its path as typed (or "standard input"), ": " and the system's error text; one in
// UTF-16 (PowerShell's redirection writes it, with or without a byte-order mark) with a word of
// its own, as its patterns would silently match nothing; a terminal, which would wait for
// someone to type, with another.
Result<std::vector<std::string>, std::string> exclude_patterns(const RunOptions& options);

}  // namespace zds
