#include "scanner/mft/scan_mft.h"

#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "scanner/mft/assemble.h"
#include "scanner/mft/pipeline.h"

namespace zds {

Result<EntryTree, MftError> scan_mft_volume(Volume& volume, char letter, const SizeColumns& sizes) {
  return scan_mft_volume(volume, std::string(1, letter) + ":\\", SymlinkForms::NameSurrogates, sizes);
}

Result<EntryTree, MftError> scan_mft_volume(Volume& volume, std::string_view root_name, SymlinkForms symlinks,
                                            const SizeColumns& sizes, const std::optional<MftIdentities>& identities,
                                            ProgressCounters* progress, bool owners, const MftLeaveOut& leave_out) {
  // Allocation and thread start are the only things here that throw; either is the MFT path
  // failing, and the caller falls back to the walk like for any other failure.
  try {
    auto layout = locate_mft(volume);
    if (!layout) return Failure{layout.error()};
    auto table = read_and_decode(volume, layout.value(), symlinks, sizes.keep_disk_sizes, progress, owners);
    if (!table) return Failure{table.error()};
    // $Secure is read once, after the records: damage there is damage of the volume.
    std::optional<SecurityOwners> security;
    if (owners) {
      auto read = read_security_owners(volume, layout.value());
      if (!read) return Failure{read.error()};
      security = std::move(read).value();
      if (const std::uint64_t unknown = unknown_security_ids(table.value(), *security); unknown > 0) {
        return Failure{MftError::invalid("damaged $Secure (" + std::to_string(unknown) +
                                         (unknown == 1 ? " record's security id is" : " records' security ids are") +
                                         " not in it)")};
      }
    }
    std::optional<MftIdentities> form = identities;
    if (form && form->form == MftIdentities::Form::Windows) form->volume = layout->geometry.serial;
    if (!leave_out.files.empty()) {
      MftIdentities leave_out_form = leave_out.form;
      if (leave_out_form.form == MftIdentities::Form::Windows) leave_out_form.volume = layout->geometry.serial;
      leave_out_files(table.value(), layout->bitmap, leave_out_form, leave_out.files);
    }
    EntryTree tree = assemble_tree(table.value(), layout->bitmap, root_name, sizes, form,
                                   security ? &*security : nullptr);
    // An empty tree would end the run with nothing to show; as an error it sends the caller to
    // the walk. locate_mft already refuses a volume without its root, so this only guards.
    if (tree.len() == 0) return Failure{MftError::invalid("the root folder's record is not in use")};
    // A damaged MFT loses what it no longer describes without a trace, so any damage sends the
    // caller to the walk, which reads what the driver can and marks what it cannot.
    MftDamage damage = table->damage;
    damage.unplaced_names = names_to_place(table.value(), layout->bitmap) - (tree.len() - 1);
    if (damage.any()) return Failure{MftError::invalid(describe_damage(damage))};
    return tree;
  } catch (const std::bad_alloc&) {
    return Failure{MftError::invalid("out of memory reading the MFT")};
  } catch (const std::system_error& error) {  // std::thread's code is an errno value, not the system's
    return Failure{MftError::invalid("cannot start the reader thread: " + error.code().message())};
  }
}

}  // namespace zds
