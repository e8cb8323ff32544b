// The console blocks of --by: "Space by type:", "Space by owner:" and "Space by age (last
// modified):", after the ranked lists.
#pragma once

#include <cstdint>
#include <string>

#include "insights/breakdowns.h"

namespace zds {

// The blocks asked for, each preceded by an empty line. Types and owners show their first `top`
// rows and then one row for the rest; ages show every band. `total` is the scan's total, of
// which each row's share is given; `on_terminal` escapes types and names for a person's terminal.
std::string print_breakdowns(const Breakdowns& breakdowns, std::uint64_t total, std::uint64_t top, bool on_terminal);

}  // namespace zds
