/*
 * Asks Windows for the name's length first, then for its text.
 */
#include "platform/host_name.h"

#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {

std::string host_name() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  // On success size no longer counts the closing zero, so this cuts it off.
  name.resize(size);
  return utf16_to_utf8_lossy(std::u16string(name.begin(), name.end()));
}

}  // namespace zds
