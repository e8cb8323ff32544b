// Windows side of folder listings, exposed for tests that feed it crafted listing records.
#pragma once

#include <vector>

#include "platform/directory.h"
#include "platform/win32.h"

namespace zds {

// Appends the entry one listing record describes, unless it is "." or "..", or a symbolic link
// or junction (a reparse point whose tag has the name-surrogate bit), which is never followed.
void add_listed(const WIN32_FIND_DATAW& data, FolderListing& out);

}  // namespace zds
