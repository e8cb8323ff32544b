#include "cli/new_file.h"

#include "cli/run.h"

namespace zds {

std::optional<std::string> try_write_new_file(const std::string& path, const PieceWriter& write) {
  if (auto error = write_new_file_in_pieces(to_native(path), write)) return path + ": " + *error;
  return std::nullopt;
}

void write_new_file(const std::string& path, const PieceWriter& write) {
  if (const auto error = try_write_new_file(path, write)) fail_and_exit(*error, 1);
}

}  // namespace zds
