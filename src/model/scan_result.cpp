#include "model/scan_result.h"

#include "platform/clock.h"

namespace zds {

void finalize_scan(ScanResult& result) {
  const Stopwatch sum_sort;
  result.index = finalize_totals(result.tree);
  result.sum_sort_ns = sum_sort.elapsed_nanoseconds();
  result.unreadable_folders = count_unreadable(result.tree);
}

}  // namespace zds
