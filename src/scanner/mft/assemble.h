// The MFT scan's last stage: rebuilding the folder hierarchy, which NTFS stores only as a parent
// reference inside each name, as an entry tree rooted at record 5.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/entry_tree.h"
#include "platform/file_identity.h"
#include "scanner/mft/decode.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/secure.h"

namespace zds {

// How the files of an MFT read are identified, so that each identity is what the system reports
// of the file once it is opened: Windows gives the volume's serial number (its low 32 bits) and the
// file reference, sequence number included; the Linux drivers (ntfs3, ntfs-3g) give the mount's
// device number and the record number as the inode.
struct MftIdentities {
  enum class Form : std::uint8_t { Windows, LinuxDriver };
  Form form = Form::Windows;
  std::uint64_t volume = 0;  // Windows: the serial number from the boot sector; else the device number
};

// Leaves the files `files` out of the table as if the volume did not hold them: those whose
// identity, in the form `form` gives (its volume filled in), names a record of this volume in use.
void leave_out_files(MftRecordTable& table, const MftBitmap& bitmap, const MftIdentities& form,
                     std::span<const FileIdentity> files);

// The tree of every record reachable from record 5, numbered in path order. Of a file's names in
// the tree, the first in path order keeps its size and the others are EXTRA_LINK names paired
// with it. Empty (no root either) when record 5 is not in use. Keeps the space on disk when
// `sizes` asks (and the table recorded it), each file's identity when `identities` is given, and
// each entry's owner when `owners` (from $Secure) is given and the table recorded security ids.
EntryTree assemble_tree(const MftRecordTable& table, const MftBitmap& bitmap, std::string_view root_name,
                        const SizeColumns& sizes = {}, const std::optional<MftIdentities>& identities = {},
                        const SecurityOwners* owners = nullptr);

// How many records in use carry a security id that `owners` does not hold: damage of $Secure.
std::uint64_t unknown_security_ids(const MftRecordTable& table, const SecurityOwners& owners);

// How many names the tree should hold besides its root: every named record but the root itself,
// and every further name of a file (a folder's further names are left out by design). Any that
// the tree lacks were never reached from the root.
std::uint64_t names_to_place(const MftRecordTable& table, const MftBitmap& bitmap);

}  // namespace zds
