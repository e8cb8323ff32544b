// The snapshot file of --snapshot: this scan's snapshot, in the format insights/snapshot.h keeps.
#pragma once

#include "platform/text_sink.h"

namespace zds {

struct ReportContext;

// Writes the context's snapshot (which the run made before any output) in pieces; false when the
// sink refused one.
bool write_snapshot_output(const ReportContext& context, const TextSink& sink);

}  // namespace zds
