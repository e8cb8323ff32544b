/*
 * Tests the effective uid, so a setuid-root start counts as root.
 */
#include "platform/process_rights.h"

#include <unistd.h>

namespace zds {

bool has_administrator_rights() { return geteuid() == 0; }

}  // namespace zds
