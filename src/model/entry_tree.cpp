/*
 * Stores the entries of a scan as rows spread over parallel columns, and turns an entry id back
 * into a path by climbing parent ids to the root. Each added entry appends one value to every kept
 * column, so an id is simply a row index and the optional columns must be switched on before the
 * first entry. Paths come in three forms: display text, raw bytes and the native form, the last
 * two preferring a kept native name over the stored UTF-8. Renumbering moves the rows and then
 * rewrites every place where an old id is held as a value.
 */
#include "model/entry_tree.h"

#include <algorithm>
#include <tuple>

#include "platform/native_path.h"
#include "platform/unicode.h"

namespace zds {

EntryId EntryTree::add_entry(EntryId parent, std::string_view name, EntrySizes sizes, std::uint32_t modified,
                             std::uint8_t flags) {
  // The cut comes first because the limit check and the 16-bit length column both depend on the
  // shortened size, at most 65,535. The check precedes the first push, so a throw leaves no column
  // longer than another.
  const std::size_t kept = utf8_floor_boundary(name, MAX_NAME_BYTES);
  // One comparison per entry keeps every offset within 32 bits.
  if (names_.size() + kept > name_limit_) throw TooManyNames();
  const auto id = static_cast<EntryId>(parent_.size());
  parent_.push_back(parent);
  size_.push_back(sizes.length);
  if (keeps_disk_sizes_) disk_size_.push_back(sizes.on_disk);
  // A placeholder row keeps this column level with parent_; set_identity writes to an existing row
  // and would otherwise index past the end.
  if (keeps_identities_) identities_.push_back(FileIdentity{});
  if (keeps_owners_) owners_column_.push_back(NO_OWNER);
  modified_.push_back(modified);
  flags_.push_back(flags);
  // The offset is taken before the bytes are appended. With 2 bytes already held, a new name "sub"
  // gets offset 2 and length 3, and the buffer grows to 5.
  name_offset_.push_back(static_cast<std::uint32_t>(names_.size()));
  name_len_.push_back(static_cast<std::uint16_t>(kept));
  names_.append(name.data(), kept);
  return id;
}

// Rows already present are not filled in, so on a tree with entries disk_size_ would stay shorter
// than the other columns.
void EntryTree::keep_disk_sizes(SizeMeasure measure) {
  keeps_disk_sizes_ = true;
  measure_ = measure;
}

void EntryTree::sort_links() {
  std::sort(links_.begin(), links_.end(), [](const Link& a, const Link& b) { return a.link < b.link; });
}

void EntryTree::reserve(std::size_t entries, std::size_t name_bytes) {
  parent_.reserve(entries);
  size_.reserve(entries);
  // Optional columns get room only if their keep call came before this one.
  if (keeps_disk_sizes_) disk_size_.reserve(entries);
  if (keeps_identities_) identities_.reserve(entries);
  if (keeps_owners_) owners_column_.reserve(entries);
  modified_.reserve(entries);
  flags_.reserve(entries);
  name_offset_.reserve(entries);
  name_len_.reserve(entries);
  names_.reserve(name_bytes);
}

std::string EntryTree::path_of(EntryId id) const {
  std::string path;
  std::vector<EntryId> scratch;
  append_path(id, path, scratch);
  return path;
}

void EntryTree::append_path(EntryId id, std::string& out, std::vector<EntryId>& scratch) const {
  scratch.clear();
  // The chain runs from the entry up to the root, so the root is last and the path is built by
  // walking it backwards. The id must be a real entry: NO_PARENT would leave the chain empty and
  // back() undefined.
  for (EntryId at = id; at != NO_PARENT; at = parent_[at]) scratch.push_back(at);
  const std::size_t start = out.size();
  out += name_of(scratch.back());
  if (PATH_SEPARATOR == '\\' && scratch.size() > 1) {
    // Windows takes "/" for "\\" too: below a root typed "d:/sub" the path has one separator,
    // "d:\\sub\\deeper", never "d:/sub\\deeper". The root alone stays as typed.
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '/', '\\');
  }
  for (auto it = scratch.rbegin() + 1; it != scratch.rend(); ++it) append_path_component(out, name_of(*it), start);
}

void keep_real_root_name(EntryTree& tree, const NativeString& path) {
  if (!is_valid_utf8(native_bytes(path))) tree.set_native_name(0, path);
}

std::string EntryTree::raw_name_of(EntryId id) const {
  const NativeString* native = native_name_of(id);
  return native != nullptr ? native_bytes(*native) : std::string(name_of(id));
}

std::string EntryTree::raw_path_of(EntryId id) const {
  if (native_names_.empty()) return path_of(id);
  std::vector<EntryId> chain;
  for (EntryId at = id; at != NO_PARENT; at = parent_[at]) chain.push_back(at);
  std::string path = raw_name_of(chain.back());
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) append_path_component(path, raw_name_of(*it));
  return path;
}

// The name need not belong to any entry; only the parent must be in the tree.
std::string EntryTree::path_below(EntryId parent, std::string_view name) const {
  std::string path = path_of(parent);
  append_path_component(path, name);
  return path;
}

void EntryTree::set_native_name(EntryId id, NativeString native_name) {
  native_names_.insert_or_assign(id, std::move(native_name));
}

NativeString EntryTree::native_path_of(EntryId id) const {
  std::vector<EntryId> chain;
  for (EntryId at = id; at != NO_PARENT; at = parent_[at]) chain.push_back(at);
  // The root's text is chosen in order: the path the scan used, then the native name kept for the
  // root, then its UTF-8 name converted.
  NativeString path = root_native_path_;
  if (path.empty()) {
    const auto root = native_names_.find(chain.back());
    path = root != native_names_.end() ? root->second : to_native(name_of(chain.back()));
  }
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    const auto native = native_names_.find(*it);
    append_path_component(path, native != native_names_.end() ? native->second : to_native(name_of(*it)));
  }
  return path;
}

namespace {

// Moves every value of `columns` from place i to place new_id[i], following each cycle of the
// permutation once, so that a column is never copied whole: renumbering a tree of millions of
// entries costs a bit per entry beside the permutation.
template <class... Columns>
void permute_in_place(std::span<const EntryId> new_id, Columns&... columns) {
  // With new_id {0, 2, 3, 1}, row 0 stays; from 1, old row 1 lands in place 2, old 2 in 3 and old
  // 3 in 1, which closes the cycle. A repeated target could keep the walk from ever returning to
  // its start, so new_id must be a true permutation.
  std::vector<bool> placed(new_id.size(), false);
  for (std::size_t start = 0; start < new_id.size(); ++start) {
    if (placed[start] || new_id[start] == start) continue;
    auto carried = std::make_tuple(columns[start]...);
    std::size_t at = start;
    do {
      const std::size_t to = new_id[at];
      // Each swap drops the carried row into its new place and picks up the row that was there, so
      // one spare row is enough for a whole cycle.
      std::apply([&](auto&... values) { (std::swap(values, columns[to]), ...); }, carried);
      placed[to] = true;
      at = to;
    } while (at != start);
  }
}

template <class Sequence>
std::uint64_t reserved_bytes(const Sequence& values) {
  // sizeof does not evaluate values[0], so an empty sequence is fine here.
  return std::uint64_t{values.capacity()} * sizeof(values[0]);
}

}  // namespace

void EntryTree::renumber(std::span<const EntryId> new_id) {
  // Columns the tree does not keep are empty and must not be passed, since the permutation indexes
  // every column it is given. Hence one call for each combination.
  if (keeps_disk_sizes_ && keeps_identities_) {
    permute_in_place(new_id, parent_, size_, modified_, flags_, name_offset_, name_len_, disk_size_, identities_);
  } else if (keeps_disk_sizes_) {
    permute_in_place(new_id, parent_, size_, modified_, flags_, name_offset_, name_len_, disk_size_);
  } else if (keeps_identities_) {
    permute_in_place(new_id, parent_, size_, modified_, flags_, name_offset_, name_len_, identities_);
  } else {
    permute_in_place(new_id, parent_, size_, modified_, flags_, name_offset_, name_len_);
  }
  if (keeps_owners_) permute_in_place(new_id, owners_column_);
  // The rows have moved but still hold old parent ids. If entry 1 became 2, a child's parent value
  // 1 becomes 2 here; the root's NO_PARENT is no index into new_id and is left alone.
  for (std::size_t i = 0; i < parent_.size(); ++i) {
    if (parent_[i] != NO_PARENT) parent_[i] = new_id[parent_[i]];
  }
  if (!native_names_.empty()) {
    // A second map avoids collisions: giving entry 1 the key 2 in place could meet the old entry 2
    // before it has moved.
    std::unordered_map<EntryId, NativeString> renamed;
    for (auto& [id, name] : native_names_) renamed.emplace(new_id[id], std::move(name));
    native_names_ = std::move(renamed);
  }
  for (Link& link : links_) link = {new_id[link.link], new_id[link.first]};
  // Mapping the ids can break the ascending order that links() promises.
  sort_links();
  left_out_.renumber(new_id);
}

std::uint64_t EntryTree::native_names_bytes() const {
  // A node holds the next node's address and the pair; a name longer than the string's own
  // buffer has a block of its own as well.
  if (native_names_.empty()) return 0;
  const std::size_t inline_capacity = NativeString().capacity();
  std::uint64_t bytes = std::uint64_t{native_names_.bucket_count()} * sizeof(void*);
  for (const auto& [id, name] : native_names_) {
    bytes += sizeof(void*) + sizeof(std::pair<const EntryId, NativeString>);
    // The extra character is the string's terminator, which capacity() leaves out.
    if (name.capacity() > inline_capacity) bytes += (std::uint64_t{name.capacity()} + 1) * sizeof(NativeChar);
  }
  return bytes;
}

std::uint64_t EntryTree::memory_bytes() const {
  return reserved_bytes(parent_) + reserved_bytes(size_) + reserved_bytes(disk_size_) + reserved_bytes(identities_) +
         reserved_bytes(modified_) +
         reserved_bytes(flags_) + reserved_bytes(name_offset_) + reserved_bytes(name_len_) + reserved_bytes(names_) + reserved_bytes(links_) +
         reserved_bytes(hard_link_candidates_.several_names) + reserved_bytes(hard_link_candidates_.file_numbers) +
         reserved_bytes(hard_link_candidates_.folders) +
         native_names_bytes() + left_out_.memory_bytes() + reserved_bytes(owners_column_) +
         (keeps_owners_ ? owners_.memory_bytes() : 0);
}

}  // namespace zds
