/*
 * Recognises a path that names just a drive's root and builds the device path of a letter's
 * volume; UTF-8 is validated before any character is decoded.
 */
#include "platform/drive_letter.h"

#include "platform/unicode.h"

namespace zds {
namespace {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    if (!is_white_space(decode_utf8(text, pos))) break;
    begin = pos;
  }
  std::size_t end = text.size();
  // Text of white space alone leaves begin at the end, so this loop is skipped and the result is
  // empty.
  while (end > begin) {
    std::size_t start = end - 1;  // step back to the first byte of the last character
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_white_space(decode_utf8(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<char> drive_root_letter(std::string_view path) {
  if (!is_valid_utf8(path)) return std::nullopt;
  const std::string_view text = trim_white_space(path);
  // Sizes are bytes: "c:" has two and "c:\" three, while "c:\x" has four and is no root.
  if (text.size() != 2 && text.size() != 3) return std::nullopt;
  if (!is_ascii_letter(text[0]) || text[1] != ':') return std::nullopt;
  if (text.size() == 3 && text[2] != '\\' && text[2] != '/') return std::nullopt;
  // Lower case moves down by 32, so 'c' (99) gives 'C' (67).
  return static_cast<char>(text[0] >= 'a' ? text[0] - ('a' - 'A') : text[0]);
}

std::string volume_device_path(char letter) { return std::string("\\\\.\\") + letter + ':'; }

}  // namespace zds
