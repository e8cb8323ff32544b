#include "cli/new_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "cli/arguments.h"
#include "cli/run.h"
#include "platform/console.h"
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
  if (PATH_SEPARATOR == '\\') {
    // Windows drops trailing dots and spaces from a name it creates: "o.json." is "o.json".
    while (!name.empty() && (name.back() == NativeChar{'.'} || name.back() == NativeChar{' '})) name.pop_back();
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

// A file create_outputs made: open until write_output has filled it.
struct CreatedOutput {
  CreatedOutput(std::string typed, NativeString native_path, NewFile created_file)
      : path(std::move(typed)), native(std::move(native_path)), file(std::move(created_file)) {}
  std::string path;  // as typed
  NativeString native;
  NewFile file;
  std::atomic<bool> finished{false};
};

// The outputs of this run. An interruption reads them from a signal handler, which may take no
// lock: each slot is filled before the count takes it in, and never changes afterwards but for
// its `finished` flag.
constexpr std::size_t MAX_OUTPUTS = 16;
std::array<std::unique_ptr<CreatedOutput>, MAX_OUTPUTS> created;
std::atomic<std::size_t> created_count{0};

void discard_at_interrupt() { discard_unfinished_outputs(); }

CreatedOutput* created_output(const std::string& path) {
  for (std::size_t i = 0; i < created_count.load(); ++i) {
    if (created[i]->path == path) return created[i].get();
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> try_write_new_file(const std::string& path, const PieceWriter& write) {
  if (auto error = write_new_file_in_pieces(to_native(path), write)) return path + ": " + *error;
  return std::nullopt;
}

std::optional<RunFailure> create_outputs(const std::vector<PlannedOutput>& outputs) {
  for (const PlannedOutput& output : outputs) {
    if (is_stdout(output)) continue;
    const std::size_t slot = created_count.load();
    if (slot == MAX_OUTPUTS) return RunFailure{"Too many output files", ExitStatus::Usage};
    NativeString native = to_native(output.path);
    auto file = NewFile::create(native);
    if (!file) {
      discard_unfinished_outputs();
      return RunFailure{output.path + ": " + error_text(file.error()), ExitStatus::Failure};
    }
    created[slot] = std::make_unique<CreatedOutput>(output.path, std::move(native), std::move(file).value());
    created_count.store(slot + 1);
    if (slot == 0) call_before_interrupt(discard_at_interrupt);
  }
  return std::nullopt;
}

void write_output(const std::string& path, const PieceWriter& write) {
  CreatedOutput* output = created_output(path);
  if (output == nullptr || output->finished.load()) {
    write_new_file(path, write);
    return;
  }
  std::optional<std::string> error;
  write([&](std::string_view piece) {
    error = output->file.write_all(piece);
    return !error;
  });
  if (!error) error = output->file.flush();
  if (error) fail_and_exit(path + ": " + *error, ExitStatus::Failure);
  output->finished.store(true);
  output->file.close();
}

void discard_unfinished_outputs() noexcept {
  const std::size_t count = created_count.load();
  for (std::size_t i = 0; i < count; ++i) {
    if (!created[i]->finished.exchange(true)) created[i]->file.discard(created[i]->native);
  }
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
