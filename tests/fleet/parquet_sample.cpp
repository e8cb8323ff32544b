// Writes the Parquet table of a folder in row groups and pages of a few rows each, so that the
// tests read tables of many of both without scanning hundreds of thousands of entries. Sizes
// on disk are kept, so that column is filled too.
// Usage: parquet_sample FOLDER NEW.parquet ROWS_PER_GROUP VALUES_PER_PAGE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/new_file.h"
#include "model/totals.h"
#include "model/wall_clock.h"
#include "report/parquet_table.h"
#include "scanner/scan.h"

int main(int argc, char** argv) {
  using namespace zds;
  if (argc != 5) {
    std::fputs("usage: parquet_sample FOLDER NEW.parquet ROWS_PER_GROUP VALUES_PER_PAGE\n", stderr);
    return 2;
  }
  ScanOptions options{SizeColumns{true, SizeMeasure::Length}};
  options.keep_owners = true;  // as --parquet keeps them on Linux
  ScanResult result = scan(to_native(argv[1]), options);
  const ChildIndex index = finalize_totals(result.tree);
  const ParquetLimits limits{static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                             static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)), 1024 * 1024};
  const ParquetTableInputs inputs{"sample", result.provenance.root, result.tree, index, unix_time_now(), limits};
  const auto failure = write_output(argv[2], [&](const TextSink& sink) { return write_parquet_table(inputs, sink); });
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->message.c_str());
    return 1;
  }
  return 0;
}
