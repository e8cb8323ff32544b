/*
 * Reads a file's owner as decimal uid text with lstat and turns such text into a user name through
 * the passwd database, handing the text back unchanged whenever no name comes of it.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/owners.h"

namespace zds {

std::optional<std::string> file_owner_id(const NativeString& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_uid);
}

bool owners_come_with_listings() { return true; }

std::string account_name(std::string_view owner_id) {
  uid_t uid = 0;
  const auto parsed = std::from_chars(owner_id.data(), owner_id.data() + owner_id.size(), uid);
  // A SID (from an NTFS volume's own records) or anything else that is no uid names itself.
  if (parsed.ec != std::errc() || parsed.ptr != owner_id.data() + owner_id.size()) return std::string(owner_id);
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd entry{};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles from 4096 bytes up to 1 MiB; at that
    // size the error falls through and the id is returned.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0') {
      return std::string(owner_id);
    }
    return found->pw_name;
  }
}

}  // namespace zds
