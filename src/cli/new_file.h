// Writing a whole file that must not exist yet: the rule behind every report the program writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zds {

// Creates `path` new, writes all of `bytes`, flushes it to the storage device and closes it.
// Returns the failure message: the path as typed, ": " and the system's error text. A file
// created but not completely written stays; an existing file is never touched.
std::optional<std::string> try_write_new_file(const std::string& path, std::string_view bytes);

// As try_write_new_file, ending the run with status 1 on failure.
void write_new_file(const std::string& path, std::string_view bytes);

}  // namespace zds
