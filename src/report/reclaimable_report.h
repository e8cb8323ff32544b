// The console block of --reclaimable: what could be freed, by rule, and the largest matches.
#pragma once

#include <cstdint>
#include <string>

#include "insights/reclaimable.h"

namespace zds {

// The heading, the total, one line per rule (size, folders, files), then the `top` largest
// matches: size, share of the scanned total, rule and path. Paths escaped for a person's
// terminal when `on_terminal`.
std::string print_reclaimable(const ReclaimReport& report, const EntryTree& tree, std::uint64_t top, bool on_terminal);

}  // namespace zds
