/*
 * Reads a file's owner as SID text and resolves such text to an account name. file_owner_id opens
 * the file, asks the handle for its owner and has sid_text format it; account_name parses the text
 * back into a binary SID and looks that up. Blocks the system allocates on the way are handed to
 * LocalMemory, which frees them on scope exit.
 */
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/owners.h"
#include "platform/unicode.h"
#include "platform/win32.h"

namespace zds {
namespace {

// Memory the security calls allocate, given back with LocalFree.
struct LocalMemory {
  HLOCAL memory = nullptr;
  LocalMemory() = default;
  // A copy would free the same block a second time.
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

std::string from_wide(const wchar_t* text, std::size_t length) {
  return utf16_to_utf8_lossy(std::u16string(text, text + length));
}

std::optional<std::string> sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  LocalMemory held;
  held.memory = text;
  return from_wide(text, std::wcslen(text));
}

}  // namespace

std::optional<std::string> file_owner_id(const NativeString& path) {
  // READ_CONTROL alone reads the security descriptor, which any file's owner and most readers
  // may; the link itself, never its target.
  const FileHandle handle(::CreateFileW(long_path_form(path).c_str(), READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return std::nullopt;
  PSID owner = nullptr;
  LocalMemory descriptor;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // owner points into this descriptor, so the descriptor must stay held until sid_text has made
  // its string.
  descriptor.memory = raw;
  if (owner == nullptr) return std::nullopt;
  return sid_text(owner);
}

bool owners_come_with_listings() { return false; }

std::string account_name(std::string_view owner_id) {
  PSID sid = nullptr;
  const std::u16string units = utf8_to_utf16(owner_id);
  const std::wstring wide(units.begin(), units.end());
  if (!::ConvertStringSidToSidW(wide.c_str(), &sid)) return std::string(owner_id);
  LocalMemory held;
  held.memory = sid;
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  ::LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
  // The first lookup has no buffers and only reports the sizes needed, terminating nulls included;
  // a name size still zero means the SID has no known account.
  if (name_size == 0) return std::string(owner_id);
  std::vector<wchar_t> name(name_size);
  std::vector<wchar_t> domain(domain_size + 1);
  if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    return std::string(owner_id);
  }
  // After success the sizes no longer count the null: a five-letter name needed 6 and now reports
  // 5.
  std::string account = from_wide(name.data(), name_size);
  if (domain_size == 0) return account;
  return from_wide(domain.data(), domain_size) + "\\" + account;
}

}  // namespace zds
