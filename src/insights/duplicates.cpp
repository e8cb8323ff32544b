#include "insights/duplicates.h"

namespace zds {

DuplicateReport find_duplicates(const EntryTree&) { return {}; }

std::string print_duplicates(const DuplicateReport&, std::uint64_t) { return {}; }

}  // namespace zds
