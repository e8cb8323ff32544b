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
  return utf16_to_wtf8(wide);
#else
  return native;
#endif
}

NativeString join_path(const NativeString& folder, const NativeString& name) {
  NativeString joined = folder;
  if (!joins_without_separator(std::basic_string_view<NativeChar>(folder))) {
    joined.push_back(static_cast<NativeChar>(PATH_SEPARATOR));
  }
  joined += name;
  return joined;
}

}  // namespace zds
