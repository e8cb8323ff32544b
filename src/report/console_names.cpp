#include "report/console_names.h"

#include <algorithm>

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

// \u and four hexadecimal digits, or \U and eight beyond the first 65,536 code points.
void append_code_point(std::string& out, char32_t c) {
  const int digits = c > 0xFFFF ? 8 : 4;
  out += c > 0xFFFF ? "\\U" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

// The format characters (general category Cf, Unicode 15.1): invisible, so that a name holding
// one would print exactly like the name without it. The bidirectional controls are among them.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange FORMAT_CHARACTERS[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Characters that move the cursor, change the screen, reorder the text around them or do not
// show at all.
bool is_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xAD) return false;
  return std::any_of(std::begin(FORMAT_CHARACTERS), std::end(FORMAT_CHARACTERS),
                     [c](const CodeRange& range) { return c >= range.first && c <= range.last; });
}

}  // namespace

std::string escape_for_terminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) {
      if (is_encoded_surrogate(bytes, at)) {
        append_code_point(out, 0xD000 | (static_cast<char32_t>(bytes[at + 1] & 0x3F) << 6) |
                                   static_cast<char32_t>(bytes[at + 2] & 0x3F));
        at += 3;
      } else {
        append_hex_byte(out, lead);
        ++at;
      }
      continue;
    }
    std::size_t next = at;
    const char32_t c = decode_utf8(bytes, next);
    // A name may hold a backslash itself, which would then print like the escape it spells. On
    // Windows the backslash is the separator and in no name, so paths keep their look there.
    if (!IS_WINDOWS && c == '\\') {
      out += "\\\\";
      ++at;
      continue;
    }
    if (!is_escaped(c)) {
      out.append(bytes, at, length);
    } else if (c >= 0x07 && c <= 0x0D) {
      out += '\\';
      out += "abtnvfr"[c - 0x07];
    } else if (c < 0x80) {
      append_hex_byte(out, static_cast<unsigned char>(c));
    } else {
      append_code_point(out, c);
    }
    at = next;
  }
  return out;
}

std::string terminal_name_of(const EntryTree& tree, EntryId id) { return escape_for_terminal(tree.raw_name_of(id)); }

// Neither separator is ever escaped ("/" is in no name; "\\" only on Linux, where it is no
// separator), so escaping the joined path escapes each name as it stands.
std::string terminal_path_of(const EntryTree& tree, EntryId id) { return escape_for_terminal(tree.raw_path_of(id)); }

DuplicateReport terminal_duplicates(const DuplicateReport& report, std::uint64_t top) {
  DuplicateReport shown;
  shown.skipped = report.skipped;
  shown.changed_since_scan = report.changed_since_scan;
  shown.hardlinks_skipped = report.hardlinks_skipped;
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(top, report.groups.size()));
  for (std::size_t g = 0; g < kept; ++g) {
    DuplicateGroup group{{}, report.groups[g].size};
    for (const std::string& path : report.groups[g].paths) group.paths.push_back(escape_for_terminal(path));
    shown.groups.push_back(std::move(group));
  }
  // Only the count of the groups not shown matters to the block.
  shown.groups.resize(report.groups.size());
  return shown;
}

}  // namespace zds
