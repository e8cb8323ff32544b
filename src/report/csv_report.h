// The CSV report: every entry of the scan, one row each, for spreadsheets and scripts.
#pragma once

#include <string>
#include <string_view>

#include "model/entry_tree.h"
#include "platform/text_sink.h"

namespace zds {

struct ReportContext;

// The CSV report: byte-order mark, CR LF line ends, "Path,Kind,Bytes", then every entry but the
// root in id order, paths always quoted and protected against formula injection. In pieces, as
// the JSON report.
// `for_terminal`: the report goes to a person's terminal, so paths are the real names escaped as
// the console escapes them (console_names.h), which no name can make drive the terminal.
bool write_csv_report(const EntryTree& tree, const TextSink& sink, bool for_terminal = false);

// The --csv output: every entry of the context's scan, escaped when it goes to a terminal.
bool write_csv_report(const ReportContext& context, const TextSink& sink);

// A path that a spreadsheet would read as a formula (first character after leading white space
// is =, +, - or @) gets an apostrophe in front; any other path is returned unchanged.
std::string protect_csv_cell(std::string_view path);

}  // namespace zds
