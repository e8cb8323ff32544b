#include "cli/new_file.h"

#include <algorithm>

#include "cli/arguments.h"
#include "cli/run.h"
#include "platform/files.h"

namespace zds {
namespace {

bool is_separator(NativeChar c) { return c == NativeChar{'/'} || (PATH_SEPARATOR == '\\' && c == NativeChar{'\\'}); }

// What decides that two paths name one file that does not exist yet: the canonical path of its
// folder and its name. Names are compared without ASCII case on Windows, whose file systems
// usually ignore it.
NativeString file_key(const std::string& path) {
  NativeString native = to_native(path);
  std::size_t cut = native.size();
  while (cut > 0 && !is_separator(native[cut - 1])) --cut;
  NativeString folder = native.substr(0, cut);
  NativeString name = native.substr(cut);
  if (PATH_SEPARATOR == '\\' && cut == 0 && native.size() > 2 && native[1] == NativeChar{':'}) {
    folder = native.substr(0, 2);  // "C:name": the current folder of drive C
    name = native.substr(2);
  }
  if (folder.empty()) folder = NativeString(1, NativeChar{'.'});
  if (auto canonical = canonical_folder_path(folder)) folder = std::move(canonical).value();
  NativeString key = folder + NativeString(1, static_cast<NativeChar>(PATH_SEPARATOR)) + name;
  if (PATH_SEPARATOR == '\\') {
    std::transform(key.begin(), key.end(), key.begin(), [](NativeChar c) {
      return c >= NativeChar{'a'} && c <= NativeChar{'z'} ? static_cast<NativeChar>(c - 'a' + 'A') : c;
    });
  }
  return key;
}

bool is_stdout(const PlannedOutput& output) { return output.may_be_stdout && output.path == STANDARD_OUTPUT_PATH; }

}  // namespace

std::optional<std::string> try_write_new_file(const std::string& path, const PieceWriter& write) {
  if (auto error = write_new_file_in_pieces(to_native(path), write)) return path + ": " + *error;
  return std::nullopt;
}

void write_new_file(const std::string& path, const PieceWriter& write) {
  if (path == STANDARD_OUTPUT_PATH) {
    // A failed write ends the run inside print_or_fail, as for the console report.
    write([](std::string_view piece) {
      print_or_fail(piece);
      return true;
    });
    return;
  }
  if (const auto error = try_write_new_file(path, write)) fail_and_exit(*error, ExitStatus::Failure);
}

std::optional<RunFailure> check_outputs(const std::vector<PlannedOutput>& outputs) {
  std::vector<NativeString> keys;
  for (const PlannedOutput& output : outputs) keys.push_back(is_stdout(output) ? NativeString() : file_key(output.path));
  for (std::size_t a = 0; a < outputs.size(); ++a) {
    for (std::size_t b = a + 1; b < outputs.size(); ++b) {
      if (keys[a].empty() || keys[a] != keys[b]) continue;
      return RunFailure{std::string(outputs[a].option) + " and " + std::string(outputs[b].option) +
                               " name the same file: " + outputs[b].path,
                           ExitStatus::Usage};
    }
  }
  for (const PlannedOutput& output : outputs) {
    if (is_stdout(output)) continue;
    if (const auto error = check_new_file_path(to_native(output.path))) {
      return RunFailure{output.path + ": " + error_text(*error), ExitStatus::Failure};
    }
  }
  return std::nullopt;
}

}  // namespace zds
