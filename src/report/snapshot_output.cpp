/*
 * Writes the context's snapshot as JSON; its pointer must be set before the call.
 */
#include "report/snapshot_output.h"

#include "insights/snapshot.h"
#include "report/report_context.h"

namespace zds {

bool write_snapshot_output(const ReportContext& context, const TextSink& sink) {
  return write_snapshot_json(*context.snapshot, sink);
}

}  // namespace zds
