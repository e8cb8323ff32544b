// Who owns the files of an NTFS volume. Since NTFS 3.0 a file's $STANDARD_INFORMATION holds a
// security id (at 0x34 of its 72-byte value), and the volume's $Secure file (record 9) holds each
// distinct security descriptor once, in its $SDS stream, found by security id through the $SII
// index. Older volumes, and ntfs-3g without a user mapping, keep a $SECURITY_DESCRIPTOR attribute
// in the file's own record instead. The owner is the descriptor's owner SID, given as its text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/result.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/volume.h"

namespace zds {

inline constexpr std::uint64_t SECURE_RECORD = 9;

// The owner SID's text of every security id that $SII names.
using SecurityOwners = std::unordered_map<std::uint32_t, std::string>;

// The text of a SID ("S-1-5-21-…-1001"); none when the bytes hold no whole SID.
std::optional<std::string> sid_text(std::span<const std::uint8_t> sid);

// The owner SID's text of a self-relative security descriptor; none when it names no owner or
// its owner does not lie inside it.
std::optional<std::string> descriptor_owner(std::span<const std::uint8_t> descriptor);

// Reads $Secure once: every $SII entry (its index root and its index blocks in use) and the
// descriptor each points to in $SDS. Anything that does not hold together (an entry or a
// descriptor out of bounds, an entry whose $SDS header names another id, an index block that
// fails its fix-up) is an error that names the damage, as damage elsewhere in the MFT is.
Result<SecurityOwners, MftError> read_security_owners(Volume& volume, const MftLayout& layout);

}  // namespace zds
