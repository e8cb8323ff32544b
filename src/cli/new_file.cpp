#include "cli/new_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "cli/arguments.h"
#include "cli/progress_line.h"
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

// What a slot of the output list holds. Only the thread that runs the outputs moves a slot
// between these states, but for one move: an interruption takes an Open slot to Discarding.
enum class SlotState : unsigned char {
  Free,        // holds nothing: the run may claim it
  Claimed,     // being filled or emptied by the run; an interruption leaves it alone
  Open,        // a file made new and not yet complete: an interruption removes it
  Discarding,  // an interruption is removing it, and the process ends after
};

// One file made by this run. The path and handle change only while the slot is Claimed.
struct OutputSlot {
  std::atomic<SlotState> state{SlotState::Free};
  std::string path;  // as typed
  NativeString native;
  std::optional<NewFile> file;
};

// The outputs of this run. An interruption reads them from a signal handler (on Windows from a
// thread of its own), which may take no lock and may come at any moment, even while the process
// ends after main: so the list is made once and never destroyed, and a slot is read only in the
// Open state, which the run enters after filling the slot and leaves before emptying it.
constexpr std::size_t MAX_OUTPUTS = 16;
std::array<OutputSlot, MAX_OUTPUTS>& slots = *new std::array<OutputSlot, MAX_OUTPUTS>();

void discard_at_interrupt() {
  for (OutputSlot& slot : slots) {
    SlotState open = SlotState::Open;
    if (slot.state.compare_exchange_strong(open, SlotState::Discarding)) slot.file->discard(slot.native);
  }
}

// Takes a free slot for the run; none when every slot holds a file.
OutputSlot* claim_slot() {
  for (OutputSlot& slot : slots) {
    SlotState free = SlotState::Free;
    if (slot.state.compare_exchange_strong(free, SlotState::Claimed)) return &slot;
  }
  return nullptr;
}

// Makes `path` new in a slot of its own, open until it is finished or discarded.
std::optional<RunFailure> create_output(const std::string& path) {
  OutputSlot* slot = claim_slot();
  if (slot == nullptr) return RunFailure{"Too many output files", ExitStatus::Usage};
  NativeString native = to_native(path);
  auto file = NewFile::create(native);
  if (!file) {
    slot->state.store(SlotState::Free);
    return RunFailure{path + ": " + error_text(file.error()), ExitStatus::Failure};
  }
  slot->path = path;
  slot->native = std::move(native);
  slot->file.emplace(std::move(file).value());
  static bool hook_added = false;
  if (!hook_added) {
    call_before_interrupt(discard_at_interrupt);
    hook_added = true;
  }
  slot->state.store(SlotState::Open);
  return std::nullopt;
}

OutputSlot* open_output(const std::string& path) {
  for (OutputSlot& slot : slots) {
    if (slot.state.load() == SlotState::Open && slot.path == path) return &slot;
  }
  return nullptr;
}

// Closes the slot's file, removing it first unless `keep`, and frees the slot; nothing when an
// interruption took the slot first.
void close_output(OutputSlot& slot, bool keep) noexcept {
  SlotState open = SlotState::Open;
  if (!slot.state.compare_exchange_strong(open, SlotState::Claimed)) return;
  if (!keep) slot.file->discard(slot.native);
  slot.file.reset();
  slot.path.clear();
  slot.native.clear();
  slot.state.store(SlotState::Free);
}

}  // namespace

std::optional<RunFailure> print_stdout(std::string_view text) {
  std::optional<OutputError> error;
  {
    const ProgressLinePause pause;
    error = write_stdout(text);
  }
  if (!error) return std::nullopt;
  // Nothing is buffered on our side (every write goes straight to the system), so ending here
  // loses nothing and flushes nothing twice. Report files are complete or not begun: they are
  // written between prints, never while one is under way.
  if (error->reader_gone) return RunFailure{"", ExitStatus::Failure};
  return RunFailure{"Cannot write to standard output: " + error->text, ExitStatus::Failure};
}

std::optional<RunFailure> create_outputs(const std::vector<PlannedOutput>& outputs) {
  for (const PlannedOutput& output : outputs) {
    if (is_stdout(output)) continue;
    if (auto failure = create_output(output.path)) {
      discard_unfinished_outputs();
      return failure;
    }
  }
  return std::nullopt;
}

std::optional<RunFailure> write_output(const std::string& path, const PieceWriter& write) {
  if (path == STANDARD_OUTPUT_PATH) {
    std::optional<RunFailure> failure;
    write([&](std::string_view piece) {
      failure = print_stdout(piece);
      return !failure;
    });
    return failure;
  }
  OutputSlot* output = open_output(path);
  if (output == nullptr) {
    if (auto failure = create_output(path)) return failure;
    output = open_output(path);
  }
  std::optional<std::string> error;
  write([&](std::string_view piece) {
    error = output->file->write_all(piece);
    return !error;
  });
  if (!error) error = output->file->flush();
  close_output(*output, !error);
  if (error) return RunFailure{path + ": " + *error, ExitStatus::Failure};
  return std::nullopt;
}

void discard_unfinished_outputs() noexcept {
  for (OutputSlot& slot : slots) close_output(slot, false);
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
