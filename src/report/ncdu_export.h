// The ncdu JSON export (format version 1.2): the whole scan as nested folder arrays, which the
// interactive browsers ncdu and gdu import (`ncdu -f FILE`, `gdu -f FILE`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/entry_tree.h"
#include "model/totals.h"
#include "platform/text_sink.h"

namespace zds {

struct ReportContext;

struct NcduExportInputs {
  std::string_view scan_path;  // the root's name: the path as typed
  const EntryTree& tree;       // finalised
  const ChildIndex& index;     // the tree's child lists
  std::uint64_t timestamp;     // when the scan ran, in seconds since 1970
};

// Writes the export to `sink` in pieces of about 64 KiB, walking the tree with a stack of its
// own, so neither the text nor the depth of the tree costs memory or stack beyond the path to
// the current entry. False when the sink refused a piece.
bool write_ncdu_export(const NcduExportInputs& inputs, const TextSink& sink);

// The --ncdu output: the context's scan, named as typed, stamped with the time it started.
bool write_ncdu_export(const ReportContext& context, const TextSink& sink);

}  // namespace zds
