/*
 * Turns names, paths and duplicate groups into text that a terminal shows without obeying it. The
 * tree and report functions all pass their strings through one escaper, which walks the bytes
 * once: valid UTF-8 is copied unless it is a control or reordering character, and everything else
 * becomes a visible backslash escape. Paths are escaped name by name and then joined, and the tree
 * and the report passed in stay unchanged.
 */
#include "cli/console_names.h"

#include <algorithm>

#include "platform/unicode.h"

namespace zds {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

void append_code_point(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}


// Characters that move the cursor, change the screen or reorder the text around them.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A surrogate encoded like a character (WTF-8): ED A0..BF 80..BF.
bool is_encoded_surrogate(std::string_view bytes, std::size_t at) {
  // The length test comes first, as it guards the two reads after it.
  return at + 2 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xED &&
         (static_cast<unsigned char>(bytes[at + 1]) & 0xE0) == 0xA0 &&
         (static_cast<unsigned char>(bytes[at + 2]) & 0xC0) == 0x80;
}

// The chain from the root down to `id`.
std::string joined_path(const EntryTree& tree, EntryId id) {
  // Collected from the entry up to the root, so it is walked in reverse below; id must not be
  // NO_PARENT, or back() would read an empty chain.
  std::vector<EntryId> chain;
  for (EntryId at = id; at != NO_PARENT; at = tree.parent(at)) chain.push_back(at);
  std::string raw = std::string(tree.name_of(chain.back()));
  std::string out = escape_for_terminal(raw);
  bool separate = !joins_without_separator(std::string_view(raw));
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    if (separate) out += PATH_SEPARATOR;
    out += terminal_name_of(tree, *it);
    separate = true;
  }
  return out;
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
        // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800.
        append_code_point(out, 0xD000 | (static_cast<char32_t>(bytes[at + 1] & 0x3F) << 6) |
                                   static_cast<char32_t>(bytes[at + 2] & 0x3F));
        at += 3;
      } else {
        append_hex_byte(out, lead);
        // Steps over one byte only, so a valid character right after a stray byte is still found.
        ++at;
      }
      continue;
    }
    std::size_t next = at;
    const char32_t c = decode_utf8(bytes, next);
    if (!is_control(c)) {
      out.append(bytes, at, length);
    } else if (c >= 0x07 && c <= 0x0D) {
      // Must precede the test for c < 0x80, which would write these as hex: 0x0A picks index 3,
      // giving \n.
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

std::string terminal_name_of(const EntryTree& tree, EntryId id) {
  const NativeString* native = tree.native_name_of(id);
  return escape_for_terminal(native != nullptr ? native_bytes(*native) : std::string(tree.name_of(id)));
}

std::string terminal_path_of(const EntryTree& tree, EntryId id) { return joined_path(tree, id); }

DuplicateReport terminal_duplicates(const DuplicateReport& report, std::uint64_t top) {
  DuplicateReport shown{{}, report.skipped, report.hardlinks_skipped};
  // The minimum is taken in 64 bits before the cast, so a huge top cannot be cut short where
  // size_t is narrower.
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
