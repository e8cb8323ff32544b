#include "platform/arguments.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {

std::vector<Argument> process_arguments(int, char**) {
  // The narrow argv of the C runtime has already lost characters outside the code page, so
  // the wide command line is split again by the standard rules.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<Argument> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view raw = wide[i];
    const std::u16string units(raw.begin(), raw.end());
    const auto text = utf16_to_utf8(units);
    arguments.push_back(text ? Argument{*text, true} : Argument{utf16_to_utf8_lossy(units), false});
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace zds
