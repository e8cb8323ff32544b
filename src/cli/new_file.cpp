#include "cli/new_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>

#include "cli/arguments.h"
#include "cli/progress_line.h"
#include "platform/console.h"
#include "platform/files.h"

namespace zds {
namespace {

bool is_separator(NativeChar c) { return c == NativeChar{'/'} || (PATH_SEPARATOR == '\\' && c == NativeChar{'\\'}); }

// A path's folder as typed (with its last separator; empty for the current folder) and its name.
struct FolderAndName {
  NativeString folder;
  NativeString name;
};

FolderAndName split_folder_and_name(const NativeString& native) {
  std::size_t cut = native.size();
  while (cut > 0 && !is_separator(native[cut - 1])) --cut;
  if (PATH_SEPARATOR == '\\' && cut == 0 && native.size() > 2 && native[1] == NativeChar{':'}) {
    cut = 2;  // "C:name": the current folder of drive C
  }
  return {native.substr(0, cut), native.substr(cut)};
}

// What decides that two paths name one file that does not exist yet: the canonical path of its
// folder and its name. Names are compared without ASCII case on Windows, whose file systems
// usually ignore it.
NativeString file_key(const std::string& path) {
  auto [folder, name] = split_folder_and_name(to_native(path));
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

// Of the target's name, at most this many bytes of UTF-8 go into the hidden name, which must fit
// within a name's limit (255 bytes on Linux, 255 UTF-16 units on Windows; a Windows program under
// Wine meets the Linux one) with the dot and the tag around them.
constexpr std::size_t HIDDEN_NAME_KEEPS = 200;
constexpr std::string_view HIDDEN_TAG = ".zds-";
constexpr std::size_t HIDDEN_RANDOM_CHARS = 6;
// Names taken by chance are tried again with other letters, a bounded number of times.
constexpr int HIDDEN_NAME_TRIES = 64;

// A name beside `target` where its content is written before it takes the target's name:
// ".NAME.zds-XXXXXX" in the same folder, so that giving it its name is a rename within one file
// system, and hidden from a plain listing on Linux.
NativeString hidden_path_beside(const NativeString& target, std::mt19937_64& random) {
  static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto [folder, name] = split_folder_and_name(target);
  // Never half a character: a UTF-8 sequence or a surrogate pair is kept whole or not at all.
  const auto utf8_bytes = [](NativeChar c) -> std::size_t {
    const std::uint32_t unit = static_cast<std::make_unsigned_t<NativeChar>>(c);
    if (sizeof(NativeChar) == 1 || unit < 0x80) return 1;
    return unit < 0x800 || (unit & 0xF800u) == 0xD800u ? 2 : 3;  // a surrogate: half of four
  };
  const auto continues = [](NativeChar c) {
    const std::uint32_t unit = static_cast<std::make_unsigned_t<NativeChar>>(c);
    return sizeof(NativeChar) == 1 ? (unit & 0xC0u) == 0x80u : (unit & 0xFC00u) == 0xDC00u;
  };
  std::size_t keep = 0;
  for (std::size_t bytes = 0; keep < name.size() && bytes + utf8_bytes(name[keep]) <= HIDDEN_NAME_KEEPS; ++keep) {
    bytes += utf8_bytes(name[keep]);
  }
  while (keep > 0 && keep < name.size() && continues(name[keep])) --keep;
  name.resize(keep);
  std::string tag(HIDDEN_TAG);
  std::uniform_int_distribution<std::size_t> pick(0, LETTERS.size() - 1);
  for (std::size_t k = 0; k < HIDDEN_RANDOM_CHARS; ++k) tag += LETTERS[pick(random)];
  return folder + NativeString(1, NativeChar{'.'}) + name + to_native(tag);
}

// The random letters of hidden names, different in every run and every process.
std::mt19937_64& hidden_name_random() {
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  return random;
}

// Creates the file new at a hidden name beside `target`, with the name it took.
Result<std::pair<NewFile, NativeString>, OsError> create_hidden_beside(const NativeString& target) {
  for (int tries = 1;; ++tries) {
    NativeString hidden = hidden_path_beside(target, hidden_name_random());
    auto file = NewFile::create(hidden);
    if (file) return std::pair(std::move(file).value(), std::move(hidden));
    if (file.error().kind != ErrorKind::AlreadyExists || tries == HIDDEN_NAME_TRIES) return Failure{file.error()};
  }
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

// One output of this run: its path as typed, the name it takes when complete, and the hidden
// file beside it where it is written until then. Paths and handle change only while the slot is
// Claimed.
struct OutputSlot {
  std::atomic<SlotState> state{SlotState::Free};
  std::string path;  // as typed
  NativeString target;
  NativeString hidden;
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
    if (slot.state.compare_exchange_strong(open, SlotState::Discarding)) slot.file->discard(slot.hidden);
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

// Makes the hidden file of `path` in a slot of its own, open until it is published or discarded.
// Its creation is the test that the folder takes new files: it fails as the output itself would.
std::optional<RunFailure> create_output(const std::string& path) {
  OutputSlot* slot = claim_slot();
  if (slot == nullptr) return RunFailure{"Too many output files", ExitStatus::Usage};
  NativeString target = to_native(path);
  auto created = create_hidden_beside(target);
  if (!created) {
    slot->state.store(SlotState::Free);
    return RunFailure{path + ": " + error_text(created.error()), ExitStatus::Failure};
  }
  slot->path = path;
  slot->target = std::move(target);
  slot->hidden = std::move(created->second);
  slot->file.emplace(std::move(created->first));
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

// Ends the slot's file: gives it its name when `publish`, otherwise removes it; then frees the
// slot. Nothing when an interruption took the slot first. A name taken meanwhile is an error, and
// the file is removed.
std::optional<OsError> close_output(OutputSlot& slot, bool publish) {
  SlotState open = SlotState::Open;
  if (!slot.state.compare_exchange_strong(open, SlotState::Claimed)) return std::nullopt;
  std::optional<OsError> error;
  if (publish) error = slot.file->publish(slot.hidden, slot.target);
  if (!publish || error) slot.file->discard(slot.hidden);
  slot.file.reset();
  slot.path.clear();
  slot.target.clear();
  slot.hidden.clear();
  slot.state.store(SlotState::Free);
  return error;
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
  const std::optional<OsError> published = close_output(*output, !error);
  if (published) error = error_text(*published);
  if (error) return RunFailure{path + ": " + *error, ExitStatus::Failure};
  return std::nullopt;
}

void discard_unfinished_outputs() noexcept {
  for (OutputSlot& slot : slots) static_cast<void>(close_output(slot, false));
}

std::vector<OwnFile> unfinished_outputs() {
  std::vector<OwnFile> files;
  for (const OutputSlot& slot : slots) {
    if (slot.state.load() == SlotState::Open) {
      files.push_back({split_folder_and_name(slot.hidden).name, slot.file->identity()});
    }
  }
  return files;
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
