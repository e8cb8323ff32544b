// The console report that ends every successful run: a summary block and three ranked lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "insights/breakdowns.h"
#include "model/totals.h"
#include "scanner/scan.h"

namespace zds {

// Base-1,024 size with one decimal: "512 B", "1.5 KB", "1024.0 KB", "2048.0 PB"; a total that
// reached 2^64 - 1 (SATURATED_BYTES) is "at least 16384.0 PB".
std::string format_size(std::uint64_t bytes);

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value);

// What the scan left out, as the summary block's "Skipped:" line says it ("6 mount points,
// 1,204 excluded entries"); empty when nothing was.
std::string skipped_text(const LeftOut& left_out);

// One line of a ranked list: size, share of the scanned total, kind and label.
std::string print_row(const EntryTree& tree, EntryId id, std::string_view label);

struct ReportInputs {
  std::string_view scan_path;  // as typed on the command line
  const ScanResult& scan;
  std::uint64_t sum_sort_ns;
  const ChildIndex& index;
  std::uint64_t top;
  bool on_terminal = false;  // names are escaped for a person's terminal (console_names.h)
  const Breakdowns* breakdowns = nullptr;  // the blocks of --by; none without the option
};

// The whole report as UTF-8 text with line-feed line ends.
std::string print_report(const ReportInputs& inputs);

}  // namespace zds
