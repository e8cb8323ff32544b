/*
 * Writes a new file piece by piece, flushing only if the last write succeeded.
 */
#include "platform/files.h"

namespace zds {

std::optional<std::string> write_new_file_in_pieces(const NativeString& path, const PieceWriter& write) {
  auto file = NewFile::create(path);
  if (!file) return error_text(file.error());
  std::optional<std::string> error;
  write([&](std::string_view piece) {
    error = file->write_all(piece);
    // False tells the writer to stop; another piece would replace the error.
    return !error;
  });
  if (error) return error;
  return file->flush();
}

}  // namespace zds
