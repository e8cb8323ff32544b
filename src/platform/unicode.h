// UTF-8 and UTF-16 conversions. File names reach us from the OS in forms that need not be valid
// Unicode (unpaired surrogates on Windows, arbitrary bytes on Linux); every conversion here
// either reports that or replaces the bad parts by U+FFFD, never guesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zds {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// What stands for bytes that start no well-formed UTF-8 sequence: appends its text for the bytes
// at `at` to `out` and returns how many of them (at least one) that text stands for.
using IllFormedStandIn = std::size_t (*)(std::string_view bytes, std::size_t at, std::string& out);

// The bytes with every well-formed UTF-8 sequence kept as it is and `stand_in` called at each
// byte that starts none. The walk of utf8_lossy, snapshot keys and native names shown as text.
std::string replace_ill_formed_utf8(std::string_view bytes, IllFormedStandIn stand_in);

// The largest character boundary of valid UTF-8 text that is not above max_bytes.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max_bytes);

// UTF-16 to UTF-8, each unpaired surrogate becoming U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-16 to UTF-8, or nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// UTF-16 to the generalised UTF-8 called WTF-8: characters as in UTF-8, and each unpaired
// surrogate encoded like a character of its value, so that no unit is lost.
std::string utf16_to_wtf8(std::u16string_view units);

// Valid UTF-8 to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// Appends the UTF-8 form of a little-endian UTF-16 byte sequence of `count` units to `out`,
// unpaired surrogates becoming U+FFFD; false when there was any. Used on on-disk names, which
// are never aligned.
bool append_utf16le_as_utf8(const std::uint8_t* bytes, std::size_t count, std::string& out);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Appends the UTF-8 form of the character `c`.
void append_utf8(char32_t c, std::string& out);

// Decodes one character of valid UTF-8 at `pos`, advancing it.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// True when the bytes at `at` are a surrogate encoded like a character (WTF-8, which keeps the
// unpaired surrogates of Windows names): ED A0..BF 80..BF.
bool is_encoded_surrogate(std::string_view bytes, std::size_t at);

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or 0 when the bytes
// there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// How many bytes the two texts share at their start.
std::size_t shared_prefix_length(std::string_view a, std::string_view b);

}  // namespace zds
