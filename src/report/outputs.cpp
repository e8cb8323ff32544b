#include "report/outputs.h"

#include "report/csv_report.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "report/parquet_table.h"
#include "report/snapshot_output.h"

namespace zds {
namespace {

// The snapshot first: a comparison in a later run reads it, and its line on the console comes
// before any block the analyses print.
constexpr ReportOutput OUTPUTS[] = {
    {"--snapshot", "the snapshot", write_snapshot_output, "Snapshot saved: "},
    {"--json", "the JSON report", write_json_report},
    {"--csv", "the CSV report", write_csv_report},
    {"--ncdu", "the ncdu export", write_ncdu_export},
    {"--html", "the HTML report", write_html_report},
    {"--parquet", "the Parquet table", write_parquet_table},
};

}  // namespace

std::span<const ReportOutput> report_outputs() { return OUTPUTS; }

}  // namespace zds
