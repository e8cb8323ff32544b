// Who owns a file, and the name of that account: for the breakdown by owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/native_path.h"

namespace zds {

// The owner of the file at `path` (not following a link) as the system identifies it: a uid's
// decimal text on Linux, a SID's text (S-1-5-21-...) on Windows; none when it cannot be read.
// On Windows this opens the file, so a walk asks it only when owners are wanted.
std::optional<std::string> file_owner_id(const NativeString& path);

// Whether a walk learns each file's owner from what it reads anyway (Linux's statx), rather than
// by opening every file once more (Windows): only then is keeping owners nearly free.
bool owners_come_with_listings();

// The name a person knows the owner `owner_id` by: on Linux the user name of a uid; on Windows
// DOMAIN\name of a SID. The id itself when the system knows no name for it (a uid without a
// passwd entry, a SID of another domain, a SID read from an NTFS volume on Linux).
std::string account_name(std::string_view owner_id);

}  // namespace zds
