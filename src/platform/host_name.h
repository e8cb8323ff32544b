// The machine's name, as the tables of a fleet tell their machines apart.
#pragma once

#include <string>

namespace zds {

// The host name (Linux: gethostname; Windows: the DNS host name of GetComputerNameExW) as
// UTF-8, invalid bytes replaced; empty when the system will not say.
std::string host_name();

}  // namespace zds
