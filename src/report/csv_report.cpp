#include "report/csv_report.h"

#include <vector>

#include "insights/json_text.h"
#include "model/totals.h"
#include "platform/text_sink.h"
#include "platform/unicode.h"
#include "report/console_names.h"
#include "report/report_context.h"

namespace zds {
namespace {

// Whether a spreadsheet would read the path as a formula: its first character after leading
// white space is =, +, - or @.
bool starts_like_formula(std::string_view path) {
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(path, next))) break;
    pos = next;
  }
  return pos < path.size() && (path[pos] == '=' || path[pos] == '+' || path[pos] == '-' || path[pos] == '@');
}

// Appends `text` with every double quote doubled, copying the runs between quotes whole.
void append_csv_quoted(std::string& out, std::string_view text) {
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos; text.remove_prefix(quote + 1)) {
    out.append(text.substr(0, quote + 1));
    out += '"';
  }
  out.append(text);
}

}  // namespace

std::string protect_csv_cell(std::string_view path) {
  return starts_like_formula(path) ? "'" + std::string(path) : std::string(path);
}

bool write_csv_report(const EntryTree& tree, const TextSink& sink, bool for_terminal) {
  std::string out = tree.measure() == SizeMeasure::OnDisk ? "\xEF\xBB\xBFPath,Kind,Bytes on disk\r\n"
                                                          : "\xEF\xBB\xBFPath,Kind,Bytes\r\n";
  Pieces pieces(out, sink);
  std::string path;
  std::vector<EntryId> scratch;
  for (EntryId id = 1; id < tree.len(); ++id) {
    path.clear();
    if (for_terminal) {
      path = terminal_path_of(tree, id);
    } else {
      tree.append_path(id, path, scratch);
    }
    out += starts_like_formula(path) ? "\"'" : "\"";
    append_csv_quoted(out, path);
    // The Kind says what the Parquet table's kind says: a FIFO, socket or device node is "other".
    out += tree.is_folder(id) ? "\",directory," : (tree.flags(id) & NOT_REGULAR) != 0 ? "\",other," : "\",file,";
    // An extra name of a hard-linked file holds no bytes of its own: the file rows add up to
    // the total, as the folder rows do.
    append_decimal(out, tree.counted_size(id));
    out += "\r\n";
    if (!pieces.pass()) return false;
  }
  return pieces.finish();
}

bool write_csv_report(const ReportContext& context, const TextSink& sink) {
  return write_csv_report(context.scan.tree, sink, context.to_terminal);
}

}  // namespace zds
