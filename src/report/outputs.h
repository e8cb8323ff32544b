// The outputs a run can write besides the console report, behind one interface: each is an
// option that names where it goes, the words the progress line shows while it is written, and
// a function that writes it from the report context into a sink. A new output is a file with its
// writer, one row here, and its documentation.
#pragma once

#include <span>
#include <string_view>

#include "platform/text_sink.h"
#include "report/report_context.h"

namespace zds {

// Writes an output from the context into `sink`; false when the sink refused a piece.
using ReportWriter = bool (*)(const ReportContext& context, const TextSink& sink);

struct ReportOutput {
  std::string_view option;     // the command-line option that names its file ("--json")
  const char* progress_words;  // what the progress line says is being written ("the JSON report")
  ReportWriter write;
  const char* saved_line = nullptr;  // when set, the console says so with the path once written
};

// Every output, in the order a run writes them: snapshot, JSON, CSV, ncdu, HTML, Parquet.
std::span<const ReportOutput> report_outputs();

}  // namespace zds
