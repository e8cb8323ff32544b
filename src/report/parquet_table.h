// The Parquet table of a scan: one row per entry, the root included, for analytics engines
// (DuckDB, Spark, Trino) that collect the tables of many machines and many days. Each row
// carries the machine, the time and the root of its scan, so tables can be read together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/parquet_writer.h"
#include "model/entry_tree.h"
#include "model/totals.h"
#include "platform/text_sink.h"

namespace zds {

struct ReportContext;

struct ParquetTableInputs {
  std::string_view host;    // the machine's name
  std::string_view root;    // the scanned folder in one form (ScanProvenance::root)
  const EntryTree& tree;    // finalised
  const ChildIndex& index;  // the tree's child lists
  std::uint64_t scan_time;  // when the scan started, in seconds since 1970 (UTC)
  ParquetLimits limits{};
  // With --reclaimable, each entry's rule (ReclaimReport::entry_rules): the table gains a
  // `reclaimable` column. None without the option, and the table stays as it was.
  const std::vector<std::uint8_t>* reclaimable_rules = nullptr;
};

// Writes the table to `sink`: rows in tree order (each folder, then its entries in byte order
// of their names), a row group at a time. False when the sink refused bytes.
bool write_parquet_table(const ParquetTableInputs& inputs, const TextSink& sink);

// The --parquet output: the context's scan, every row naming the host its provenance holds.
bool write_parquet_table(const ReportContext& context, const TextSink& sink);

}  // namespace zds
