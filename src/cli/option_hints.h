// A helpful word for an option the program does not have. People type the options of du, ncdu
// and gdu by habit, and misspell ours; an option stays unknown (the option set is ours, and a
// guess could change what a scheduled run writes), but the error says what to type instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// The lines that follow "Unknown option: X": for a habit of another tool, how to get the same
// result here; for a misspelt long option, the nearest of `known` ("did you mean --exclude?");
// then "see --help". `argument` is the option as typed, a joined value included (--max-depth=2).
std::string unknown_option_advice(std::string_view argument, const std::vector<std::string_view>& known);

// The number of single-character insertions, deletions, substitutions and swaps of neighbours
// that turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace zds
