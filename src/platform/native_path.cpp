/*
 * Converts paths between UTF-8 and the system's own form, UTF-16 on Windows and plain bytes
 * elsewhere. The lossy conversions replace what is ill-formed, while native_bytes keeps it.
 */
#include "platform/native_path.h"

#include "platform/unicode.h"

namespace zds {

NativeString to_native(std::string_view utf8) {
#ifdef _WIN32
  const std::u16string wide = utf8_to_utf16(utf8);
  return NativeString(wide.begin(), wide.end());
#else
  return NativeString(utf8);
#endif
}

std::string from_native_lossy(const NativeString& native) {
#ifdef _WIN32
  const std::u16string wide(native.begin(), native.end());
  return utf16_to_utf8_lossy(wide);
#else
  return utf8_lossy(native);
#endif
}

std::string native_bytes(const NativeString& native) {
#ifdef _WIN32
  const std::u16string wide(native.begin(), native.end());
  // WTF-8 can encode an unpaired surrogate, so a name that is not valid UTF-16 keeps its exact
  // units.
  return utf16_to_wtf8(wide);
#else
  return native;
#endif
}

std::string lossy_text_of_native_bytes(std::string_view bytes) {
#ifdef _WIN32
  // WTF-8: a surrogate is encoded like a character (ED A0..BF 80..BF) and stands for one unit.
  return replace_ill_formed_utf8(bytes, [](std::string_view text, std::size_t at, std::string& out) -> std::size_t {
    out += "\xEF\xBF\xBD";
    // ED A0 80 thus becomes one U+FFFD, not three; other ill-formed input advances by a single
    // byte.
    return is_encoded_surrogate(text, at) ? 3 : 1;
  });
#else
  return utf8_lossy(bytes);
#endif
}

NativeString join_path(const NativeString& folder, const NativeString& name) {
  NativeString joined = folder;
  append_path_component(joined, name);
  return joined;
}

}  // namespace zds
