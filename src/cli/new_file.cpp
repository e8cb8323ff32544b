#include "cli/new_file.h"

#include "cli/run.h"
#include "platform/files.h"

namespace zds {

std::optional<std::string> try_write_new_file(const std::string& path, std::string_view bytes) {
  auto file = NewFile::create(to_native(path));
  if (!file) return path + ": " + error_text(file.error());
  if (auto error = file->write_all(bytes)) return path + ": " + *error;
  if (auto error = file->flush()) return path + ": " + *error;
  return std::nullopt;  // closed as `file` goes out of scope
}

void write_new_file(const std::string& path, std::string_view bytes) {
  if (const auto error = try_write_new_file(path, bytes)) fail_and_exit(*error, 1);
}

}  // namespace zds
