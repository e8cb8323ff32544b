// Names as the console shows them. On a terminal a name is text for a person and must never
// drive the terminal: a name holding ESC [2J would clear the screen, one holding a line feed
// would fake report lines. There, control characters (C0, DEL, C1), the bidirectional controls
// and the characters that show as nothing or as a blank (default-ignorable ones, separators) are
// written as escapes (\n, \x1b, \u202e), and bytes that are not UTF-8 as \xHH rather than
// U+FFFD, so that a path can be pasted back. A file or a pipe gets the real bytes: scripts read
// those. The messages on standard error show names and arguments the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "insights/compare.h"
#include "insights/duplicates.h"
#include "model/entry_tree.h"

namespace zds {

// How escapes are spelt. Backslash (Linux): \n, \x1b, \u200b, \U000e0001, \xff for a byte that
// is not UTF-8, and \\ for a backslash of the text. Bracketed (Windows, where "\" separates the
// names of a path and so cannot also begin an escape): <U+000A>, <U+200B>, <0xFF>; no Windows
// name holds "<", so each escaped path still stands for one path.
enum class EscapeForm { Backslash, Bracketed };

// The text (UTF-8, or native bytes that need not be) with every control escaped in `form`. The
// WTF-8 form of an unpaired surrogate (Windows names) becomes \udXXX or <U+DXXX>.
std::string escape_in_form(std::string_view bytes, EscapeForm form);

// The text escaped in this system's form.
std::string escape_for_terminal(std::string_view bytes);

// The entry's name or full path for a terminal: escaped, and built from the names as they are on
// disk where the tree keeps them (names that are not valid Unicode).
std::string terminal_name_of(const EntryTree& tree, EntryId id);
std::string terminal_path_of(const EntryTree& tree, EntryId id);

// A copy of the duplicate results for the console block on a terminal: the first `top` groups'
// paths escaped, the rest left out (the block never shows them). The comparison block escapes
// the paths it shows as it prints them.
DuplicateReport terminal_duplicates(const DuplicateReport& report, std::uint64_t top);

}  // namespace zds
