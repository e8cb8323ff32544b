// Whether the program runs with the rights that a hint to run it "as administrator" or "as
// root" would give it: then such a hint can only mislead, whatever the system refused.
#pragma once

namespace zds {

// True when the process has those rights: an elevated token on Windows (an administrator who
// started it with "Run as administrator", or from an elevated console), the effective user
// root on Linux.
bool has_administrator_rights();

}  // namespace zds
