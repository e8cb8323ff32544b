// Writing a report file that must not exist yet: the create-new rule with the path in its message.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace zds {

// Creates `path` new, writes every piece `write` produces, flushes it to the storage device and
// closes it. Returns the failure message: the path as typed, ": " and the system's error text.
// A file created but not completely written stays; an existing file is never touched.
std::optional<std::string> try_write_new_file(const std::string& path, const PieceWriter& write);

// As try_write_new_file, ending the run with status 1 on failure.
void write_new_file(const std::string& path, const PieceWriter& write);

}  // namespace zds
