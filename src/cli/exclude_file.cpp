#include "cli/exclude_file.h"

#include <utility>

#include "platform/files.h"

namespace zds {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// A pattern file is a few lines; what passes this is no pattern file (/dev/zero never ends).
constexpr std::size_t MAX_PATTERN_FILE_BYTES = 16 * 1024 * 1024;

// The whole text of the file at `path`, or of standard input for "-". A failure names it.
Result<std::string, std::string> read_whole(const std::string& path) {
  const bool from_stdin = path == STANDARD_INPUT_PATH;
  const std::string shown = from_stdin ? "standard input" : path;
  auto file = from_stdin ? InputFile::standard_input() : InputFile::open(to_native(path));
  if (!file) return Failure{shown + ": " + error_text(file.error())};
  // Nobody types a pattern file: waiting for one would look like a hang.
  if (file->is_terminal()) return Failure{shown + ": a terminal, not a pattern file: pipe one in (< FILE) or name it"};
  std::string text;
  char buffer[8192];
  for (;;) {
    const auto got = file->read(buffer, sizeof buffer);
    if (!got) return Failure{shown + ": " + error_text(got.error())};
    if (*got == 0) break;
    text.append(buffer, *got);
    if (text.size() > MAX_PATTERN_FILE_BYTES) return Failure{shown + ": too large for a pattern file (16 MiB limit)"};
  }
  return text;
}

bool starts_like_utf16(std::string_view text) {
  return text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

}  // namespace

std::vector<std::string> patterns_of_lines(std::string_view text) {
  if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
  std::vector<std::string> patterns;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    patterns.emplace_back(line);
  }
  return patterns;
}

Result<std::vector<std::string>, std::string> exclude_patterns(const RunOptions& options) {
  std::vector<std::string> patterns;
  std::size_t given = 0;  // the --exclude patterns taken so far
  auto take_given_up_to = [&](std::size_t end) {
    for (; given < end; ++given) patterns.push_back(options.exclude[given]);
  };
  for (const ExcludeFile& file : options.exclude_files) {
    take_given_up_to(file.position);
    auto text = read_whole(file.path);
    if (!text) return Failure{text.error()};
    const std::string shown = file.path == STANDARD_INPUT_PATH ? "standard input" : file.path;
    if (starts_like_utf16(*text)) return Failure{shown + ": not UTF-8 text (it starts as UTF-16 does)"};
    // No name holds NUL, and UTF-16 without a byte-order mark holds one in nearly every character.
    if (text->find('\0') != std::string::npos) {
      return Failure{shown + ": not UTF-8 text (it holds NUL bytes, as UTF-16 does)"};
    }
    for (std::string& pattern : patterns_of_lines(*text)) patterns.push_back(std::move(pattern));
  }
  take_given_up_to(options.exclude.size());
  return patterns;
}

}  // namespace zds
