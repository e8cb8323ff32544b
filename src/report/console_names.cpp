#include "report/console_names.h"

#include <algorithm>

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace zds {
namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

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

// The characters that show as nothing, or as a blank that a person cannot tell from a space: the
// format characters (general category Cf), every other default-ignorable code point (fillers
// such as U+3164 and U+115F, variation selectors, the tag block) and the separators (Zl, Zp, and
// every Zs but the space itself), as Unicode 15.1 lists them. A name holding one would print
// exactly like a name without it, or like one holding a space. Sorted, for a binary search.
struct CodeRange {
  char32_t first;
  char32_t last;
};
constexpr CodeRange INVISIBLE_CHARACTERS[] = {
    {0xA0, 0xA0},       {0xAD, 0xAD},       {0x34F, 0x34F},     {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x115F, 0x1160},
    {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Characters that move the cursor, change the screen, reorder the text around them or do not
// show at all.
bool is_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xA0) return false;
  const auto* after = std::upper_bound(std::begin(INVISIBLE_CHARACTERS), std::end(INVISIBLE_CHARACTERS), c,
                                       [](char32_t value, const CodeRange& range) { return value < range.first; });
  return after != std::begin(INVISIBLE_CHARACTERS) && c <= std::prev(after)->last;
}

// The Windows form: "<U+" and four to six upper-case hexadecimal digits, or "<0x" and two for a
// byte that is not UTF-8, then ">". No Windows name holds "<" or ">", so that every escape reads
// one way even beside the separator "\\", which the backslash form could not promise there.
void append_bracketed_code_point(std::string& out, char32_t c) {
  out += "<U+";
  int digits = 4;
  while (digits < 6 && (c >> (4 * digits)) != 0) ++digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX_UPPER[(c >> shift) & 0xF];
  out += '>';
}

void append_bracketed_byte(std::string& out, unsigned char byte) {
  out += "<0x";
  out += HEX_UPPER[byte >> 4];
  out += HEX_UPPER[byte & 0xF];
  out += '>';
}

}  // namespace

std::string escape_in_form(std::string_view bytes, EscapeForm form) {
  const bool bracketed = form == EscapeForm::Bracketed;
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length == 0) {
      if (is_encoded_surrogate(bytes, at)) {
        const char32_t surrogate = 0xD000 | (static_cast<char32_t>(bytes[at + 1] & 0x3F) << 6) |
                                   static_cast<char32_t>(bytes[at + 2] & 0x3F);
        bracketed ? append_bracketed_code_point(out, surrogate) : append_code_point(out, surrogate);
        at += 3;
      } else {
        bracketed ? append_bracketed_byte(out, lead) : append_hex_byte(out, lead);
        ++at;
      }
      continue;
    }
    std::size_t next = at;
    const char32_t c = decode_utf8(bytes, next);
    // A name may hold a backslash itself, which would then print like the escape it spells. The
    // bracketed form needs no such care: "<" is in no name where it is used.
    if (!bracketed && c == '\\') {
      out += "\\\\";
      ++at;
      continue;
    }
    if (!is_escaped(c)) {
      out.append(bytes, at, length);
    } else if (bracketed) {
      append_bracketed_code_point(out, c);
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

std::string escape_for_terminal(std::string_view bytes) {
  return escape_in_form(bytes, IS_WINDOWS ? EscapeForm::Bracketed : EscapeForm::Backslash);
}

std::string terminal_name_of(const EntryTree& tree, EntryId id) { return escape_for_terminal(tree.raw_name_of(id)); }

// Neither separator is ever escaped ("/" is in no name; "\\" only on Linux, where it is no
// separator and in the backslash form), so escaping the joined path escapes each name as it stands.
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
