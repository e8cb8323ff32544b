#include "cli/exclude_file.h"

#include <utility>

#include "platform/files.h"

namespace zds {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

Result<std::string, std::string> read_whole(const std::string& path) {
  auto file = InputFile::open(to_native(path));
  if (!file) return Failure{path + ": " + error_text(file.error())};
  std::string text;
  char buffer[8192];
  for (;;) {
    const auto got = file->read(buffer, sizeof buffer);
    if (!got) return Failure{path + ": " + error_text(got.error())};
    if (*got == 0) break;
    text.append(buffer, *got);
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
    if (starts_like_utf16(*text)) return Failure{file.path + ": not UTF-8 text (it starts as UTF-16 does)"};
    for (std::string& pattern : patterns_of_lines(*text)) patterns.push_back(std::move(pattern));
  }
  take_given_up_to(options.exclude.size());
  return patterns;
}

}  // namespace zds
