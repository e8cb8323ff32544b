#include "scanner/mft/assemble.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <unordered_map>
#include <vector>
#include <utility>
#include <vector>

#include "model/child_lists.h"
#include "model/hard_links.h"
#include "model/path_order.h"
#include "platform/native_path.h"

namespace zds {
namespace {

// The slot of slot i's parent directory record, or NO_LIST when it has none we can use.
std::uint32_t parent_slot(const MftRecordTable& table, const MftBitmap& bitmap, std::uint32_t root, std::uint32_t i) {
  const std::uint32_t parent = table.parent_record[i];
  if (i == root || table.name_space[i] == NO_NAME || parent == NO_RECORD || !bitmap.is_in_use(parent)) return NO_LIST;
  return bitmap.dense_index(parent);
}

// Children of every slot: slot p's children are children[starts[p] .. starts[p + 1]), in
// ascending slot order, which is ascending record order.
struct ChildLists {
  Column<std::uint32_t> starts;
  Column<std::uint32_t> children;
};

ChildLists child_lists(const MftRecordTable& table, const MftBitmap& bitmap, std::uint32_t root) {
  ChildLists lists;
  build_child_lists(
      table.slots(), table.slots(), [&](std::uint32_t i) { return parent_slot(table, bitmap, root, i); }, lists.starts,
      lists.children);
  return lists;
}

std::string_view name_of(const MftRecordTable& table, std::uint32_t slot) {
  return std::string_view(table.name_buffer).substr(table.name_start[slot], table.name_length[slot]);
}

// Keeps the real name of an entry whose name is shown with U+FFFD, so that it can be opened. Only
// Windows opens files by UTF-16 names; elsewhere a volume's names reach us through its driver.
void keep_raw_name(const MftRecordTable& table, std::uint32_t name_start, EntryId id, EntryTree& tree) {
  if constexpr (sizeof(NativeChar) == sizeof(char16_t)) {
    if (table.raw_names.empty()) return;
    const auto raw = table.raw_names.find(name_start);
    if (raw != table.raw_names.end()) tree.set_native_name(id, NativeString(raw->second.begin(), raw->second.end()));
  }
}

// A file's length and the space it takes (0 where the table did not record it).
EntrySizes sizes_of(const MftRecordTable& table, std::uint32_t slot) {
  return {table.data_size[slot], table.disk_size.empty() ? 0 : table.disk_size[slot]};
}

// The identity of each slot's file as the system reports it when the file is opened; only built
// when a scan keeps identities.
class SlotIdentities {
 public:
  SlotIdentities(const MftRecordTable& table, const MftBitmap& bitmap, const std::optional<MftIdentities>& form)
      : table_(table), form_(form) {
    if (!form_) return;
    // A slot is the rank of its record among the records in use.
    record_of_.reserve(table.slots());
    for (std::size_t word = 0; word < bitmap.words.size() && record_of_.size() < table.slots(); ++word) {
      for (std::uint64_t bits = bitmap.words[word]; bits != 0; bits &= bits - 1) {
        record_of_.push_back(word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
      }
    }
  }

  void set(EntryTree& tree, EntryId id, std::uint32_t slot) const {
    if (!form_ || slot >= record_of_.size()) return;
    if (form_->form == MftIdentities::Form::Windows) {
      tree.set_identity(id, {form_->volume & 0xFFFF'FFFF, std::uint64_t{table_.sequence[slot]} << 48 | record_of_[slot]});
    } else {
      tree.set_identity(id, {form_->volume, record_of_[slot]});
    }
  }

 private:
  const MftRecordTable& table_;
  const std::optional<MftIdentities>& form_;
  std::vector<std::uint64_t> record_of_;
};

// Each entry's owner, from its record's security id: each distinct id is looked up once, and the
// tree's owner table gets each SID once.
class SlotOwners {
 public:
  SlotOwners(const MftRecordTable& table, const SecurityOwners* owners) : table_(table), owners_(owners) {}

  void set(EntryTree& tree, EntryId id, std::uint32_t slot) {
    if (owners_ == nullptr || table_.security_id.empty()) return;
    const std::uint32_t security_id = table_.security_id[slot];
    if (security_id == 0) return;  // an old-style record without one: no known owner
    if (security_id != last_id_) {
      last_id_ = security_id;
      const auto [it, added] = owner_of_id_.try_emplace(security_id, NO_OWNER);
      if (added) it->second = lookup(tree, security_id);
      last_owner_ = it->second;
    }
    tree.set_owner(id, last_owner_);
  }

 private:
  std::uint32_t lookup(EntryTree& tree, std::uint32_t security_id) const {
    if ((security_id & OWN_DESCRIPTOR) != 0) {
      return tree.owners().add(table_.own_descriptor_owners[security_id & ~OWN_DESCRIPTOR]);
    }
    const auto found = owners_->find(security_id);
    return found == owners_->end() ? NO_OWNER : tree.owners().add(found->second);
  }

  const MftRecordTable& table_;
  const SecurityOwners* owners_;
  std::unordered_map<std::uint32_t, std::uint32_t> owner_of_id_;
  std::uint32_t last_id_ = 0;
  std::uint32_t last_owner_ = NO_OWNER;
};

// `entry_of` holds the entry of every slot in the tree, files included; a file's slot ends up
// holding its first name placed, with which each further name is paired. A file whose primary
// name did not reach the tree keeps its size under the first further name that did.
void add_extra_links(const MftRecordTable& table, const MftBitmap& bitmap, const SlotIdentities& identities,
                     SlotOwners& owners, Column<EntryId>& entry_of, EntryTree& tree) {
  for (const NameLink& link : table.links) {
    if (table.is_dir[link.dense] != 0) continue;  // a folder appears once, under its primary name
    if (!bitmap.is_in_use(link.parent_record)) continue;
    const EntryId parent = entry_of[bitmap.dense_index(link.parent_record)];
    if (parent == NO_PARENT || !tree.is_folder(parent)) continue;  // that folder is not in the tree
    const std::string_view name = std::string_view(table.name_buffer).substr(link.name_start, link.name_length);
    EntryId& first = entry_of[link.dense];
    const EntryId id = tree.add_entry(parent, name, sizes_of(table, link.dense), table.mtime[link.dense],
                                      first == NO_PARENT ? 0 : EXTRA_LINK);
    keep_raw_name(table, link.name_start, id, tree);
    identities.set(tree, id, link.dense);
    owners.set(tree, id, link.dense);
    if (first == NO_PARENT) {
      first = id;
    } else {
      tree.add_link(id, first);
    }
  }
}

}  // namespace

void leave_out_files(MftRecordTable& table, const MftBitmap& bitmap, const MftIdentities& form,
                     std::span<const FileIdentity> files) {
  constexpr std::uint64_t RECORD_BITS = 0xFFFF'FFFF'FFFF;
  std::vector<std::uint32_t> slots;
  for (const FileIdentity& file : files) {
    const bool windows = form.form == MftIdentities::Form::Windows;
    if (file.volume != (windows ? form.volume & 0xFFFF'FFFF : form.volume)) continue;
    const std::uint64_t record = windows ? file.index & RECORD_BITS : file.index;
    if (!bitmap.is_in_use(record)) continue;
    const std::uint32_t slot = bitmap.dense_index(record);
    if (slot >= table.slots()) continue;
    // A Windows identity carries the sequence number: a record since reused is another file.
    if (windows && file.index >> 48 != table.sequence[slot]) continue;
    if (table.is_dir[slot] == 0) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end());
  leave_out_slots(table, slots);
}

EntryTree assemble_tree(const MftRecordTable& table, const MftBitmap& bitmap, std::string_view root_name,
                        const SizeColumns& sizes, const std::optional<MftIdentities>& identities,
                        const SecurityOwners* owners) {
  EntryTree tree;
  if (owners != nullptr) tree.keep_owners();
  if (sizes.keep_disk_sizes) tree.keep_disk_sizes(sizes.measure);
  if (identities) tree.keep_identities();
  if (bitmap.words.empty() || !bitmap.is_in_use(ROOT_RECORD)) return tree;
  const std::uint32_t root = bitmap.dense_index(ROOT_RECORD);
  const ChildLists lists = child_lists(table, bitmap, root);

  // Every slot and extra name can become one entry, and every name is already in the buffer.
  tree.reserve(std::size_t{table.slots()} + table.links.size() + 1, table.name_buffer.size() + root_name.size());
  const SlotIdentities slot_identities(table, bitmap, identities);
  SlotOwners slot_owners(table, owners);
  Column<EntryId> entry_of;
  entry_of.assign(table.slots(), NO_PARENT);
  std::deque<std::pair<std::uint32_t, EntryId>> queue;
  entry_of[root] = tree.add_entry(NO_PARENT, root_name, 0, NO_TIME, FOLDER);
  queue.emplace_back(root, entry_of[root]);
  // Every slot sits in at most one child list and the root in none, so each folder is queued at
  // most once and a cycle of parent references is simply never reached.
  while (!queue.empty()) {
    const auto [parent, parent_id] = queue.front();
    queue.pop_front();
    for (std::uint32_t at = lists.starts[parent]; at < lists.starts[parent + 1]; ++at) {
      const std::uint32_t k = lists.children[at];
      const bool is_dir = table.is_dir[k] != 0;
      const EntryId id = tree.add_entry(parent_id, name_of(table, k), is_dir ? EntrySizes{} : sizes_of(table, k),
                                        table.mtime[k], is_dir ? FOLDER : 0);
      keep_raw_name(table, table.name_start[k], id, tree);
      if (!is_dir) slot_identities.set(tree, id, k);
      slot_owners.set(tree, id, k);
      entry_of[k] = id;
      if (is_dir) queue.emplace_back(k, id);
    }
  }
  add_extra_links(table, bitmap, slot_identities, slot_owners, entry_of, tree);
  // The record's first name is an accident of the order of its attributes; the name that keeps
  // the size is the first in path order, as the walk of the same volume chooses it.
  keep_first_in_path_order(tree);
  number_in_path_order(tree);
  return tree;
}

std::uint64_t unknown_security_ids(const MftRecordTable& table, const SecurityOwners& owners) {
  std::uint64_t unknown = 0;
  std::uint32_t last_known = 0;
  for (std::uint32_t slot = 0; slot < table.security_id.size(); ++slot) {
    const std::uint32_t id = table.security_id[slot];
    if (id == 0 || id == last_known || (id & OWN_DESCRIPTOR) != 0 || table.name_space[slot] == NO_NAME) continue;
    if (owners.contains(id)) {
      last_known = id;
    } else {
      ++unknown;
    }
  }
  return unknown;
}

std::uint64_t names_to_place(const MftRecordTable& table, const MftBitmap& bitmap) {
  std::uint64_t count = 0;
  for (std::uint32_t i = 0; i < table.slots(); ++i) count += table.name_space[i] != NO_NAME ? 1u : 0u;
  if (bitmap.is_in_use(ROOT_RECORD) && table.name_space[bitmap.dense_index(ROOT_RECORD)] != NO_NAME) --count;
  for (const NameLink& link : table.links) count += table.is_dir[link.dense] == 0 ? 1u : 0u;
  return count;
}

}  // namespace zds
